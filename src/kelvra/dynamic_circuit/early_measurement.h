#pragma once
/// A unitary Clifford+T circuit followed by Z measurements of listed qubits, as a dynamic circuit
/// whose measurements come as early as they can.
///
/// Measuring P after a Clifford G is measuring G†PG before it, and a T-type gate on q commutes
/// with the measurement of P when P has no X on q. So each measured Pauli moves back, conjugated
/// gate by gate, until the last T-type gate it anticommutes with, and is measured right after it
/// (or before the first gate). The measured Paulis commute with one another and with every gate
/// they pass, so the joint law of the outcomes is the law of the measurements at the end; measured
/// early, their qubits leave the dense core of the circuit sampler before the rotations that
/// follow, which keeps the active width of Toffoli arithmetic and similar circuits small.
///
/// Records come in the order the measurements are placed; detector k is the record of qubits[k].

#include <cstddef>
#include <span>

#include "kelvra/circuit/quantum_gate.h"
#include "kelvra/dynamic_circuit/dynamic_circuit.h"

namespace kelvra::dynamic {

/// The circuit of n qubits (Clifford and T-type gates only, valid indices) with `qubits`
/// (distinct, valid) measured early; detector k gives the outcome of qubits[k].
DynamicCircuit measure_early(std::size_t n, std::span<const QuantumGate> gates, std::span<const std::size_t> qubits);

}  // namespace kelvra::dynamic
