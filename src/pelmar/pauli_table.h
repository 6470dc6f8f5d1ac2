#pragma once
/// Rows of signed Pauli operators i^p · X^x · Z^z on n qubits, with the X factor first on every
/// qubit (so Y = i·X·Z). A row holds its x bits and its z bits in `words()` words each, side by
/// side, and its phase exponent p mod 4. Products follow
///     (i^p X^a Z^b)(i^q X^c Z^d) = i^(p + q + 2|b ∧ c|) X^(a ⊕ c) Z^(b ⊕ d),
/// and two rows anticommute exactly when |a ∧ d| + |b ∧ c| is odd.
///
/// Invariant: bits above n − 1 in the last word of x and of z are zero.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelmar/bits.h"

namespace pelmar {

class PauliTable {
 public:
  PauliTable() = default;
  /// `rows` identities on `qubits` qubits.
  PauliTable(std::size_t qubits, std::size_t rows)
      : n_(qubits), words_(words_for(qubits)), bits_(checked_mul(checked_mul(rows, words_for(qubits)), 2), 0),
        phase_(rows, 0) {}

  std::size_t num_qubits() const { return n_; }
  std::size_t size() const { return phase_.size(); }
  std::size_t words() const { return words_; }

  std::uint64_t* x(std::size_t r) { return bits_.data() + 2 * words_ * r; }
  std::uint64_t* z(std::size_t r) { return bits_.data() + 2 * words_ * r + words_; }
  const std::uint64_t* x(std::size_t r) const { return bits_.data() + 2 * words_ * r; }
  const std::uint64_t* z(std::size_t r) const { return bits_.data() + 2 * words_ * r + words_; }
  std::uint8_t& phase(std::size_t r) { return phase_[r]; }
  std::uint8_t phase(std::size_t r) const { return phase_[r]; }

  bool x_bit(std::size_t r, std::size_t q) const { return (x(r)[q >> 6] >> (q & 63)) & 1; }
  bool z_bit(std::size_t r, std::size_t q) const { return (z(r)[q >> 6] >> (q & 63)) & 1; }
  void flip_x(std::size_t r, std::size_t q) { x(r)[q >> 6] ^= std::uint64_t{1} << (q & 63); }
  void flip_z(std::size_t r, std::size_t q) { z(r)[q >> 6] ^= std::uint64_t{1} << (q & 63); }
  void add_phase(std::size_t r, unsigned k) { phase_[r] = static_cast<std::uint8_t>((phase_[r] + k) & 3); }

  /// Appends an identity row and returns its index.
  std::size_t append_identity();
  /// Appends a copy of row s of `other` (same qubit count) and returns its index.
  std::size_t append(const PauliTable& other, std::size_t s);
  /// Row r becomes a copy of row s of `other` (same qubit count).
  void assign(std::size_t r, const PauliTable& other, std::size_t s);
  /// Removes the last row.
  void pop_back();
  void swap_rows(std::size_t a, std::size_t b);

  /// Row r ← row r · (row s of `other`).
  void multiply_right(std::size_t r, const PauliTable& other, std::size_t s);
  /// Row r ← (row s of `other`) · row r.
  void multiply_left(std::size_t r, const PauliTable& other, std::size_t s);
  /// Whether row r anticommutes with row s of `other`.
  bool anticommutes(std::size_t r, const PauliTable& other, std::size_t s) const;
  /// Whether row r is ± or ±i times the identity.
  bool is_scalar(std::size_t r) const;

  bool operator==(const PauliTable&) const = default;

 private:
  std::size_t n_ = 0, words_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint8_t> phase_;
};

}  // namespace pelmar
