#pragma once
/// The benchmark programs' circuits and timing: their own family (a uniformly random Clifford layer on n
/// qubits, then t rounds of H, CX and T on random qubits, reproducible from a seed), and the
/// reader of the files the peers' circuit generator writes.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"

namespace bench {

/// Seconds of the fastest of up to `reps` runs of f, stopping after a run over `enough` seconds.
template <class F>
double best_seconds(F&& f, int reps = 3, double enough = 1.0) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    if (s > enough) break;
  }
  return best;
}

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

/// One circuit of the peers' generator (circuits.py in the shared peers folder).
struct Case {
  std::string family;
  std::size_t n = 0, t = 0;
  kelvra::QuantumCircuit circuit{0};
};

/// The generator's JSON: a list of {"family": s, "n": i, "t": i, "gates": [[name, [q, ...]], ...]}.
inline std::vector<Case> read_cases(const std::string& text) {
  std::vector<Case> cases;
  std::size_t at = 0;
  auto find = [&](const char* key) {
    at = text.find(key, at);
    return at != std::string::npos;
  };
  while (find("\"family\"")) {
    Case c;
    at = text.find('"', text.find(':', at)) + 1;
    c.family = text.substr(at, text.find('"', at) - at);
    find("\"n\"");
    c.n = std::strtoull(text.c_str() + text.find(':', at) + 1, nullptr, 10);
    find("\"t\"");
    c.t = std::strtoull(text.c_str() + text.find(':', at) + 1, nullptr, 10);
    find("\"gates\"");
    c.circuit = kelvra::QuantumCircuit(c.n);
    const std::size_t end = text.find("]]]", at);
    while (true) {
      const std::size_t open = text.find("[\"", at);
      if (open == std::string::npos || open > end) break;
      const std::size_t close = text.find('"', open + 2);
      const std::string name = text.substr(open + 2, close - open - 2);
      std::vector<std::size_t> qubits;
      std::size_t p = text.find('[', close) + 1;
      const std::size_t stop = text.find(']', p);
      while (p < stop) {
        char* next = nullptr;
        qubits.push_back(std::strtoull(text.c_str() + p, &next, 10));
        p = static_cast<std::size_t>(next - text.c_str()) + 1;
      }
      // The families use H, S, CX, T and Tdg.
      if (name == "H") c.circuit.apply_h(qubits.at(0));
      else if (name == "S") c.circuit.apply_s(qubits.at(0));
      else if (name == "CX") c.circuit.apply_cx(qubits.at(0), qubits.at(1));
      else if (name == "T") c.circuit.apply_t(qubits.at(0));
      else if (name == "Tdg") c.circuit.apply_tdg(qubits.at(0));
      else {
        std::fprintf(stderr, "unexpected gate %s\n", name.c_str());
        std::exit(1);
      }
      at = stop;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace bench
