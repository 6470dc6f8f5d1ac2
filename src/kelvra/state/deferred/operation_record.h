#pragma once
/// How the terms of a compiled state are made when first needed: the circuit they compile from and
/// what was done to the decomposition since, in order, each step as the decomposition takes it:
///   * a Clifford gate (its indices already checked against the register);
///   * the unnormalised projection of a qubit onto an outcome;
///   * a normalisation: the global factor set to a value, then rebalanced
///     (StabilizerDecomposedState::rebalance_global_factor), exactly as measuring or normalising
///     a projection does it.
/// Replaying runs the compiler and then these steps through the decomposition's own code, so the
/// terms, their order, their coefficients and the global factor are bit for bit those that an
/// eager build would have. The record holds no states: a gate list and a few numbers per step.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/error.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/clifford_circuit.h"

namespace kelvra {

struct RecordedStep {
  enum class Kind : std::uint8_t { Gate, Projection, Normalization };
  Kind kind = Kind::Gate;
  pelmar::CliffordGate gate{};               // Gate
  std::size_t qubit = 0;                     // Projection
  bool outcome = false;                      // Projection
  std::complex<double> global_factor{1, 0};  // Normalization
  bool operator==(const RecordedStep&) const = default;
};

class OperationRecord {
 public:
  /// A record of a circuit that StabDecompCompiler::check accepted.
  explicit OperationRecord(QuantumCircuit circuit) : circuit_(std::move(circuit)) {}

  const QuantumCircuit& circuit() const { return circuit_; }
  const std::vector<RecordedStep>& steps() const { return steps_; }
  void add(const RecordedStep& step) { steps_.push_back(step); }

  /// The terms: the circuit compiled, then every step in order. std::bad_alloc (before the
  /// resource is allocated) when they cannot be held; Interrupted when stopped.
  StabilizerDecomposedState replay() const;

  bool operator==(const OperationRecord&) const = default;

 private:
  QuantumCircuit circuit_;
  std::vector<RecordedStep> steps_;
};

/// The number of terms the compiler starts from for t T-type gates (the T-type resource state's
/// rank), as a double that does not overflow: an upper bound on the terms of a recorded state.
double resource_rank(std::size_t t);

}  // namespace kelvra
