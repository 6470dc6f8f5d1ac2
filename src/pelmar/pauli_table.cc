/*
 * Stores a growable table of Pauli rows, each as 2·words_ contiguous words (x bits, then z bits)
 * in bits_ with one phase exponent in phase_. Appending and popping resize both vectors together,
 * so row r's bits always start at 2·words_·r. Row products XOR the bit words and add
 * 2·parity(overlap) to the phase mod 4. Rows of another table are read with this table's words_,
 * so both must have the same qubit count.
 */
#include "pelmar/pauli_table.h"

#include <bit>
#include <utility>

namespace pelmar {

std::size_t PauliTable::append_identity() {
  // checked_add guards the size; the new words are zero, which with phase 0 is the identity.
  bits_.resize(checked_add(bits_.size(), 2 * words_), 0);
  phase_.push_back(0);
  return phase_.size() - 1;
}

std::size_t PauliTable::append(const PauliTable& other, std::size_t s) {
  const std::size_t r = append_identity();
  assign(r, other, s);
  return r;
}

// x and z are contiguous, so one loop over 2·words_ copies both.
void PauliTable::assign(std::size_t r, const PauliTable& other, std::size_t s) {
  const std::uint64_t* from = other.x(s);
  std::uint64_t* to = x(r);
  for (std::size_t k = 0; k < 2 * words_; ++k) to[k] = from[k];
  phase_[r] = other.phase_[s];
}

void PauliTable::pop_back() {
  // Needs at least one row.
  bits_.resize(bits_.size() - 2 * words_);
  phase_.pop_back();
}

void PauliTable::swap_rows(std::size_t a, std::size_t b) {
  std::uint64_t* p = x(a);
  std::uint64_t* q = x(b);
  for (std::size_t k = 0; k < 2 * words_; ++k) std::swap(p[k], q[k]);
  std::swap(phase_[a], phase_[b]);
}

void PauliTable::multiply_right(std::size_t r, const PauliTable& other, std::size_t s) {
  // i^p X^a Z^b · i^q X^c Z^d: moving Z^b past X^c costs (−1)^|b ∧ c|.
  std::uint64_t* a = x(r);
  std::uint64_t* b = z(r);
  const std::uint64_t* c = other.x(s);
  const std::uint64_t* d = other.z(s);
  std::uint64_t swaps = 0;  // only the parity of the count matters
  for (std::size_t k = 0; k < words_; ++k) {
    swaps ^= b[k] & c[k];
    a[k] ^= c[k];
    b[k] ^= d[k];
  }
  // Example: row r = Z (b = 1), row s = X (c = 1) gives b ∧ c = 1, so the phase gains 2 and Z·X =
  // −X·Z, stored as x = z = 1, p = 2.
  phase_[r] = static_cast<std::uint8_t>((phase_[r] + other.phase_[s] + 2 * parity(swaps)) & 3);
}

void PauliTable::multiply_left(std::size_t r, const PauliTable& other, std::size_t s) {
  // i^q X^c Z^d · i^p X^a Z^b: moving Z^d past X^a costs (−1)^|d ∧ a|.
  std::uint64_t* a = x(r);
  std::uint64_t* b = z(r);
  const std::uint64_t* c = other.x(s);
  const std::uint64_t* d = other.z(s);
  std::uint64_t swaps = 0;
  for (std::size_t k = 0; k < words_; ++k) {
    // `swaps` must read a[k] before it is XORed with c[k]; the new value would add the parity of d
    // ∧ c to the sign.
    swaps ^= d[k] & a[k];
    a[k] ^= c[k];
    b[k] ^= d[k];
  }
  phase_[r] = static_cast<std::uint8_t>((phase_[r] + other.phase_[s] + 2 * parity(swaps)) & 3);
}

bool PauliTable::anticommutes(std::size_t r, const PauliTable& other, std::size_t s) const {
  const std::uint64_t* a = x(r);
  const std::uint64_t* b = z(r);
  const std::uint64_t* c = other.x(s);
  const std::uint64_t* d = other.z(s);
  std::uint64_t acc = 0;
  // XOR of the word ANDs has the same parity as |a ∧ d| + |b ∧ c|.
  for (std::size_t k = 0; k < words_; ++k) acc ^= (a[k] & d[k]) ^ (b[k] & c[k]);
  return parity(acc);
}

bool PauliTable::is_scalar(std::size_t r) const {
  const std::uint64_t* p = x(r);
  // Checks the x and z words together; the phase is not looked at.
  for (std::size_t k = 0; k < 2 * words_; ++k)
    if (p[k]) return false;
  return true;
}

}  // namespace pelmar
