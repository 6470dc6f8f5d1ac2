// The tableau against dense vectors: for W the tableau of a random Clifford circuit C and every
// basis Pauli P, C·(W†PW)|φ⟩ = P·C|φ⟩ on a generic state φ; likewise after W ← W·U for
// U = (Q + g)/√2, and for pull-backs of products.

#include "pelmar/clifford_tableau.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "testing/dense_state.h"

namespace {

using pelmar::CliffordGate;
using pelmar::CliffordGateKind;
using pelmar::CliffordTableau;
using pelmar::PauliTable;
using testing_support::Amp;
using testing_support::DenseState;

/// i^p X^x Z^z |v⟩ for row r of `t`.
DenseState apply_row(DenseState v, const PauliTable& t, std::size_t r) {
  for (std::size_t j = 0; j < t.num_qubits(); ++j) {
    if (t.z_bit(r, j)) v.z(j);
    if (t.x_bit(r, j)) v.x(j);
  }
  const Amp phase = std::pow(Amp(0, 1), static_cast<int>(t.phase(r)));
  for (auto& a : v.amps()) a *= phase;
  return v;
}

DenseState add_scaled(const DenseState& a, const DenseState& b, double s) {
  DenseState out = a;
  for (std::size_t i = 0; i < out.amps().size(); ++i) out.amps()[i] = s * (a.amps()[i] + b.amps()[i]);
  return out;
}

std::vector<CliffordGate> random_circuit(std::mt19937& rng, std::size_t n, std::size_t count) {
  std::vector<CliffordGate> gates;
  for (std::size_t i = 0; i < count; ++i) {
    const auto kind = static_cast<CliffordGateKind>(rng() % (n >= 2 ? 11 : 8));
    const std::size_t a = rng() % n;
    gates.push_back({kind, a, n >= 2 ? (a + 1 + rng() % (n - 1)) % n : 0});
  }
  return gates;
}

/// A state with no symmetry to hide a wrong sign: Clifford gates and T gates from |0…0⟩.
DenseState generic_state(std::mt19937& rng, std::size_t n) {
  DenseState v(n);
  for (const auto& g : random_circuit(rng, n, 6 * n)) {
    v.apply(g);
    v.t(rng() % n);
  }
  return v;
}

/// A random Hermitian Pauli as one row.
std::size_t random_pauli(std::mt19937& rng, PauliTable& t) {
  const std::size_t r = t.append_identity();
  unsigned ys = 0;
  for (std::size_t j = 0; j < t.num_qubits(); ++j) {
    const unsigned letter = rng() % 4;
    if (letter & 1) t.flip_x(r, j);
    if (letter & 2) t.flip_z(r, j);
    ys += letter == 3;
  }
  t.phase(r) = static_cast<std::uint8_t>((ys + 2 * (rng() % 2)) & 3);  // Y = i·X·Z, and a sign
  return r;
}

void expect_close(const DenseState& a, const DenseState& b) {
  EXPECT_LT(testing_support::max_abs_diff(a.amps(), b.amps()), 1e-12);
}

/// Row 2j (2j + 1) of the tableau of a Clifford C is C†X_jC (C†Z_jC): C·(row·φ) = X_j·(C·φ) for
/// every basis row, checked on φ through `c`, which applies C to a state.
template <class Apply>
void expect_rows_pull_back(const CliffordTableau& w, const Apply& c, const DenseState& phi) {
  const std::size_t n = w.num_qubits();
  const DenseState c_phi = c(phi);
  for (std::size_t r = 0; r < 2 * n; ++r) {
    PauliTable basis(n, 1);
    if (r % 2 == 0) basis.flip_x(0, r / 2); else basis.flip_z(0, r / 2);
    expect_close(c(apply_row(phi, w.rows(), r)), apply_row(c_phi, basis, 0));
  }
}

class TableauAgainstDense : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TableauAgainstDense, PullBacksSatisfyCWPW) {
  const std::size_t n = GetParam();
  std::mt19937 rng(static_cast<unsigned>(77 + n));
  for (int trial = 0; trial < 20; ++trial) {
    const auto gates = random_circuit(rng, n, 4 * n + 4);
    CliffordTableau w(n);
    for (const auto& g : gates) w.apply(g);
    const DenseState phi = generic_state(rng, n);
    auto c = [&](DenseState v) {
      for (const auto& g : gates) v.apply(g);
      return v;
    };
    const DenseState c_phi = c(phi);

    // The basis rows, then pull-backs of random products.
    expect_rows_pull_back(w, c, phi);
    PauliTable p(n, 0), pulled(n, 0);
    const std::size_t pi = random_pauli(rng, p);
    const std::size_t qi = w.pull_back(p, pi, pulled);
    expect_close(c(apply_row(phi, pulled, qi)), apply_row(c_phi, p, pi));
  }
}

TEST_P(TableauAgainstDense, ConjugationByAHalfSumIsWTimesU) {
  const std::size_t n = GetParam();
  std::mt19937 rng(static_cast<unsigned>(91 + n));
  for (int trial = 0; trial < 20; ++trial) {
    const auto gates = random_circuit(rng, n, 4 * n + 4);
    CliffordTableau w(n);
    for (const auto& g : gates) w.apply(g);
    PauliTable qg(n, 0);
    std::size_t q = random_pauli(rng, qg), g = random_pauli(rng, qg);
    while (!qg.anticommutes(q, qg, g)) {
      qg = PauliTable(n, 0);
      q = random_pauli(rng, qg);
      g = random_pauli(rng, qg);
    }
    w.conjugate_by_half_sum(qg, q, qg, g);
    // W·U applied to φ: U first.
    auto wu = [&](const DenseState& v) {
      DenseState u = add_scaled(apply_row(v, qg, q), apply_row(v, qg, g), 1.0 / std::sqrt(2.0));
      for (const auto& gate : gates) u.apply(gate);
      return u;
    };
    expect_rows_pull_back(w, wu, generic_state(rng, n));
  }
}

TEST_P(TableauAgainstDense, RightMultiplicationsAreWTimesTheGate) {
  // W·CX by right_multiply_cx; W·G† for every other kind by right_multiply_inverse.
  using K = CliffordGateKind;
  const std::size_t n = GetParam();
  std::mt19937 rng(static_cast<unsigned>(13 + n));
  for (const K kind : {K::CX, K::H, K::S, K::Sdg, K::CZ, K::X, K::Y, K::Z, K::SqrtX, K::SqrtXdg, K::Swap}) {
    const bool two = kind == K::CX || kind == K::CZ || kind == K::Swap;
    if (two && n < 2) continue;
    for (int trial = 0; trial < 12; ++trial) {
      const auto gates = random_circuit(rng, n, 4 * n + 4);
      CliffordTableau w(n);
      for (const auto& g : gates) w.apply(g);
      const std::size_t a = rng() % n, b = two ? (a + 1 + rng() % (n - 1)) % n : 0;
      const CliffordGate g{kind, a, b};
      CliffordGate inverse = g;
      if (kind == K::S) inverse.kind = K::Sdg;
      if (kind == K::Sdg) inverse.kind = K::S;
      if (kind == K::SqrtX) inverse.kind = K::SqrtXdg;
      if (kind == K::SqrtXdg) inverse.kind = K::SqrtX;
      if (kind == K::CX) w.right_multiply_cx(a, b); else w.right_multiply_inverse(g);
      auto w_g = [&](DenseState v) {
        v.apply(kind == K::CX ? g : inverse);
        for (const auto& gate : gates) v.apply(gate);
        return v;
      };
      expect_rows_pull_back(w, w_g, generic_state(rng, n));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, TableauAgainstDense, ::testing::Values(1, 2, 3, 5));

TEST(PauliTable, ProductsAndCommutationCrossWordBoundaries) {
  // X on qubit 70 times Z on qubit 70 is X·Z = −i·Y; Z·X = i·Y: the two orders differ by −1.
  PauliTable t(130, 2);
  t.flip_x(0, 70);
  t.flip_z(1, 70);
  EXPECT_TRUE(t.anticommutes(0, t, 1));
  PauliTable xz = t, zx = t;
  xz.multiply_right(0, t, 1);  // X·Z
  zx.multiply_left(0, t, 1);   // Z·X
  EXPECT_EQ(xz.phase(0), 0);
  EXPECT_EQ(zx.phase(0), 2);
  EXPECT_TRUE(xz.x_bit(0, 70) && xz.z_bit(0, 70));
  t.flip_z(0, 129);
  t.flip_x(1, 129);
  EXPECT_FALSE(t.anticommutes(0, t, 1));  // two anticommuting positions
}

}  // namespace
