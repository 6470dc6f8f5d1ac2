// The dense view against the dense reference of the tests (gate by gate, with its own matrices);
// its sums against direct loops; and its passes and
// sums bit for bit alike on one thread and on several.

#include "kelvra/gadget_form/dense/dense_vector.h"

#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "testing/circuit_fixtures.h"

namespace {

using kelvra::DenseVector;
using Amp = std::complex<double>;

void expect_near(std::span<const Amp> a, std::span<const Amp> b, double tolerance = 1e-12) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_LT(std::abs(a[i] - b[i]), tolerance) << i;
}

class FromGates : public testing::TestWithParam<std::uint64_t> {};

// Random circuits of 1 to 7 qubits, with T gates among the Clifford gates: the view built from the
// gates (with its runs of one-qubit gates fused) is the reference's vector (and the decomposition's:
// statevector.test.cc of the state).
TEST_P(FromGates, IsTheReferenceVector) {
  std::mt19937_64 rng(GetParam());
  const std::size_t n = 1 + GetParam() % 7;
  auto c = testing_support::random_clifford_t_circuit(rng, n, 1 + GetParam() % 9, 10 + 3 * n);
  DenseVector view(n);
  view.apply_gates(c.circuit.gates());
  expect_near(view.amplitudes(), c.dense.amps());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FromGates, testing::Range<std::uint64_t>(0, 40));

// Wide enough that runs of gates on low qubits go block by block, interleaved with gates on high
// qubits that make whole passes, on one thread and on several.
TEST(DenseVector, GatesOnLowQubitsBlockByBlock) {
  std::mt19937_64 rng(3);
  auto c = testing_support::random_clifford_t_circuit(rng, 15, 40, 300);
  std::vector<std::vector<Amp>> views;
  for (const std::size_t threads : {1, 2}) {
    kelvra::parallel::set_thread_count(threads);
    DenseVector view(15);
    view.apply_gates(c.circuit.gates());
    views.push_back(view.amplitudes());
  }
  kelvra::parallel::set_thread_count(0);
  expect_near(views[0], c.dense.amps());
  EXPECT_EQ(views[0], views[1]);
}

// A narrow vector is one block: ten thousand gates go in runs of a few thousand, each run block by
// block, the reference agreeing across the runs' seams.
TEST(DenseVector, LongCircuitsOnFewQubitsInRuns) {
  std::mt19937_64 rng(5);
  auto c = testing_support::random_clifford_t_circuit(rng, 5, 3000, 7000);
  DenseVector view(5);
  view.apply_gates(c.circuit.gates());
  expect_near(view.amplitudes(), c.dense.amps());
}

// Gates one at a time, projections, rescaling and discards, against the reference doing the same.
TEST(DenseVector, KeepsInStepWithLaterOperations) {
  std::mt19937_64 rng(7);
  auto c = testing_support::random_clifford_t_circuit(rng, 5, 6, 30);
  DenseVector view(5);
  view.apply_gates(c.circuit.gates());
  for (const pelmar::CliffordGate g : {pelmar::CliffordGate::H(2), pelmar::CliffordGate{pelmar::CliffordGateKind::CX, 4, 1},
                                       pelmar::CliffordGate::SqrtXdg(0), pelmar::CliffordGate{pelmar::CliffordGateKind::Swap, 0, 3}}) {
    view.apply(g);
    c.dense.apply(g);
  }
  expect_near(view.amplitudes(), c.dense.amps());

  auto reference = c.dense.amps();
  view.project(3, true);
  for (std::size_t i = 0; i < reference.size(); ++i)
    if (!((i >> 3) & 1)) reference[i] = 0.0;
  expect_near(view.amplitudes(), reference);
  EXPECT_NEAR(view.probability(), [&] {
    double s = 0;
    for (const Amp& a : reference) s += std::norm(a);
    return s;
  }(), 1e-14);

  view.scale({0.0, 2.0});
  for (Amp& a : reference) a *= Amp{0.0, 2.0};
  expect_near(view.amplitudes(), reference);

  // Qubit 3 is |1⟩: flipped to |0⟩ and removed, the rest keeps its order.
  view.apply(pelmar::CliffordGate::X(3));
  view.discard(3);
  ASSERT_EQ(view.num_qubits(), 4u);
  std::vector<Amp> reordered(16);
  for (std::size_t j = 0; j < 16; ++j) reordered[j] = reference[(j & 7) | 8 | ((j & 8) << 1)];
  expect_near(view.amplitudes(), reordered);
}

// Projections and rescaling wait for the next gate; sums read them as they stand, and two
// projections of one qubit onto different outcomes leave the zero vector.
TEST(DenseVector, PendingProjectionsAndFactors) {
  std::mt19937_64 rng(9);
  auto c = testing_support::random_clifford_t_circuit(rng, 4, 4, 20);
  DenseVector view(4);
  view.apply_gates(c.circuit.gates());
  view.project(1, false);
  view.scale({0.0, -3.0});
  view.project(2, true);
  const std::pair<std::size_t, bool> agree[] = {{2, true}, {0, true}}, against[] = {{1, true}};
  c.dense.project(1, false);
  c.dense.project(2, true);
  for (Amp& a : c.dense.amps()) a *= Amp{0.0, -3.0};
  expect_near(view.amplitudes(), c.dense.amps());
  double want = 0;
  for (std::size_t i = 0; i < 16; ++i)
    if ((i & 5) == 5) want += std::norm(c.dense.amps()[i]);
  EXPECT_NEAR(view.probability(agree), want, 1e-12);
  EXPECT_EQ(view.probability(against), 0.0);
  auto x1 = pelmar::PauliString::parse("X1");
  EXPECT_EQ(view.exp_value(*x1), 0.0);
  view.apply(pelmar::CliffordGate::H(1));
  c.dense.h(1);
  expect_near(view.amplitudes(), c.dense.amps());
  view.project(0, true);
  view.project(0, false);
  EXPECT_EQ(view.probability(), 0.0);
  view.apply(pelmar::CliffordGate::H(3));
  expect_near(view.amplitudes(), std::vector<Amp>(16, 0.0));
}

// Single amplitudes and ⟨ψ|φ⟩ of two views, each with its own pending projections and factor,
// against the reference; projections of one qubit onto different outcomes make the product 0.
TEST(DenseVector, InnerProductsOfPendingViews) {
  std::mt19937_64 rng(13);
  auto c = testing_support::random_clifford_t_circuit(rng, 4, 5, 60);
  auto d = testing_support::random_clifford_t_circuit(rng, 4, 3, 60);
  DenseVector bra(4), ket(4);
  bra.apply_gates(c.circuit.gates());
  ket.apply_gates(d.circuit.gates());
  bra.project(1, false);
  bra.scale({0.0, 2.0});
  ket.project(2, true);
  ket.scale({-0.5, 0.25});
  c.dense.project(1, false);
  for (Amp& a : c.dense.amps()) a *= Amp{0.0, 2.0};
  d.dense.project(2, true);
  for (Amp& a : d.dense.amps()) a *= Amp{-0.5, 0.25};
  const Amp want = c.dense.inner(d.dense);
  ASSERT_GT(std::abs(want), 1e-3);
  EXPECT_LT(std::abs(bra.inner_product(ket) - want), 1e-12);
  EXPECT_LT(std::abs(ket.inner_product(bra) - std::conj(want)), 1e-12);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_LT(std::abs(bra.amplitude(i) - c.dense.amps()[i]), 1e-12) << i;
  bra.project(3, true);
  ket.project(3, false);
  EXPECT_EQ(bra.inner_product(ket), Amp(0.0, 0.0));
}

// Marginals and Pauli expectation values against loops over the reference vector.
TEST(DenseVector, ProbabilitiesAndExpectationValues) {
  std::mt19937_64 rng(11);
  auto c = testing_support::random_clifford_t_circuit(rng, 4, 5, 25);
  DenseVector view(4);
  view.apply_gates(c.circuit.gates());
  const auto& a = c.dense.amps();
  const std::pair<std::size_t, bool> outcomes[] = {{2, true}, {0, false}};
  double p = 0;
  for (std::size_t i = 0; i < 16; ++i)
    if (((i >> 2) & 1) && !(i & 1)) p += std::norm(a[i]);
  EXPECT_NEAR(view.probability(outcomes), p, 1e-14);
  EXPECT_NEAR(view.probability(), 1.0, 1e-14);
  for (const std::string text : {"IIII", "ZIIZ", "XYZI", "YYXX", "X0 Y3", "Z2"}) {
    auto pauli = pelmar::PauliString::parse(text);
    ASSERT_TRUE(pauli.has_value()) << text;
    // Letters per qubit, qubit 0 first, for the reference.
    std::vector<char> letters(4, 'I');
    if (pauli->form() == pelmar::PauliString::Form::Dense) {
      for (std::size_t q = 0; q < 4; ++q) letters[q] = text[3 - q];
    } else {
      for (const auto& [q, letter] : pauli->sparse_terms()) letters[q] = "IXYZ"[static_cast<int>(letter)];
    }
    testing_support::DenseState applied = c.dense;
    applied.apply_pauli(letters);
    EXPECT_NEAR(view.exp_value(*pauli), c.dense.inner(applied).real(), 1e-12) << text;
  }
}

// 17 qubits: passes and sums split into many blocks, bit for bit the same on one thread.
TEST(DenseVector, NoValueDependsOnTheThreadCount) {
  std::mt19937_64 rng(3);
  auto c = testing_support::random_clifford_t_circuit(rng, 17, 12, 60);
  const auto run = [&](std::size_t threads) {
    kelvra::parallel::set_thread_count(threads);
    DenseVector view(17);
    view.apply_gates(c.circuit.gates());
    DenseVector other(17);
    other.apply_gates(c.circuit.gates());
    other.apply(pelmar::CliffordGate::H(11));
    view.project(4, false);
    const std::pair<std::size_t, bool> o[] = {{9, true}};
    auto pauli = pelmar::PauliString::parse("X3 Z5 Y16");
    return std::tuple(view.amplitudes(), view.probability(o), view.exp_value(*pauli), view.inner_product(other));
  };
  const auto one = run(1), two = run(2), four = run(4);
  kelvra::parallel::set_thread_count(0);
  EXPECT_TRUE(one == two);
  EXPECT_TRUE(one == four);
}

}  // namespace
