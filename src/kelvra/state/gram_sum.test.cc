// The Gram sums (norm, expectation value, inner product of decompositions) and the state vector,
// computed row-parallel with the inner product kernel, against the plain sequential loops over the
// reference inner product: the same bits for every number of threads.

#include "kelvra/state/gram_sum.h"

#include <gtest/gtest.h>

#include <bit>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "pelmar/inner_product_reference.h"
#include "pelmar/pauli_string.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::StabilizerDecomposedState;
using Complex = std::complex<double>;

double reference_exp_value(const StabilizerDecomposedState& s, const pelmar::PauliString& p) {
  const auto& terms = s.terms();
  const auto& c = s.coefficients();
  double sum = 0.0;
  for (std::size_t i = 0; i < s.num_pairs(); ++i) {
    pelmar::StabilizerCHForm image = terms[i];
    EXPECT_TRUE(image.apply_pauli(p).has_value());
    sum += (*pelmar::reference_inner_product(terms[i], image) * c[i].squared_magnitude()).real();
    for (std::size_t j = i + 1; j < s.num_pairs(); ++j)
      sum += 2.0 * (*pelmar::reference_inner_product(terms[j], image) * c[j].conj_mul(c[i]).value()).real();
  }
  const Complex g = s.global_factor();
  return (g.real() * g.real() + g.imag() * g.imag()) * sum;
}

Complex reference_inner_product(const StabilizerDecomposedState& a, const StabilizerDecomposedState& b) {
  Complex sum{0.0, 0.0};
  for (std::size_t i = 0; i < a.num_pairs(); ++i)
    for (std::size_t j = 0; j < b.num_pairs(); ++j) {
      const kelvra::Scalar f = a.coefficients()[i].conj_mul(b.coefficients()[j]);
      const Complex overlap = *pelmar::reference_inner_product(a.terms()[i], b.terms()[j]);
      if (!f.is_zero()) sum += overlap * f.value();
    }
  return std::conj(a.global_factor()) * b.global_factor() * sum;
}

std::vector<Complex> reference_statevector(const StabilizerDecomposedState& s) {
  std::vector<Complex> out(std::size_t{1} << s.num_qubits(), Complex{0.0, 0.0});
  for (std::size_t i = 0; i < s.num_pairs(); ++i) {
    const auto term = s.terms()[i].to_statevector();
    for (std::size_t t = 0; t < out.size(); ++t) out[t] += s.coefficients()[i].value() * term[t];
  }
  for (auto& a : out) a *= s.global_factor();
  return out;
}

void expect_bits(double got, double want) { EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << got << " vs " << want; }
void expect_bits(Complex got, Complex want) {
  expect_bits(got.real(), want.real());
  expect_bits(got.imag(), want.imag());
}

/// A random Clifford layer, then t rounds of H, CX and T or T† on random qubits.
StabilizerDecomposedState layered_state(std::mt19937_64& rng, std::size_t n, std::size_t t) {
  kelvra::QuantumCircuit c = kelvra::QuantumCircuit::random_clifford(n, testing_support::seed_bytes(rng()));
  for (std::size_t k = 0; k < t; ++k) {
    c.apply_h(rng() % n);
    const std::size_t q = rng() % n;
    c.apply_cx(q, (q + 1 + rng() % (n - 1)) % n);
    if (rng() % 2) c.apply_t(rng() % n); else c.apply_tdg(rng() % n);
  }
  return testing_support::compile(c).decomposition();
}

struct Case {
  std::size_t n, t;
};

class GramSums : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { kelvra::parallel::set_thread_count(0); }
};

// Compiled states, one projected onto an outcome of a superposed qubit and scaled (a global factor
// other than 1, coefficients of several magnitudes), and Pauli strings dense and sparse. Every case
// but the smallest is large enough for the sums to use the pool.
TEST_P(GramSums, HaveTheBitsOfTheSequentialReferenceForEveryThreadCount) {
  const auto [n, t] = GetParam();
  std::mt19937_64 rng(17 * n + t);
  auto a = layered_state(rng, n, t);
  auto b = layered_state(rng, n, t);
  ASSERT_TRUE(b.project_unnormalized(n / 2, true).has_value());
  b.set_global_factor({0.75, -0.5});
  std::string dense;
  for (std::size_t q = 0; q < n; ++q) dense += "IXYZ"[rng() % 4];
  const std::vector<pelmar::PauliString> paulis = {*pelmar::PauliString::parse(dense), *pelmar::PauliString::parse("Z0 X" + std::to_string(n - 1))};

  for (const std::size_t threads : {1, 2, 3}) {
    SCOPED_TRACE(threads);
    kelvra::parallel::set_thread_count(threads);
    for (const auto* s : {&a, &b}) {
      expect_bits(*s->norm_squared(), s->norm_squared_by_reference());
      for (const auto& p : paulis) expect_bits(*s->exp_value(p), reference_exp_value(*s, p));
    }
    expect_bits(*a.inner_product(b), reference_inner_product(a, b));
    expect_bits(*b.inner_product(a), reference_inner_product(b, a));
    if (n <= 16) {
      const auto got = *b.to_statevector();
      const auto want = reference_statevector(b);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) expect_bits(got[i], want[i]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, GramSums, ::testing::Values(Case{3, 4}, Case{16, 12}, Case{40, 9}, Case{70, 10}),
                         [](const auto& info) { return "n" + std::to_string(info.param.n) + "_t" + std::to_string(info.param.t); });

}  // namespace
