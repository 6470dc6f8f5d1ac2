// One amplitude of a decomposition: ⟨x|ψ⟩ = g · Σ_i c_i·⟨x|φ_i⟩, each ⟨x|φ_i⟩ the CH form's own
// amplitude (linear in the rank, no state vector, any width).

#include <complex>
#include <span>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/stabilizer_decomposed_state.h"

namespace kelvra {

Result<std::complex<double>> StabilizerDecomposedState::amplitude(std::span<const std::uint8_t> bits) const {
  if (bits.size() != num_qubits_)
    return std::unexpected(Error::from_ch_form(pelmar::Error::invalid_qubit_state_length(bits.size(), num_qubits_)));

  // The terms' amplitudes may come from the pool in any order; they are added in term order on the
  // calling thread, as to_statevector adds them, so the result has the same bits as the state
  // vector's entry and does not depend on the thread count.
  const std::size_t m = num_pairs();
  std::vector<std::complex<double>> term(m);
  parallel::for_each_index(m, [&](std::size_t i) {
    auto a = terms_[i].amplitude(bits);
    if (!a) throw pelmar::InternalFault("Decomposition term has a different qubit count than the state.");
    term[i] = *a;
  }, {.threaded = parallel::worth_threads(m, num_qubits_)});

  std::complex<double> sum{0.0, 0.0};
  for (std::size_t i = 0; i < m; ++i) sum += coefficients_[i].value() * term[i];
  return sum * global_factor_;
}

}  // namespace kelvra
