/*
 * Measures qubits one at a time in the given order. For each qubit it splits the state into its
 * two outcome branches, draws an outcome weighted by the branches' squared norms, and divides the
 * global factor by the square root of the chosen norm. After that step, rebalancing moves powers
 * of two out of the global factor and into the coefficients, which keeps it within double range
 * across thousands of qubits.
 */
#include <cmath>
#include <complex>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "kelvra/state/projection.h"
#include "kelvra/state/random_source.h"
#include "kelvra/state/stabilizer_decomposed_state.h"

namespace kelvra {

namespace {
// The cut-off is absolute and applies both to the branch total and to the square root of the
// chosen branch.
constexpr double kZeroNorm = 1e-12;
}

Result<std::vector<bool>> StabilizerDecomposedState::measure(std::span<const std::size_t> qubits,
                                                             const std::optional<pelmar::Seed>& seed) {
  if (auto valid = validate_qargs(num_qubits_, qubits); !valid) return std::unexpected(std::move(valid.error()));
  auto rng = make_call_generator(seed);
  if (!rng) return std::unexpected(std::move(rng.error()));

  // The measured state is built apart and committed at the end, so an interrupted call leaves
  // this state as it was. An error part-way commits the qubits measured before it.
  std::optional<StabilizerDecomposedState> work;
  // Commit runs both on success and on each error return, so qubits measured before a failure
  // remain applied.
  auto commit = [&] {
    if (work) *this = std::move(*work);
  };
  std::vector<bool> outcomes;
  outcomes.reserve(qubits.size());
  for (const std::size_t q : qubits) {
    // Both branches are computed before the draw, so a failure here leaves this qubit untouched.
    OutcomeBranches branches = split_on_qubit(work ? *work : *this, q);
    auto p0 = branches.zero.norm_squared();
    if (!p0) return commit(), std::unexpected(std::move(p0.error()));
    auto p1 = branches.one.norm_squared();
    if (!p1) return commit(), std::unexpected(std::move(p1.error()));
    const double total = *p0 + *p1;
    if (std::fabs(total) < kZeroNorm)
      return commit(), std::unexpected(Error::zero_norm_measurement());

    // One draw per measured qubit, certain outcomes included.
    const double u = rng->uniform();
    // With p0/total = 0.25, u = 0.1 picks zero and u = 0.3 picks one.
    const bool one = !(*p0 / total > u);
    const double p = one ? *p1 : *p0;
    work = std::move(one ? branches.one : branches.zero);

    // p includes |global factor|², so dividing that factor by √p brings the squared norm to 1; for
    // example p = 0.25 gives scale 0.5 and doubles the factor.
    const double scale = std::sqrt(p);
    if (std::fabs(scale) < kZeroNorm)
      return commit(), std::unexpected(Error::measured_to_zero_norm());
    const double inv = 1.0 / scale;
    const std::complex<double> g = work->global_factor();
    work->set_global_factor({g.real() * inv, g.imag() * inv});
    (void)work->rebalance_global_factor();
    outcomes.push_back(one);
  }
  commit();
  return outcomes;
}

int StabilizerDecomposedState::rebalance_exponent(std::complex<double> g) {
  const double magnitude = std::hypot(g.real(), g.imag());
  if (magnitude == 0.0 || !std::isfinite(magnitude)) return 0;
  const int e = std::ilogb(magnitude);
  // Exponents from −512 to 512 are left alone; at 2^600 the function returns 600.
  return e >= -512 && e <= 512 ? 0 : e;
}

int StabilizerDecomposedState::rebalance_global_factor() {
  const int e = rebalance_exponent(global_factor_);
  if (e == 0) return 0;
  global_factor_ = {std::ldexp(global_factor_.real(), -e), std::ldexp(global_factor_.imag(), -e)};
  // Dividing g by 2^e and lowering each nonzero exponent by 2e multiplies every coefficient by
  // 2^e, so the represented vector is unchanged.
  for (Scalar& c : coefficients_)
    if (!c.is_zero()) c = Scalar::make(c.phase(), c.exponent() - 2 * static_cast<std::int64_t>(e));
  return e;
}

Result<std::vector<bool>> StabilizerDecomposedState::measure_all(const std::optional<pelmar::Seed>& seed) {
  std::vector<std::size_t> all(num_qubits_);
  std::iota(all.begin(), all.end(), std::size_t{0});
  return measure(all, seed);
}

}  // namespace kelvra
