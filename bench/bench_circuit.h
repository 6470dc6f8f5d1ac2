#pragma once
/// The benchmark programs' circuit family: a uniformly random Clifford layer on n qubits, then t
/// rounds of H, CX and T on random qubits, reproducible from a seed.

#include <cstddef>
#include <cstdint>
#include <random>

#include "kelvra/circuit/quantum_circuit.h"

namespace bench {

/// 32 seed bytes from a small number.
inline pelmar::Seed seed_of(std::uint64_t k) {
  pelmar::Seed s{};
  for (std::size_t i = 0; i < 8; ++i) s[i] = static_cast<std::uint8_t>(k >> (8 * i));
  return s;
}

inline kelvra::QuantumCircuit bench_circuit(std::size_t n, std::size_t t, std::uint64_t seed) {
  kelvra::QuantumCircuit c = kelvra::QuantumCircuit::random_clifford(n, seed_of(seed));
  std::mt19937_64 rng(seed);
  auto qubit = [&] { return static_cast<std::size_t>(rng() % n); };
  for (std::size_t k = 0; k < t; ++k) {
    c.apply_h(qubit());
    const std::size_t a = qubit();
    c.apply_cx(a, (a + 1 + rng() % (n - 1)) % n);
    c.apply_t(qubit());
  }
  return c;
}

}  // namespace bench
