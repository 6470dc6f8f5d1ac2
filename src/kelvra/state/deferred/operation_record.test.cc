// States whose terms wait for their first use, against the same states built at once: the same
// answers and draws meanwhile, bit-identical terms once built, the same errors at the same calls,
// pickled records, and a state too large to build that still answers from its gadget form.

#include "kelvra/state/deferred/operation_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "kelvra/state/compiler/circuit_compiler.h"
#include "kelvra/state/quantum_state.h"
#include "kelvra/state/serialization.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::QuantumState;

std::vector<std::byte> bytes_of(const kelvra::StabilizerDecomposedState& s) { return kelvra::serialize(s); }

/// A compiled state whose terms are built now.
QuantumState built(const kelvra::QuantumCircuit& c) {
  QuantumState s = testing_support::compile(c);
  (void)s.decomposition();
  return s;
}

class Deferred : public ::testing::TestWithParam<int> {};

TEST_P(Deferred, SameAnswersAndBitIdenticalTermsAsAnEagerBuild) {
  std::mt19937_64 rng(4000 + GetParam());
  const std::size_t n = 2 + rng() % 6;
  auto c = testing_support::random_clifford_t_circuit(rng, n, 1 + rng() % 10, 4 * n + rng() % 20);
  QuantumState lazy = testing_support::compile(c.circuit);
  ASSERT_FALSE(lazy.has_terms());
  QuantumState eager = built(c.circuit);
  for (int step = 0; step < 8; ++step) {
    const std::size_t m = lazy.num_qubits(), q = rng() % m;
    switch (rng() % 5) {
      case 0:
        ASSERT_TRUE(testing_support::random_operation(rng, lazy, eager, 0));
        break;
      case 1: {
        const bool b = rng() % 2;
        EXPECT_EQ(lazy.project_normalized(q, b), eager.project_normalized(q, b));
        break;
      }
      case 2: {
        const auto seed = testing_support::seed_bytes(rng());
        const std::vector<std::size_t> qs = {q};
        EXPECT_EQ(lazy.measure(qs, seed), eager.measure(qs, seed));
        break;
      }
      case 3: {
        const bool b = rng() % 2;
        ASSERT_TRUE(lazy.project_unnormalized(q, b).has_value());
        ASSERT_TRUE(eager.project_unnormalized(q, b).has_value());
        break;
      }
      default: {
        const auto seed = testing_support::seed_bytes(rng());
        const std::vector<std::size_t> qs = {q};
        EXPECT_EQ(lazy.sample(qs, 100, seed), eager.sample(qs, 100, seed));
        break;
      }
    }
    const auto nl = lazy.norm(), ne = eager.norm();
    ASSERT_EQ(nl.has_value(), ne.has_value());
    if (nl) {
      EXPECT_EQ(*nl, *ne);
    }
  }
  const bool was_lazy = !lazy.has_terms();
  const auto before = lazy.serialized_size();
  EXPECT_EQ(bytes_of(lazy.decomposition()), bytes_of(eager.decomposition()));
  EXPECT_EQ(lazy.stabilizer_rank(), eager.stabilizer_rank());
  EXPECT_EQ(*lazy.to_statevector(), *eager.to_statevector());
  if (was_lazy) {
    EXPECT_NE(lazy.serialized_size(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Deferred, ::testing::Range(0, 40));

// Bytes of a state without terms carry its record: they read back to the same bytes and to a state
// that builds the same terms; a discard builds the terms first.
TEST(Deferred, PicklesCarryTheRecordAndDiscardsBuildTheTerms) {
  std::mt19937_64 rng(8);
  auto c = testing_support::random_clifford_t_circuit(rng, 4, 6, 20);
  QuantumState s = testing_support::compile(c.circuit);
  ASSERT_TRUE(s.apply_h(1).has_value());
  ASSERT_TRUE(s.measure(std::vector<std::size_t>{2}, testing_support::seed_bytes(3)).has_value());
  ASSERT_FALSE(s.has_terms());
  std::vector<std::byte> bytes(s.serialized_size());
  s.serialize_into(bytes);
  auto back = QuantumState::deserialize(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_FALSE(back->has_terms());
  std::vector<std::byte> again(back->serialized_size());
  back->serialize_into(again);
  EXPECT_EQ(again, bytes);
  EXPECT_EQ(bytes_of(back->decomposition()), bytes_of(s.decomposition()));

  QuantumState t = testing_support::compile(c.circuit);
  ASSERT_TRUE(t.project_normalized(0, *t.probability(std::vector<std::size_t>{0}, std::vector<std::uint8_t>{0}) < 0.5).has_value());
  const bool one = *t.probability(std::vector<std::size_t>{0}, std::vector<std::uint8_t>{1}) > 0.5;
  if (one) {
    ASSERT_TRUE(t.apply_x(0).has_value());
  }
  ASSERT_FALSE(t.has_terms());
  ASSERT_TRUE(t.discard(0).has_value());
  EXPECT_TRUE(t.has_terms());
  EXPECT_EQ(t.num_qubits(), 3u);
}

// Every error an eager build reports at a call, a deferred one reports at the same call.
TEST(Deferred, ErrorsAtTheSameCalls) {
  kelvra::QuantumCircuit c(3);
  c.apply_h(0);
  c.apply_t(0);
  c.apply_cx(0, 1);
  QuantumState lazy = testing_support::compile(c), eager = built(c);
  const kelvra::QuantumGate bad[] = {kelvra::QuantumGate::H(3), kelvra::QuantumGate::CX(1, 7),
                                     kelvra::QuantumGate::CZ(2, 2), kelvra::QuantumGate::T(0),
                                     kelvra::QuantumGate::Swap(5, 5)};
  for (const auto& g : bad) {
    auto a = lazy.apply_gate(g), b = eager.apply_gate(g);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().message(), b.error().message());
  }
  EXPECT_EQ(lazy.project_unnormalized(3, true).error().message(), eager.project_unnormalized(3, true).error().message());
  EXPECT_EQ(lazy.project_normalized(2, true).error().message(), eager.project_normalized(2, true).error().message());
  EXPECT_FALSE(lazy.has_terms());
  // Qubit 2 was |0⟩: both are now the zero vector, the eager one without terms, which takes gates
  // on any indices; the deferred one builds its terms to find that out.
  EXPECT_EQ(eager.stabilizer_rank(), 0u);
  EXPECT_TRUE(eager.apply_gate(kelvra::QuantumGate::H(9)).has_value());
  EXPECT_TRUE(lazy.apply_gate(kelvra::QuantumGate::H(9)).has_value());
  EXPECT_EQ(lazy.stabilizer_rank(), 0u);

  kelvra::QuantumCircuit wrong(2);
  wrong.apply_t(0);
  wrong.apply_cx(0, 4);
  EXPECT_EQ(QuantumState::from_circuit(wrong).error().message(),
            kelvra::Error::from_compile(kelvra::StabDecompCompiler{}.compile(wrong).error()).message());
}

// Hundreds of T gates: the state answers from its gadget form; asking for the terms fails with
// std::bad_alloc before allocating, and leaves the state as usable as before.
TEST(Deferred, TooLargeToBuildStillAnswers) {
  const std::size_t n = 300;
  std::mt19937_64 rng(5);
  QuantumState s = testing_support::compile(testing_support::spread_circuit(rng, n, 200, 3));
  const auto z0 = *pelmar::PauliString::parse("Z" + std::string(n - 1, 'I'));
  const auto before = s.exp_value(z0);
  ASSERT_TRUE(before.has_value());
  EXPECT_THROW((void)s.stabilizer_rank(), std::bad_alloc);
  EXPECT_FALSE(s.has_terms());
  EXPECT_EQ(s.exp_value(z0), before);
  EXPECT_NEAR(*s.norm(), 1.0, 1e-12);
  EXPECT_TRUE(s.measure(std::vector<std::size_t>{0, 7, 299}, testing_support::seed_bytes(1)).has_value());
  EXPECT_NEAR(*s.norm(), 1.0, 1e-12);

  // One qubit with 402 T gates: its group is too large to walk, and the terms too many to hold;
  // the dense view answers (T^402 = S, and H S H|0⟩ has P(0) = 1/2).
  kelvra::QuantumCircuit one(1);
  one.apply_h(0);
  for (int i = 0; i < 402; ++i) one.apply_t(0);
  one.apply_h(0);
  QuantumState deep = testing_support::compile(one);
  EXPECT_NEAR(*deep.probability(std::vector<std::size_t>{0}, std::vector<std::uint8_t>{0}), 0.5, 1e-12);
  EXPECT_THROW((void)deep.stabilizer_rank(), std::bad_alloc);
}

}  // namespace
