#pragma once
/// Fixtures of the engine tests: random Clifford+T circuits with their dense reference states, and
/// small hand-made decompositions.
/// Header-only, so that only engine test programs (which link the engine) pull it in.

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/state/quantum_state.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/ch_form.h"
#include "testing/dense_state.h"

namespace testing_support {

struct CircuitCase {
  kelvra::QuantumCircuit circuit;
  DenseState dense;
};

/// A random circuit of `n` qubits: `num_clifford` gates drawn uniformly from the eleven Clifford
/// kinds (two-qubit kinds only when n ≥ 2) with `num_t` T or Tdg gates at random positions.
inline CircuitCase random_clifford_t_circuit(std::mt19937_64& rng, std::size_t n, std::size_t num_t,
                                             std::size_t num_clifford) {
  CircuitCase c{kelvra::QuantumCircuit(n), DenseState(n)};
  std::vector<bool> is_t(num_t + num_clifford, false);
  for (std::size_t k = 0; k < num_t; ++k) is_t[k] = true;
  std::shuffle(is_t.begin(), is_t.end(), rng);
  auto pick = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(rng); };
  for (const bool t : is_t) {
    const std::size_t q = pick(n);
    if (t) {
      if (pick(2) == 0) {
        c.circuit.apply_t(q);
        c.dense.t(q);
      } else {
        c.circuit.apply_tdg(q);
        c.dense.tdg(q);
      }
      continue;
    }
    const std::size_t kind = pick(n >= 2 ? 11 : 8);
    std::size_t q2 = pick(n);
    if (kind >= 8) {
      q2 = (q + 1 + pick(n - 1)) % n;
    }
    pelmar::CliffordGate g{static_cast<pelmar::CliffordGateKind>(kind), q, q2};
    if (kind < 8) g.q1 = 0;
    c.circuit.apply_gate(kelvra::QuantumGate::from_clifford_gate(g));
    c.dense.apply(g);
  }
  return c;
}

/// H on every qubit, then t blocks of `cx_per_block` random CX gates, each closed by H and T on a
/// random qubit: T gates spread thinly through the circuit, so the group sums stay small.
inline kelvra::QuantumCircuit spread_circuit(std::mt19937_64& rng, std::size_t n, std::size_t t, std::size_t cx_per_block) {
  kelvra::QuantumCircuit c(n);
  for (std::size_t q = 0; q < n; ++q) c.apply_h(q);
  for (std::size_t i = 0; i < t; ++i) {
    for (std::size_t k = 0; k < cx_per_block; ++k) {
      const std::size_t a = rng() % n;
      c.apply_cx(a, (a + 1 + rng() % (n - 1)) % n);
    }
    const std::size_t q = rng() % n;
    c.apply_h(q);
    c.apply_t(q);
  }
  return c;
}

/// One reproducible case per seed: 1 to 6 qubits, 0 to 8 T-type gates, up to 24 Clifford gates.
inline CircuitCase seeded_case(std::uint64_t seed) {
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull + 12345);
  const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 6)(rng);
  const std::size_t t = std::uniform_int_distribution<std::size_t>(0, 8)(rng);
  const std::size_t cliffords = std::uniform_int_distribution<std::size_t>(2 * n, 24)(rng);
  return random_clifford_t_circuit(rng, n, t, cliffords);
}

/// The compiled state of a circuit the compiler is known to accept.
inline kelvra::QuantumState compile(const kelvra::QuantumCircuit& circuit) {
  auto s = kelvra::QuantumState::from_circuit(circuit);
  if (!s) throw std::runtime_error("compilation failed: " + s.error().message());
  return std::move(*s);
}

/// The CH form of a Clifford circuit on |0…0⟩ of n qubits.
inline pelmar::StabilizerCHForm ch_form(std::size_t n, std::vector<pelmar::CliffordGate> gates = {}) {
  auto f = pelmar::StabilizerCHForm::from_clifford_circuit(pelmar::CliffordCircuit(n, std::move(gates)));
  if (!f) throw std::runtime_error("bad fixture form: " + f.error().message());
  return std::move(*f);
}

/// g · Σ c_i φ_i.
inline kelvra::StabilizerDecomposedState decomposition(std::size_t n, std::vector<pelmar::StabilizerCHForm> terms,
                                                       std::vector<kelvra::Scalar> coefficients,
                                                       std::complex<double> g = {1.0, 0.0}) {
  kelvra::StabilizerDecomposedState s(std::move(terms), std::move(coefficients), n);
  s.set_global_factor(g);
  return s;
}

/// The state vector of a decomposition the test knows to be small.
inline std::vector<Amp> vector_of(const kelvra::StabilizerDecomposedState& s) {
  auto v = s.to_statevector();
  if (!v) throw std::runtime_error("state vector failed: " + v.error().message());
  return std::move(*v);
}

/// 32 seed bytes derived from a small number.
inline pelmar::Seed seed_bytes(std::uint64_t k) {
  pelmar::Seed s{};
  for (std::size_t i = 0; i < 8; ++i) s[i] = static_cast<std::uint8_t>(k >> (8 * i));
  s[31] = 0x5a;
  return s;
}

/// One random step applied alike to two states of the same vector (one with a gadget form, one
/// without): a Clifford gate; a projection onto an outcome of nonzero probability followed by H on
/// that qubit (so that later projections anticommute with a constraint); or a measurement of one
/// qubit, which is then turned to |0⟩ and discarded. Returns false when the two disagree or fail.
inline bool random_operation(std::mt19937_64& rng, kelvra::QuantumState& a, kelvra::QuantumState& b, int kind) {
  const std::size_t m = a.num_qubits();
  const std::size_t q = rng() % m;
  switch (kind) {
    case 0: {
      const auto k = static_cast<pelmar::CliffordGateKind>(rng() % (m >= 2 ? 11 : 8));
      const auto g = kelvra::QuantumGate::from_clifford_gate({k, q, m >= 2 ? (q + 1 + rng() % (m - 1)) % m : 0});
      return a.apply_gate(g).has_value() && b.apply_gate(g).has_value();
    }
    case 1: {
      bool bit = rng() % 2;
      const std::size_t qs[] = {q};
      const std::uint8_t bs[] = {static_cast<std::uint8_t>(bit)};
      if (*b.probability(qs, bs) < 1e-9) bit = !bit;
      return a.project_normalized(q, bit).has_value() && b.project_normalized(q, bit).has_value() &&
             a.apply_h(q).has_value() && b.apply_h(q).has_value();
    }
    case 2: {
      const auto seed = seed_bytes(rng());
      const std::size_t qs[] = {q};
      auto x = a.measure(qs, seed);
      auto y = b.measure(qs, seed);
      if (!x || !y || *x != *y) return false;
      // A measured qubit is |0⟩ or |1⟩: X makes it |0⟩, and it can go.
      if ((*x)[0] && !(a.apply_x(q).has_value() && b.apply_x(q).has_value())) return false;
      return m == 1 || (a.discard(q).has_value() && b.discard(q).has_value());
    }
    default:
      return true;
  }
}

}  // namespace testing_support
