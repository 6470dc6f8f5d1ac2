#pragma once
/// The Paulis of which the state in V's frame is an eigenvector, whatever the shot's history.
///
/// The shot core holds ψ = φ ⊗ |0…0⟩ (core bits, then the dormant qubits) in the frame of the
/// compile-time Clifford V; shots differ by the signs of their rotations and by the outcomes of
/// their core measurements. A Pauli g with g·ψ ∝ ψ for every history is a symmetry. They form a
/// group (abelian: two Paulis with a common eigenvector commute), held here by generators, up to
/// phase, since only proportionality matters:
///   * at first every Z_q (ψ = |0…0⟩);
///   * a Clifford C on ψ (ψ ← C·ψ) conjugates them, g ← C·g·C†;
///   * a rotation exp(iθ·P) keeps those that commute with P (for either sign of θ), the group's
///     centraliser of P;
///   * a measurement of M projects ψ: the elements that commute with M stay symmetries of every
///     outcome's state, M becomes one, and one that anticommutes (g₁) is lost, the others
///     anticommuting being multiplied by it.
/// The use: before a rotation about P, a symmetry g that anticommutes with P turns the rotation's
/// inverse into the rotation times a Pauli, g·exp(iθP)·ψ ∝ exp(−iθP)·ψ, so a shot whose frame
/// would flip the rotation's sign may take g into its frame instead and share the others' history.
///
/// Bounded work: after `budget` word operations the tracker gives up and reports no symmetry from
/// then on (a cost cap for very wide circuits; the answer is still exact, only less shared).

#include <cstddef>
#include <optional>

#include "pelmar/clifford_circuit.h"
#include "pelmar/pauli_table.h"

namespace kelvra::dynamic {

class CoreSymmetries {
 public:
  /// The symmetries of |0…0⟩ on n qubits: every Z_q.
  CoreSymmetries(std::size_t n, double budget = 4e8);

  /// ψ ← C·ψ for a Clifford gate C: g ← C·g·C†.
  void conjugate(const pelmar::CliffordGate& gate);
  /// ψ ← U·ψ for U = (q + g)/√2 (q, g anticommuting Paulis, U Hermitian): g′ = U·g·U.
  void conjugate_by_half_sum(const pelmar::PauliTable& q, std::size_t qi, const pelmar::PauliTable& g, std::size_t gi);
  /// A symmetry that anticommutes with row r of `p`, if there is one (a table of one row).
  std::optional<pelmar::PauliTable> anticommuting(const pelmar::PauliTable& p, std::size_t r);
  /// ψ ← exp(iθ·P)·ψ, either sign of θ.
  void rotate(const pelmar::PauliTable& p, std::size_t r);
  /// ψ ← Π·ψ for a projector onto an eigenspace of M (any outcome, any history).
  void measure(const pelmar::PauliTable& m, std::size_t r);

  /// Whether the tracker still runs (it stops past its budget).
  bool tracking() const { return tracking_; }
  /// The generators (phases carry no meaning).
  const pelmar::PauliTable& generators() const { return group_; }

 private:
  /// Charges `rows` rows of work; false once the budget is spent (the group is then dropped).
  bool charge(std::size_t rows);
  /// Index of the first generator that anticommutes with the row, or size().
  std::size_t first_anticommuting(const pelmar::PauliTable& p, std::size_t r, std::size_t from = 0) const;
  /// Makes every generator but one commute with the row (multiplying those that anticommute by
  /// the first of them) and returns that one's index, or size() if none anticommutes.
  std::size_t commuting_with(const pelmar::PauliTable& p, std::size_t r);
  /// Removes generator i (the last one takes its place).
  void remove(std::size_t i);
  /// Drops generators that are products of others (row reduction), keeping at most n.
  void reduce();

  std::size_t n_;
  pelmar::PauliTable group_;
  double budget_, spent_ = 0.0;
  bool tracking_ = true;
};

}  // namespace kelvra::dynamic
