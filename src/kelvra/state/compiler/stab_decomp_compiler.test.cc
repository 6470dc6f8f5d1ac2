/*
 * Tests StabDecompCompiler by checking compiled stabilizer decompositions of Clifford+T circuits
 * against hand-worked amplitudes, against a dense state-vector reference, and against the
 * compiler's own compile_by_full_replay. For compile_by_full_replay, terms, coefficients and
 * global factor must be exactly equal on 1, 2 and 5 threads. Failure tests demand that both
 * compile paths report the same CompileError for a table of bad circuits, and throw std::bad_alloc
 * for sizes that cannot be held. random_circuit and build draw every gate from fixed seeds, so
 * each run compiles the same circuits. Tests that change the thread count reset it to 0 in
 * TearDown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/compiler/circuit_compiler.h"
#include "kelvra/state/dense_sum.test.h"
#include "kelvra/state/magic_states/magic_states.h"
#include "testing/dense_state.h"

namespace kelvra {
namespace {

using C = std::complex<double>;
using G = QuantumGate;

// On an error this records a nonfatal gtest failure and returns a decomposition built from empty
// term and coefficient lists with the circuit's qubit count, so the caller's own checks still run
// and fail.
StabilizerDecomposedState compile_ok(const QuantumCircuit& c) {
  auto r = StabDecompCompiler().compile(c);
  if (!r) {
    ADD_FAILURE() << r.error().message();
    return StabilizerDecomposedState({}, {}, c.num_qubits());
  }
  return std::move(*r);
}

// Sum of |a|² over the amplitudes; it is 1 for a normalized state, which the summed decomposition
// must keep.
double norm_squared(const std::vector<C>& v) {
  double s = 0;
  for (const C& a : v) s += std::norm(a);
  return s;
}

TEST(Compiler, HadamardSandwichOfT) {
  const auto s = compile_ok(QuantumCircuit(1, {G::H(0), G::T(0), G::H(0)}));
  // H turns |0⟩ into (|0⟩+|1⟩)/√2, T multiplies |1⟩ by w = e^{iπ/4}, and the second H gives
  // (1+w)/2 and (1−w)/2; the squared norm is (|1+w|² + |1−w|²)/4 = (2+2)/4 = 1.
  const C w = std::polar(1.0, M_PI / 4);
  const auto v = test::dense_sum(s);
  EXPECT_LT(testing_support::max_abs_diff(v, std::vector<C>{(1.0 + w) / 2.0, (1.0 - w) / 2.0}), 1e-12);
  EXPECT_NEAR(norm_squared(v), 1.0, 1e-12);
}

TEST(Compiler, SingleTOnZeroKeepsOneTerm) {
  // The first resource term has its ancilla in |0⟩ (D = 1, coefficient 1/√2 · √2 = 1); the second
  // has it in |1⟩ and is dropped.
  const auto s = compile_ok(QuantumCircuit(1, {G::T(0)}));
  ASSERT_EQ(s.stabilizer_rank(), 1u);
  EXPECT_LT(testing_support::max_abs_diff(s.terms()[0].to_statevector(), std::vector<C>{1, 0}), 1e-15);
  EXPECT_EQ(s.coefficients()[0], Scalar::one());
  EXPECT_EQ(s.num_qubits(), 1u);
  EXPECT_EQ(s.global_factor(), C(1, 0));
}

TEST(Compiler, TdgAfterHadamard) {
  const auto s = compile_ok(QuantumCircuit(1, {G::H(0), G::Tdg(0)}));
  // H then Tdg gives 1/√2 on |0⟩ and e^{−iπ/4}/√2 on |1⟩; h is 1/√2.
  const double h = std::sqrt(0.5);
  EXPECT_LT(testing_support::max_abs_diff(test::dense_sum(s), std::vector<C>{h, h * std::polar(1.0, -M_PI / 4)}),
            1e-12);
}

TEST(Compiler, ThreeTGatesOnZeroKeepExactCoefficients) {
  const auto s = compile_ok(QuantumCircuit(1, {G::T(0), G::T(0), G::T(0)}));
  ASSERT_EQ(s.stabilizer_rank(), 2u);
  // Both terms are the state |0⟩ exactly (their tableaux may differ by a Clifford fixing |0⟩).
  for (const auto& term : s.terms())
    EXPECT_LT(testing_support::max_abs_diff(term.to_statevector(), std::vector<C>{1, 0}), 1e-15);
  // T is diagonal, so on |0⟩ every surviving term is |0⟩; exact Scalar equality pins the
  // coefficients beyond the 1e-12 tolerance of the dense check below.
  EXPECT_EQ(s.coefficients(), (std::vector<Scalar>{Scalar::make(7, -1), Scalar::make(2, 0)}));
  EXPECT_LT(testing_support::max_abs_diff(test::dense_sum(s), std::vector<C>{1, 0}), 1e-12);
}

// With no gates the single term must equal a freshly created 3-qubit CH form, with coefficient
// one.
TEST(Compiler, EmptyCircuitIsTheZeroState) {
  const auto s = compile_ok(QuantumCircuit(3));
  ASSERT_EQ(s.stabilizer_rank(), 1u);
  EXPECT_EQ(s.terms()[0], *pelmar::StabilizerCHForm::create(3));
  EXPECT_EQ(s.coefficients()[0], Scalar::one());
}

// compile takes the circuit by const reference; the circuit must be unchanged afterwards, and two
// compiles must give identical terms and coefficients.
TEST(Compiler, CompilingIsRepeatableAndLeavesTheCircuit) {
  const QuantumCircuit c(2, {G::H(0), G::T(0), G::CX(0, 1), G::Tdg(1), G::H(1), G::T(0)});
  const QuantumCircuit copy = c;
  const auto a = compile_ok(c);
  const auto b = compile_ok(c);
  EXPECT_EQ(c, copy);
  EXPECT_EQ(a.terms(), b.terms());
  EXPECT_EQ(a.coefficients(), b.coefficients());
}

// ---- Failures.

struct FailureCase {
  // Names the case in gtest output and in the generated test name.
  const char* id;
  QuantumCircuit circuit;
  CompileError error;
};

// Printing only the id keeps failure messages readable.
std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.id; }

class CompilerFailure : public ::testing::TestWithParam<FailureCase> {};

// Both compile paths must fail, with the error of the same offending gate: the first bad gate in
// circuit order, as FirstBadGateInOrder shows with dup(0) ahead of H(9).
TEST_P(CompilerFailure, ReportsTheFirstOffence) {
  const auto& c = GetParam();
  auto r = StabDecompCompiler().compile(c.circuit);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), c.error) << r.error().message();
  auto full = StabDecompCompiler().compile_by_full_replay(c.circuit);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), c.error) << full.error().message();
}

// n is the circuit's qubit count, so an index that would land on a T-gate ancilla is reported
// against the register size without ancillas.
CompileError oob(std::size_t q, std::size_t n) {
  return CompileError::from_ch_form(pelmar::Error::qubit_index_out_of_bounds(q, n));
}
CompileError dup(std::size_t q) { return CompileError::from_ch_form(pelmar::Error::duplicate_qubit_indices(q)); }
// A zero-qubit circuit fails with invalid_num_qubits(0), with or without gates.
CompileError no_qubits() { return CompileError::from_ch_form(pelmar::Error::invalid_num_qubits(0)); }
// CCX is reported even after an earlier bad index (CcxAfterBadIndex) and on zero qubits
// (CcxOnZeroQubits), so an unsupported gate takes precedence over the other errors.
const CompileError kCcx = CompileError::gate_not_supported("CCX");

// With and without T-type gates a bad index is reported the same way: a T gate must not let a
// gate reach a hidden ancilla (qubit 2 below would be the ancilla of the T gate).
INSTANTIATE_TEST_SUITE_P(
    Table, CompilerFailure,
    ::testing::Values(
        FailureCase{"CliffordOutOfRange", QuantumCircuit(2, {G::H(7)}), oob(7, 2)},
        FailureCase{"CliffordRepeatedQubit", QuantumCircuit(2, {G::H(0), G::CX(1, 1)}), dup(1)},
        FailureCase{"GateOnAncillaIndex", QuantumCircuit(2, {G::H(0), G::T(0), G::H(2)}), oob(2, 2)},
        FailureCase{"GateOnAncillaBeforeT", QuantumCircuit(2, {G::CX(0, 2), G::T(0)}), oob(2, 2)},
        FailureCase{"TOutOfRange", QuantumCircuit(2, {G::T(0), G::T(2)}), oob(2, 2)},
        FailureCase{"TdgOutOfRange", QuantumCircuit(1, {G::Tdg(1)}), oob(1, 1)},
        FailureCase{"FirstIndexBeforeSecond", QuantumCircuit(2, {G::T(1), G::CZ(5, 3)}), oob(5, 2)},
        FailureCase{"SecondIndex", QuantumCircuit(2, {G::T(1), G::Swap(0, 3)}), oob(3, 2)},
        FailureCase{"BoundsBeforeRepeat", QuantumCircuit(2, {G::T(1), G::CX(4, 4)}), oob(4, 2)},
        FailureCase{"RepeatWithT", QuantumCircuit(2, {G::T(1), G::CX(1, 1)}), dup(1)},
        FailureCase{"FirstBadGateInOrder", QuantumCircuit(3, {G::T(0), G::CX(0, 0), G::H(9)}), dup(0)},
        FailureCase{"ZeroQubitsEmpty", QuantumCircuit(0), no_qubits()},
        FailureCase{"ZeroQubitsClifford", QuantumCircuit(0, {G::H(0)}), no_qubits()},
        FailureCase{"ZeroQubitsWithT", QuantumCircuit(0, {G::T(0)}), no_qubits()},
        FailureCase{"Ccx", QuantumCircuit(3, {G::CCX(0, 1, 2)}), kCcx},
        FailureCase{"CcxLastAfterValidGates", QuantumCircuit(3, {G::H(0), G::T(1), G::CX(0, 1), G::CCX(0, 1, 2)}), kCcx},
        FailureCase{"CcxAfterBadIndex", QuantumCircuit(1, {G::T(0), G::H(5), G::CCX(0, 0, 0)}), kCcx},
        FailureCase{"CcxOnZeroQubits", QuantumCircuit(0, {G::CCX(0, 1, 2)}), kCcx}),
    [](const auto& info) { return std::string(info.param.id); });

TEST(CompilerFailure, MessageOfAnAncillaIndex) {
  auto r = StabDecompCompiler().compile(QuantumCircuit(2, {G::H(0), G::T(0), G::H(2)}));
  ASSERT_FALSE(r);
  // The message counts the 2 circuit qubits, although the T gate's ancilla would sit at index 2.
  EXPECT_EQ(r.error().message(), "Qubit index 2 is out of bounds for 2 qubits.");
}

// Impossible sizes are refused with std::bad_alloc before anything of their size is allocated.
TEST(CompilerFailure, ImpossibleSizesThrowBadAlloc) {
  // SIZE_MAX qubits, with or without a T gate, and 2^40 qubits with one T gate must all throw
  // rather than try to allocate.
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  const StabDecompCompiler compiler;
  EXPECT_THROW((void)compiler.compile(QuantumCircuit(kMax)), std::bad_alloc);
  EXPECT_THROW((void)compiler.compile(QuantumCircuit(kMax, {G::T(0)})), std::bad_alloc);
  EXPECT_THROW((void)compiler.compile(QuantumCircuit(std::size_t{1} << 40, {G::T(0)})), std::bad_alloc);
  // 80 T-type gates need ~4.6·10^9 resource terms; 400 overflow the term count itself.
  for (std::size_t t : {80, 400}) {
    QuantumCircuit c(1);
    for (std::size_t i = 0; i < t; ++i) c.apply_t(0);
    EXPECT_THROW((void)compiler.compile(c), std::bad_alloc) << t;
    // The full replay must refuse the same sizes.
    EXPECT_THROW((void)compiler.compile_by_full_replay(c), std::bad_alloc) << t;
  }
}

// ---- Against the dense reference.

struct RandomCircuit {
  QuantumCircuit circuit;
  // Dense reference that received exactly the same gates as circuit.
  testing_support::DenseState dense;
  // Number of T-type gates placed, used for the rank bound.
  std::size_t t;
};

RandomCircuit random_circuit(std::mt19937& rng, std::size_t n, std::size_t num_t, std::size_t num_gates) {
  QuantumCircuit c(n);
  testing_support::DenseState d(n);
  // Place the T-type gates at random positions among the Clifford gates.
  std::vector<bool> is_t(num_gates + num_t, false);
  for (std::size_t i = 0; i < num_t; ++i) is_t[i] = true;
  // Shuffling spreads the num_t true flags among num_gates + num_t slots, fixing where the T-type
  // gates fall.
  std::shuffle(is_t.begin(), is_t.end(), rng);
  for (bool t : is_t) {
    const std::size_t q = rng() % n;
    if (t) {
      if (rng() % 2) {
        c.apply_t(q);
        d.t(q);
      } else {
        c.apply_tdg(q);
        d.tdg(q);
      }
      continue;
    }
    // For n == 1 only the first 8 kinds are drawn; the line below takes a modulo by n − 1, which
    // is zero then.
    pelmar::CliffordGate g{static_cast<pelmar::CliffordGateKind>(rng() % (n > 1 ? 11 : 8)), q, 0};
    // With r in [0, n−2], q1 = (q + 1 + r) % n never equals q; for example n = 3, q = 2, r = 1
    // gives q1 = 1.
    if (g.is_two_qubit()) g.q1 = (q + 1 + rng() % (n - 1)) % n;
    c.apply_gate(G::from_clifford_gate(g));
    d.apply(g);
  }
  return {std::move(c), std::move(d), num_t};
}

TEST(CompilerReference, RandomCliffordTCircuits) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 80; ++round) {
    // n cycles through 1..6 and t through 0..8; round 13, for example, gives n = 2 and t =
    // (13/6)%9 = 2.
    const std::size_t n = 1 + round % 6;
    const std::size_t t = (round / 6) % 9;  // 0..8 T-type gates
    RandomCircuit rc = random_circuit(rng, n, t, 6 + rng() % 20);
    const auto s = compile_ok(rc.circuit);
    ASSERT_EQ(s.num_qubits(), n);
    // Without T-type gates there is one term; otherwise the rank must not exceed that of the
    // t-fold T resource state.
    EXPECT_LE(s.stabilizer_rank(), t == 0 ? 1 : t_tensor_state_rank(t));
    EXPECT_EQ(s.terms().size(), s.coefficients().size());
    const auto v = test::dense_sum(s);
    EXPECT_LT(testing_support::max_abs_diff(v, rc.dense.amps()), 1e-10)
        << "n=" << n << " t=" << t << " " << rc.circuit.to_string();
    EXPECT_NEAR(norm_squared(v), 1.0, 1e-10);
  }
}

// Ancillas of a 62-qubit register sit at 62, 63 and 64: the replay crosses a word boundary.
// Only qubits 0, 1, 60 and 61 are touched, so four qubits of dense reference describe the state.
TEST(CompilerReference, AncillasAcrossAWordBoundary) {
  const std::size_t n = 62;
  const std::size_t used[] = {0, 1, 60, 61};
  QuantumCircuit c(n);
  // Dense qubits 0..3 stand for circuit qubits 0, 1, 60 and 61, and every gate below is applied to
  // both with that mapping.
  testing_support::DenseState d(4);
  c.apply_h(0);
  d.h(0);
  c.apply_t(0);
  d.t(0);
  c.apply_cx(0, 61);
  d.cx(0, 3);
  c.apply_h(1);
  d.h(1);
  c.apply_tdg(1);
  d.tdg(1);
  c.apply_swap(1, 60);
  d.swap(1, 2);
  c.apply_h(61);
  d.h(3);
  c.apply_t(61);
  d.t(3);
  c.apply_cz(60, 0);
  d.cz(2, 0);
  c.apply_sqrt_x(60);
  d.sqrt_x(2);
  const auto s = compile_ok(c);
  // Untouched qubits stay at bit 0; they remain |0⟩, so any basis state with one of them set has
  // amplitude zero and the 16 values of x cover all nonzero amplitudes.
  std::vector<std::uint8_t> bits(n, 0);
  for (std::size_t x = 0; x < 16; ++x) {
    // Bit j of x sets qubit used[j]; x = 5 sets qubits 0 and 60.
    for (std::size_t j = 0; j < 4; ++j) bits[used[j]] = (x >> j) & 1;
    C amp = 0;
    // Sums coefficient times term amplitude directly, since a 62-qubit dense vector cannot be
    // formed.
    for (std::size_t i = 0; i < s.num_pairs(); ++i) amp += s.coefficients()[i].value() * *s.terms()[i].amplitude(bits);
    EXPECT_LT(std::abs(amp - d.amps()[x]), 1e-12) << x;
  }
}

// ---- Against the full replay: the same terms (==), coefficients and order on any thread count.

enum class Layout {
  Mixed,              // T-type gates at random positions among Clifford gates on all qubits
  FirstIsT,           // a T first, then Mixed
  FirstIsTdg,         // a Tdg first, then Mixed
  OnlyT,              // T and Tdg alone: every qubit stays a basis state, ancillas in |1⟩ drop terms
  CliffordOnTQubits,  // every gate on the three qubits 0, n/2 and n − 1, which the T-type gates use
  BenchLike,          // a uniformly random Clifford layer, then t rounds of H, CX and T
};

struct ReplayCase {
  const char* id;
  Layout layout;
  // Number of data qubits of the circuit.
  std::size_t n;
  // T-type gates in total, including the leading one of FirstIsT and FirstIsTdg, which build
  // subtracts.
  std::size_t t;
  std::size_t num_clifford;  // Clifford gates besides the layer of BenchLike
};

std::ostream& operator<<(std::ostream& os, const ReplayCase& c) { return os << c.id; }

// Every random choice comes from the given seed, so the same case and seed always give the same
// circuit.
QuantumCircuit build(const ReplayCase& c, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::size_t n = c.n;
  QuantumCircuit circuit(n);
  std::vector<std::size_t> qubits(n);
  for (std::size_t q = 0; q < n; ++q) qubits[q] = q;
  // Picks are confined to the three qubits used by T-type gates, so Clifford gates act on the
  // qubits that carry ancilla couplings.
  if (c.layout == Layout::CliffordOnTQubits) qubits = {0, n / 2, n - 1};
  auto pick = [&] { return qubits[rng() % qubits.size()]; };
  auto t_type = [&] {
    if (rng() % 2)
      circuit.apply_t(pick());
    else
      circuit.apply_tdg(pick());
  };

  if (c.layout == Layout::BenchLike) {
    pelmar::Seed key{};
    // The low eight bytes of the seed fill the key, so the Clifford layer is reproducible from the
    // seed.
    for (std::size_t i = 0; i < 8; ++i) key[i] = static_cast<std::uint8_t>(seed >> (8 * i));
    // Replaces the empty circuit with the random Clifford layer; the t rounds are appended to it.
    circuit = QuantumCircuit::random_clifford(n, key);
    for (std::size_t k = 0; k < c.t; ++k) {
      circuit.apply_h(pick());
      const std::size_t a = pick();
      // Same target rule as random_circuit: the target never equals a.
      circuit.apply_cx(a, (a + 1 + rng() % (n - 1)) % n);
      circuit.apply_t(pick());
    }
    return circuit;
  }

  std::size_t t = c.t;
  if (c.layout == Layout::FirstIsT || c.layout == Layout::FirstIsTdg) {
    if (c.layout == Layout::FirstIsT)
      circuit.apply_t(pick());
    else
      circuit.apply_tdg(pick());
    --t;
  }
  // OnlyT keeps every qubit a basis state, which is what lets ancillas end in |1⟩ and terms drop.
  const std::size_t num_clifford = c.layout == Layout::OnlyT ? 0 : c.num_clifford;
  std::vector<bool> is_t(t + num_clifford, false);
  for (std::size_t i = 0; i < t; ++i) is_t[i] = true;
  std::shuffle(is_t.begin(), is_t.end(), rng);
  // Two-qubit kinds are drawn only when at least two distinct qubits can be picked, since the
  // do–while below would otherwise never end.
  const bool two_qubit_kinds = qubits.size() > 1;
  for (const bool is_t_type : is_t) {
    if (is_t_type) {
      t_type();
      continue;
    }
    pelmar::CliffordGate g{static_cast<pelmar::CliffordGateKind>(rng() % (two_qubit_kinds ? 11 : 8)), pick(), 0};
    if (g.is_two_qubit())
      do g.q1 = pick();
      while (g.q1 == g.q0);
    circuit.apply_gate(G::from_clifford_gate(g));
  }
  return circuit;
}

// The cases marked (pool) have rank · (n + t)² · t above 4·10⁶, twice the work below which the
// compiler stays on the calling thread, so their terms go through the pool.
const ReplayCase kReplayCases[] = {
    {"OneQubit", Layout::Mixed, 1, 6, 12},
    {"FourQubits", Layout::Mixed, 4, 9, 30},
    {"TwentyQubits", Layout::Mixed, 20, 12, 200},
    {"AncillasCrossAWord", Layout::Mixed, 58, 9, 300},
    {"WidthExactly64", Layout::Mixed, 63, 1, 100},
    {"DataFillAWord", Layout::Mixed, 64, 3, 100},
    {"DataCrossAWord", Layout::Mixed, 65, 14, 300},  // (pool)
    {"ThreeWords", Layout::Mixed, 130, 6, 400},
    {"FirstGateIsT", Layout::FirstIsT, 10, 8, 40},
    {"FirstGateIsTdgAcrossAWord", Layout::FirstIsTdg, 62, 14, 100},  // (pool)
    {"OnlyTGates", Layout::OnlyT, 3, 7, 0},
    {"OnlyTGatesAcrossAWord", Layout::OnlyT, 60, 14, 0},  // (pool)
    {"CliffordOnTQubits", Layout::CliffordOnTQubits, 12, 10, 60},
    {"CliffordOnTQubitsAcrossAWord", Layout::CliffordOnTQubits, 70, 14, 40},  // (pool)
    {"BenchmarkShape", Layout::BenchLike, 40, 16, 0},             // (pool)
    {"BenchmarkShapeAcrossAWord", Layout::BenchLike, 61, 14, 0},  // (pool)
};

class CompilerAgainstFullReplay : public ::testing::TestWithParam<std::tuple<ReplayCase, std::size_t>> {
 protected:
  // Resets the thread count after every case so one case's setting does not carry into the next
  // test.
  void TearDown() override { parallel::set_thread_count(0); }
};

TEST_P(CompilerAgainstFullReplay, SameDecomposition) {
  const auto& [c, threads] = GetParam();
  // For FourQubits the seed is 7919·4 + 9 = 31685.
  const QuantumCircuit circuit = build(c, 7919 * c.n + c.t);
  const StabDecompCompiler compiler;
  // The reference is computed before the thread count of this case is set.
  auto expected = compiler.compile_by_full_replay(circuit);
  ASSERT_TRUE(expected) << expected.error().message();
  if (c.layout == Layout::OnlyT) {
    // Guards the case itself: an OnlyT circuit that dropped no terms would not test dropping.
    ASSERT_LT(expected->stabilizer_rank(), t_tensor_state_rank(c.t)) << "the case should drop terms";
  }

  parallel::set_thread_count(threads);
  auto got = compiler.compile(circuit);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->num_qubits(), c.n);
  // Exact equality, not a tolerance: term order and values must not depend on the thread count.
  EXPECT_EQ(got->terms(), expected->terms());
  EXPECT_EQ(got->coefficients(), expected->coefficients());
  EXPECT_EQ(got->global_factor(), expected->global_factor());
}

INSTANTIATE_TEST_SUITE_P(Table, CompilerAgainstFullReplay,
                         ::testing::Combine(::testing::ValuesIn(kReplayCases), ::testing::Values(1, 2, 5)),
                         [](const auto& info) {
                           // Names such as "OneQubit_2Threads".
                           return std::string(std::get<0>(info.param).id) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "Threads";
                         });

}  // namespace
}  // namespace kelvra
