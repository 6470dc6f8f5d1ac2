#include "kelvra/dynamic_circuit/shot_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "kelvra/dynamic_circuit/circuit_sampler.h"
#include "kelvra/dynamic_circuit/record_law.test.h"

namespace kelvra::dynamic {
namespace {

using G = pelmar::CliffordGate;
using test::Record;

std::shared_ptr<const ShotProgram> program_of(const DynamicCircuit& c) {
  auto p = compile_shot_program(c, CircuitSampler::kWidest);
  EXPECT_TRUE(p.has_value());
  return *p;
}

/// The record's probability as one mixture with merged components, at most `most` at once.
double merged(const ShotProgram& p, const Record& record, std::size_t most) {
  ShotBatch batch(p, 1, 1);
  return batch.record_probability(record, most);
}

/// The same with every path of hidden outcomes on its own.
double unmerged(const ShotProgram& p, const Record& record, std::size_t most) {
  ShotBatch batch(p, 1, 1);
  std::size_t paths = 0;
  return batch.forced(record, 0, paths, most);
}

/// A random circuit followed by more hidden resets (in every basis, some on qubits a T gate has
/// made active) and a recorded measurement of every qubit.
DynamicCircuit with_hidden_resets(std::size_t n, std::uint32_t seed) {
  DynamicCircuit c = test::random_circuit(n, 20, false, seed);
  std::mt19937 rng(seed);
  const char letters[3] = {'X', 'Y', 'Z'};
  for (std::size_t i = 0; i < 14; ++i) {
    const std::size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
    switch (rng() % 4) {
      case 0: (void)c.gate(rng() % 2 ? G::H(a) : G::CX(a, b)); break;
      case 1: (void)c.t(a, rng() % 2); break;
      default: (void)c.measure({{a, letters[rng() % 3]}}, 0.0, false, true); break;
    }
  }
  for (std::size_t q = 0; q < n; ++q) (void)c.measure({{q, letters[q % 3]}}, 0.0, true, false);
  return c;
}

TEST(ShotBatch, MergedMixtureAgreesWithEveryPathAndTheDenseLaw) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    const DynamicCircuit c = with_hidden_resets(2 + seed % 3, seed);
    const auto p = program_of(c);
    const test::Law law = test::DenseReference(c).law();
    double total = 0.0;
    for (std::size_t r = 0; r < (std::size_t{1} << c.num_records()); ++r) {
      Record rec(c.num_records());
      for (std::size_t k = 0; k < rec.size(); ++k) rec[k] = (r >> k) & 1;
      const double got = merged(*p, rec, 1 << 16);
      const auto it = law.find(rec);
      EXPECT_NEAR(got, it == law.end() ? 0.0 : it->second, 1e-9) << "seed " << seed << " record " << r;
      if (it != law.end()) {
        EXPECT_NEAR(got, unmerged(*p, rec, 1 << 16), 1e-12) << "seed " << seed << " record " << r;
      }
      total += got;
    }
    EXPECT_NEAR(total, 1.0, 1e-9) << "seed " << seed;
  }
}

struct ResetCase {
  std::string name;
  std::function<void(DynamicCircuit&)> build;  // on two qubits, one record
  Record record;
  double expected;
  std::size_t distinct;  // states the mixture needs at most
  friend void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }
};

void repeat(std::size_t times, const std::function<void()>& body) {
  for (std::size_t i = 0; i < times; ++i) body();
}

const double kCos2 = std::pow(std::cos(M_PI / 8), 2);

const ResetCase kResetCases[] = {
    // Qubit 0 entangled with 1, reset: two states (|00⟩, |01⟩); then resets of |+⟩ that merge.
    {"coin_resets", [](DynamicCircuit& c) {
       (void)c.gate(G::H(0));
       (void)c.gate(G::CX(0, 1));
       repeat(20, [&] { (void)c.gate(G::H(0)); (void)c.measure({{0, 'Z'}}, 0.0, false, true); });
       (void)c.measure({{1, 'Z'}}, 0.0, true, false);
     }, {0}, 0.5, 2},
    // Resets of a qubit in the core (after T): the collapsed core vectors differ by a phase.
    {"core_resets", [](DynamicCircuit& c) {
       repeat(20, [&] { (void)c.gate(G::H(0)); (void)c.t(0, false); (void)c.measure({{0, 'X'}}, 0.0, false, true); });
       (void)c.gate(G::H(1));
       (void)c.t(1, false);
       (void)c.gate(G::H(1));
       (void)c.measure({{1, 'Z'}}, 0.0, true, false);
     }, {0}, kCos2, 1},
    // A reset that leaves two different states, which must stay apart: merged, the record would
    // have probability 1.
    {"entangled_reset", [](DynamicCircuit& c) {
       (void)c.gate(G::H(0));
       (void)c.t(0, false);
       (void)c.gate(G::CX(0, 1));
       (void)c.measure({{0, 'Z'}}, 0.0, false, true);
       (void)c.measure({{1, 'Z'}}, 0.0, true, false);
     }, {0}, 0.5, 2},
};

class HiddenResets : public ::testing::TestWithParam<ResetCase> {};

TEST_P(HiddenResets, KeepOneComponentPerDistinctState) {
  const ResetCase& k = GetParam();
  DynamicCircuit c(2);
  k.build(c);
  const auto p = program_of(c);
  EXPECT_NEAR(merged(*p, k.record, k.distinct), k.expected, 1e-12);
  if (k.distinct > 1) {
    EXPECT_THROW(merged(*p, k.record, k.distinct - 1), ShotBatch::PathLimit);
  }
}

INSTANTIATE_TEST_SUITE_P(, HiddenResets, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return info.param.name; });

TEST(ShotBatch, NamesTheLimitOfDistinctHiddenStates) {
  // 17 qubits each copied onto a partner and reset: 2^17 different states of the partners.
  DynamicCircuit c(34);
  for (std::size_t q = 0; q < 17; ++q) {
    (void)c.gate(G::H(q));
    (void)c.gate(G::CX(q, q + 17));
    (void)c.measure({{q, 'Z'}}, 0.0, false, true);
  }
  (void)c.measure({{17, 'Z'}}, 0.0, true, false);
  auto s = CircuitSampler::compile(c);
  ASSERT_TRUE(s.has_value());
  const auto p = s->probability(Record{0});
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().message().find("more than 65536 distinct hidden branches"), std::string::npos) << p.error().message();
}

}  // namespace
}  // namespace kelvra::dynamic
