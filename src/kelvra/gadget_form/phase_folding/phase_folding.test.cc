// Folding against the dense reference: the folded circuit (every T-type gate replaced by its
// power of T) is the original state up to a global phase, on random circuits and on compiled
// arithmetic, where compute–uncompute pairs fold away; and the folds each rule makes.

#include "kelvra/gadget_form/phase_folding/phase_folding.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "kelvra/gadget_form/dense/dense_vector.h"
#include "testing/circuit_fixtures.h"

namespace {

using kelvra::DenseVector;
using kelvra::QuantumGate;
using Amp = std::complex<double>;

std::size_t t_count(const std::vector<std::uint8_t>& powers) {
  std::size_t c = 0;
  for (auto m : powers) c += m % 2;
  return c;
}

/// |⟨a|b⟩| = 1 for unit vectors: the same state up to a global phase.
void expect_same_state(std::size_t n, const std::vector<QuantumGate>& a, const std::vector<QuantumGate>& b) {
  DenseVector va(n), vb(n);
  va.apply_gates(a);
  vb.apply_gates(b);
  const auto x = va.amplitudes(), y = vb.amplitudes();
  Amp overlap = 0;
  for (std::size_t i = 0; i < x.size(); ++i) overlap += std::conj(x[i]) * y[i];
  EXPECT_NEAR(std::abs(overlap), 1.0, 1e-12);
}

class RandomCircuits : public testing::TestWithParam<std::uint64_t> {};

// T-dense random circuits with few Clifford gates between T gates, where many rotations meet
// their partners.
TEST_P(RandomCircuits, FoldToTheSameState) {
  std::mt19937_64 rng(GetParam());
  const std::size_t n = 1 + GetParam() % 6;
  std::vector<QuantumGate> gates;
  for (std::size_t q = 0; q < n; ++q) gates.push_back(QuantumGate::H(q));
  for (int k = 0; k < 60; ++k) {
    const std::size_t q = rng() % n, r = (q + 1 + rng() % n) % n;
    switch (rng() % 6) {
      case 0: gates.push_back(QuantumGate::H(q)); break;
      case 1: gates.push_back(QuantumGate::S(q)); break;
      case 2: if (n > 1) gates.push_back(QuantumGate::CX(q, r == q ? (q + 1) % n : r)); break;
      case 3: gates.push_back(QuantumGate::Tdg(q)); break;
      default: gates.push_back(QuantumGate::T(q)); break;
    }
  }
  const auto powers = kelvra::fold_t_phases(n, gates);
  std::size_t t = 0;
  for (const auto& g : gates) t += g.is_t_type();
  ASSERT_EQ(powers.size(), t);
  EXPECT_LT(t_count(powers), t);
  const std::vector<QuantumGate> folded = kelvra::folded_gates(n, gates);
  std::size_t folded_t = 0;
  for (const auto& g : folded) folded_t += g.is_t_type();
  EXPECT_EQ(folded_t, t_count(powers));
  expect_same_state(n, gates, folded);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomCircuits, testing::Range<std::uint64_t>(0, 40));

/// A Toffoli in Clifford+T (seven T-type gates).
void toffoli(std::vector<QuantumGate>& g, std::size_t a, std::size_t b, std::size_t c) {
  g.push_back(QuantumGate::H(c));
  g.push_back(QuantumGate::CX(b, c)); g.push_back(QuantumGate::Tdg(c));
  g.push_back(QuantumGate::CX(a, c)); g.push_back(QuantumGate::T(c));
  g.push_back(QuantumGate::CX(b, c)); g.push_back(QuantumGate::Tdg(c));
  g.push_back(QuantumGate::CX(a, c)); g.push_back(QuantumGate::T(b)); g.push_back(QuantumGate::T(c));
  g.push_back(QuantumGate::H(c));
  g.push_back(QuantumGate::CX(a, b)); g.push_back(QuantumGate::T(a)); g.push_back(QuantumGate::Tdg(b));
  g.push_back(QuantumGate::CX(a, b));
}

// Each rule on its own, and a chain of Toffolis computed, copied out and uncomputed with every
// qubit in |+⟩, a permutation of |+…+⟩: every T-type gate folds away.
TEST(FoldTPhases, Rules) {
  using G = QuantumGate;
  struct Case {
    const char* name;
    std::size_t n;
    std::vector<G> gates;
    std::vector<std::uint8_t> powers;
  };
  const std::vector<Case> cases = {
      {"T then T is S", 1, {G::H(0), G::T(0), G::T(0)}, {2, 0}},
      {"T then T† is nothing", 1, {G::H(0), G::T(0), G::Tdg(0)}, {0, 0}},
      {"an anticommuting rotation between blocks", 1, {G::H(0), G::T(0), G::H(0), G::T(0), G::H(0), G::T(0)}, {1, 1, 1}},
      {"a Z-type axis on |0⟩ is a phase", 2, {G::T(0), G::CX(0, 1), G::Tdg(1), G::H(0), G::T(0)}, {0, 0, 1}},
      {"a commuting rotation is passed", 2, {G::H(0), G::H(1), G::T(0), G::T(1), G::T(0)}, {2, 1, 0}},
      {"axes equal up to a stabiliser of |0⟩", 2, {G::H(0), G::T(0), G::CX(1, 0), G::T(0)}, {2, 0}},
      {"a negated axis", 1, {G::H(0), G::T(0), G::X(0), G::T(0)}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelvra::fold_t_phases(c.n, c.gates), c.powers) << c.name;
    expect_same_state(c.n, c.gates, kelvra::folded_gates(c.n, c.gates));
  }

  std::vector<G> adder;
  const std::size_t n = 8;
  for (std::size_t q = 0; q < n; ++q) adder.push_back(G::H(q));
  toffoli(adder, 0, 1, 4);
  toffoli(adder, 2, 4, 5);
  toffoli(adder, 3, 5, 6);
  adder.push_back(G::CX(6, 7));
  toffoli(adder, 3, 5, 6);
  toffoli(adder, 2, 4, 5);
  toffoli(adder, 0, 1, 4);
  const auto powers = kelvra::fold_t_phases(n, adder);
  EXPECT_EQ(powers.size(), 42u);
  EXPECT_EQ(t_count(powers), 0u);
  expect_same_state(n, adder, kelvra::folded_gates(n, adder));
}

}  // namespace
