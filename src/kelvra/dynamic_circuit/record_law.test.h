/*
 * Computes the exact record distribution by depth-first branching. `walk` carries a state, a
 * partial record and a weight through the operations. It recurses into a copy for every
 * measurement outcome, flip choice and noise alternative, and adds the weight of each finished
 * path to its record in the law. `random_circuit` draws from a seeded generator, so each seed
 * gives the same circuit, and the circuit always ends with a recorded Z measurement of qubit 0.
 */
#pragma once
/// Test helpers: random dynamic circuits, and the exact law of a dynamic circuit's records by dense
/// simulation, branching at every measurement outcome (branches of probability below 1e-14 are
/// dropped) and at every alternative of a noise channel, "none" included. Independent of the sampler's frames and cores.

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "kelvra/dynamic_circuit/dynamic_circuit.h"
#include "testing/dense_state.h"

namespace kelvra::dynamic::test {

using testing_support::DenseState;
using Record = std::vector<std::uint8_t>;
using Law = std::map<Record, double>;

class DenseReference {
 public:
  explicit DenseReference(const DynamicCircuit& c) : c_(c) {}
  Law law() {
    Law law;
    walk(0, DenseState(c_.num_qubits()), {}, 1.0, law);
    return law;
  }

 private:
  // Factors not named stay I; a later factor on the same qubit overwrites an earlier one.
  static DenseState times_pauli(DenseState s, const std::vector<PauliFactor>& p, std::size_t n) {
    std::vector<char> letters(n, 'I');
    for (const PauliFactor& f : p) letters[f.qubit] = f.letter;
    s.apply_pauli(letters);
    return s;
  }

  // All arguments but the law are copies, so each recursive branch evolves on its own.
  void walk(std::size_t i, DenseState s, Record rec, double weight, Law& law) {
    const std::size_t n = c_.num_qubits();
    for (; i < c_.operations().size(); ++i) {
      const auto& op = c_.operations()[i];
      using K = DynamicCircuit::Operation::Kind;
      switch (op.kind) {
        case K::Gate:
          s.apply(op.gate);
          break;
        case K::T:
          op.dagger ? s.tdg(op.qubit) : s.t(op.qubit);
          break;
        case K::Feedback: {
          bool parity = false;
          // A record listed twice cancels out of the parity.
          for (std::size_t r : op.records) parity ^= rec[r] != 0;
          if (parity) s = times_pauli(s, op.pauli, n);
          break;
        }
        case K::Noise: {
          // Each alternative of positive probability is walked in its own branch. This path then
          // continues as "none" with the leftover weight: alternatives of 0.2 and 0.15 leave 0.65.
          double rest = 1.0;
          for (const NoiseAlternative& a : op.noise) {
            rest -= a.probability;
            if (a.probability > 0) walk(i + 1, times_pauli(s, a.pauli, n), rec, weight * a.probability, law);
          }
          weight *= rest;
          if (weight <= 0) return;
          break;
        }
        case K::Detector:
        case K::Observable:
          break;
        case K::Measure: {
          // With M an involutive Pauli product, (s ± M·s)/2 projects onto M's +1 eigenspace
          // (outcome 0) or its −1 eigenspace (outcome 1).
          const DenseState ps = times_pauli(s, op.pauli, n);
          for (int outcome = 0; outcome < 2; ++outcome) {
            DenseState branch = s;
            for (std::size_t k = 0; k < branch.amps().size(); ++k)
              branch.amps()[k] = (s.amps()[k] + (outcome ? -1.0 : 1.0) * ps.amps()[k]) * 0.5;
            // States are never renormalised, so the conditional probability is taken relative to
            // the parent's norm; the path weight carries the running product.
            const double p = branch.norm_squared() / s.norm_squared();
            if (p < 1e-14) continue;
            if (op.reset && outcome) {
              // For a reset after outcome 1, a Pauli anticommuting with the single measured factor
              // maps the −1 eigenspace onto the +1 one.
              const char flip = op.pauli[0].letter == 'X' ? 'Z' : 'X';
              branch = times_pauli(branch, {{op.pauli[0].qubit, flip}}, n);
            }
            for (int f = 0; f < 2; ++f) {
              const double pf = f ? op.flip : 1.0 - op.flip;
              if (pf <= 0) continue;
              Record r = rec;
              // The record is the outcome XOR the flip XOR invert: outcome 1 with the flip taken
              // and no invert gives 0.
              if (op.recorded) r.push_back(static_cast<std::uint8_t>((outcome != f) != op.invert));
              walk(i + 1, branch, r, weight * p * pf, law);
            }
          }
          // Both outcomes were finished by recursion, so this path stops here.
          return;
        }
      }
    }
    law[rec] += weight;
  }

  const DynamicCircuit& c_;
};

/// A random dynamic circuit on n qubits: Clifford and T-type gates, measurements of products
/// (some hidden with reset, some with flips), feedback, noise and detectors.
inline DynamicCircuit random_circuit(std::size_t n, std::size_t length, bool noisy, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
  DynamicCircuit c(n);
  using G = pelmar::CliffordGate;
  const char letters[3] = {'X', 'Y', 'Z'};
  for (std::size_t i = 0; i < length; ++i) {
    // For n ≥ 2, b = (a + 1 + pick(n − 1)) mod n is always a qubit other than a.
    const std::size_t a = pick(n), b = (a + 1 + pick(n - 1)) % n;
    // Without noise only cases 0 to 9 can be drawn, so the default noise case never occurs.
    switch (pick(noisy ? 12 : 10)) {
      case 0: (void)c.gate(G::H(a)); break;
      case 1: (void)c.gate(pick(2) ? G::S(a) : G::SqrtX(a)); break;
      case 2: (void)c.gate(pick(2) ? G::CX(a, b) : G::CZ(a, b)); break;
      case 3:
      case 4: (void)c.t(a, pick(2)); break;
      case 5: (void)c.gate(pick(2) ? G::Y(a) : G::Sdg(a)); break;
      case 6:
      case 7: {
        std::vector<PauliFactor> m{{a, letters[pick(3)]}};
        if (pick(3) == 0) m.push_back({b, letters[pick(3)]});
        const bool hidden = m.size() == 1 && pick(4) == 0;
        (void)c.measure(m, noisy && pick(3) == 0 ? 0.1 : 0.0, !hidden, hidden || (m.size() == 1 && pick(4) == 0), pick(5) == 0);
        break;
      }
      case 8:
        // Feedback and detectors need existing records; otherwise the step adds nothing.
        if (c.num_records() > 0) (void)c.feedback({{a, letters[pick(3)]}}, {pick(c.num_records())});
        break;
      case 9:
        if (c.num_records() > 1) (void)c.detector({c.num_records() - 1, pick(c.num_records() - 1)});
        break;
      default:
        (void)c.noise({{0.2, {{a, letters[pick(3)]}}}, {0.15, {{a, 'X'}, {b, 'Z'}}}});
        break;
    }
  }
  (void)c.measure({{0, 'Z'}}, 0.0, true, false);
  return c;
}

}  // namespace kelvra::dynamic::test
