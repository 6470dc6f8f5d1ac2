#pragma once
/// The kernels of the dense core: a vector φ of 2^w amplitudes over the active qubits (bit c of
/// an index is core bit c), and what the shot core does to it.
///   * A rotation exp(−i·θ·P′) = cos θ − i·sin θ·P′ about P′ = i^phase·X^x·Z^z, θ = ±π/8 (a T or
///     T† pulled back through the Clifford frame): (P′φ)(y) = i^phase·(−1)^(z·(y ⊕ x))·φ(y ⊕ x).
///   * The Clifford gates H, S, CX and CZ on core bits, which bring a measured Pauli to one Z.
///   * A measurement of Z_c: the weight Σ|φ(y)|² of y with bit c set, and the collapse onto one
///     outcome, which removes bit c and renormalises.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pelmar/clifford_circuit.h"

namespace kelvra::dynamic {

using Amplitude = std::complex<double>;

/// The rotation exp(−i·θ·P′) for P′ = i^phase·X^x·Z^z on a core of 2^width amplitudes, with the
/// signs (−1)^(z·y) tabulated once for all the branches it acts on.
class Rotation {
 public:
  static constexpr double kCos = 0.92387953251128675613, kSin = 0.38268343236508977173;  // of π/8

  /// `signs` holds the table (reused from rotation to rotation).
  Rotation(std::size_t size, std::uint64_t x, std::uint64_t z, unsigned phase, std::vector<double>& signs);

  /// φ ← cos θ·φ − i·sin θ·P′φ for θ = ±π/8 (`minus`), with (P′φ)(y) = i^phase·(−1)^(z·(y ⊕ x))·
  /// φ(y ⊕ x). Products are written out: a complex product in C++ checks for infinities through a
  /// library call.
  void apply(std::vector<Amplitude>& phi, bool minus) const;

 private:
  std::uint64_t x_;
  Amplitude factor_;
  std::vector<double>& sign_;
};

/// φ ← G·φ for G one of H, S, CX, CZ on core bits.
void apply_gate(std::vector<Amplitude>& phi, const pelmar::CliffordGate& g);

/// Σ|φ(y)|² over y with bit c set, and over all y.
std::pair<double, double> weight_of_one(const std::vector<Amplitude>& phi, std::size_t c);

/// φ restricted to bit c = b, with bit c removed and renormalised (`weight` is the restricted
/// squared norm).
std::vector<Amplitude> collapse(const std::vector<Amplitude>& phi, std::size_t c, bool b, double weight);

}  // namespace kelvra::dynamic
