/*
 * Validates and appends each operation of a DynamicCircuit, returning a BuildError instead of
 * appending when an argument is bad, and keeps the running counts and the noise flag up to date.
 * Record indices are checked against records_ at the time of the call, so feedback, detectors and
 * observables can only refer to measurements appended before them. Every check in each method runs
 * before any member changes, so a refused call leaves the circuit as it was.
 */
#include "kelvra/dynamic_circuit/dynamic_circuit.h"

#include <cmath>
#include <utility>

namespace kelvra::dynamic {

namespace {

BuildError error(std::string text) { return BuildError{std::move(text)}; }

// NaN and infinities fail isfinite and are refused along with values outside [0, 1].
bool is_probability(double p) { return std::isfinite(p) && p >= 0.0 && p <= 1.0; }

bool is_two_qubit(pelmar::CliffordGateKind k) {
  using K = pelmar::CliffordGateKind;
  // Only these kinds have q1 checked; every other kind is checked on q0 alone.
  return k == K::CX || k == K::CZ || k == K::Swap;
}

}  // namespace

Built<void> DynamicCircuit::check_pauli(const std::vector<PauliFactor>& pauli, bool allow_empty) const {
  if (pauli.empty() && !allow_empty) return std::unexpected(error("a Pauli product needs at least one factor"));
  for (std::size_t i = 0; i < pauli.size(); ++i) {
    const PauliFactor& f = pauli[i];
    if (f.qubit >= n_)
      return std::unexpected(error("qubit " + std::to_string(f.qubit) + " is out of range for " + std::to_string(n_) + " qubits"));
    if (f.letter != 'X' && f.letter != 'Y' && f.letter != 'Z')
      return std::unexpected(error(std::string("Pauli letter '") + f.letter + "' is not X, Y or Z"));
    // Each factor is compared with all earlier ones, so Z on qubit 3 listed twice is refused at
    // the second factor.
    for (std::size_t j = 0; j < i; ++j)
      if (pauli[j].qubit == f.qubit)
        return std::unexpected(error("qubit " + std::to_string(f.qubit) + " appears twice in a Pauli product"));
  }
  return {};
}

Built<void> DynamicCircuit::check_records(const std::vector<std::size_t>& records) const {
  for (const std::size_t r : records)
    if (r >= records_)
      return std::unexpected(error("record " + std::to_string(r) + " does not exist yet (" + std::to_string(records_) + " so far)"));
  return {};
}

Built<void> DynamicCircuit::gate(const pelmar::CliffordGate& gate) {
  if (gate.q0 >= n_ || (is_two_qubit(gate.kind) && gate.q1 >= n_))
    return std::unexpected(error("a gate's qubit is out of range for " + std::to_string(n_) + " qubits"));
  if (is_two_qubit(gate.kind) && gate.q0 == gate.q1) return std::unexpected(error("a two-qubit gate needs two distinct qubits"));
  Operation op;
  op.kind = Operation::Kind::Gate;
  op.gate = gate;
  ops_.push_back(std::move(op));
  return {};
}

Built<void> DynamicCircuit::t(std::size_t qubit, bool dagger) {
  if (qubit >= n_) return std::unexpected(error("qubit " + std::to_string(qubit) + " is out of range for " + std::to_string(n_) + " qubits"));
  Operation op;
  op.kind = Operation::Kind::T;
  op.qubit = qubit;
  op.dagger = dagger;
  ops_.push_back(std::move(op));
  ++t_gates_;
  return {};
}

Built<void> DynamicCircuit::measure(std::vector<PauliFactor> product, double flip, bool recorded, bool reset, bool invert) {
  // An empty product is allowed unless reset is asked; with reset, products of more than one
  // factor are refused just below.
  if (auto ok = check_pauli(product, !reset); !ok) return ok;
  if (!is_probability(flip)) return std::unexpected(error("a flip probability must lie in [0, 1]"));
  if (reset && product.size() != 1) return std::unexpected(error("only a one-qubit measurement can reset"));
  Operation op;
  op.kind = Operation::Kind::Measure;
  op.pauli = std::move(product);
  // A hidden outcome has no record to flip or invert, so flip is stored as 0 and invert as false,
  // and it cannot make the circuit noisy.
  op.flip = recorded ? flip : 0.0;
  op.recorded = recorded;
  op.reset = reset;
  op.invert = recorded && invert;
  noisy_ = noisy_ || op.flip > 0.0;
  ops_.push_back(std::move(op));
  ++measurements_;
  // records_ grows only for recorded outcomes, while measurements_ counts hidden ones too.
  records_ += recorded;
  return {};
}

Built<void> DynamicCircuit::feedback(std::vector<PauliFactor> pauli, std::vector<std::size_t> records) {
  if (auto ok = check_pauli(pauli, false); !ok) return ok;
  if (auto ok = check_records(records); !ok) return ok;
  Operation op;
  op.kind = Operation::Kind::Feedback;
  op.pauli = std::move(pauli);
  op.records = std::move(records);
  ops_.push_back(std::move(op));
  return {};
}

Built<void> DynamicCircuit::noise(std::vector<NoiseAlternative> alternatives) {
  double total = 0.0;
  for (const NoiseAlternative& a : alternatives) {
    if (!is_probability(a.probability)) return std::unexpected(error("a noise probability must lie in [0, 1]"));
    if (auto ok = check_pauli(a.pauli, true); !ok) return ok;
    total += a.probability;
  }
  // The small tolerance lets sums that round just above 1, such as 0.1 + 0.2 + 0.7, pass.
  if (total > 1.0 + 1e-12) return std::unexpected(error("the probabilities of a noise channel add up to more than 1"));
  Operation op;
  op.kind = Operation::Kind::Noise;
  op.noise = std::move(alternatives);
  // An alternative with an empty product applies the identity, so it does not mark the circuit as
  // noisy.
  for (const NoiseAlternative& a : op.noise) noisy_ = noisy_ || (a.probability > 0.0 && !a.pauli.empty());
  ops_.push_back(std::move(op));
  return {};
}

Built<void> DynamicCircuit::detector(std::vector<std::size_t> records) {
  if (auto ok = check_records(records); !ok) return ok;
  Operation op;
  op.kind = Operation::Kind::Detector;
  op.records = std::move(records);
  ops_.push_back(std::move(op));
  ++detectors_;
  return {};
}

Built<void> DynamicCircuit::observable(std::size_t index, std::vector<std::size_t> records) {
  if (auto ok = check_records(records); !ok) return ok;
  // Indices from 2^24 on are refused; below that, observables_ becomes the largest index plus one,
  // so index 5 alone gives 6 observables.
  if (index >= (std::size_t{1} << 24)) return std::unexpected(error("observable index " + std::to_string(index) + " is too large"));
  Operation op;
  op.kind = Operation::Kind::Observable;
  op.index = index;
  op.records = std::move(records);
  ops_.push_back(std::move(op));
  observables_ = std::max(observables_, index + 1);
  return {};
}

}  // namespace kelvra::dynamic
