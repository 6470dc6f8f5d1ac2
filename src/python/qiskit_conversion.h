#pragma once
/// Conversion between engine circuits and Qiskit's QuantumCircuit objects, qubit i to qubit i. Qiskit
/// is imported only here, when a conversion is asked for.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

#include "kelvra/circuit/quantum_circuit.h"

namespace kelvra::python {

/// The engine circuit of a Qiskit circuit. Qiskit's standard gates h x y z s sdg sx sxdg t tdg cx cz
/// swap ccx become the gates of the same names; `id` and `barrier` change nothing and are left out,
/// and so is a `measure` after which no gate acts on its qubit. Every other instruction (a
/// measurement followed by a gate on its qubit, a gate conditioned on classical bits, a gate that
/// only bears a standard name) is a ValueError naming it and its position, and so is a nonzero
/// global phase, which an engine circuit cannot hold. `callable` names the member for ImportError.
std::optional<kelvra::QuantumCircuit> circuit_from_qiskit(PyObject* circuit, std::string_view callable);

/// A new qiskit.QuantumCircuit of the same width with the same gates in order. A gate whose index is
/// outside the register, or that names one qubit twice, is a ValueError naming it and its position
/// (Qiskit could not hold it).
PyObject* circuit_to_qiskit(const kelvra::QuantumCircuit& circuit, std::string_view callable);

}  // namespace kelvra::python
