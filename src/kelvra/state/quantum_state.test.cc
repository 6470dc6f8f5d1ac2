/*
 * Tests the QuantumState facade against independent results. Each gate method runs on random
 * compiled Clifford+T circuits and is compared with a dense simulation; error cases check the
 * error kind, the message and that the state is unchanged. Narrow circuits dense in T gates check
 * that state vectors, amplitudes and inner products come from the dense view without building
 * terms, and that later gates, projections and discards keep that view in step with a term-only
 * reference. Wide cases check that few-term states read their terms, that read errors come before
 * any build, and that sample_array frequencies match exact marginals and repeat across thread
 * counts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "kelvra/gadget_form/active_core/active_core.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/quantum_state.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::ErrorKind;
using kelvra::QuantumCircuit;
using kelvra::QuantumGate;
using kelvra::QuantumState;
using testing_support::Amp;
using testing_support::DenseState;
using testing_support::max_abs_diff;

// Goes through decomposition(), so on a compiled state it builds the terms; tests that must keep
// the terms unbuilt call it only on copies.
std::vector<Amp> vector_of(const QuantumState& s) { return testing_support::vector_of(s.decomposition()); }

// Pairs a facade gate method with the matching DenseState operation, so one parameterised test
// covers every gate; one-qubit entries ignore the second index.
struct FacadeGate {
  const char* name;
  std::size_t arity;
  std::function<kelvra::Status(QuantumState&, std::size_t, std::size_t)> apply;
  std::function<void(DenseState&, std::size_t, std::size_t)> dense;
};

// The name field becomes the test-case suffix through the generator passed to
// INSTANTIATE_TEST_SUITE_P.
const FacadeGate kGates[] = {
    {"h", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_h(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.h(a); }},
    {"s", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_s(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.s(a); }},
    {"sdg", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_sdg(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.sdg(a); }},
    {"x", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_x(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.x(a); }},
    {"y", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_y(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.y(a); }},
    {"z", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_z(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.z(a); }},
    {"sqrt_x", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_sqrt_x(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.sqrt_x(a); }},
    {"sqrt_xdg", 1, [](QuantumState& s, std::size_t a, std::size_t) { return s.apply_sqrt_xdg(a); },
     [](DenseState& d, std::size_t a, std::size_t) { d.sqrt_xdg(a); }},
    {"cx", 2, [](QuantumState& s, std::size_t a, std::size_t b) { return s.apply_cx(a, b); },
     [](DenseState& d, std::size_t a, std::size_t b) { d.cx(a, b); }},
    {"cz", 2, [](QuantumState& s, std::size_t a, std::size_t b) { return s.apply_cz(a, b); },
     [](DenseState& d, std::size_t a, std::size_t b) { d.cz(a, b); }},
    {"swap", 2, [](QuantumState& s, std::size_t a, std::size_t b) { return s.apply_swap(a, b); },
     [](DenseState& d, std::size_t a, std::size_t b) { d.swap(a, b); }},
};

class FacadeGateOnEveryTerm : public ::testing::TestWithParam<FacadeGate> {};

TEST_P(FacadeGateOnEveryTerm, MatchesDenseGate) {
  const FacadeGate& g = GetParam();
  std::mt19937_64 rng(7);
  // Six random three-qubit circuits; the second size argument cycles 4, 5, 6, 4, 5, 6.
  for (int round = 0; round < 6; ++round) {
    auto c = testing_support::random_clifford_t_circuit(rng, 3, 4 + round % 3, 10);
    SCOPED_TRACE(c.circuit.to_string());
    auto state = testing_support::compile(c.circuit);
    // b differs from a: it is a plus 1 or 2, mod 3; for example a = 2 and rng() % 2 = 1 give b =
    // (2 + 1 + 1) % 3 = 1.
    const std::size_t a = rng() % 3, b = (a + 1 + rng() % 2) % 3;
    ASSERT_TRUE(g.apply(state, a, b).has_value());
    g.dense(c.dense, a, b);
    EXPECT_LT(max_abs_diff(vector_of(state), c.dense.amps()), 1e-9);
  }
}

// The amplitudes are read before the call, which builds the terms, so the check after the call
// compares the terms with themselves and sees any partial change.
TEST_P(FacadeGateOnEveryTerm, BadIndexFailsWithTheStateUnchanged) {
  const FacadeGate& g = GetParam();
  auto state = testing_support::compile(testing_support::seeded_case(5).circuit);
  const auto before = vector_of(state);
  const std::size_t n = state.num_qubits();
  // Index n is one past the last qubit; the second index 0 is valid, so only the first can cause
  // the failure.
  const auto r = g.apply(state, n, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::ChForm);
  EXPECT_EQ(r.error().message(), "Qubit index " + std::to_string(n) + " is out of bounds for " + std::to_string(n) +
                                     " qubits.");
  EXPECT_EQ(vector_of(state), before);
}

INSTANTIATE_TEST_SUITE_P(Gates, FacadeGateOnEveryTerm, ::testing::ValuesIn(kGates),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty three-qubit circuit compiles to |000⟩: one term, norm 1, amplitude 1 at index 0 and 0
// at the other seven.
TEST(QuantumState, EmptyCircuitIsTheZeroState) {
  const auto s = testing_support::compile(QuantumCircuit(3));
  EXPECT_EQ(s.stabilizer_rank(), 1u);
  EXPECT_EQ(s.num_qubits(), 3u);
  EXPECT_NEAR(*s.norm(), 1.0, 1e-15);
  std::vector<Amp> expected(8, 0.0);
  expected[0] = 1.0;
  EXPECT_EQ(vector_of(s), expected);
}

// CCX is rejected at compile time, and the compiler's error surfaces with kind Compile.
TEST(QuantumState, CompileErrorsAreWrapped) {
  QuantumCircuit c(3);
  c.apply_h(0);
  c.apply_ccx(0, 1, 2);
  const auto r = QuantumState::from_circuit(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Compile);
  EXPECT_EQ(r.error().message(), "Gate CCX is not supported.");
}

// Applying H to the compiled HT state must equal compiling HTH directly, to 1e-12.
TEST(QuantumState, GateAfterCompilationEqualsGateInTheCircuit) {
  QuantumCircuit ht(1);
  ht.apply_h(0);
  ht.apply_t(0);
  auto s = testing_support::compile(ht);
  ASSERT_TRUE(s.apply_h(0).has_value());
  QuantumCircuit hth = ht;
  hth.apply_h(0);
  EXPECT_LT(max_abs_diff(vector_of(s), vector_of(testing_support::compile(hth))), 1e-12);
}

// T is not Clifford, so the batch fails at its second gate. The H before it stays applied, and the
// X after it is never applied.
TEST(QuantumState, ApplyGatesStopsAtTheFirstFailure) {
  auto s = testing_support::compile(QuantumCircuit(1));
  const std::vector<QuantumGate> gates{QuantumGate::H(0), QuantumGate::T(0), QuantumGate::X(0)};
  const auto r = s.apply_gates(gates);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::NonCliffordGateApplication);
  EXPECT_EQ(r.error().message(), "Direct application of non-Clifford gate T is not supported.");
  // H applied, X not: |+⟩.
  const double h = 1.0 / std::sqrt(2.0);
  EXPECT_LT(max_abs_diff(vector_of(s), std::vector<Amp>{h, h}), 1e-12);
}

// |0⟩ has zero probability of 1, so the call fails but keeps the unnormalised projection: no terms
// and norm 0.
TEST(QuantumState, ProjectNormalizedOntoAnImpossibleOutcome) {
  auto s = testing_support::compile(QuantumCircuit(1));
  const auto r = s.project_normalized(0, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::ImpossibleProjection);
  EXPECT_EQ(r.error().message(), "Impossible projection on qubit 0: cannot project determined state |0> onto |1>.");
  EXPECT_EQ(s.stabilizer_rank(), 0u);
  EXPECT_EQ(s.norm(), 0.0);
}

// H gives |+⟩. Projecting onto 1 has p = 1/2, and scaling by 1/√p restores unit norm and gives
// exactly |1⟩.
TEST(QuantumState, ProjectNormalizedRestoresNormOne) {
  auto s = testing_support::compile(QuantumCircuit(1));
  ASSERT_TRUE(s.apply_h(0).has_value());
  ASSERT_TRUE(s.project_normalized(0, true).has_value());
  EXPECT_NEAR(*s.norm(), 1.0, 1e-15);
  EXPECT_LT(max_abs_diff(vector_of(s), std::vector<Amp>{0.0, 1.0}), 1e-15);

  const auto bad = s.project_normalized(1, false);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Qubit index 1 is out of bounds for 1 qubits.");
}

// The reference projects a dense copy and divides its amplitudes by √p (p = 0.25 divides them by
// 0.5). Below p = 1e-12 the facade is expected to report the projection as impossible.
TEST(QuantumState, ProjectNormalizedOnCompiledStates) {
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    const auto c = testing_support::seeded_case(seed);
    SCOPED_TRACE(c.circuit.to_string());
    auto dense = c.dense;
    dense.project(0, false);
    const double p = dense.norm_squared();
    auto s = testing_support::compile(c.circuit);
    const auto r = s.project_normalized(0, false);
    if (p < 1e-12) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    for (auto& a : dense.amps()) a /= std::sqrt(p);
    EXPECT_LT(max_abs_diff(vector_of(s), dense.amps()), 1e-9);
  }
}

// ⟨s|s⟩ must be real and equal the squared norm. After discarding qubit 1 of H⊗I, one qubit
// remains; measure_all collapses it, so ⟨Z⟩ is +1 for outcome 0 and −1 for outcome 1.
TEST(QuantumState, QueriesDelegate) {
  const auto c = testing_support::seeded_case(9);
  auto s = testing_support::compile(c.circuit);
  const auto self = s.inner_product(s);
  ASSERT_TRUE(self.has_value());
  EXPECT_NEAR(self->real(), std::pow(*s.norm(), 2), 1e-9);
  EXPECT_NEAR(self->imag(), 0.0, 1e-9);

  QuantumCircuit two(2);
  two.apply_h(0);
  auto t = testing_support::compile(two);
  ASSERT_TRUE(t.discard(1).has_value());
  EXPECT_EQ(t.num_qubits(), 1u);
  const auto sample = t.sample(std::vector<std::size_t>{0}, 100, testing_support::seed_bytes(1));
  ASSERT_TRUE(sample.has_value());
  const auto m = t.measure_all(testing_support::seed_bytes(1));
  ASSERT_TRUE(m.has_value());
  EXPECT_NEAR(*t.exp_value(pelmar::PauliString::dense({pelmar::Pauli::Z})), m->at(0) ? -1.0 : 1.0, 1e-12);
}

// The largest difference is scaled by the largest magnitude in b. The 1e-300 floor keeps an
// all-zero b from dividing by zero.
double relative_gap(std::span<const Amp> a, std::span<const Amp> b) {
  double scale = 0.0;
  for (const Amp& x : b) scale = std::max(scale, std::abs(x));
  return max_abs_diff(a, b) / std::max(scale, 1e-300);
}

struct NarrowCase {
  const char* name;
  std::size_t n, t, cx_per_block;
};

// Widths 4, 7 and 9; each field goes unchanged to spread_circuit.
const NarrowCase kNarrowCases[] = {{"four_qubits", 4, 22, 2}, {"seven_qubits", 7, 20, 3}, {"nine_qubits", 9, 18, 4}};

class NarrowStateReads : public ::testing::TestWithParam<NarrowCase> {};

// Narrow circuits dense in T gates: the state vector, amplitudes and inner products come from the
// dense view without building the terms, and equal the terms' values (the decomposition of a copy),
// global factor included, to rounding.
TEST_P(NarrowStateReads, ComeFromTheDenseViewAsTheTermsGiveThem) {
  const NarrowCase& k = GetParam();
  std::mt19937_64 rng(k.n);
  const QuantumState s = testing_support::compile(testing_support::spread_circuit(rng, k.n, k.t, k.cx_per_block));
  const QuantumState other = testing_support::compile(testing_support::spread_circuit(rng, k.n, k.t, k.cx_per_block));
  // Only these copies have their terms built, so s and other keep theirs unbuilt for the checks at
  // the end of the test.
  const QuantumState terms = s, other_terms = other;
  const auto exact = vector_of(terms);

  const auto v = s.to_statevector();
  ASSERT_TRUE(v.has_value());
  EXPECT_LT(relative_gap(*v, exact), 1e-12);
  std::vector<Amp> written(exact.size());
  ASSERT_TRUE(s.write_statevector(written).has_value());
  EXPECT_EQ(written, *v);
  // Three indices: the first, about a third of the way, and the last. Qubit q is bit q of i, so
  // for n = 4 the index 16/3 = 5 gives bits 1,0,1,0.
  for (const std::size_t i : {std::size_t{0}, exact.size() / 3, exact.size() - 1}) {
    std::vector<std::uint8_t> bits(k.n);
    for (std::size_t q = 0; q < k.n; ++q) bits[q] = (i >> q) & 1;
    EXPECT_LT(std::abs(*s.amplitude(bits) - *terms.decomposition().amplitude(bits)), 1e-12) << i;
  }
  const Amp overlap = *terms.decomposition().inner_product(other_terms.decomposition());
  EXPECT_LT(std::abs(*s.inner_product(other) - overlap), 1e-12);
  // Swapping the states conjugates the inner product.
  EXPECT_LT(std::abs(*other.inner_product(s) - std::conj(overlap)), 1e-12);
  EXPECT_FALSE(s.has_terms());
  EXPECT_FALSE(other.has_terms());
}

// Gates, projections, measurements and discards after compilation keep the dense view in step with
// the terms, global factor (each normalisation) included; a state without a gadget form, holding
// the same terms, is the reference.
TEST_P(NarrowStateReads, StayInStepWithLaterOperations) {
  const NarrowCase& k = GetParam();
  std::mt19937_64 rng(100 + k.n);
  QuantumState s = testing_support::compile(testing_support::spread_circuit(rng, k.n, k.t, k.cx_per_block));
  // decomposition() on the next line then builds s's terms from its record. The reference holds
  // those terms with no gadget form.
  ASSERT_TRUE(s.to_statevector().has_value());  // the dense view, built before the operations
  QuantumState reference(s.decomposition());
  for (int step = 0; step < 8; ++step) {
    // Every fourth step passes 2 to the helper; the other steps pass 0 or 1 at random.
    ASSERT_TRUE(testing_support::random_operation(rng, s, reference, step % 4 == 3 ? 2 : static_cast<int>(rng() % 2)));
    const auto exact = vector_of(reference);
    EXPECT_LT(relative_gap(*s.to_statevector(), exact), 1e-12) << "step " << step;
    // All-ones bits address the last amplitude, exact.back().
    std::vector<std::uint8_t> bits(s.num_qubits(), 1);
    EXPECT_LT(std::abs(*s.amplitude(bits) - exact.back()), 1e-12) << "step " << step;
    double norm_squared = 0.0;
    for (const Amp& a : exact) norm_squared += std::norm(a);
    // The facade and the reference hold the same state, so their inner product is the reference's
    // squared norm.
    EXPECT_LT(std::abs(*s.inner_product(reference) - norm_squared), 1e-12) << "step " << step;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NarrowStateReads, ::testing::ValuesIn(kNarrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Few T gates on many qubits: a handful of terms answer at once where the dense view would be a
// pass over 2^26 amplitudes per gate.
TEST(QuantumState, WideStatesWithFewTermsReadThem) {
  // A 26-qubit GHZ state with T on qubits 3 and 20; both are 1 in |1…1⟩, so that amplitude picks
  // up e^(iπ/4) twice.
  QuantumCircuit ghz(26);
  ghz.apply_h(0);
  for (std::size_t q = 0; q + 1 < 26; ++q) ghz.apply_cx(q, q + 1);
  ghz.apply_t(3);
  ghz.apply_t(20);
  const QuantumState s = testing_support::compile(ghz);
  const std::vector<std::uint8_t> ones(26, 1);
  EXPECT_LT(std::abs(*s.amplitude(ones) - Amp{0.0, 1.0 / std::sqrt(2.0)}), 1e-12);  // e^(iπ/2)/√2
  EXPECT_NEAR(s.inner_product(s)->real(), 1.0, 1e-12);
  // Here the cheaper route is the few terms, so they are built, unlike in the narrow cases.
  EXPECT_TRUE(s.has_terms());
}

// Wrong lengths, widths past the state vector's limit and states of different widths fail as the
// terms would, before anything is built: here the terms could never be held.
TEST(QuantumState, ReadErrorsComeBeforeAnythingIsBuilt) {
  // Each of the 200 rounds adds one T gate, so these states are far too dense in T for their terms
  // to be held.
  const auto many_t = [](std::size_t n) {
    QuantumCircuit c(n);
    for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
    for (std::size_t i = 0; i < 200; ++i) {
      c.apply_cx(i % n, (i + 1) % n);
      c.apply_t(i % n);
      c.apply_h(i % n);
    }
    return testing_support::compile(c);
  };
  const QuantumState three = many_t(3), four = many_t(4), wide = many_t(29);
  const std::vector<std::uint8_t> bits(4, 0);
  EXPECT_EQ(three.amplitude(bits).error().message(),
            "The length of the qubit state (4) does not match the number of qubits (3).");
  EXPECT_EQ(three.inner_product(four).error().message(),
            "The qubit counts of the two states must match for calculating inner product, got 3 and 4.");
  EXPECT_EQ(wide.to_statevector().error().kind, ErrorKind::StatevectorTooLarge);
  // Even with an empty output span, the width error is what is reported.
  EXPECT_EQ(wide.write_statevector({}).error().kind, ErrorKind::StatevectorTooLarge);
  EXPECT_FALSE(three.has_terms() || four.has_terms() || wide.has_terms());
}

}  // namespace

// Wider than one dense core and than the dense view, with a law too large to build: rows shot by
// shot from the circuit sampler, measurements made early. Every qubit's frequency and a few
// pairs' against the exact marginals, and the same rows for every thread count.
TEST(QuantumState, WideT_DenseCircuitsDrawShotByShot) {
  constexpr std::size_t n = 36;
  kelvra::QuantumCircuit c(n);
  for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
  for (std::size_t q = 0; q + 1 < n; ++q) {
    c.apply_t(q);
    c.apply_cx(q, q + 1);
    c.apply_tdg(q + 1);
    c.apply_cx(q, q + 1);
    c.apply_t(q + 1);
    c.apply_h(q);
  }
  std::vector<std::size_t> qubits(n);
  for (std::size_t q = 0; q < n; ++q) qubits[q] = q;
  // The assertion checks that no single active core covers all 36 qubits, so sampling must take
  // another route.
  ASSERT_FALSE(kelvra::ActiveCore::plan(n, c.gates(), qubits).has_value()) << "one core would do";
  const QuantumState s = testing_support::compile(c);
  constexpr std::size_t shots = 8000;
  std::vector<std::uint8_t> rows(shots * n);
  ASSERT_TRUE(s.sample_array(qubits, shots, testing_support::seed_bytes(3), rows).has_value());
  const auto expect_frequency = [&](std::vector<std::size_t> which) {
    std::vector<std::uint8_t> ones(which.size(), 1);
    // probability gives the exact marginal of all listed qubits reading 1, without changing the
    // state.
    const double p = *s.probability(which, ones);
    double f = 0;
    for (std::size_t r = 0; r < shots; ++r) {
      bool all = true;
      for (const std::size_t q : which) all = all && rows[r * n + q] == 1;
      f += all;
    }
    // The tolerance is five binomial standard deviations plus 1e-9 for p near 0 or 1. At p = 0.5
    // it is 5·√(0.25/8000) ≈ 0.028.
    EXPECT_NEAR(f / shots, p, 5 * std::sqrt(p * (1 - p) / shots) + 1e-9) << "qubits " << which[0] << "…";
  };
  for (std::size_t q = 0; q < n; ++q) expect_frequency({q});
  // Triples starting at qubits 0, 7, 14, 21 and 28.
  for (std::size_t q = 0; q + 2 < n; q += 7) expect_frequency({q, q + 1, q + 2});
  // With the same seed on one thread, the rows must match the earlier run byte for byte.
  kelvra::parallel::set_thread_count(1);
  std::vector<std::uint8_t> again(shots * n);
  ASSERT_TRUE(s.sample_array(qubits, shots, testing_support::seed_bytes(3), again).has_value());
  kelvra::parallel::set_thread_count(0);
  EXPECT_EQ(again, rows);
}
