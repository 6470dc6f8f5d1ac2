#include "kelvra/dynamic_circuit/pauli_frame.h"

#include <gtest/gtest.h>

#include <random>

#include "pelmar/clifford_tableau.h"
#include "pelmar/pauli_table.h"

namespace kelvra::dynamic {
namespace {

using G = pelmar::CliffordGate;

// Every gate on 70 shots (across a word boundary) of random frames on 3 qubits: each shot's frame
// after the bit rules is G·F·G† up to sign, as pelmar conjugates a Pauli row.
TEST(PauliFrames, GatesConjugateEveryShotsFrame) {
  const G gates[] = {G::H(1), G::S(0), G::Sdg(2), G::SqrtX(1), G::SqrtXdg(0), G::CX(0, 2), G::CX(2, 1), G::CZ(1, 0), G::Swap(0, 2)};
  std::mt19937_64 rng(7);
  constexpr std::size_t kShots = 70, kQubits = 3;
  for (const G& g : gates) {
    PauliFrames frames(kQubits, 2);
    for (std::size_t q = 0; q < kQubits; ++q)
      for (std::size_t k = 0; k < 2; ++k) {
        frames.x(q)[k] = rng();
        frames.z(q)[k] = rng();
      }
    const PauliFrames before = frames;
    frames.apply(g);
    for (std::size_t s = 0; s < kShots; ++s) {
      pelmar::PauliTable row(kQubits, 0);
      row.append_identity();
      for (std::size_t q = 0; q < kQubits; ++q) {
        if ((before.x(q)[s >> 6] >> (s & 63)) & 1) row.flip_x(0, q);
        if ((before.z(q)[s >> 6] >> (s & 63)) & 1) row.flip_z(0, q);
      }
      pelmar::conjugate_row(row, 0, g);
      for (std::size_t q = 0; q < kQubits; ++q) {
        EXPECT_EQ((frames.x(q)[s >> 6] >> (s & 63)) & 1, row.x_bit(0, q)) << "shot " << s << " qubit " << q;
        EXPECT_EQ((frames.z(q)[s >> 6] >> (s & 63)) & 1, row.z_bit(0, q)) << "shot " << s << " qubit " << q;
      }
    }
  }
}

// Shots 1 and 3 get the frame X0·Y1 and shot 3 also Z2: X0·Y1 anticommutes with Z0, X1 and X0·X1,
// not with Y1 or Z0·Z1 (even overlaps), and Z0·Z1·X2 only with shot 3's Z2.
TEST(PauliFrames, AnticommutationAndMultiplication) {
  PauliFrames frames(3, 1);
  const std::uint64_t chosen = 0b1010;
  frames.multiply(as_frame_pauli({{0, 'X'}, {1, 'Y'}}), &chosen);
  frames.multiply_one(as_frame_pauli({{2, 'Z'}}), 3);
  const auto parity = [&](std::vector<PauliFactor> m) {
    std::uint64_t out = 0;
    frames.anticommuting(anticommutation_test(m), &out);
    return out;
  };
  EXPECT_EQ(parity({{0, 'Z'}}), chosen);
  EXPECT_EQ(parity({{1, 'X'}}), chosen);
  EXPECT_EQ(parity({{0, 'X'}, {1, 'X'}}), chosen);
  EXPECT_EQ(parity({{1, 'Y'}}), 0u);
  EXPECT_EQ(parity({{0, 'Z'}, {1, 'Z'}}), 0u);
  EXPECT_EQ(parity({{0, 'Z'}, {1, 'Z'}, {2, 'X'}}), 0b1000u);
}

}  // namespace
}  // namespace kelvra::dynamic
