// The facade's quadratic queries through the evaluator (group sum, dense vector) against the same
// state without a gadget form (Gram sums only) and against the dense reference, with Clifford
// gates, projections, measurements and discards interleaved after compilation.

#include "kelvra/state/evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/quantum_state.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::QuantumState;

double gap(double a, double b) { return std::fabs(a - b) / std::max(1.0, std::fabs(b)); }

pelmar::PauliString random_pauli(std::mt19937_64& rng, std::size_t n) {
  std::string text;
  for (std::size_t q = 0; q < n; ++q) text += "IXYZ"[rng() % 4];
  return *pelmar::PauliString::parse(text);
}

class EvaluatorAgainstGram : public ::testing::TestWithParam<int> {};

TEST_P(EvaluatorAgainstGram, NormsMarginalsExpectationValuesAndMeasurements) {
  std::mt19937_64 rng(500 + GetParam());
  const std::size_t n = 3 + rng() % 6;
  auto c = testing_support::random_clifford_t_circuit(rng, n, 3 + rng() % 8, 4 * n + rng() % 20);
  QuantumState fast = testing_support::compile(c.circuit);
  ASSERT_NE(fast.gadget_form(), nullptr);
  QuantumState gram(fast.decomposition());
  auto dense = [&] { return testing_support::vector_of(gram.decomposition()); };

  for (int step = 0; step < 6; ++step) {
    ASSERT_TRUE(testing_support::random_operation(rng, fast, gram, step == 0 ? 4 : static_cast<int>(rng() % 4)));
    EXPECT_LT(gap(*fast.norm(), *gram.norm()), 1e-12);
    const auto p = random_pauli(rng, fast.num_qubits());
    EXPECT_LT(std::fabs(*fast.exp_value(p) - *gram.exp_value(p)), 1e-12);
    const std::size_t qs[] = {0, fast.num_qubits() - 1};
    const std::uint8_t bits[] = {1, 0};
    const std::size_t count = fast.num_qubits() > 1 ? 2 : 1;
    const auto pf = fast.probability(std::span(qs, count), std::span(bits, count));
    const auto pg = gram.probability(std::span(qs, count), std::span(bits, count));
    EXPECT_LT(std::fabs(*pf - *pg), 1e-12);
    double want = 0.0;
    const auto v = dense();
    for (std::size_t i = 0; i < v.size(); ++i)
      if (((i >> qs[0]) & 1) == bits[0] && (count == 1 || ((i >> qs[1]) & 1) == bits[1])) want += std::norm(v[i]);
    EXPECT_LT(std::fabs(*pf - want), 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, EvaluatorAgainstGram, ::testing::Range(0, 40));

// Post-selecting many qubits leaves a squared norm far below any fixed cut-off; the exact value
// still measures it, and a truly impossible outcome is still refused.
TEST(Evaluator, TinyButNonzeroStatesMeasureAndZeroOnesDoNot) {
  const std::size_t n = 48;
  kelvra::QuantumCircuit c(n);
  for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
  c.apply_t(0);
  QuantumState s = testing_support::compile(c);
  for (std::size_t q = 0; q < 44; ++q) ASSERT_TRUE(s.project_unnormalized(q, q % 2 == 1).has_value());
  EXPECT_NEAR(*s.norm(), std::ldexp(1.0, -22), 1e-20);
  const std::size_t rest[] = {44, 45, 46, 47};
  EXPECT_TRUE(s.measure(rest, testing_support::seed_bytes(3)).has_value());

  QuantumState z = testing_support::compile(c);
  ASSERT_TRUE(z.project_unnormalized(5, false).has_value());
  ASSERT_TRUE(z.apply_x(5).has_value());
  ASSERT_TRUE(z.project_unnormalized(5, false).has_value());  // the zero vector, exactly
  const std::size_t five[] = {5};
  auto r = z.measure(five, testing_support::seed_bytes(4));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("Measurement on a zero-norm state is not possible."), std::string::npos);
  EXPECT_EQ(*z.norm(), 0.0);
}

// Measuring qubit after qubit halves the raw squared norm each time, and doubles the square of the
// global factor that renormalises it: past about 1075 qubits the one underflows and the other
// overflows a double unless both are kept in range.
TEST(Evaluator, MeasuresMoreQubitsThanADoubleHasExponentFor) {
  const std::size_t n = 2200;
  kelvra::QuantumCircuit c(n);
  for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
  c.apply_t(3);
  c.apply_h(3);
  QuantumState s = testing_support::compile(c);
  auto out = s.measure_all(testing_support::seed_bytes(9));
  ASSERT_TRUE(out.has_value()) << out.error().message();
  EXPECT_NEAR(*s.norm(), 1.0, 1e-12);
  const std::size_t last[] = {n - 1};
  const std::uint8_t bit[] = {static_cast<std::uint8_t>((*out)[n - 1])};
  EXPECT_NEAR(*s.probability(last, bit), 1.0, 1e-12);
}

// The zero vector (no terms left) takes gates with any indices, as the decomposition always has;
// the gadget form must not follow them out of its range.
TEST(Evaluator, GatesOnTheZeroVectorChangeNothing) {
  kelvra::QuantumCircuit c(3);
  c.apply_h(0);
  c.apply_t(0);
  QuantumState s = testing_support::compile(c);
  ASSERT_TRUE(s.project_unnormalized(1, true).has_value());  // qubit 1 is |0⟩: nothing is left
  ASSERT_EQ(s.stabilizer_rank(), 0u);
  EXPECT_TRUE(s.apply_cx(7, 99).has_value());
  EXPECT_TRUE(s.apply_cz(2, 2).has_value());
  EXPECT_TRUE(s.apply_gate(kelvra::QuantumGate::H(1000)).has_value());
  EXPECT_EQ(*s.norm(), 0.0);
}

TEST(Evaluator, SameBitsForEveryThreadCount) {
  std::mt19937_64 rng(11);
  auto c = testing_support::random_clifford_t_circuit(rng, 6, 16, 40);
  QuantumState s = testing_support::compile(c.circuit);
  const auto p = random_pauli(rng, 6);
  std::vector<double> values;
  for (const std::size_t threads : {1, 2, 3}) {
    kelvra::parallel::set_thread_count(threads);
    values.push_back(*s.norm());
    values.push_back(*s.exp_value(p));
    QuantumState m = s;
    auto out = m.measure_all(testing_support::seed_bytes(5));
    values.push_back(static_cast<double>(out->size()) + *m.norm());
  }
  kelvra::parallel::set_thread_count(0);
  for (std::size_t i = 3; i < values.size(); ++i) EXPECT_EQ(values[i], values[i % 3]);
}

}  // namespace
