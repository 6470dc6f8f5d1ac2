/*
 * Checks QuantumState::probability against a brute-force sum over the dense amplitudes of the same
 * circuit, and checks the messages it fails with. The seeded suite takes forty fixture circuits.
 * For each it asks six random marginals and compares the serialized decomposition before and
 * after, to show the calls leave the state unchanged. A 150-qubit GHZ circuit checks a width whose
 * dense vector could not be stored. A table of bad arguments fixes which check fails first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kelvra/state/quantum_state.h"
#include "kelvra/state/serialization.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::QuantumCircuit;
using kelvra::QuantumState;

/// Σ |a_x|² over the basis states x with x_{qubits[k]} = outcomes[k] for every k.
double dense_marginal(const testing_support::DenseState& d, const std::vector<std::size_t>& qubits,
                      const std::vector<std::uint8_t>& outcomes) {
  double p = 0.0;
  for (std::size_t x = 0; x < d.amps().size(); ++x) {
    bool match = true;
    // Bit qubits[k] of index x is that qubit's value: with qubits {2} and outcomes {1}, x = 5
    // (binary 101) matches and x = 3 (binary 011) does not.
    for (std::size_t k = 0; k < qubits.size(); ++k) match = match && ((x >> qubits[k]) & 1) == outcomes[k];
    if (match) p += std::norm(d.amps()[x]);
  }
  return p;
}

class ProbabilityOfCompiledCircuit : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(ProbabilityOfCompiledCircuit, IsTheDenseMarginalAndChangesNothing) {
  const auto c = testing_support::seeded_case(GetParam());
  SCOPED_TRACE(c.circuit.to_string());
  const QuantumState s = testing_support::compile(c.circuit);
  // Taken before any probability call, so the final comparison catches any change the six calls
  // make to the decomposition.
  const auto before = kelvra::serialize(s.decomposition());
  const std::size_t n = s.num_qubits();
  std::mt19937_64 rng(GetParam());
  for (int trial = 0; trial < 6; ++trial) {
    // A random non-empty subset of the qubits in random order, with random outcomes.
    std::vector<std::size_t> qubits(n);
    for (std::size_t q = 0; q < n; ++q) qubits[q] = q;
    std::shuffle(qubits.begin(), qubits.end(), rng);
    // 1 + rng() % n lies between 1 and n, so the subset is never empty and never larger than the
    // qubit count.
    qubits.resize(1 + rng() % n);
    std::vector<std::uint8_t> outcomes(qubits.size());
    for (auto& o : outcomes) o = rng() & 1;
    const auto p = s.probability(qubits, outcomes);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_NEAR(*p, dense_marginal(c.dense, qubits, outcomes), 1e-9);
  }
  EXPECT_EQ(kelvra::serialize(s.decomposition()), before);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ProbabilityOfCompiledCircuit, ::testing::Range<std::uint64_t>(0, 40));

TEST(Probability, OutcomesOfAWideGhzState) {
  QuantumCircuit circuit(150);
  circuit.apply_h(0);
  // The CX chain copies qubit 0 into every qubit, so only all-zeros and all-ones occur, at 0.5
  // each; T only adds a phase to |1>, so mixed outcomes such as {1,0,1} stay at 0.
  for (std::size_t q = 0; q + 1 < 150; ++q) circuit.apply_cx(q, q + 1);
  circuit.apply_t(7);
  circuit.apply_t(90);
  const QuantumState s = testing_support::compile(circuit);
  const std::vector<std::size_t> qubits{149, 0, 75};
  EXPECT_NEAR(*s.probability(qubits, std::vector<std::uint8_t>{1, 1, 1}), 0.5, 1e-12);
  EXPECT_NEAR(*s.probability(qubits, std::vector<std::uint8_t>{0, 0, 0}), 0.5, 1e-12);
  EXPECT_NEAR(*s.probability(qubits, std::vector<std::uint8_t>{1, 0, 1}), 0.0, 1e-12);
}

struct FailCase {
  const char* id;
  std::vector<std::size_t> qubits;
  std::vector<std::uint8_t> outcomes;
  std::string message;
};

const FailCase kFailCases[] = {
    {"empty", {}, {}, "Qubit index list is empty."},
    {"out_of_bounds", {0, 3}, {0, 0}, "Qubit index 3 is out of bounds for 3 qubits."},
    {"bounds_before_duplicates", {1, 1, 7}, {0, 0, 0}, "Qubit index 7 is out of bounds for 3 qubits."},
    {"duplicate", {2, 0, 2}, {0, 0, 0}, "Duplicate qubit index found: 2."},
    {"qubits_checked_before_outcomes", {5}, {}, "Qubit index 5 is out of bounds for 3 qubits."},
    {"too_few_outcomes", {0, 1}, {1}, "The length of the qubit state (1) does not match the number of qubits (2)."},
    {"too_many_outcomes", {0}, {1, 0}, "The length of the qubit state (2) does not match the number of qubits (1)."},
};

class ProbabilityFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(ProbabilityFails, WithTheMessage) {
  const FailCase& c = GetParam();
  QuantumCircuit circuit(3);
  circuit.apply_h(1);
  // Every message names 3 qubits because this circuit has 3.
  const auto p = testing_support::compile(circuit).probability(c.qubits, c.outcomes);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbabilityFails, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
