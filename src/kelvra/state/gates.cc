#include <functional>
#include <vector>

#include "kelvra/circuit/quantum_gate.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/stabilizer_decomposed_state.h"

namespace kelvra {

Status StabilizerDecomposedState::apply_gate(const QuantumGate& gate) {
  // Non-Clifford kinds are refused before any term is touched, whatever their indices.
  auto clifford = gate.to_clifford_gate();
  if (!clifford) return std::unexpected(Error::non_clifford_gate_application(std::string(gate.name())));
  return apply_clifford(*clifford);
}

Status StabilizerDecomposedState::apply_clifford(const pelmar::CliffordGate& gate) {
  // Coefficients, the register width and the global factor are untouched: each CH form carries
  // its own phase. Every term checks the same indices against the same width, so the first term
  // goes alone: its failure is the failure of the call and leaves the state as it was. The rest
  // are updated on the pool, as one step that either finishes or does not start.
  const std::size_t m = num_pairs();
  if (m == 0) return {};
  if (auto r = terms_[0].apply_gate(gate); !r) return std::unexpected(Error::from_ch_form(std::move(r.error())));
  return apply_to_terms(1, m, [&](pelmar::StabilizerCHForm& term) { return term.apply_gate(gate); });
}

Status StabilizerDecomposedState::apply_x(std::size_t q) {
  return apply_to_terms(0, num_pairs(), [&](pelmar::StabilizerCHForm& term) { return term.apply_x(q); });
}

Status StabilizerDecomposedState::apply_to_terms(std::size_t first, std::size_t last,
                                                 const std::function<pelmar::Status(pelmar::StabilizerCHForm&)>& op) {
  if (!parallel::worth_threads(last - first, num_qubits_)) {
    for (std::size_t i = first; i < last; ++i)
      if (auto r = op(terms_[i]); !r) return std::unexpected(Error::from_ch_form(std::move(r.error())));
    return {};
  }
  std::vector<pelmar::Status> status(last - first);
  parallel::for_each_index(
      last - first, [&](std::size_t k) { status[k] = op(terms_[first + k]); }, {.interruptible = false});
  for (auto& r : status)
    if (!r) return std::unexpected(Error::from_ch_form(std::move(r.error())));
  return {};
}

}  // namespace kelvra
