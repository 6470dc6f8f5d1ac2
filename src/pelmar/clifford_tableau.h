#pragma once
/// A Clifford unitary W on n qubits held as the pull-backs of the Pauli basis: row 2j of the table
/// is W†X_jW and row 2j + 1 is W†Z_jW (signed Paulis, pauli_table.h). Conjugation is a
/// homomorphism, so any Pauli pulls back as the product of the rows of its factors, in the
/// factors' order.
///
/// A gate G after W (W ← G·W) rewrites only the rows of the qubits it touches: the new row of X_j
/// is W†(G†X_jG)W, a product of old rows. For the gates of this library
///     H: X ↔ Z;   S: X → −i·X·Z;   S†: X → i·X·Z;   X: Z → −Z;   Z: X → −X;   Y: X → −X, Z → −Z;
///     √X = H·S·H;   √X† = H·S†·H;
///     CX(c, t): X_c → X_c·X_t, Z_t → Z_c·Z_t;   CZ(a, b): X_a → X_a·Z_b, X_b → Z_a·X_b;   Swap.
/// A Clifford after the input frame (W ← W·U) instead conjugates every row: R → U†RU.

#include <cstddef>
#include <optional>

#include "pelmar/clifford_circuit.h"
#include "pelmar/pauli_table.h"

namespace pelmar {

class CliffordTableau {
 public:
  CliffordTableau() = default;
  /// The identity on n qubits.
  explicit CliffordTableau(std::size_t n);
  /// The tableau with these 2n rows (2j: W†X_jW, 2j + 1: W†Z_jW), if they are one: Hermitian
  /// rows with the commutation relations of the Pauli basis (X_j and Z_j anticommute, every other
  /// pair commutes). Restores saved tableaux.
  static std::optional<CliffordTableau> from_rows(PauliTable rows);

  std::size_t num_qubits() const { return n_; }
  /// The rows: 2j for W†X_jW, 2j + 1 for W†Z_jW.
  const PauliTable& rows() const { return rows_; }

  /// W ← G·W. Indices must be in range and distinct (the caller checks them).
  void apply(const CliffordGate& gate);

  /// Appends W†PW to `out` for the row s of `p` (a Pauli on n qubits) and returns its index.
  std::size_t pull_back(const PauliTable& p, std::size_t s, PauliTable& out) const;

  /// W ← W·CX(c, t): every row R becomes CX·R·CX, X_c → X_c·X_t and Z_t → Z_c·Z_t, which in the
  /// form i^p·X^x·Z^z moves bits and never the phase: x_t ^= x_c, z_c ^= z_t.
  void right_multiply_cx(std::size_t c, std::size_t t);
  /// W ← W·U with U = (Q + g)/√2 for anticommuting Hermitian Paulis Q and g on n qubits (rows of
  /// tables): a row R that anticommutes with both becomes −R, with Q alone −R·Q·g, with g alone
  /// R·Q·g; the others stay.
  void conjugate_by_half_sum(const PauliTable& q, std::size_t qi, const PauliTable& g, std::size_t gi);
  /// W ← W·G†: every row R becomes G·R·G† (conjugate_row).
  void right_multiply_inverse(const CliffordGate& gate);

  bool operator==(const CliffordTableau&) const = default;

 private:
  void h(std::size_t j);
  void s(std::size_t j, unsigned phase);  // phase 3 for S, 1 for S†

  std::size_t n_ = 0;
  PauliTable rows_;
};

/// Row r of `table` ← G·R·G†. In the form i^p·X^x·Z^z, qubit by qubit:
///     H: (x, z) → (z, x), p += 2 when x = z = 1 (H·XZ·H = ZX = −XZ);
///     S: z ^= x, p += x (S·X·S† = iXZ, S·XZ·S† = iX);   S†: z ^= x, p −= x;
///     X, Y, Z: p += 2 when R anticommutes with them;   √X = H·S·H, √X† = H·S†·H;
///     CX(c, t): x_t ^= x_c, z_c ^= z_t;   CZ(a, b): z_a ^= x_b, z_b ^= x_a, p += 2·x_a·x_b;   Swap.
void conjugate_row(PauliTable& table, std::size_t r, const CliffordGate& gate);

}  // namespace pelmar
