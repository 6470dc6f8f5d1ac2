#include "kelvra/dynamic_circuit/reference_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "kelvra/dynamic_circuit/record_law.test.h"

namespace kelvra::dynamic {
namespace {

using G = pelmar::CliffordGate;

/// The record sets of the detectors, then of the observables.
std::vector<std::vector<std::size_t>> parity_sets(const DynamicCircuit& c) {
  std::vector<std::vector<std::size_t>> detectors, observables(c.num_observables());
  for (const DynamicCircuit::Operation& op : c.operations()) {
    if (op.kind == DynamicCircuit::Operation::Kind::Detector) detectors.push_back(op.records);
    if (op.kind == DynamicCircuit::Operation::Kind::Observable)
      observables[op.index].insert(observables[op.index].end(), op.records.begin(), op.records.end());
  }
  detectors.insert(detectors.end(), observables.begin(), observables.end());
  return detectors;
}

/// The reference values read off the dense law of the records of a noiseless circuit: a parity is
/// deterministic when every record of nonzero probability gives it the same value.
ReferenceValues dense_reference(const DynamicCircuit& c) {
  const test::Law law = test::DenseReference(c).law();
  const auto sets = parity_sets(c);
  ReferenceValues out{std::vector<bool>(sets.size(), false), std::vector<bool>(sets.size(), true)};
  for (std::size_t k = 0; k < sets.size(); ++k) {
    int seen = -1;
    for (const auto& [record, p] : law) {
      if (p < 1e-9) continue;
      int parity = 0;
      for (const std::size_t r : sets[k]) parity ^= record[r];
      if (seen >= 0 && seen != parity) out.deterministic[k] = false;
      seen = parity;
    }
    out.values[k] = out.deterministic[k] && seen == 1;
  }
  return out;
}

/// A random noiseless circuit rich in parities that are deterministic for a reason: Clifford and
/// T-type gates, measurements of products (inverted, hidden with a reset, or conjugated by T† … T
/// on a qubit where the product has X or Y, which measures a non-Pauli observable), the same
/// measurement repeated later with a detector on the pair, feedback, resets, and detectors and
/// observables of random records. Hidden measurements of an idle extra qubit, `pad` of them first
/// and then enough to end the circuit's qubits and measurements one short of a multiple of 64,
/// move the records' ancillas and the magic qubits of the deferred circuit across word boundaries.
DynamicCircuit structured_circuit(std::uint32_t seed, std::size_t pad) {
  std::mt19937 rng(seed);
  const auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
  const std::size_t n = 2 + seed % 3;
  DynamicCircuit c(n + 1);
  for (std::size_t i = 0; i < pad; ++i) (void)c.measure({{n, 'Z'}}, 0.0, false, true);
  struct Check {
    std::vector<PauliFactor> product;
    std::size_t conjugated = SIZE_MAX;  // the qubit of T† … T around the measurement
    bool invert = false;
    std::size_t record = 0;
  };
  std::vector<Check> checks;
  const auto measure = [&](Check check) {
    if (check.conjugated != SIZE_MAX) (void)c.t(check.conjugated, true);
    (void)c.measure(check.product, 0.0, true, false, check.invert);
    if (check.conjugated != SIZE_MAX) (void)c.t(check.conjugated, false);
    check.record = c.num_records() - 1;
    return check;
  };
  const std::size_t length = 16 + pick(14);
  for (std::size_t i = 0; i < length && c.num_records() < 10; ++i) {
    const std::size_t a = pick(n), b = (a + 1 + pick(n - 1)) % n;
    switch (pick(11)) {
      case 0: (void)c.gate(pick(2) ? G::H(a) : G::S(a)); break;
      case 1: (void)c.gate(pick(2) ? G::CX(a, b) : G::CZ(a, b)); break;
      case 2:
      case 3: (void)c.t(a, pick(2)); break;
      case 4:
      case 5: {
        Check check;
        check.product = {{a, "XYZ"[pick(3)]}};
        if (pick(2)) check.product.push_back({b, "XYZ"[pick(3)]});
        if (check.product[0].letter != 'Z' && pick(2)) check.conjugated = a;
        check.invert = pick(4) == 0;
        checks.push_back(measure(check));
        break;
      }
      case 6:
      case 7:
        if (!checks.empty()) {
          const Check again = measure(checks[pick(checks.size())]);
          (void)c.detector({checks.back().record, again.record});
          checks.push_back(again);
        }
        break;
      case 8:
        if (c.num_records() > 0) (void)c.feedback({{a, "XYZ"[pick(3)]}}, {pick(c.num_records())});
        else (void)c.measure({{a, 'X'}}, 0.0, false, true);
        break;
      case 9:
        if (c.num_records() > 0) (void)c.detector({pick(c.num_records()), pick(c.num_records())});
        break;
      default:
        if (c.num_records() > 0) (void)c.observable(pick(2), {pick(c.num_records())});
        break;
    }
  }
  (void)c.measure({{0, 'Z'}}, 0.0, true, false);
  (void)c.detector({c.num_records() - 1});
  while ((c.num_qubits() + c.num_measurements()) % 64 != 63) (void)c.measure({{n, 'Z'}}, 0.0, false, true);
  return c;
}

TEST(ReferenceValues, AgreeWithDenseBranchingOnRandomCircuits) {
  std::size_t deterministic_with_t = 0, random_with_t = 0;
  for (std::uint32_t seed = 0; seed < 150; ++seed) {
    const DynamicCircuit c = structured_circuit(seed, seed % 2 ? 70 : 0);
    const auto got = reference_values(c);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    const ReferenceValues want = dense_reference(c);
    EXPECT_EQ(got->deterministic, want.deterministic) << "seed " << seed;
    EXPECT_EQ(got->values, want.values) << "seed " << seed;
    for (std::size_t k = 0; k < want.values.size() && c.num_t_gates() > 0; ++k)
      ++(want.deterministic[k] ? deterministic_with_t : random_with_t);
  }
  // The circuits hold both kinds among their T-type gates, in numbers.
  EXPECT_GT(deterministic_with_t, 150u);
  EXPECT_GT(random_with_t, 150u);
}

struct Case {
  std::string name;
  std::function<void(DynamicCircuit&)> build;
  std::size_t qubits;
  std::vector<bool> values, deterministic;
};

/// |T⟩ = T|+⟩ on qubit q, the +1 eigenstate of T·X·T†.
void t_state(DynamicCircuit& c, std::size_t q) {
  (void)c.gate(G::H(q));
  (void)c.t(q, false);
}

/// Measures T·X_q·T† (T† first, then X, then T back), inverted or not.
void magic_check(DynamicCircuit& c, std::size_t q, bool invert = false) {
  (void)c.t(q, true);
  (void)c.measure({{q, 'X'}}, 0.0, true, false, invert);
  (void)c.t(q, false);
}

const Case kCases[] = {
    {"t_then_t_dagger_around_a_check",
     [](DynamicCircuit& c) {
       (void)c.gate(G::H(0));
       (void)c.gate(G::CX(0, 1));
       (void)c.measure({{0, 'X'}, {1, 'X'}}, 0.0, true, false);
       (void)c.t(0, false);
       (void)c.gate(G::CX(0, 1));
       (void)c.measure({{1, 'Z'}}, 0.0, true, false);
       (void)c.gate(G::CX(0, 1));
       (void)c.t(0, true);
       (void)c.measure({{0, 'X'}, {1, 'X'}}, 0.0, true, false);
       (void)c.detector({0, 2});
       (void)c.detector({0});
       (void)c.detector({1});
     },
     2, {false, false, false}, {true, true, true}},
    {"t_gate_makes_a_record_random",
     [](DynamicCircuit& c) {
       t_state(c, 0);
       (void)c.measure({{0, 'X'}}, 0.0, true, false);
       (void)c.measure({{0, 'X'}}, 0.0, true, false);
       (void)c.detector({0});
       (void)c.detector({0, 1});
       (void)c.observable(0, {1});
     },
     1, {false, false, false}, {false, true, false}},
    {"checks_of_a_t_state",
     [](DynamicCircuit& c) {
       t_state(c, 0);
       magic_check(c, 0);
       magic_check(c, 0, true);
       (void)c.measure({{0, 'Y'}}, 0.0, true, false);
       (void)c.detector({0});
       (void)c.detector({1});
       (void)c.detector({0, 1});
       (void)c.detector({2});
     },
     1, {false, true, true, false}, {true, true, true, false}},
    {"checks_of_an_encoded_t_state",
     [](DynamicCircuit& c) {
       // T|+⟩ spread over a repetition code: (|000⟩ + e^(iπ/4)|111⟩)/√2; Z0Z1, Z1Z2 and
       // T·(X0X1X2)·T† on qubit 0 stabilise it.
       t_state(c, 0);
       (void)c.gate(G::CX(0, 1));
       (void)c.gate(G::CX(0, 2));
       (void)c.t(0, true);
       (void)c.measure({{0, 'X'}, {1, 'X'}, {2, 'X'}}, 0.0, true, false);
       (void)c.t(0, false);
       (void)c.measure({{0, 'Z'}, {1, 'Z'}}, 0.0, true, false);
       (void)c.measure({{1, 'Z'}, {2, 'Z'}}, 0.0, true, false, true);
       (void)c.gate(G::CX(0, 2));
       (void)c.gate(G::CX(0, 1));
       magic_check(c, 0);
       (void)c.measure({{1, 'Z'}}, 0.0, true, false);
       (void)c.detector({0});
       (void)c.detector({1});
       (void)c.detector({2});
       (void)c.detector({0, 3});
       (void)c.observable(0, {3});
       (void)c.observable(0, {4});
     },
     3, {false, false, true, false, false}, {true, true, true, true, true}},
    {"feedback_and_resets",
     [](DynamicCircuit& c) {
       (void)c.gate(G::H(0));
       (void)c.t(0, false);
       (void)c.measure({{0, 'Z'}}, 0.0, true, false);
       (void)c.feedback({{0, 'X'}}, {0});
       (void)c.measure({{0, 'Z'}}, 0.0, true, false);
       (void)c.gate(G::H(1));
       (void)c.t(1, false);
       (void)c.measure({{1, 'Y'}}, 0.0, false, true);
       (void)c.measure({{1, 'Y'}}, 0.0, true, false);
       (void)c.measure({{1, 'X'}}, 0.0, true, true, true);
       (void)c.detector({0});
       (void)c.detector({1});
       (void)c.detector({2});
       (void)c.detector({});
       (void)c.observable(1, {3});
     },
     2, {false, false, false, false, false, false}, {false, true, true, true, true, false}},
};

class ReferenceCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceCases, DecidesEachParity) {
  const Case& k = GetParam();
  DynamicCircuit c(k.qubits);
  k.build(c);
  const auto got = reference_values(c);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->deterministic, k.deterministic);
  EXPECT_EQ(got->values, k.values);
  const ReferenceValues dense = dense_reference(c);
  EXPECT_EQ(dense.deterministic, k.deterministic);
  EXPECT_EQ(dense.values, k.values);
}

INSTANTIATE_TEST_SUITE_P(Circuits, ReferenceCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(ReferenceValues, NoiseIsDroppedAndNothingToDecideIsEmpty) {
  DynamicCircuit c(1);
  (void)c.noise({{0.5, {{0, 'X'}}}});
  (void)c.measure({{0, 'Z'}}, 0.5, true, false);
  (void)c.detector({0});
  const auto got = reference_values(c);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->deterministic, std::vector<bool>{true});
  EXPECT_EQ(got->values, std::vector<bool>{false});

  const auto none = reference_values(DynamicCircuit(0));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->values.empty() && none->deterministic.empty());
}

TEST(ReferenceValues, RefusesAGroupSumPastTheLimit) {
  DynamicCircuit c(1);
  t_state(c, 0);
  magic_check(c, 0);
  (void)c.detector({0});
  ASSERT_TRUE(reference_values(c).has_value());
  const auto refused = reference_values(c, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("detector 0"), std::string::npos) << refused.error().message();
}

}  // namespace
}  // namespace kelvra::dynamic
