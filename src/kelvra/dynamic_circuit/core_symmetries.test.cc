/*
 * Checks CoreSymmetries against dense state vectors on 4 qubits. Each seed drives one tracker and
 * four histories through the same random operations, the histories differing in rotation angles
 * and measurement outcomes, and after every step each generator must map each history's state to a
 * multiple of itself. A second test checks that a small budget, once used up, stops tracking and
 * empties the group.
 */
#include "kelvra/dynamic_circuit/core_symmetries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "testing/dense_state.h"

namespace kelvra::dynamic {
namespace {

using pelmar::CliffordGate;
using pelmar::PauliTable;
using testing_support::Amp;
using testing_support::DenseState;

constexpr std::size_t kQubits = 4;

PauliTable random_pauli(std::mt19937_64& rng) {
  PauliTable p(kQubits, 0);
  p.append_identity();
  // Redraws until the row is not a scalar, so the identity is never used as an axis.
  while (p.is_scalar(0))
    for (std::size_t q = 0; q < kQubits; ++q) {
      if (rng() & 1) p.flip_x(0, q);
      if (rng() & 1) p.flip_z(0, q);
    }
  return p;
}

DenseState times(const PauliTable& p, std::size_t r, DenseState s) {
  std::vector<char> letters(kQubits);
  for (std::size_t q = 0; q < kQubits; ++q)
    letters[q] = "IZXY"[2 * p.x_bit(r, q) + p.z_bit(r, q)];
  s.apply_pauli(letters);
  return s;
}

DenseState combine(Amp a, const DenseState& u, Amp b, const DenseState& v) {
  DenseState out = u;
  for (std::size_t i = 0; i < out.amps().size(); ++i) out.amps()[i] = a * u.amps()[i] + b * v.amps()[i];
  return out;
}

/// |⟨ψ|g·ψ⟩| = 1 for a unit ψ exactly when g·ψ ∝ ψ.
bool proportional(const DenseState& a, const DenseState& b) {
  // By Cauchy–Schwarz, |⟨a|b⟩| reaches ‖a‖·‖b‖ only for parallel vectors, so no normalisation is
  // needed.
  return std::abs(std::abs(a.inner(b)) - std::sqrt(a.norm_squared() * b.norm_squared())) < 1e-9;
}

// Random sequences of gates, rotations, measurements and half-sum conjugations on 4 qubits; each
// sequence is followed in several histories (other rotation angles and signs, other outcomes).
// After every step each generator is a symmetry of each history's state, and a symmetry that
// anticommutes with a rotation's axis relates the rotation to its inverse.
TEST(CoreSymmetries, GeneratorsAreSymmetriesOfEveryHistory) {
  const CliffordGate gates[] = {CliffordGate::H(0), CliffordGate::S(1), CliffordGate::CX(2, 3), CliffordGate::CZ(0, 2),
                                CliffordGate::CX(1, 0), CliffordGate::H(3), CliffordGate::Sdg(2)};
  std::size_t checked_gauges = 0;
  for (std::uint64_t seed = 0; seed < 40; ++seed) {
    std::mt19937_64 ops(seed);
    std::vector<std::mt19937_64> choices;
    std::vector<DenseState> histories;
    for (std::uint64_t h = 0; h < 4; ++h) {
      // Each history draws from its own seed, so angles and outcomes differ between histories
      // while ops, which picks the operations, stays shared.
      choices.emplace_back(1000 * seed + h);
      histories.emplace_back(kQubits);
    }
    CoreSymmetries symmetries(kQubits);
    for (int step = 0; step < 30; ++step) {
      const unsigned kind = ops() % 4;
      const PauliTable p = random_pauli(ops);
      if (kind == 0) {
        const CliffordGate g = gates[ops() % std::size(gates)];
        symmetries.conjugate(g);
        for (DenseState& s : histories) s.apply(g);
      } else if (kind == 1) {
        const auto g = symmetries.anticommuting(p, 0);
        if (g) {
          ASSERT_TRUE(g->anticommutes(0, p, 0));
        }
        symmetries.rotate(p, 0);
        for (std::size_t h = 0; h < histories.size(); ++h) {
          const double theta = std::uniform_real_distribution<double>(-3.0, 3.0)(choices[h]);
          DenseState& s = histories[h];
          const DenseState ps = times(p, 0, s);
          const DenseState forward = combine(std::cos(theta), s, Amp(0, std::sin(theta)), ps);
          const DenseState backward = combine(std::cos(theta), s, Amp(0, -std::sin(theta)), ps);
          if (g) {
            // The gauge relation: applying g to the inverse rotation's result must give the
            // forward one up to a factor.
            ASSERT_TRUE(proportional(times(*g, 0, backward), forward)) << "seed " << seed << " step " << step;
            ++checked_gauges;
          }
          s = forward;
        }
      } else if (kind == 2) {
        symmetries.measure(p, 0);
        for (std::size_t h = 0; h < histories.size(); ++h) {
          DenseState& s = histories[h];
          const DenseState ps = times(p, 0, s);
          // (1 ± M)/2, the outcome with some weight, chosen at random when both have some.
          DenseState plus = combine(0.5, s, 0.5, ps), minus = combine(0.5, s, -0.5, ps);
          // Takes minus when plus has no weight, otherwise only when minus has weight and the coin
          // gives 1.
          const bool take_minus = plus.norm_squared() < 1e-12 || (minus.norm_squared() > 1e-12 && (choices[h]() & 1));
          s = take_minus ? minus : plus;
          const double scale = 1.0 / std::sqrt(s.norm_squared());
          for (Amp& a : s.amps()) a *= scale;
        }
      } else {
        PauliTable g = random_pauli(ops);
        while (!g.anticommutes(0, p, 0)) g = random_pauli(ops);
        symmetries.conjugate_by_half_sum(p, 0, g, 0);
        // Applies U = (p + g)/√2 to each history, matching conjugate_by_half_sum.
        for (DenseState& s : histories) s = combine(1.0 / std::sqrt(2.0), times(p, 0, s), 1.0 / std::sqrt(2.0), times(g, 0, s));
      }
      const PauliTable& group = symmetries.generators();
      // reduce keeps the generator count at or below the qubit count.
      ASSERT_LE(group.size(), kQubits);
      for (std::size_t i = 0; i < group.size(); ++i)
        for (const DenseState& s : histories)
          ASSERT_TRUE(proportional(times(group, i, s), s)) << "seed " << seed << " step " << step << " generator " << i;
    }
  }
  // Makes sure the gauge relation was actually exercised, not skipped for lack of anticommuting
  // symmetries.
  EXPECT_GT(checked_gauges, 100u);
}

TEST(CoreSymmetries, PastItsBudgetItKnowsNoSymmetry) {
  // With a budget of 50, the first anticommuting call still finds Z on qubit 0, and the ten
  // conjugations then push the spent work past the budget.
  CoreSymmetries symmetries(kQubits, 50.0);
  PauliTable x0(kQubits, 0);
  x0.flip_x(x0.append_identity(), 0);
  ASSERT_TRUE(symmetries.anticommuting(x0, 0));
  for (int i = 0; i < 10; ++i) symmetries.conjugate(CliffordGate::H(1));
  EXPECT_FALSE(symmetries.tracking());
  EXPECT_FALSE(symmetries.anticommuting(x0, 0));
  EXPECT_EQ(symmetries.generators().size(), 0u);
}

}  // namespace
}  // namespace kelvra::dynamic
