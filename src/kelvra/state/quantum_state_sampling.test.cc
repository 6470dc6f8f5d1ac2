// The state's sampling and measurement through its outcome laws against the decomposition's own
// sampler (same seed, same counts) and against the dense vector (the law's joint probabilities,
// and row frequencies), on compiled states with gates, projections (commuting and
// anticommuting), measurements and discards after compilation; every route of measure; the laws
// a state keeps; and a zero state that no sampler draws from.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "kelvra/gadget_form/sampling/core_table.h"
#include "kelvra/gadget_form/sampling/law_sampler.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/quantum_state.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::OutcomeLaw;
using kelvra::QuantumState;

/// P(b) ∝ [rules hold] · Σ_h v_h (−1)^(μ_h·b), normalised over all b.
std::vector<double> joint_of(const OutcomeLaw& law) {
  const std::size_t m = law.size();
  std::vector<double> p(std::size_t{1} << m, 0.0);
  for (std::uint64_t b = 0; b < p.size(); ++b) {
    bool allowed = true;
    for (std::size_t k = 0; k < m; ++k)
      if (law.kind(k) == OutcomeLaw::Kind::Fixed)
        allowed &= (((b >> k) & 1) != 0) == (law.fixed_value(k) != pelmar::parity(law.fixed_mask(k)[0] & b));
    if (!allowed) continue;
    for (std::size_t i = 0; i < law.num_terms(); ++i) {
      const double v = law.value(i).to_double();
      p[b] += pelmar::parity(law.term_mask(i)[0] & b) ? -v : v;
    }
  }
  const double total = std::accumulate(p.begin(), p.end(), 0.0);
  for (double& x : p) x /= total;
  return p;
}

/// The dense marginal of `qubits` (bit k of the index is qubits[k]), normalised.
std::vector<double> dense_marginal(const QuantumState& s, const std::vector<std::size_t>& qubits) {
  const auto v = testing_support::vector_of(s.decomposition());
  std::vector<double> p(std::size_t{1} << qubits.size(), 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::size_t b = 0;
    for (std::size_t k = 0; k < qubits.size(); ++k) b |= ((i >> qubits[k]) & 1) << k;
    p[b] += std::norm(v[i]);
    total += std::norm(v[i]);
  }
  for (double& x : p) x /= total;
  return p;
}

/// Whether every conditional probability of the splitting tree (qubits taken highest first) lies
/// at least 1e-9 from every multiple of 1/1024, where a binomial draw can change with the last bit
/// of its probability: at 1/2 the generator turns Bin(n, p) into n − Bin(n, 1 − p), and where
/// (n + 1)·p is an integer the mode of its rejection sampler steps.
bool clear_of_draw_edges(const QuantumState& s, std::vector<std::size_t> qubits) {
  std::sort(qubits.begin(), qubits.end(), std::greater<>());
  const auto p = dense_marginal(s, qubits);
  for (std::size_t level = 0; level < qubits.size(); ++level)
    for (std::size_t prefix = 0; prefix < (std::size_t{1} << level); ++prefix) {
      double total = 0.0, zero = 0.0;
      for (std::size_t b = 0; b < p.size(); ++b) {
        if ((b & ((std::size_t{1} << level) - 1)) != prefix) continue;
        total += p[b];
        if (((b >> level) & 1) == 0) zero += p[b];
      }
      if (total < 1e-12) continue;
      const double c = zero / total;
      if (std::fabs(c * 1024 - std::round(c * 1024)) < 1024e-9) return false;
    }
  return true;
}

class LawSampling : public ::testing::TestWithParam<int> {};

TEST_P(LawSampling, MatchesTheDecompositionAndTheDenseVector) {
  std::mt19937_64 rng(900 + GetParam());
  // Many T gates on few qubits, so that most conditional probabilities are far from 0, 1/2 and 1.
  const std::size_t n = 2 + rng() % 5;
  auto c = testing_support::random_clifford_t_circuit(rng, n, 6 + rng() % 12, 6 * n + rng() % 20);
  QuantumState fast = testing_support::compile(c.circuit);
  QuantumState gram(fast.decomposition());
  for (int step = 0; step < 5; ++step) {
    // The compiled state first, then one random operation per step.
    ASSERT_TRUE(testing_support::random_operation(rng, fast, gram, step == 0 ? 3 : static_cast<int>(rng() % 3)));
    // A random list of distinct qubits in random order.
    std::vector<std::size_t> qubits(fast.num_qubits());
    std::iota(qubits.begin(), qubits.end(), std::size_t{0});
    std::shuffle(qubits.begin(), qubits.end(), rng);
    qubits.resize(1 + rng() % qubits.size());

    auto law = OutcomeLaw::of(*fast.gadget_form(), qubits);
    ASSERT_TRUE(law.has_value());
    const auto want = dense_marginal(gram, qubits);
    const auto got = joint_of(*law);
    for (std::size_t b = 0; b < want.size(); ++b) EXPECT_NEAR(got[b], want[b], 1e-12) << "outcome " << b;

    // The core's dense table splits exactly as its elements do.
    std::vector<std::uint64_t> basis;
    std::vector<std::size_t> tops;
    const OutcomeLaw core = law->core(basis, tops);
    if (auto table = kelvra::CoreTable::of(core)) {
      std::vector<std::pair<std::uint64_t, std::uint64_t>> by_elements, by_table;
      pelmar::ChaChaRng g1(testing_support::seed_bytes(step)), g2(testing_support::seed_bytes(step));
      ASSERT_TRUE(kelvra::split_shots(core, 5000, g1, [&](const std::uint64_t* b, std::uint64_t n) { by_elements.emplace_back(b[0], n); }));
      ASSERT_TRUE(table->split(5000, g2, [&](const std::uint64_t* b, std::uint64_t n) { by_table.emplace_back(b[0], n); }));
      EXPECT_EQ(by_table, by_elements);
    }

    const auto seed = testing_support::seed_bytes(rng());
    auto a = fast.sample(qubits, 1000, seed);
    auto g = gram.sample(qubits, 1000, seed);
    ASSERT_TRUE(a.has_value() && g.has_value());
    if (clear_of_draw_edges(gram, qubits)) {
      EXPECT_EQ(*a, *g);
    }

    // A measurement draws what the decomposition's draws (a conditional probability within
    // rounding of its uniform draw is a chance of about 1e-15) and leaves the same vector.
    QuantumState measured_fast = fast, measured_gram = gram;
    auto x = measured_fast.measure(qubits, seed);
    auto y = measured_gram.measure(qubits, seed);
    ASSERT_TRUE(x.has_value() && y.has_value());
    EXPECT_EQ(*x, *y);
    EXPECT_LT(testing_support::max_abs_diff(testing_support::vector_of(measured_fast.decomposition()),
                                            testing_support::vector_of(measured_gram.decomposition())),
              1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, LawSampling, ::testing::Range(0, 40));

// measure's routes draw alike: one law for the whole list, runs of it (17 qubits in H T H|0⟩ have
// a law of 2^17 elements, beyond the least budget), one qubit at a time from the evaluator (a
// budget of nothing), the dense view, the budget the evaluator sets, and the decomposition's own
// measurement.
TEST(LawSampling, EveryRouteOfMeasurementDrawsAlike) {
  const std::size_t n = 17;
  kelvra::QuantumCircuit c(n);
  for (std::size_t q = 0; q < n; ++q) {
    c.apply_h(q);
    c.apply_t(q);
    c.apply_h(q);
  }
  const QuantumState compiled = testing_support::compile(c);
  std::vector<std::size_t> all(n);
  std::iota(all.begin(), all.end(), std::size_t{0});
  EXPECT_FALSE(OutcomeLaw::of(*compiled.gadget_form(), all, QuantumState::kMeasureLawBudget));
  struct Route {
    std::optional<kelvra::LawBudget> budget;
    bool dense_view;
  };
  const Route routes[] = {{kelvra::LawBudget{}, false},
                          {QuantumState::kMeasureLawBudget, false},
                          {kelvra::LawBudget{.pattern_bits = 0, .elements = 0}, false},
                          {kelvra::LawBudget{.pattern_bits = 0, .elements = 0}, true},
                          {std::nullopt, true}};
  for (std::uint64_t k = 0; k < 2; ++k) {
    const auto seed = testing_support::seed_bytes(k);
    QuantumState reference(compiled.decomposition());
    auto want = reference.measure_all(seed);
    ASSERT_TRUE(want.has_value());
    for (const Route& route : routes) {
      QuantumState s = compiled;
      auto got = s.measure(all, seed, route.budget, route.dense_view);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *want) << "budget of 2^" << (route.budget ? route.budget->pattern_bits : 99)
                             << " patterns, dense view " << route.dense_view;
      EXPECT_NEAR(*s.norm(), 1.0, 1e-12);
      EXPECT_LT(testing_support::max_abs_diff(testing_support::vector_of(s.decomposition()),
                                              testing_support::vector_of(reference.decomposition())),
                1e-9);
    }
  }
}

// Rows: each outcome's frequency against the dense probability (within five standard deviations),
// the same table for every thread count, and a different one for another seed.
TEST(LawSampling, RowsFollowTheLaw) {
  std::mt19937_64 rng(77);
  auto c = testing_support::random_clifford_t_circuit(rng, 5, 8, 30);
  QuantumState s = testing_support::compile(c.circuit);
  ASSERT_TRUE(s.project_normalized(2, *s.probability(std::vector<std::size_t>{2}, std::vector<std::uint8_t>{0}) < 0.5).has_value());
  ASSERT_TRUE(s.apply_h(2).has_value());
  const std::vector<std::size_t> qubits = {4, 0, 2, 1, 3};
  const std::size_t shots = 40000, m = qubits.size();
  std::vector<std::uint8_t> rows(shots * m);
  ASSERT_TRUE(s.sample_array(qubits, shots, testing_support::seed_bytes(1), rows).has_value());
  std::vector<double> count(std::size_t{1} << m, 0.0);
  for (std::size_t r = 0; r < shots; ++r) {
    std::size_t b = 0;
    for (std::size_t j = 0; j < m; ++j) {
      ASSERT_LE(rows[r * m + j], 1);
      b |= std::size_t{rows[r * m + j]} << j;
    }
    count[b] += 1.0;
  }
  const auto want = dense_marginal(QuantumState(s.decomposition()), qubits);
  for (std::size_t b = 0; b < want.size(); ++b) {
    const double mean = want[b] * shots, sd = std::sqrt(shots * want[b] * (1 - want[b]));
    EXPECT_LE(std::fabs(count[b] - mean), 5 * sd + 1e-9) << "outcome " << b;
  }

  for (const std::size_t threads : {1, 2}) {
    kelvra::parallel::set_thread_count(threads);
    std::vector<std::uint8_t> again(shots * m);
    ASSERT_TRUE(s.sample_array(qubits, shots, testing_support::seed_bytes(1), again).has_value());
    EXPECT_EQ(again, rows);
  }
  kelvra::parallel::set_thread_count(0);
  std::vector<std::uint8_t> other(shots * m);
  ASSERT_TRUE(s.sample_array(qubits, shots, testing_support::seed_bytes(2), other).has_value());
  EXPECT_NE(other, rows);
}

}  // namespace

// A state keeps the laws its sampling built only while it is unchanged: every operation that
// changes the vector drops them, and a copy changed apart does not disturb the original.
TEST(LawSampling, KeptLawsFollowTheState) {
  kelvra::QuantumCircuit c(3);
  c.apply_x(0);
  c.apply_h(2);
  c.apply_t(2);
  QuantumState s = testing_support::compile(c);
  const std::vector<std::size_t> qubits = {0, 1};
  auto column_sums = [&](const QuantumState& state) {
    std::vector<std::uint8_t> rows(2 * 100);
    EXPECT_TRUE(state.sample_array(qubits, 100, testing_support::seed_bytes(4), rows).has_value());
    std::vector<int> sums(2, 0);
    for (std::size_t r = 0; r < 100; ++r)
      for (std::size_t j = 0; j < 2; ++j) sums[j] += rows[2 * r + j];
    return sums;
  };
  EXPECT_EQ(column_sums(s), (std::vector<int>{100, 0}));
  QuantumState copy = s;
  ASSERT_TRUE(copy.apply_x(1).has_value());
  EXPECT_EQ(column_sums(copy), (std::vector<int>{100, 100}));
  EXPECT_EQ(column_sums(s), (std::vector<int>{100, 0}));
  ASSERT_TRUE(s.apply_cx(0, 1).has_value());
  EXPECT_EQ(column_sums(s), (std::vector<int>{100, 100}));
  ASSERT_TRUE(s.measure(std::vector<std::size_t>{2}, testing_support::seed_bytes(1)).has_value());
  ASSERT_TRUE(s.project_normalized(0, true).has_value());
  ASSERT_TRUE(s.apply_x(0).has_value());
  EXPECT_EQ(column_sums(s), (std::vector<int>{0, 100}));
  ASSERT_TRUE(s.discard(0).has_value());  // qubit 1 is now qubit 0
  EXPECT_EQ(column_sums(s).size(), 2u);
  auto one = s.sample(std::vector<std::size_t>{0}, 10, testing_support::seed_bytes(2));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, (kelvra::SampleResult{{{true}, 10}}));
}

// A projection onto an outcome of probability zero, on a qubit that is not sampled, still makes
// sampling fail before any draw.
TEST(LawSampling, ZeroStatesDrawNothing) {
  kelvra::QuantumCircuit pair(2);
  pair.apply_gate(kelvra::QuantumGate::H(0));
  pair.apply_gate(kelvra::QuantumGate::T(0));
  QuantumState zero = *QuantumState::from_circuit(pair);
  ASSERT_TRUE(zero.project_unnormalized(1, true).has_value());
  const std::size_t first[] = {0};
  std::vector<std::uint8_t> rows(10);
  EXPECT_FALSE(zero.sample(first, 10, testing_support::seed_bytes(1)).has_value());
  EXPECT_FALSE(zero.sample_array(first, 10, testing_support::seed_bytes(1), rows).has_value());
  EXPECT_FALSE(zero.measure(first, testing_support::seed_bytes(1)).has_value());
}
