#pragma once
/// A dynamic, noisy Clifford+T circuit as the sampler reads it: Clifford gates, T-type gates,
/// measurements of Pauli products (recorded or hidden, with an optional flip of the record and an
/// optional reset to the +1 eigenstate), Pauli feedback controlled by the parity of records, Pauli
/// noise channels (mutually exclusive alternatives), detectors and observables (parities of
/// records).
///
/// Every operation is flat: repetitions are unrolled by the caller, which checks the size first.
/// The builder checks indices and probabilities and returns an error value for bad ones; nothing
/// it accepts can make the sampler fail later except the active width (circuit_sampler.h).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pelmar/clifford_circuit.h"

namespace kelvra::dynamic {

/// One factor of a Pauli product: X, Y or Z on a qubit.
struct PauliFactor {
  std::size_t qubit = 0;
  char letter = 'Z';  // 'X', 'Y' or 'Z'
};

/// One alternative of a noise channel: the Pauli product applied with this probability.
struct NoiseAlternative {
  double probability = 0.0;
  std::vector<PauliFactor> pauli;
};

/// Why the builder (or the compiler) refused an operation: the text says which argument and why;
/// `operation` is the index in operations() of the one refused, when the refusal is about one
/// operation of a complete circuit.
struct BuildError {
  std::string text;
  std::optional<std::size_t> operation = std::nullopt;
  std::string message() const { return operation ? text + " at operation " + std::to_string(*operation) : text; }
};

template <class T>
using Built = std::expected<T, BuildError>;

class DynamicCircuit {
 public:
  struct Operation {
    enum class Kind : std::uint8_t { Gate, T, Measure, Feedback, Noise, Detector, Observable };
    Kind kind = Kind::Gate;
    pelmar::CliffordGate gate{};           // Gate
    std::size_t qubit = 0;                 // T: the qubit
    bool dagger = false;                   // T: T† rather than T
    std::vector<PauliFactor> pauli;        // Measure: the product; Feedback: the Pauli
    double flip = 0.0;                     // Measure: the probability that the record is flipped
    bool recorded = true;                  // Measure: whether the outcome is a record
    bool reset = false;                    // Measure: then the Pauli that maps the outcome to +1
    bool invert = false;                   // Measure: the record is the outcome's complement
    std::vector<std::size_t> records;      // Feedback, Detector, Observable: record indices
    std::size_t index = 0;                 // Observable: which one
    std::vector<NoiseAlternative> noise;   // Noise
  };

  explicit DynamicCircuit(std::size_t num_qubits) : n_(num_qubits) {}

  std::size_t num_qubits() const { return n_; }
  std::size_t num_records() const { return records_; }
  std::size_t num_measurements() const { return measurements_; }  // hidden ones included
  std::size_t num_detectors() const { return detectors_; }
  std::size_t num_observables() const { return observables_; }
  std::size_t num_t_gates() const { return t_gates_; }
  bool has_noise() const { return noisy_; }
  const std::vector<Operation>& operations() const { return ops_; }

  /// A Clifford gate on valid, distinct qubits.
  Built<void> gate(const pelmar::CliffordGate& gate);
  /// T (or T†) on a qubit.
  Built<void> t(std::size_t qubit, bool dagger);
  /// Measures the product (distinct qubits, Hermitian as written: the product of the listed
  /// one-qubit Paulis). The empty product is the identity, whose outcome is always 0 (1 inverted)
  /// before the flip. A recorded outcome becomes record num_records(), flipped with probability
  /// `flip`; `reset` then maps the state to the product's +1 eigenstate (one-qubit products only);
  /// `invert` records the complement (a product written with `!`).
  Built<void> measure(std::vector<PauliFactor> product, double flip, bool recorded, bool reset, bool invert = false);
  /// Applies the Pauli when the parity of the listed (earlier) records is 1.
  Built<void> feedback(std::vector<PauliFactor> pauli, std::vector<std::size_t> records);
  /// One channel: at most one alternative happens, each with its probability (their sum ≤ 1).
  Built<void> noise(std::vector<NoiseAlternative> alternatives);
  /// A detector: the parity of the listed records.
  Built<void> detector(std::vector<std::size_t> records);
  /// Includes the parity of the listed records into observable `index`.
  Built<void> observable(std::size_t index, std::vector<std::size_t> records);

 private:
  Built<void> check_pauli(const std::vector<PauliFactor>& pauli, bool allow_empty) const;
  Built<void> check_records(const std::vector<std::size_t>& records) const;

  std::size_t n_ = 0, records_ = 0, measurements_ = 0, detectors_ = 0, observables_ = 0, t_gates_ = 0;
  bool noisy_ = false;
  std::vector<Operation> ops_;
};

}  // namespace kelvra::dynamic
