#include <complex>
#include <vector>

#include "kelvra/parallel/interruption.h"
#include "kelvra/state/gram_sum.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/inner_product.h"
#include "pelmar/inner_product_reference.h"

namespace kelvra {

Result<double> StabilizerDecomposedState::norm_squared() const {
  // ⟨ψ|ψ⟩ = |g|² · (Σ_i |c_i|²⟨φ_i|φ_i⟩ + 2·Σ_{i<j} Re(conj(c_i)·c_j·⟨φ_i|φ_j⟩)): the upper triangle
  // of the Gram matrix, m(m+1)/2 CH-form inner products, row i with the reduction of φ_i. Every
  // product is computed, even against a zero coefficient, so a broken term is reported rather
  // than skipped.
  const std::size_t m = num_pairs();
  const parallel::LoopMode mode{.threaded = parallel::worth_threads(m * (m + 1) / 2, num_qubits_)};
  auto sum = sum_rows_in_order<double>(m, mode, [&](std::size_t i, std::vector<double>& out) -> Status {
    const pelmar::BraReduction bra(terms_[i]);
    auto diagonal = bra.inner_product(terms_[i]);
    if (!diagonal) return std::unexpected(Error::from_ch_form(std::move(diagonal.error())));
    out.push_back((*diagonal * coefficients_[i].squared_magnitude()).real());
    for (std::size_t j = i + 1; j < m; ++j) {
      if (j % kPairsPerPoll == 0) parallel::poll_interruption();
      auto overlap = bra.inner_product(terms_[j]);
      if (!overlap) return std::unexpected(Error::from_ch_form(std::move(overlap.error())));
      // conj(c_i)·c_j = 2^(−(r_i+r_j)/2) · e^(iπ(k_j−k_i)/4), or 0.
      const std::complex<double> f = coefficients_[i].conj_mul(coefficients_[j]).value();
      out.push_back(2.0 * (*overlap * f).real());
    }
    return {};
  });
  if (!sum) return sum;
  const double gr = global_factor_.real(), gi = global_factor_.imag();
  return (gr * gr + gi * gi) * *sum;
}

double StabilizerDecomposedState::norm_squared_by_reference() const {
  double sum = 0.0;
  for (std::size_t i = 0; i < num_pairs(); ++i) {
    sum += (*pelmar::reference_inner_product(terms_[i], terms_[i]) * coefficients_[i].squared_magnitude()).real();
    for (std::size_t j = i + 1; j < num_pairs(); ++j)
      sum += 2.0 * (*pelmar::reference_inner_product(terms_[i], terms_[j]) * coefficients_[i].conj_mul(coefficients_[j]).value()).real();
  }
  const double gr = global_factor_.real(), gi = global_factor_.imag();
  return (gr * gr + gi * gi) * sum;
}

}  // namespace kelvra
