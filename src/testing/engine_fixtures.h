#pragma once
/// Fixtures of the engine tests that need a state: compiled states, small hand-made
/// decompositions and their vectors, and random operations on two states alike; with the circuit
/// fixtures (circuit_fixtures.h).
/// Header-only, so that only engine test programs (which link the engine) pull it in.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/state/quantum_state.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/ch_form.h"
#include "testing/circuit_fixtures.h"
#include "testing/dense_state.h"

namespace testing_support {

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
