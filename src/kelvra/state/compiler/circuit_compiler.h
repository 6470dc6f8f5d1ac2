#pragma once
/// From circuits to decompositions. Clifford gates are collected into one Clifford gate list; each
/// T or Tdg becomes CX(q → ancilla) (plus Sdg(q) for Tdg) onto an ancilla fed by one shared T-type
/// resource state; per resource term the Clifford list is replayed, the ancillas are projected onto
/// |0⟩ and removed, and the coefficient is corrected by √2^D.

#include <expected>
#include <optional>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/error.h"
#include "kelvra/state/stabilizer_decomposed_state.h"

namespace kelvra {

class CircuitCompiler {
 public:
  virtual ~CircuitCompiler() = default;
  virtual std::expected<StabilizerDecomposedState, CompileError> compile(const QuantumCircuit& circuit) const = 0;
};

/// Every gate before the first T-type gate acts on the data qubits alone, which are |0…0⟩ in every
/// joined term; those gates are applied once to the n-qubit |0…0⟩, and only the rest of the list is
/// replayed per term. When there is enough work the terms are replayed in parallel
/// (kelvra::parallel::for_each_index, which may throw parallel::Interrupted), each into its own
/// slot, and kept in term order; the first failure in term order is reported, as a value or by
/// rethrowing its exception, so the result does not depend on the number of threads.
class StabDecompCompiler final : public CircuitCompiler {
 public:
  std::expected<StabilizerDecomposedState, CompileError> compile(const QuantumCircuit& circuit) const override;

  /// The same decomposition built the slow way: on one thread, every resource term is joined to
  /// |0…0⟩ of n qubits and the whole Clifford list is replayed on it. `compile` gives the same
  /// terms (==), coefficients, order and errors; tests and the compiler benchmark compare the two.
  std::expected<StabilizerDecomposedState, CompileError> compile_by_full_replay(const QuantumCircuit& circuit) const;

  /// For a circuit with T-type gates: the error `compile` would report, found without building
  /// anything, except that the resource state is not sized (its memory is checked when it is
  /// built). std::bad_alloc when one form of the register cannot be held, as `compile` throws.
  static std::expected<void, CompileError> check(const QuantumCircuit& circuit);
};

/// The first index error a CH form of n qubits reports for `gate`: each index against n in
/// argument order, then equal indices of a two-qubit gate.
std::optional<pelmar::Error> gate_index_error(const QuantumGate& gate, std::size_t n);

}  // namespace kelvra
