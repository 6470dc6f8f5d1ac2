#include <complex>
#include <vector>

#include "kelvra/parallel/interruption.h"
#include "kelvra/state/gram_sum.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/inner_product.h"

namespace kelvra {

Result<std::complex<double>> StabilizerDecomposedState::inner_product(const StabilizerDecomposedState& other) const {
  // ⟨ψ|χ⟩ = conj(g)·h · Σ_i Σ_j conj(c_i)·d_j·⟨φ_i|χ_j⟩, row i with the reduction of φ_i. The qubit
  // counts are checked by the CH-form inner product of the first pair; with no terms on either
  // side the sum is empty and 0.
  const std::size_t m = num_pairs();
  const std::size_t m2 = other.num_pairs();
  using Complex = std::complex<double>;
  const parallel::LoopMode mode{.threaded = parallel::worth_threads(m * m2, num_qubits_)};
  auto sum = sum_rows_in_order<Complex>(m2 == 0 ? 0 : m, mode, [&](std::size_t i, std::vector<Complex>& out) -> Status {
    const pelmar::BraReduction bra(terms_[i]);
    for (std::size_t j = 0; j < m2; ++j) {
      if (j % kPairsPerPoll == 0) parallel::poll_interruption();
      auto overlap = bra.inner_product(other.terms_[j]);
      if (!overlap) return std::unexpected(Error::from_ch_form(std::move(overlap.error())));
      const Scalar f = coefficients_[i].conj_mul(other.coefficients_[j]);
      if (!f.is_zero()) out.push_back(*overlap * f.value());
    }
    return {};
  });
  if (!sum) return sum;
  return std::conj(global_factor_) * other.global_factor_ * *sum;
}

}  // namespace kelvra
