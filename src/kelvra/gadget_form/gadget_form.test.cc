// The gadget form and its group sums against a dense state vector, on random Clifford+T circuits
// with Clifford gates, projections (including ones that anticommute with a constraint) and
// discards after compilation: squared norms, marginals and Pauli expectation values; exact zeros;
// and the X-pattern sum equal to the plain walk over the whole group, bit for bit.

#include "kelvra/gadget_form/gadget_form.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "testing/circuit_fixtures.h"

namespace {

using kelvra::GadgetForm;
using testing_support::DenseState;

double relative_gap(double got, double want) { return std::fabs(got - want) / std::max(1.0, std::fabs(want)); }

/// The squared norm, checked three ways: the X-pattern walk and the plain walk over the whole
/// group, on the basis grown constraint by constraint and on one eliminated from scratch.
kelvra::ExactValue checked_value(const GadgetForm& form) {
  const kelvra::ReducedGroup g = form.reduce();
  const kelvra::ReducedGroup fresh =
      kelvra::reduce_group(form.constraints().rows(), form.num_data(), form.num_magic());
  EXPECT_EQ(g.shape.rank, fresh.shape.rank);
  EXPECT_EQ(g.shape.d, fresh.shape.d);
  EXPECT_EQ(g.shape.dx, fresh.shape.dx);
  const kelvra::ExactValue patterns = kelvra::group_value(g, form.num_magic(), 0, true);
  EXPECT_EQ(patterns, kelvra::group_value(g, form.num_magic(), 0, false));
  EXPECT_EQ(patterns, kelvra::group_value(fresh, form.num_magic(), 0, true));
  return form.squared_norm();
}

/// ⟨v|P|v⟩ for letters per qubit.
double dense_exp_value(const DenseState& v, const std::vector<char>& letters) {
  DenseState image = v;
  image.apply_pauli(letters);
  return v.inner(image).real();
}

pelmar::PauliString pauli_of(const std::vector<char>& letters) {
  std::string text;
  for (std::size_t q = letters.size(); q-- > 0;) text += letters[q];  // dense text: qubit 0 last
  return *pelmar::PauliString::parse(text);
}

class GadgetFormAgainstDense : public ::testing::TestWithParam<int> {};

TEST_P(GadgetFormAgainstDense, NormsMarginalsAndExpectationValues) {
  std::mt19937_64 rng(1000 + GetParam());
  const std::size_t n = 2 + rng() % 4;
  auto c = testing_support::random_clifford_t_circuit(rng, n, 2 + rng() % 7, 6 + rng() % 20);
  GadgetForm form = GadgetForm::compile(n, c.circuit.gates());
  DenseState dense = c.dense;

  for (int step = 0; step < 8; ++step) {
    const std::size_t m = dense.num_qubits();
    if (step > 0) {
      const unsigned what = rng() % 4;
      if (what == 0 || m == 1) {
        const auto kind = static_cast<pelmar::CliffordGateKind>(rng() % (m >= 2 ? 11 : 8));
        const std::size_t a = rng() % m;
        const pelmar::CliffordGate g{kind, a, m >= 2 ? (a + 1 + rng() % (m - 1)) % m : 0};
        form.apply(g);
        dense.apply(g);
      } else if (what == 3) {
        // Discard: a qubit projected onto 0 first, when that outcome is possible.
        const std::size_t q = rng() % m;
        DenseState zero = dense;
        zero.project(q, false);
        if (zero.norm_squared() < 1e-9) continue;
        form.project(q, false);
        form.discard(q);
        zero.discard(q);
        dense = zero;
      } else {
        // A projection onto an outcome of nonzero probability, often followed by an H on that
        // qubit, so that later projections anticommute with the constraint it added.
        const std::size_t q = rng() % m;
        DenseState p = dense;
        bool b = rng() % 2;
        p.project(q, b);
        if (p.norm_squared() < 1e-9) {
          b = !b;
          p = dense;
          p.project(q, b);
        }
        form.project(q, b);
        dense = p;
        if (rng() % 2) {
          form.apply(pelmar::CliffordGate::H(q));
          dense.h(q);
        }
      }
    }
    const std::size_t k = dense.num_qubits();
    EXPECT_LT(relative_gap(checked_value(form).to_double(), dense.norm_squared()), 1e-12);

    // A marginal of a few qubits, and an impossible one is exactly zero.
    std::vector<std::pair<std::size_t, bool>> outcomes;
    DenseState marginal = dense;
    for (std::size_t q = 0; q < k; ++q)
      if (rng() % 2) {
        outcomes.emplace_back(q, rng() % 2);
        marginal.project(q, outcomes.back().second);
      }
    const kelvra::ExactValue p = form.probability(outcomes);
    EXPECT_LT(relative_gap(p.to_double(), marginal.norm_squared()), 1e-12);
    if (marginal.norm_squared() < 1e-20) {
      EXPECT_TRUE(p.is_zero());
    }
    if (marginal.norm_squared() > 1e-9) {
      EXPECT_FALSE(p.is_zero());
    }

    std::vector<char> letters(k);
    for (auto& l : letters) l = "IXYZ"[rng() % 4];
    EXPECT_LT(std::fabs(form.exp_value(pauli_of(letters)) - dense_exp_value(dense, letters)), 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GadgetFormAgainstDense, ::testing::Range(0, 60));

TEST(GadgetForm, ValuesDoNotDependOnTheThreadCount) {
  std::mt19937_64 rng(7);
  auto c = testing_support::random_clifford_t_circuit(rng, 6, 14, 40);
  GadgetForm form = GadgetForm::compile(6, c.circuit.gates());
  for (std::size_t q = 0; q < 3; ++q) form.project(q, false);
  const kelvra::ReducedGroup g = form.reduce();
  std::vector<kelvra::ExactValue> values;
  for (const std::size_t threads : {1, 2, 5}) {
    kelvra::parallel::set_thread_count(threads);
    values.push_back(kelvra::group_value(g, form.num_magic(), 0, false));
    values.push_back(kelvra::group_value(g, form.num_magic(), 0, true));
  }
  kelvra::parallel::set_thread_count(0);
  for (const auto& v : values) EXPECT_EQ(v, values[0]);
}

}  // namespace
