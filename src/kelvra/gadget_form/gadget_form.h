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
/// From 13 T-type gates on, they are first folded (phase_folding/phase_folding.h): each becomes the
/// power T^m its merged class gives it (T† is T^7), an odd one a gadget and S^((m − 1)/2), an even one S^(m/2) and an
/// ancilla left in |T⟩ without a constraint (one halving: ‖|T⟩‖² = 1 where the gadget's share is
/// 1/2). The form so stands for the circuit's vector up to a global phase, which no quadratic
/// value sees.
///
///   * A Clifford gate G after the state: W ← G·W (only the touched rows change).
///   * A projection of qubit q onto |b⟩ pulls back Q = W†(−1)^b Z_q W. If Q commutes with every
///     constraint it becomes one more; if it anticommutes with a constraint g, then
///     Π_Q Π_g = U Π_g / √2 with the Clifford U = (Q + g)/√2: W ← W·U, the group stays (taking
///     the factor g into the other anticommuting generators would not change it), and the squared
///     norm halves exactly (`halvings`).
///   * Discarding a qubit (which is |0⟩) hides it: `visible` maps the state's qubits to W's.
///
/// The form represents the decomposition's vector without its global factor (times 2^scale when
/// powers of two moved between that factor and the coefficients): squared norms, probabilities
/// and expectation values of the state are |global factor|² times its values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/circuit/quantum_gate.h"
#include "kelvra/gadget_form/constraint_group.h"
#include "kelvra/gadget_form/exact_value.h"
#include "kelvra/gadget_form/group_sum.h"
#include "pelmar/clifford_circuit.h"
#include "pelmar/clifford_tableau.h"
#include "pelmar/pauli_string.h"
#include "pelmar/pauli_table.h"

namespace kelvra {

class GadgetForm {
 public:
  /// The form of a circuit the compiler accepted: n ≥ 1 qubits, no CCX, every index valid.
  static GadgetForm compile(std::size_t n, std::span<const QuantumGate> gates);

  /// Everything a gadget form holds, for saving it and restoring it exactly.
  struct Fields {
    std::size_t data = 0, magic = 0;
    std::uint64_t halvings = 0;
    std::int64_t scale = 0;
    std::vector<std::size_t> visible;
    pelmar::PauliTable tableau;      // 2(data + magic) rows
    pelmar::PauliTable constraints;  // the basis rows
    bool minus_identity = false;
  };
  Fields fields() const;
  /// The form with these fields, or what is wrong with them: sizes, a tableau that is not one,
  /// visible qubits out of range or repeated, constraints that are not Hermitian or do not commute.
  static std::expected<GadgetForm, std::string> from_fields(Fields fields);

  std::size_t num_qubits() const { return visible_.size(); }
  std::size_t num_magic() const { return magic_; }
  /// W's qubits that start in |0⟩ (the state's qubits, discarded ones included).
  std::size_t num_data() const { return data_; }
  const ConstraintGroup& constraints() const { return constraints_; }
  std::uint64_t halvings() const { return halvings_; }

  /// W ← G·W for a gate on the state's qubits (indices valid and distinct).
  void apply(const pelmar::CliffordGate& gate);
  /// The unnormalised projection of qubit q onto |outcome⟩.
  void project(std::size_t q, bool outcome);
  /// Forgets qubit q, which is |0⟩; the qubits above it move down by one.
  void discard(std::size_t q);

  /// The group sum that gives ‖P_b ψ‖² for the projector onto `outcomes` (qubit, bit) of distinct
  /// qubits (none: ‖ψ‖²): its reduced group and the halvings to apply. One outcome whose
  /// pull-back anticommutes with a constraint halves the squared norm exactly; one that commutes
  /// adds a constraint; several are projected one after the other on a copy.
  struct Query {
    ReducedGroup group;
    std::uint64_t halvings = 0;
  };
  Query prepare(std::span<const std::pair<std::size_t, bool>> outcomes = {}) const;
  /// The value of a prepared query.
  ExactValue value(const Query& query) const {
    return group_value(query.group, magic_, query.halvings).times_power_of_two(2 * scale_);
  }
  /// The vector this form stands for is now 2^e times what it was.
  void rescale(std::int64_t e) { scale_ += e; }

  /// W†(−1)^b Z_q W for the state's qubit q, as one row.
  pelmar::PauliTable pulled_z(std::size_t q, bool outcome) const;

  /// The reduced group of the constraints (for benchmarks and tests).
  ReducedGroup reduce() const { return constraints_.split(); }
  /// ‖ψ‖² without the global factor.
  ExactValue squared_norm() const { return value(prepare()); }
  /// ‖P_b ψ‖² for the projector onto `outcomes` (qubit, bit) of distinct qubits.
  ExactValue probability(std::span<const std::pair<std::size_t, bool>> outcomes) const {
    return value(prepare(outcomes));
  }
  /// |g|² · ⟨ψ|P|ψ⟩ for the magnitude |g| of the global factor and a Pauli string that fits the
  /// qubits: 2·V(G ∪ {P′}) − V(G), P′ = W†PW; exactly 0 when P′ anticommutes with a constraint.
  double exp_value(const pelmar::PauliString& pauli, double magnitude = 1.0) const;

 private:
  /// W†PW for a Pauli on the state's qubits, as one row.
  pelmar::PauliTable pull_back(const pelmar::PauliTable& p) const;
  /// Whether row 0 of `p` anticommutes with a constraint; the first such constraint in `first`.
  bool anticommutes(const pelmar::PauliTable& p, std::size_t* first = nullptr) const;

  std::size_t data_ = 0;   // W's qubits 0 … data_ − 1 start in |0⟩
  std::size_t magic_ = 0;  // W's qubits data_ … data_ + magic_ − 1 start in |T⟩
  pelmar::CliffordTableau w_;
  ConstraintGroup constraints_;
  std::uint64_t halvings_ = 0;
  std::int64_t scale_ = 0;
  std::vector<std::size_t> visible_;  // W's qubit of each of the state's qubits
};

}  // namespace kelvra
