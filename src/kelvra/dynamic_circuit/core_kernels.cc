#include "kelvra/dynamic_circuit/core_kernels.h"

#include <bit>
#include <cmath>

#include "pelmar/error.h"

namespace kelvra::dynamic {

using pelmar::CliffordGate;
using pelmar::CliffordGateKind;

Rotation::Rotation(std::size_t size, std::uint64_t x, std::uint64_t z, unsigned phase, std::vector<double>& signs)
    : x_(x), sign_(signs) {
  static const Amplitude i_power[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  // −i·i^phase, the factor of P′φ before sin θ.
  factor_ = i_power[(phase + 3) & 3];
  sign_.resize(size);
  for (std::uint64_t y = 0; y < size; ++y) sign_[y] = std::popcount(z & y) & 1 ? -1.0 : 1.0;
}

void Rotation::apply(std::vector<Amplitude>& phi, bool minus) const {
  const double c = kCos, s = minus ? -kSin : kSin;
  const double fr = s * factor_.real(), fi = s * factor_.imag();
  Amplitude* a = phi.data();
  const double* sign = sign_.data();
  const std::uint64_t size = phi.size();
  if (x_ == 0) {
    for (std::uint64_t y = 0; y < size; ++y) {
      const double g = sign[y];
      const Amplitude v = a[y];
      a[y] = {c * v.real() + g * (fr * v.real() - fi * v.imag()), c * v.imag() + g * (fr * v.imag() + fi * v.real())};
    }
    return;
  }
  // Pairs (y, y ⊕ x) with the highest bit of x clear in y, in runs of consecutive y.
  const std::uint64_t high = std::uint64_t{1} << (63 - std::countl_zero(x_));
  for (std::uint64_t base = 0; base < size; base += 2 * high)
    for (std::uint64_t y = base; y < base + high; ++y) {
      const std::uint64_t y1 = y ^ x_;
      const Amplitude a0 = a[y], a1 = a[y1];
      const double g0 = sign[y1], g1 = sign[y];
      a[y] = {c * a0.real() + g0 * (fr * a1.real() - fi * a1.imag()), c * a0.imag() + g0 * (fr * a1.imag() + fi * a1.real())};
      a[y1] = {c * a1.real() + g1 * (fr * a0.real() - fi * a0.imag()), c * a1.imag() + g1 * (fr * a0.imag() + fi * a0.real())};
    }
}

void apply_gate(std::vector<Amplitude>& phi, const CliffordGate& g) {
  const std::uint64_t a = std::uint64_t{1} << g.q0, b = std::uint64_t{1} << g.q1;
  constexpr double kHalfSqrt2 = 0.70710678118654752440;
  switch (g.kind) {
    case CliffordGateKind::H:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if (!(y & a)) {
          const Amplitude a0 = phi[y], a1 = phi[y | a];
          phi[y] = (a0 + a1) * kHalfSqrt2;
          phi[y | a] = (a0 - a1) * kHalfSqrt2;
        }
      return;
    case CliffordGateKind::S:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if (y & a) phi[y] = Amplitude{-phi[y].imag(), phi[y].real()};
      return;
    case CliffordGateKind::CX:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if ((y & a) && !(y & b)) std::swap(phi[y], phi[y | b]);
      return;
    case CliffordGateKind::CZ:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if ((y & a) && (y & b)) phi[y] = -phi[y];
      return;
    default:
      throw pelmar::InternalFault("A core gate that is not H, S, CX or CZ.");
  }
}

std::pair<double, double> weight_of_one(const std::vector<Amplitude>& phi, std::size_t c) {
  double one = 0.0, all = 0.0;
  for (std::uint64_t y = 0; y < phi.size(); ++y) {
    const double p = std::norm(phi[y]);
    all += p;
    if ((y >> c) & 1) one += p;
  }
  return {one, all};
}

std::vector<Amplitude> collapse(const std::vector<Amplitude>& phi, std::size_t c, bool b, double weight) {
  std::vector<Amplitude> out(phi.size() / 2);
  const double scale = 1.0 / std::sqrt(weight);
  const std::uint64_t low = (std::uint64_t{1} << c) - 1;
  for (std::uint64_t y = 0; y < out.size(); ++y) {
    const std::uint64_t full = ((y & ~low) << 1) | (y & low) | (std::uint64_t{b} << c);
    out[y] = phi[full] * scale;
  }
  return out;
}

}  // namespace kelvra::dynamic
