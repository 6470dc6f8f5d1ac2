#pragma once
/// Fixtures of the engine tests that need no state: random Clifford+T circuits with their dense
/// reference states, and seeds. The gadget form's tests use these alone; engine_fixtures.h adds
/// the state's.
/// Header-only, so that only engine test programs (which link the engine) pull it in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/circuit/quantum_gate.h"
#include "pelmar/chacha_rng.h"
#include "pelmar/clifford_circuit.h"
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

/// 32 seed bytes derived from a small number.
inline pelmar::Seed seed_bytes(std::uint64_t k) {
  pelmar::Seed s{};
  for (std::size_t i = 0; i < 8; ++i) s[i] = static_cast<std::uint8_t>(k >> (8 * i));
  s[31] = 0x5a;
  return s;
}

}  // namespace testing_support
