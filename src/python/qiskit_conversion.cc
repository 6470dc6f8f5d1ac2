// Qiskit circuits in and out, through Qiskit's own objects (no OpenQASM text in between, so classical
// registers and final measurements are no obstacle).

#include "python/qiskit_conversion.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kelvra/qasm/qasm.h"
#include "python/args.h"
#include "python/gate_table.h"

namespace kelvra::python {

namespace {

using kelvra::GateKind;
using kelvra::QuantumCircuit;
using kelvra::QuantumGate;

/// Qiskit's class for each instruction name the conversion knows; the gate names are the engine's
/// QASM names.
struct QiskitClass {
  // The engine's QASM name, compared with the `name` attribute of each instruction's operation.
  const char* name;
  const char* module;
  const char* cls;
};

// The order of this table fixes the slot of each name in the per-call class cache of
// circuit_from_qiskit. id, barrier and measure are listed so that they pass the same isinstance
// check as the gates, although they yield no gate.
constexpr QiskitClass kClasses[] = {
    {"h", "qiskit.circuit.library", "HGate"},     {"x", "qiskit.circuit.library", "XGate"},
    {"y", "qiskit.circuit.library", "YGate"},     {"z", "qiskit.circuit.library", "ZGate"},
    {"s", "qiskit.circuit.library", "SGate"},     {"sdg", "qiskit.circuit.library", "SdgGate"},
    {"sx", "qiskit.circuit.library", "SXGate"},   {"sxdg", "qiskit.circuit.library", "SXdgGate"},
    {"t", "qiskit.circuit.library", "TGate"},     {"tdg", "qiskit.circuit.library", "TdgGate"},
    {"cx", "qiskit.circuit.library", "CXGate"},   {"cz", "qiskit.circuit.library", "CZGate"},
    {"swap", "qiskit.circuit.library", "SwapGate"}, {"ccx", "qiskit.circuit.library", "CCXGate"},
    {"id", "qiskit.circuit.library", "IGate"},    {"barrier", "qiskit.circuit", "Barrier"},
    {"measure", "qiskit.circuit", "Measure"},
};

/// Qiskit's class of the known name `name`, or null (no exception) for an unknown name.
PyObject* class_of(std::string_view name, std::vector<Ref>& classes, bool& failed) {
  // A linear scan over the table; the index `k` of the matching entry is also its slot in
  // `classes`, which must have as many entries as the table.
  for (std::size_t k = 0; k < std::size(kClasses); ++k) {
    if (name != kClasses[k].name) continue;
    // A class is imported only the first time its name is met during one conversion; later
    // instructions of that name reuse the cached reference.
    if (!classes[k]) {
      Ref module = Ref::steal(PyImport_ImportModule(kClasses[k].module));
      classes[k] = Ref::steal(module ? PyObject_GetAttrString(module.get(), kClasses[k].cls) : nullptr);
      // A failed import or attribute lookup sets `failed` and leaves the Python error pending. An
      // unknown name returns null with `failed` still false and no error, which the caller turns
      // into its own ValueError.
      if (!classes[k]) {
        failed = true;
        return nullptr;
      }
    }
    return classes[k].get();
  }
  return nullptr;
}

void raise_unsupported(const std::string& name, std::size_t position, const char* why) {
  // `why` is appended directly after the position, so it starts with a space or a colon. The name
  // is cut at 200 bytes in the message.
  PyErr_Format(PyExc_ValueError, "Unsupported instruction '%.200s' at position %zu%s", name.c_str(), position, why);
}

constexpr const char* kSupported =
    " (supported: h x y z s sdg sx sxdg t tdg cx cz swap ccx, id and barrier, and measure at the end)";

/// The text of a str object, or nothing with an exception set.
std::optional<std::string> text_of(PyObject* o) {
  // The check runs before the UTF-8 read, so a name that is not a str gives a TypeError that names
  // its type.
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "instruction name is a '%.100s', not a str", Py_TYPE(o)->tp_name);
    return std::nullopt;
  }
  Py_ssize_t n = 0;
  // Fails, with the codec's exception set, for a str that cannot be encoded as UTF-8, such as one
  // holding lone surrogates.
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) return std::nullopt;
  return std::string(s, static_cast<std::size_t>(n));
}

}  // namespace

// Returns nothing, with a Python exception set, on every failure. The result has one engine qubit
// per entry of `circuit.qubits`, in that order, and one gate per gate instruction in
// `circuit.data`, in the same order.
std::optional<QuantumCircuit> circuit_from_qiskit(PyObject* circuit, std::string_view callable) {
  Ref qiskit = import_companion("qiskit", callable, "qiskit");
  if (!qiskit) return std::nullopt;
  Ref qiskit_circuit = Ref::steal(PyObject_GetAttrString(qiskit.get(), "QuantumCircuit"));
  if (!qiskit_circuit) return std::nullopt;
  // PyObject_IsInstance returns -1 on error, 0 for no and 1 for yes, so a negative value passes on
  // the pending exception.
  const int is_circuit = PyObject_IsInstance(circuit, qiskit_circuit.get());
  if (is_circuit < 0) return std::nullopt;
  if (is_circuit == 0) {
    raise_cannot_convert("circuit", circuit, "qiskit.QuantumCircuit");
    return std::nullopt;
  }

  // A global phase other than 0 would be lost: an engine circuit has none.
  Ref phase = Ref::steal(PyObject_GetAttrString(circuit, "global_phase"));
  if (!phase) return std::nullopt;
  // PyFloat_AsDouble also accepts a Python int. Any other phase type, such as a symbolic
  // parameter, is treated like a nonzero phase and rejected.
  const bool numeric_phase = PyFloat_Check(phase.get()) || PyLong_Check(phase.get());
  const double phase_value = numeric_phase ? PyFloat_AsDouble(phase.get()) : 0.0;
  // -1.0 is PyFloat_AsDouble's error value, so PyErr_Occurred tells a real error apart from a
  // genuine phase of -1.
  if (numeric_phase && phase_value == -1.0 && PyErr_Occurred()) return std::nullopt;
  if (!numeric_phase || phase_value != 0.0) {
    PyErr_Format(PyExc_ValueError,
                 "Cannot convert a circuit with global phase %R: a kelvra circuit carries no global phase",
                 phase.get());
    return std::nullopt;
  }

  // Qubit objects to their indices in the circuit's qubit order.
  Ref qubit_list = Ref::steal(PyObject_GetAttrString(circuit, "qubits"));
  if (!qubit_list) return std::nullopt;
  Ref qubit_seq = Ref::steal(PySequence_Fast(qubit_list.get(), "QuantumCircuit.qubits is not a sequence"));
  if (!qubit_seq) return std::nullopt;
  const Py_ssize_t num_qubits = PySequence_Fast_GET_SIZE(qubit_seq.get());
  // Maps each Qubit object to its position, for example qubits [a, b, c] to {a: 0, b: 1, c: 2}.
  // This lets each instruction's qubit arguments be found by a dict lookup.
  Ref index_of = Ref::steal(PyDict_New());
  if (!index_of) return std::nullopt;
  for (Py_ssize_t i = 0; i < num_qubits; ++i) {
    Ref index = Ref::steal(PyLong_FromSsize_t(i));
    if (!index || PyDict_SetItem(index_of.get(), PySequence_Fast_GET_ITEM(qubit_seq.get(), i), index.get()) < 0)
      return std::nullopt;
  }

  Ref data = Ref::steal(PyObject_GetAttrString(circuit, "data"));
  if (!data) return std::nullopt;
  Ref iterator = Ref::steal(PyObject_GetIter(data.get()));
  if (!iterator) return std::nullopt;

  // One cache slot per entry of kClasses, filled lazily by class_of and dropped when the
  // conversion returns.
  std::vector<Ref> classes(std::size(kClasses));
  std::vector<QuantumGate> gates;
  // Per qubit, the position of a measurement no gate has followed yet (or none).
  std::vector<std::optional<std::size_t>> measured(static_cast<std::size_t>(num_qubits));
  std::size_t position = 0;
  // `position` counts every instruction, including id, barrier and measure, so it is the
  // instruction's index in `circuit.data`, the number the error messages report.
  for (;; ++position) {
    Ref instruction = Ref::steal(PyIter_Next(iterator.get()));
    if (!instruction) {
      if (PyErr_Occurred()) return std::nullopt;
      break;
    }
    Ref operation = Ref::steal(PyObject_GetAttrString(instruction.get(), "operation"));
    Ref name_object = Ref::steal(operation ? PyObject_GetAttrString(operation.get(), "name") : nullptr);
    if (!name_object) return std::nullopt;
    const auto name = text_of(name_object.get());
    if (!name) return std::nullopt;

    bool failed = false;
    PyObject* cls = class_of(*name, classes, failed);
    if (failed) return std::nullopt;
    if (cls == nullptr) {
      raise_unsupported(*name, position, kSupported);
      return std::nullopt;
    }
    // Checking against the class of that name rejects a custom gate that only reuses a standard
    // name.
    const int standard = PyObject_IsInstance(operation.get(), cls);
    if (standard < 0) return std::nullopt;
    if (standard == 0) {
      raise_unsupported(*name, position, ": it bears a standard name but is not Qiskit's standard instruction");
      return std::nullopt;
    }
    // Qiskit 1 could condition any instruction on classical bits; such an instruction is no gate.
    if (PyObject_HasAttrString(operation.get(), "condition")) {
      Ref condition = Ref::steal(PyObject_GetAttrString(operation.get(), "condition"));
      if (!condition) return std::nullopt;
      if (condition.get() != Py_None) {
        raise_unsupported(*name, position, ": it is conditioned on classical bits");
        return std::nullopt;
      }
    }

    Ref qargs = Ref::steal(PyObject_GetAttrString(instruction.get(), "qubits"));
    Ref qargs_seq = Ref::steal(qargs ? PySequence_Fast(qargs.get(), "instruction qubits are not a sequence") : nullptr);
    if (!qargs_seq) return std::nullopt;
    const Py_ssize_t arity = PySequence_Fast_GET_SIZE(qargs_seq.get());
    // Only the first three indices go into `q`, which is enough for ccx. Every index also goes
    // into `touched`, so extra qubits are still seen by the measurement check and then rejected by
    // the arity check.
    std::array<std::size_t, 3> q{};
    std::vector<std::size_t> touched;
    for (Py_ssize_t k = 0; k < arity; ++k) {
      PyObject* index = PyDict_GetItemWithError(index_of.get(), PySequence_Fast_GET_ITEM(qargs_seq.get(), k));
      if (index == nullptr) {
        if (!PyErr_Occurred())
          PyErr_Format(PyExc_ValueError, "Instruction '%s' at position %zu acts on a qubit the circuit does not hold",
                       name->c_str(), position);
        return std::nullopt;
      }
      touched.push_back(PyLong_AsSize_t(index));
      if (k < 3) q[static_cast<std::size_t>(k)] = touched.back();
    }

    // id and barrier are skipped before the measurement check, so a barrier placed after final
    // measurements is accepted.
    if (*name == "id" || *name == "barrier") continue;
    if (*name == "measure") {
      // A measurement only records its position. Measuring the same qubit again is not a gate and
      // simply records the later position.
      for (const std::size_t t : touched) measured[t] = position;
      continue;
    }
    // Any gate on a qubit that has been measured is rejected. For example, a measure of qubit 0 at
    // position 2 followed by h on qubit 0 at position 4 reports position 2 and qubit 0.
    for (const std::size_t t : touched) {
      if (measured[t]) {
        PyErr_Format(PyExc_ValueError,
                     "Unsupported instruction 'measure' at position %zu: a later gate acts on its qubit %zu (only "
                     "measurements at the end are left out)",
                     *measured[t], t);
        return std::nullopt;
      }
    }
    // The gate is built from `q` before its arity is checked. Slots that the instruction did not
    // fill keep their zero value.
    const QuantumGate gate = make_gate(*kelvra::qasm::gate_kind(*name), q.data());
    if (static_cast<std::size_t>(arity) != gate.arity()) {
      raise_unsupported(*name, position, ": it acts on another number of qubits than the gate of that name");
      return std::nullopt;
    }
    gates.push_back(gate);
  }
  // The width is the Qiskit circuit's qubit count, even when some of those qubits carry no gate.
  // Classical bits play no part.
  return QuantumCircuit(static_cast<std::size_t>(num_qubits), std::move(gates));
}

// Returns a new reference, or null with a Python exception set.
PyObject* circuit_to_qiskit(const QuantumCircuit& circuit, std::string_view callable) {
  Ref qiskit = import_companion("qiskit", callable, "qiskit");
  if (!qiskit) return nullptr;

  // Qiskit checks indices itself, with texts of its own; these name the gate and its position.
  const std::size_t n = circuit.num_qubits();
  const auto& gates = circuit.gates();
  // Every gate is validated before any Qiskit object is built. For example, qubit 3 in a 3-qubit
  // circuit is reported as outside, and cx(1, 1) as acting twice on qubit 1.
  for (std::size_t position = 0; position < gates.size(); ++position) {
    const QuantumGate& gate = gates[position];
    for (std::size_t i = 0; i < gate.arity(); ++i) {
      if (gate.qubit(i) >= n) {
        PyErr_Format(PyExc_ValueError, "Gate %s at position %zu acts on qubit %zu, outside the circuit's %zu qubits",
                     gate.to_string().c_str(), position, gate.qubit(i), n);
        return nullptr;
      }
      // Compares each qubit with every qubit before it in the same gate, which is quadratic in the
      // gate's arity (at most three for ccx).
      for (std::size_t j = 0; j < i; ++j) {
        if (gate.qubit(j) == gate.qubit(i)) {
          PyErr_Format(PyExc_ValueError, "Gate %s at position %zu acts twice on qubit %zu", gate.to_string().c_str(),
                       position, gate.qubit(i));
          return nullptr;
        }
      }
    }
  }

  // Calls qiskit.QuantumCircuit(n), with the "n" format passing the width as a Py_ssize_t.
  Ref out = Ref::steal(PyObject_CallMethod(qiskit.get(), "QuantumCircuit", "n", static_cast<Py_ssize_t>(n)));
  if (!out) return nullptr;
  // Qiskit's appending method of each kind (qc.h, qc.cx, ...), looked up once per call.
  std::array<Ref, 14> append;
  for (const QuantumGate& gate : gates) {
    // The slot is the gate kind's numeric value. The method is fetched on `out` under the kind's
    // QASM name, for example `out.cx` for CX, and only once per kind per call.
    Ref& method = append[static_cast<std::size_t>(gate.kind())];
    if (!method) {
      method = Ref::steal(PyObject_GetAttrString(out.get(), std::string(kelvra::qasm::gate_name(gate.kind())).c_str()));
      if (!method) return nullptr;
    }
    Ref qargs = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(gate.arity())));
    if (!qargs) return nullptr;
    for (std::size_t i = 0; i < gate.arity(); ++i) {
      // PyTuple_SET_ITEM steals the new reference, so `q` needs no release of its own.
      PyObject* q = py_index(gate.qubit(i));
      if (q == nullptr) return nullptr;
      PyTuple_SET_ITEM(qargs.get(), static_cast<Py_ssize_t>(i), q);
    }
    // The return value of the append method is discarded once it is known to be non-null.
    Ref done = Ref::steal(PyObject_Call(method.get(), qargs.get(), nullptr));
    if (!done) return nullptr;
  }
  // The caller receives the only reference to the new circuit.
  return out.release();
}

}  // namespace kelvra::python
