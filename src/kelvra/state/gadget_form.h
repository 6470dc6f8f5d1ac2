#pragma once
/// The gadget form of a compiled state: a second exact view beside the decomposition, from which
/// norms, marginals and expectation values are exact group sums (group_sum.h).
///
/// A circuit of n qubits and t T-type gates gives
///     ψ ⊗ |0…0⟩_anc = 2^(t/2) · W · Π_G · |0^n⟩|T^t⟩,     |T⟩ = (|0⟩ + e^(iπ/4)|1⟩)/√2,
/// with W a Clifford on N = n + t qubits (the i-th T on qubit q became CX(q → n + i); T† = S†·T
/// adds an S† after its CX) held as a tableau of pull-backs, and Π_G = ∏(I + g)/2 over commuting
/// signed Paulis g in the input frame, the constraints: at first g_i = W†Z_(n+i)W.
///
///   * A Clifford gate G after the state: W ← G·W (only the touched rows change).
///   * A projection of qubit q onto |b⟩ pulls back Q = W†(−1)^b Z_q W. If Q commutes with every
///     constraint it becomes one more; if it anticommutes with a constraint g, then
///     Π_Q Π_g = U Π_g / √2 with the Clifford U = (Q + g)/√2: W ← W·U, the other anticommuting
///     constraints are first multiplied by g, and the squared norm halves exactly (`halvings`).
///   * Discarding a qubit (which is |0⟩) hides it: `visible` maps the state's qubits to W's.
///
/// The form represents the decomposition's vector without its global factor: squared norms,
/// probabilities and expectation values of the state are |global factor|² times its values.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/circuit/quantum_gate.h"
#include "kelvra/state/exact_value.h"
#include "kelvra/state/group_sum.h"
#include "pelmar/clifford_circuit.h"
#include "pelmar/clifford_tableau.h"
#include "pelmar/pauli_string.h"
#include "pelmar/pauli_table.h"

namespace kelvra {

class GadgetForm {
 public:
  /// The form of a circuit the compiler accepted: n ≥ 1 qubits, no CCX, every index valid.
  static GadgetForm compile(std::size_t n, std::span<const QuantumGate> gates);

  std::size_t num_qubits() const { return visible_.size(); }
  std::size_t num_magic() const { return magic_; }

  /// W ← G·W for a gate on the state's qubits (indices valid and distinct).
  void apply(const pelmar::CliffordGate& gate);
  /// The unnormalised projection of qubit q onto |outcome⟩.
  void project(std::size_t q, bool outcome);
  /// Forgets qubit q, which is |0⟩; the qubits above it move down by one.
  void discard(std::size_t q);

  /// The generators of G with `extra` appended, reduced (for benchmarks and method choice).
  ReducedGroup reduce(const pelmar::PauliTable* extra = nullptr) const;
  /// ‖ψ‖² without the global factor.
  ExactValue squared_norm() const;
  /// ‖P_b ψ‖² for the projector onto `outcomes` (qubit, bit) of distinct qubits.
  ExactValue probability(std::span<const std::pair<std::size_t, bool>> outcomes) const;
  /// ⟨ψ|P|ψ⟩ without the global factor, for a Pauli string that fits the qubits:
  /// 2·V(G ∪ {P′}) − V(G), P′ = W†PW; exactly 0 when P′ anticommutes with a constraint.
  double exp_value(const pelmar::PauliString& pauli) const;

 private:
  /// W†PW for a Pauli on the state's qubits, as one row.
  pelmar::PauliTable pull_back(const pelmar::PauliTable& p) const;
  ExactValue value(const pelmar::PauliTable* extra) const;

  std::size_t data_ = 0;   // W's qubits 0 … data_ − 1 start in |0⟩
  std::size_t magic_ = 0;  // W's qubits data_ … data_ + magic_ − 1 start in |T⟩
  pelmar::CliffordTableau w_;
  pelmar::PauliTable constraints_;
  std::uint64_t halvings_ = 0;
  std::vector<std::size_t> visible_;  // W's qubit of each of the state's qubits
};

}  // namespace kelvra
