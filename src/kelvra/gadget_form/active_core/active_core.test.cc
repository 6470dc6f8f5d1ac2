// The core's law of listed qubits against the dense view's marginal on random circuits (every
// width, T count and list order, so every kind of reduced generator occurs), its rows against
// that law, and the width the dropped terminal rotations save.

#include "kelvra/gadget_form/active_core/active_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kelvra/gadget_form/dense/dense_vector.h"
#include "kelvra/parallel/thread_pool.h"
#include "testing/circuit_fixtures.h"

namespace {

using kelvra::ActiveCore;
using kelvra::DenseVector;
using kelvra::QuantumGate;

std::vector<double> dense_marginal(std::size_t n, std::span<const QuantumGate> gates, const std::vector<std::size_t>& qubits) {
  DenseVector view(n);
  view.apply_gates(gates);
  const auto a = view.amplitudes();
  std::vector<double> p(std::size_t{1} << qubits.size(), 0.0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t b = 0;
    for (std::size_t k = 0; k < qubits.size(); ++k) b |= ((i >> qubits[k]) & 1) << k;
    p[b] += std::norm(a[i]);
  }
  return p;
}

/// H on every qubit, then blocks of CX (and an S now and then) closed by T or T† on a random qubit:
/// the T's pull back to Paulis with X on several dormant qubits at once.
kelvra::QuantumCircuit spreading(std::mt19937_64& rng, std::size_t n, std::size_t t) {
  kelvra::QuantumCircuit c(n);
  for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t k = 0; n > 1 && k < 3; ++k) {
      const std::size_t a = rng() % n;
      c.apply_cx(a, (a + 1 + rng() % (n - 1)) % n);
    }
    if (rng() % 3 == 0) c.apply_s(rng() % n);
    if (rng() % 2 == 0) c.apply_t(rng() % n);
    else c.apply_gate(QuantumGate::Tdg(rng() % n));
  }
  return c;
}

class CoreLaw : public testing::TestWithParam<std::uint64_t> {};

TEST_P(CoreLaw, IsTheDenseMarginal) {
  std::mt19937_64 rng(GetParam());
  const std::size_t n = 1 + GetParam() % 7;
  const auto c = GetParam() % 2 == 0 ? testing_support::random_clifford_t_circuit(rng, n, GetParam() % 11, 6 + 4 * n).circuit
                                     : spreading(rng, n, 1 + GetParam() % 9);
  std::vector<std::size_t> qubits(n);
  for (std::size_t q = 0; q < n; ++q) qubits[q] = q;
  std::shuffle(qubits.begin(), qubits.end(), rng);
  qubits.resize(1 + rng() % n);
  auto core = ActiveCore::plan(n, c.gates(), qubits);
  ASSERT_TRUE(core);
  EXPECT_LE(core->width(), n);
  core->run();
  const auto got = core->law(), want = dense_marginal(n, c.gates(), qubits);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t b = 0; b < want.size(); ++b) EXPECT_NEAR(got[b], want[b], 1e-12) << b;
}

INSTANTIATE_TEST_SUITE_P(Seeds, CoreLaw, testing::Range<std::uint64_t>(0, 120));

// Rows follow the law; the same seed gives the same rows.
TEST(ActiveCore, RowsFollowTheLaw) {
  std::mt19937_64 rng(5);
  auto c = testing_support::random_clifford_t_circuit(rng, 6, 9, 40);
  const std::vector<std::size_t> qubits = {4, 1, 5, 0, 2};
  auto core = ActiveCore::plan(6, c.circuit.gates(), qubits);
  ASSERT_TRUE(core);
  core->run();
  const std::size_t shots = 40000, m = qubits.size();
  std::vector<std::uint8_t> rows(shots * m), again(shots * m);
  pelmar::ChaChaRng a(testing_support::seed_bytes(1)), b(testing_support::seed_bytes(1));
  ASSERT_TRUE(core->sample_rows(shots, a, rows).has_value());
  ASSERT_TRUE(core->sample_rows(shots, b, again).has_value());
  EXPECT_EQ(rows, again);
  const auto want = dense_marginal(6, c.circuit.gates(), qubits);
  std::vector<double> count(want.size(), 0.0);
  for (std::size_t s = 0; s < shots; ++s) {
    std::size_t bits = 0;
    for (std::size_t k = 0; k < m; ++k) bits |= std::size_t{rows[s * m + k]} << k;
    count[bits] += 1.0;
  }
  for (std::size_t bits = 0; bits < want.size(); ++bits) {
    const double mean = want[bits] * shots, sd = std::sqrt(shots * want[bits] * (1 - want[bits]));
    EXPECT_LE(std::fabs(count[bits] - mean), 5 * sd + 1e-9) << bits;
  }
}

// Wide enough that the core's passes run on the pool: the same rows on one thread and on several.
TEST(ActiveCore, RowsDoNotDependOnTheThreadCount) {
  const std::size_t n = 17;
  kelvra::QuantumCircuit c(n);
  for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
  for (std::size_t q = 0; q + 1 < n; ++q) c.apply_cx(q, q + 1);
  for (std::size_t q = 0; q < n; ++q) c.apply_t(q);
  for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
  for (std::size_t q = 0; q < n; ++q) c.apply_t((3 * q) % n);
  std::vector<std::size_t> qubits(n);
  for (std::size_t q = 0; q < n; ++q) qubits[q] = q;
  std::vector<std::vector<std::uint8_t>> tables;
  for (const std::size_t threads : {1, 2}) {
    kelvra::parallel::set_thread_count(threads);
    auto core = ActiveCore::plan(n, c.gates(), qubits);
    ASSERT_TRUE(core);
    EXPECT_GE(core->width(), 16u);
    core->run();
    tables.emplace_back(1000 * n);
    pelmar::ChaChaRng rng(testing_support::seed_bytes(3));
    ASSERT_TRUE(core->sample_rows(1000, rng, tables.back()).has_value());
  }
  kelvra::parallel::set_thread_count(0);
  EXPECT_EQ(tables[0], tables[1]);
}

// T gates on qubits that are then only measured, or that no listed qubit reads, need no core; a
// rotation that a later one does not commute with stays.
TEST(ActiveCore, DropsRotationsTheDrawsCannotSee) {
  using G = QuantumGate;
  const std::vector<G> gates = {G::H(0), G::T(0), G::H(1), G::T(1), G::H(1), G::H(2), G::T(2), G::CX(2, 3)};
  const std::vector<std::size_t> first = {0}, second = {1}, all = {0, 1, 2, 3};
  EXPECT_EQ(ActiveCore::plan(4, gates, first)->width(), 0u);
  EXPECT_EQ(ActiveCore::plan(4, gates, second)->width(), 1u);
  EXPECT_EQ(ActiveCore::plan(4, gates, all)->width(), 1u);
}

}  // namespace
