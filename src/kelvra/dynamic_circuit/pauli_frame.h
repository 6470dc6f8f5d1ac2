#pragma once
/// The Pauli frames of a batch of shots, bit-sliced: for every qubit q, one row of X bits and one
/// of Z bits with a bit per shot (64 shots a word). A shot's frame F = ±Π X_q^x_q Z_q^z_q, its
/// phase a global one, which is not kept.
///   * A Clifford gate G after the state: F ← G·F·G†, bit rules on the rows (H swaps x and z, S
///     adds x into z, √X adds z into x, CX and CZ spread bits between their qubits).
///   * A Pauli P applied to the shots of a mask: F ← P·F, XOR of P's bits into those shots' rows.
///   * Whether F anticommutes with a Pauli product M: the parity of the bits of F that M's factors
///     read (X reads z, Z reads x, Y reads both), per shot.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvra/dynamic_circuit/dynamic_circuit.h"
#include "kelvra/dynamic_circuit/survivors.h"
#include "pelmar/clifford_circuit.h"

namespace kelvra::dynamic {

/// Frame bits of one qubit. As a Pauli to multiply into the frame: its X and Z bits. As a test
/// of anticommutation with a measured factor: which of the frame's bits on the qubit to read
/// (X → z, Z → x, Y → both).
struct FrameBits {
  std::size_t qubit = 0;
  bool x = false, z = false;
};

/// The product as frame bits to multiply in.
std::vector<FrameBits> as_frame_pauli(const std::vector<PauliFactor>& pauli);
/// The frame bits whose parity says whether a frame anticommutes with the product.
std::vector<FrameBits> anticommutation_test(const std::vector<PauliFactor>& pauli);

class PauliFrames {
 public:
  /// Identity frames of 64·words shots on `qubits` qubits.
  PauliFrames(std::size_t qubits, std::size_t words) : words_(words), x_(qubits * words, 0), z_(qubits * words, 0) {}

  std::size_t words() const { return words_; }
  std::uint64_t* x(std::size_t q) { return x_.data() + q * words_; }
  std::uint64_t* z(std::size_t q) { return z_.data() + q * words_; }
  const std::uint64_t* x(std::size_t q) const { return x_.data() + q * words_; }
  const std::uint64_t* z(std::size_t q) const { return z_.data() + q * words_; }

  /// F ← G·F·G† for every shot.
  void apply(const pelmar::CliffordGate& g);
  /// F ← P·F for the shots in `when` (words() words).
  void multiply(const std::vector<FrameBits>& pauli, const std::uint64_t* when);
  /// F ← P·F for one shot.
  void multiply_one(const std::vector<FrameBits>& pauli, std::size_t shot);
  /// The parity of the frame bits that `test` reads, per shot, into `out` (words() words).
  void anticommuting(const std::vector<FrameBits>& test, std::uint64_t* out) const;
  /// Keeps the live shots' frames only, packed into `to` words (survivors.h).
  void compact(const LiveShots& live, std::size_t to) {
    live.gather(x_, to);
    live.gather(z_, to);
    words_ = to;
  }

 private:
  std::size_t words_;
  std::vector<std::uint64_t> x_, z_;
};

}  // namespace kelvra::dynamic
