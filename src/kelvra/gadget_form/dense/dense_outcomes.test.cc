// The dense outcome table against the gadget form of the same circuit: its leaves are the form's
// exact probabilities to rounding, and it makes the outcome law's shot splits, measurement draws
// and probabilities for the same seed; and shot rows with the law's frequencies.

#include "kelvra/gadget_form/dense/dense_outcomes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "kelvra/gadget_form/gadget_form.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "testing/circuit_fixtures.h"

namespace {

using kelvra::DenseOutcomeTable;
using kelvra::DenseVector;

struct Case {
  kelvra::GadgetForm form;
  DenseVector view;
  std::vector<std::size_t> qubits;
};

/// The gadget form of a random circuit with its dense view, and a shuffled list of some of its
/// qubits.
Case random_case(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::size_t n = 2 + seed % 6;
  auto c = testing_support::random_clifford_t_circuit(rng, n, 2 + seed % 7, 4 * n);
  DenseVector view(n);
  view.apply_gates(c.circuit.gates());
  std::vector<std::size_t> qubits(n);
  std::iota(qubits.begin(), qubits.end(), 0);
  std::shuffle(qubits.begin(), qubits.end(), rng);
  qubits.resize(1 + seed % n);
  return {kelvra::GadgetForm::compile(n, c.circuit.gates()), std::move(view), std::move(qubits)};
}

class AgainstTheLaw : public testing::TestWithParam<std::uint64_t> {};

TEST_P(AgainstTheLaw, SameNodesSameDraws) {
  Case c = random_case(GetParam());
  const auto table = DenseOutcomeTable::of(c.view, c.qubits);
  const auto law = kelvra::OutcomeLaw::of(c.form, c.qubits);
  ASSERT_TRUE(law.has_value());
  const std::size_t m = c.qubits.size();

  // Every leaf: P(b) from the form's exact group sum.
  const double norm = c.form.squared_norm().to_double();
  for (std::size_t j = 0; j < (std::size_t{1} << m); ++j) {
    std::vector<std::pair<std::size_t, bool>> outcomes(m);
    for (std::size_t k = 0; k < m; ++k) outcomes[k] = {c.qubits[k], ((j >> (m - 1 - k)) & 1) != 0};
    EXPECT_NEAR(table.node(m, j), c.form.probability(outcomes).to_double() / norm, 1e-12) << j;
  }
  EXPECT_NEAR(table.node(0, 0), 1.0, 1e-12);

  std::vector<std::size_t> positions(m);
  std::iota(positions.begin(), positions.end(), 0);
  for (std::uint64_t seed = 0; seed < 4; ++seed) {
    pelmar::ChaChaRng a(testing_support::seed_bytes(seed)), b(testing_support::seed_bytes(seed));
    const auto from_table = kelvra::sample_counts(table, positions, 1000, a);
    const auto from_law = kelvra::sample_counts(*law, positions, 1000, b);
    ASSERT_TRUE(from_table && from_law);
    EXPECT_EQ(*from_table, *from_law);

    pelmar::ChaChaRng c1(testing_support::seed_bytes(seed)), c2(testing_support::seed_bytes(seed));
    const auto d1 = kelvra::draw_measurement(table, c1), d2 = kelvra::draw_measurement(*law, c2);
    ASSERT_TRUE(d1 && d2);
    EXPECT_EQ(d1->outcomes, d2->outcomes);
    for (std::size_t k = 0; k < m; ++k) EXPECT_NEAR(d1->probabilities[k], d2->probabilities[k], 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AgainstTheLaw, testing::Range<std::uint64_t>(0, 30));

// Rows: every outcome's frequency within five standard deviations of its probability.
TEST(DenseOutcomes, RowsHaveTheTableFrequencies) {
  Case c = random_case(17);
  const auto table = DenseOutcomeTable::of(c.view, c.qubits);
  const std::size_t m = c.qubits.size(), shots = 200000;
  std::vector<std::uint8_t> rows(shots * m);
  pelmar::ChaChaRng rng(testing_support::seed_bytes(9));
  ASSERT_TRUE(kelvra::sample_rows(table, shots, rng, rows).has_value());
  std::vector<double> count(std::size_t{1} << m, 0.0);
  for (std::size_t s = 0; s < shots; ++s) {
    std::size_t j = 0;
    for (std::size_t k = 0; k < m; ++k) j |= std::size_t{rows[s * m + k]} << (m - 1 - k);
    count[j] += 1;
  }
  for (std::size_t j = 0; j < count.size(); ++j) {
    const double p = table.node(m, j), sd = std::sqrt(shots * p * (1 - p)) + 1e-9;
    EXPECT_LT(std::fabs(count[j] - shots * p), 5 * sd + 1) << j;
  }
  // The rows come in random order: the first half and the second agree in frequency too.
  std::size_t ones_first = 0, ones_second = 0;
  for (std::size_t s = 0; s < shots / 2; ++s) ones_first += rows[s * m];
  for (std::size_t s = shots / 2; s < shots; ++s) ones_second += rows[s * m];
  EXPECT_LT(std::fabs(double(ones_first) - double(ones_second)), 5 * std::sqrt(double(shots)));
}

TEST(DenseOutcomes, TheZeroVectorHasNoDraws) {
  DenseVector view(2);
  view.project(0, true);
  const std::size_t qubits[] = {1, 0};
  const auto table = DenseOutcomeTable::of(view, qubits);
  EXPECT_TRUE(table.zero());
  pelmar::ChaChaRng rng(testing_support::seed_bytes(1));
  EXPECT_FALSE(kelvra::draw_measurement(table, rng).has_value());
  const std::size_t positions[] = {0, 1};
  EXPECT_EQ(kelvra::sample_counts(table, positions, 5, rng).error().message(),
            "Not implemented: Sampling a zero-norm state is not possible: the state has norm zero.");
}

}  // namespace
