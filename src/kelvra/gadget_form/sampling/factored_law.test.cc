// The factored law against the joint law of the same qubits (the same counts from the same seed,
// the same measurement draws) and its rows against the dense marginal, on forms of independent
// random circuits on interleaved qubits, some projected after compilation; and a zero form whose
// zero lies in a block no listed qubit reaches.

#include "kelvra/gadget_form/sampling/factored_law.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "kelvra/gadget_form/dense/dense_vector.h"
#include "kelvra/gadget_form/gadget_form.h"
#include "testing/circuit_fixtures.h"

namespace {

using kelvra::DenseVector;
using kelvra::FactoredLaw;
using kelvra::GadgetForm;
using kelvra::OutcomeLaw;
using kelvra::QuantumCircuit;

/// Random Clifford+T circuits on the parts of a random split of n qubits, one after the other.
QuantumCircuit independent_parts(std::mt19937_64& rng, std::size_t n, std::vector<std::vector<std::size_t>>& parts) {
  std::vector<std::size_t> order(n);
  for (std::size_t q = 0; q < n; ++q) order[q] = q;
  std::shuffle(order.begin(), order.end(), rng);
  parts.clear();
  for (std::size_t i = 0; i < n;) {
    const std::size_t size = std::min<std::size_t>(n - i, 1 + rng() % 3);
    parts.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(i + size));
    i += size;
  }
  QuantumCircuit circuit(n);
  for (const auto& part : parts) {
    auto local = testing_support::random_clifford_t_circuit(rng, part.size(), 1 + rng() % 4, 4 * part.size() + 2);
    for (const auto& g : local.circuit.gates()) {
      std::size_t qubits[3] = {0, 0, 0};
      for (std::size_t k = 0; k < g.arity(); ++k) qubits[k] = part[g.qubit(k)];
      circuit.apply_gate(kelvra::QuantumGate::of_kind(g.kind(), qubits));
    }
  }
  return circuit;
}

class Factored : public testing::TestWithParam<std::uint64_t> {};

TEST_P(Factored, DrawsAsTheJointLawAndFollowsTheForm) {
  std::mt19937_64 rng(GetParam());
  const std::size_t n = 3 + GetParam() % 4;
  std::vector<std::vector<std::size_t>> parts;
  const QuantumCircuit circuit = independent_parts(rng, n, parts);
  GadgetForm form = GadgetForm::compile(n, circuit.gates());
  DenseVector view(n);
  view.apply_gates(circuit.gates());
  if (GetParam() % 3 == 0) {
    // A projection after compilation, onto an outcome of nonzero probability.
    const std::size_t q = parts[0][0];
    bool b = (GetParam() / 3) % 2 != 0;
    const std::pair<std::size_t, bool> outcome[] = {{q, b}};
    if (form.probability(outcome).is_zero()) b = !b;
    form.project(q, b);
    view.project(q, b);
  }
  std::vector<std::size_t> qubits(n);
  for (std::size_t q = 0; q < n; ++q) qubits[q] = q;
  std::shuffle(qubits.begin(), qubits.end(), rng);
  qubits.resize(n - GetParam() % 2);

  const auto law = FactoredLaw::of(form, qubits);
  const auto joint = OutcomeLaw::of(form, qubits);
  ASSERT_TRUE(law && joint);
  // Each block stays within one part.
  std::vector<std::size_t> part_of(n);
  for (std::size_t p = 0; p < parts.size(); ++p)
    for (const std::size_t q : parts[p]) part_of[q] = p;
  std::size_t listed = 0;
  for (const auto& block : law->blocks()) {
    listed += block.bits.size();
    for (const std::size_t k : block.bits) EXPECT_EQ(part_of[qubits[k]], part_of[qubits[block.bits[0]]]);
  }
  EXPECT_EQ(listed, qubits.size());

  std::vector<std::size_t> positions(qubits.size());
  for (std::size_t k = 0; k < positions.size(); ++k) positions[k] = k;
  for (const std::uint64_t shots : {1ull, 1000ull, 100000ull}) {
    pelmar::ChaChaRng a(testing_support::seed_bytes(shots)), b(testing_support::seed_bytes(shots));
    EXPECT_EQ(*kelvra::sample_counts(*law, positions, shots, a), *kelvra::sample_counts(*joint, positions, shots, b));
  }
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    pelmar::ChaChaRng a(testing_support::seed_bytes(seed)), b(testing_support::seed_bytes(seed));
    const auto x = kelvra::draw_measurement(*law, a), y = kelvra::draw_measurement(*joint, b);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->outcomes, y->outcomes);
    for (std::size_t k = 0; k < qubits.size(); ++k) EXPECT_NEAR(x->probabilities[k], y->probabilities[k], 1e-12);
  }

  // Rows: frequencies within five standard deviations of the dense marginal.
  const std::size_t shots = 20000, m = qubits.size();
  std::vector<std::uint8_t> rows(shots * m);
  pelmar::ChaChaRng r(testing_support::seed_bytes(5));
  ASSERT_TRUE(kelvra::sample_rows(*law, shots, r, rows).has_value());
  const auto v = view.amplitudes();
  std::vector<double> want(std::size_t{1} << m, 0.0), count(want.size(), 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t bits = 0;
    for (std::size_t k = 0; k < m; ++k) bits |= ((i >> qubits[k]) & 1) << k;
    want[bits] += std::norm(v[i]);
    total += std::norm(v[i]);
  }
  for (std::size_t row = 0; row < shots; ++row) {
    std::size_t bits = 0;
    for (std::size_t k = 0; k < m; ++k) bits |= std::size_t{rows[row * m + k]} << k;
    count[bits] += 1.0;
  }
  for (std::size_t bits = 0; bits < want.size(); ++bits) {
    const double p = want[bits] / total, mean = p * shots, sd = std::sqrt(shots * p * (1 - p));
    EXPECT_LE(std::fabs(count[bits] - mean), 5 * sd + 1e-9) << bits;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Factored, testing::Range<std::uint64_t>(0, 24));

// Independent T qubits: one block each. A projection onto an outcome of probability zero, on a
// qubit that is not sampled, still makes every sampler fail before any draw.
TEST(FactoredLaw, BlocksAndZeroForms) {
  QuantumCircuit c(20);
  for (std::size_t q = 0; q < 20; ++q) {
    c.apply_gate(kelvra::QuantumGate::H(q));
    c.apply_gate(kelvra::QuantumGate::T(q));
    c.apply_gate(kelvra::QuantumGate::H(q));
  }
  std::vector<std::size_t> all(20);
  for (std::size_t q = 0; q < 20; ++q) all[q] = q;
  const auto law = FactoredLaw::of(GadgetForm::compile(20, c.gates()), all);
  ASSERT_TRUE(law);
  EXPECT_EQ(law->blocks().size(), 20u);

  QuantumCircuit pair(2);
  pair.apply_gate(kelvra::QuantumGate::H(0));
  pair.apply_gate(kelvra::QuantumGate::T(0));
  GadgetForm zero = GadgetForm::compile(2, pair.gates());
  zero.project(1, true);
  const std::size_t first[] = {0};
  const auto zero_law = FactoredLaw::of(zero, first);
  ASSERT_TRUE(zero_law);
  const std::size_t positions[] = {0};
  std::vector<std::uint8_t> rows(10);
  pelmar::ChaChaRng rng(testing_support::seed_bytes(1));
  const auto counts = kelvra::sample_counts(*zero_law, positions, 10, rng);
  ASSERT_FALSE(counts.has_value());
  EXPECT_EQ(counts.error().message(), kelvra::Error::zero_norm_sampling().message());
  EXPECT_FALSE(kelvra::sample_rows(*zero_law, 10, rng, rows).has_value());
  EXPECT_FALSE(kelvra::draw_measurement(*zero_law, rng).has_value());
}

}  // namespace
