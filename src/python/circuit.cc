// The Python class QuantumCircuit: a register width and a gate list that only ever grows at its
// end, plus the OpenQASM 2 readers and writers.

#include <cstring>

#include "kelvra/qasm/qasm.h"
#include "python/gate_table.h"
#include "python/qiskit_conversion.h"
#include "python/wrappers.h"

namespace kelvra::python {

// Read by the static readers, the copy path and reduce to wrap new circuits and to look up
// from_qasm_str, so it must be set before any of them runs.
PyTypeObject* quantum_circuit_type = nullptr;

namespace {

using kelvra::GateKind;
using kelvra::QuantumCircuit;
using kelvra::QuantumGate;

// Each array is one Signature's parameter list; the order of the names is the positional order.
constexpr const char* kNumQubits[] = {"num_qubits"};
constexpr const char* kPath[] = {"path"};
constexpr const char* kQasm[] = {"qasm"};
constexpr const char* kRegName[] = {"reg_name"};
constexpr const char* kPathRegName[] = {"path", "reg_name"};
constexpr const char* kNSeed[] = {"n", "seed"};
constexpr const char* kOther[] = {"other"};
constexpr const char* kGateNameQubits[] = {"gate_name", "qubits"};
constexpr const char* kCircuitParam[] = {"circuit"};
// Holds one element only so the array is not zero-sized; kNone views none of it, giving an empty
// parameter span.
constexpr const char* kNoParams[] = {""};
constexpr std::span<const char* const> kNone(kNoParams, 0);

/// The register name of a writer, converted and checked: only names of the form
/// [a-zA-Z][a-zA-Z0-9_]* are written, since the reader reads no other back (and a name such as
/// "x;\nmeasure" would write statements of its own). ValueError naming it otherwise.
std::optional<std::string> to_register_name(PyObject* o) {
  // A reg_name that is not a str gets the prefixed TypeError before the pattern is checked. "q"
  // passes; "1q" raises the ValueError below.
  auto reg = to_text(o, "reg_name");
  if (!reg) return std::nullopt;
  if (!kelvra::qasm::is_register_name(*reg)) {
    PyErr_Format(PyExc_ValueError,
                 "Invalid register name %R: a register name is a letter followed by letters, digits and "
                 "underscores",
                 o);
    return std::nullopt;
  }
  return reg;
}

PyObject* circuit_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // One name and one required, so QuantumCircuit() raises "missing 1 required positional argument:
  // 'num_qubits'".
  static constexpr Signature sig{"QuantumCircuit.__new__()", kNumQubits, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    auto n = to_index(a[0], "num_qubits");
    if (!n) return nullptr;
    // The circuit is wrapped with the type passed to tp_new.
    return wrap(type, QuantumCircuit(*n));
  });
}

// ---- Properties.

PyObject* get_num_qubits(PyObject* self, void*) {
  return entry("QuantumCircuit.num_qubits", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    // The last argument is the exclusive flag; false asks only for shared use, so the read fails
    // with RuntimeError while a changing call holds the circuit.
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    return py_index(c->num_qubits());
  });
}

PyObject* get_num_gates(PyObject* self, void*) {
  return entry("QuantumCircuit.num_gates", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    return py_index(c->gates().size());
  });
}

PyObject* get_gates(PyObject* self, void*) {
  return entry("QuantumCircuit.gates", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    const auto& gates = c->gates();
    // Each gate is copied into a new gate object, so the list is a snapshot that later appends do
    // not change. If a wrap fails, the partly filled list is dropped through Ref.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(gates.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < gates.size(); ++i) {
      PyObject* gate = wrap(quantum_gate_type, QuantumGate(gates[i]));
      if (gate == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), gate);
    }
    return list.release();
  });
}

// ---- OpenQASM 2.

PyObject* from_qasm_file(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.from_qasm_file()", kPath, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    auto path = to_path(a[0], "path");
    if (!path) return nullptr;
    // Any failure to read or parse the file becomes FileNotFoundError, its text being "Failed to
    // read QASM file: " plus the engine error's message.
    auto r = kelvra::qasm::from_qasm_file(*path);
    if (!r) {
      raise_error(PyExc_FileNotFoundError, r.error(), "Failed to read QASM file: ");
      return nullptr;
    }
    return wrap(quantum_circuit_type, std::move(*r));
  });
}

PyObject* from_qasm_str(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.from_qasm_str()", kQasm, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    auto text = to_text(a[0], "qasm");
    if (!text) return nullptr;
    // Parse failures become ValueError with the engine error's message after "Failed to parse QASM
    // string: ".
    auto r = kelvra::qasm::from_qasm_str(*text);
    if (!r) {
      raise_error(PyExc_ValueError, r.error(), "Failed to parse QASM string: ");
      return nullptr;
    }
    return wrap(quantum_circuit_type, std::move(*r));
  });
}

PyObject* to_qasm_str(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.to_qasm_str()", kRegName, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    // The guard is taken before reg_name is converted, so a circuit already in use reports the
    // conflict before a bad register name.
    UseGuard g;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    auto reg = to_register_name(a[0]);
    if (!reg) return nullptr;
    return py_text(kelvra::qasm::to_qasm_str(*c, *reg));
  });
}

PyObject* to_qasm_file(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Both parameters are required, so to_qasm_file(path) alone raises "missing 1 required
  // positional argument: 'reg_name'".
  static constexpr Signature sig{"QuantumCircuit.to_qasm_file()", kPathRegName, 2};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    auto path = to_path(a[0], "path");
    if (!path) return nullptr;
    auto reg = to_register_name(a[1]);
    if (!reg) return nullptr;
    // Write failures are reported as ValueError, not as OSError.
    auto r = kelvra::qasm::to_qasm_file(*c, *path, *reg);
    if (!r) {
      raise_error(PyExc_ValueError, r.error(), "Failed to write QASM file: ");
      return nullptr;
    }
    Py_RETURN_NONE;
  });
}

// ---- Building.

PyObject* random_clifford(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.random_clifford()", kNSeed, 1};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    auto n = to_index(a[0], "n");
    if (!n) return nullptr;
    std::optional<pelmar::Seed> seed;
    // An absent or None seed leaves `seed` empty; parse_py_seed's errors carry no argument prefix.
    if (!parse_py_seed(a[1], seed)) return nullptr;
    // Set just before the allocating call, so a bad_alloc there produces, for n = 1000000, "not
    // enough memory for a random Clifford circuit of 1000000 qubits".
    note.set("not enough memory for a random Clifford circuit of %zu qubits", *n);
    return wrap(quantum_circuit_type, QuantumCircuit::random_clifford(*n, seed));
  });
}

PyObject* append(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.append()", kOther, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    // Each circuit gets its own guard, and both are released at the end of the lambda, after
    // append has finished.
    UseGuard g, g_other;
    // self is taken for exclusive use first, so a use conflict on self is reported before other's
    // type is checked.
    QuantumCircuit* c = use<QuantumCircuit>(self, g, true);
    if (c == nullptr) return nullptr;
    const QuantumCircuit* other = use_argument<QuantumCircuit>(a[0], quantum_circuit_type, "other", g_other);
    if (other == nullptr) return nullptr;
    c->append(*other);
    Py_RETURN_NONE;
  });
}

PyObject* tensor(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.tensor()", kOther, 1};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g, g_other;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    const QuantumCircuit* other = use_argument<QuantumCircuit>(a[0], quantum_circuit_type, "other", g_other);
    if (other == nullptr) return nullptr;
    // A register wider than a machine word can count is reported as an impossible size.
    note.set("not enough memory for the tensor product of a %zu-qubit and a %zu-qubit circuit", c->num_qubits(),
             other->num_qubits());
    // tensor builds a new circuit and changes neither operand, which is why both guards are
    // shared.
    return wrap(quantum_circuit_type, c->tensor(*other));
  });
}

/// Gate names accepted by apply_gate, matched on the lower-cased text.
struct NamedGate {
  // Lower-case key compared against the lowered gate_name.
  const char* name;
  GateKind kind;
  // Exact number of qubit indices the gate takes; a list of any other length raises count_error.
  std::size_t count;
  const char* count_error;
};

// Scanned in order and stopped at the first match; "cnot" is a second spelling of CX with the same
// error text.
constexpr NamedGate kNamedGates[] = {
    {"h", GateKind::H, 1, "H gate requires 1 qubit index."},
    {"x", GateKind::X, 1, "X gate requires 1 qubit index."},
    {"y", GateKind::Y, 1, "Y gate requires 1 qubit index."},
    {"z", GateKind::Z, 1, "Z gate requires 1 qubit index."},
    {"s", GateKind::S, 1, "S gate requires 1 qubit index."},
    {"t", GateKind::T, 1, "T gate requires 1 qubit index."},
    {"sdg", GateKind::Sdg, 1, "Sdg gate requires 1 qubit index."},
    {"tdg", GateKind::Tdg, 1, "Tdg gate requires 1 qubit index."},
    {"sqrtx", GateKind::SqrtX, 1, "SqrtX gate requires 1 qubit index."},
    {"sqrtxdg", GateKind::SqrtXdg, 1, "SqrtXdg gate requires 1 qubit index."},
    {"cx", GateKind::CX, 2, "CX gate requires 2 qubit indices (control, target)."},
    {"cnot", GateKind::CX, 2, "CX gate requires 2 qubit indices (control, target)."},
    {"cz", GateKind::CZ, 2, "CZ gate requires 2 qubit indices."},
    {"swap", GateKind::Swap, 2, "SWAP gate requires 2 qubit indices."},
};

PyObject* apply_gate(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.apply_gate()", kGateNameQubits, 2};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    // Exclusive use is taken before the name and indices are checked, so a conflict wins over a
    // bad argument.
    QuantumCircuit* c = use<QuantumCircuit>(self, g, true);
    if (c == nullptr) return nullptr;
    auto name = to_text(a[0], "gate_name");
    if (!name) return nullptr;
    auto qubits = to_index_list(a[1], "qubits");
    if (!qubits) return nullptr;

    // Full Unicode lower-casing, as str.lower does it (called unbound, so a str subclass cannot
    // change it).
    Ref lowered = Ref::steal(
        PyObject_CallMethod(reinterpret_cast<PyObject*>(&PyUnicode_Type), "lower", "O", a[0]));
    // to_text has already accepted a[0], so it is a str; "CNOT" lowers to "cnot" and matches CX.
    if (!lowered) return nullptr;
    // The whole text, NUL characters included: "h\0junk" is no gate name.
    Py_ssize_t key_size = 0;
    const char* key_data = PyUnicode_AsUTF8AndSize(lowered.get(), &key_size);
    if (key_data == nullptr) return nullptr;
    // The view keeps the UTF-8 length, so the comparison covers the whole text rather than
    // stopping at a NUL.
    const std::string_view key(key_data, static_cast<std::size_t>(key_size));

    const NamedGate* found = nullptr;
    for (const NamedGate& ng : kNamedGates) {
      if (key == ng.name) {
        found = &ng;
        break;
      }
    }
    if (found == nullptr) {
      // The message quotes the text as given, not lowered: "Foo" gives "Unknown gate name: 'Foo'".
      raise_message(PyExc_ValueError, "Unknown gate name: '" + *name + "'");
      return nullptr;
    }
    // apply_gate("cx", [0]) raises "CX gate requires 2 qubit indices (control, target)."
    if (qubits->size() != found->count) {
      raise_message(PyExc_ValueError, found->count_error);
      return nullptr;
    }
    // The size check above guarantees that qubits holds exactly found->count indices when its data
    // pointer is passed on.
    c->apply_gate(make_gate(found->kind, qubits->data()));
    Py_RETURN_NONE;
  });
}

/// apply_h(target), apply_cx(control, target), ...: appends the gate, indices unchecked.
template <GateKind K>
PyObject* apply(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The gate table entry for K gives the method's full name, the parameter names and, through
  // their count, the arity.
  const GateDef& def = gate_def(K);
  return entry(def.circuit_full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    // `required` equals the parameter count, so every index must be given, by position or by name.
    if (!bind(args, kwargs, Signature{def.circuit_full, def.params, def.params.size()}, a)) return nullptr;
    UseGuard g;
    QuantumCircuit* c = use<QuantumCircuit>(self, g, true);
    if (c == nullptr) return nullptr;
    // Room for up to three parameters; slots past params.size() stay 0.
    std::size_t q[3] = {0, 0, 0};
    for (std::size_t i = 0; i < def.params.size(); ++i) {
      auto v = to_index(a[i], def.params[i]);
      if (!v) return nullptr;
      q[i] = *v;
    }
    c->apply_gate(make_gate(K, q));
    Py_RETURN_NONE;
  });
}

// ---- Qiskit.

PyObject* from_qiskit(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.from_qiskit()", kCircuitParam, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    // sig.full is passed so conversion errors name this method.
    auto c = circuit_from_qiskit(a[0], sig.full);
    if (!c) return nullptr;
    return wrap(quantum_circuit_type, std::move(*c));
  });
}

PyObject* to_qiskit(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumCircuit.to_qiskit()", kNone, 0};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    return circuit_to_qiskit(*c, sig.full);
  });
}

// ---- Copies and pickles.

constexpr Signature kCopy{"QuantumCircuit.copy()", kNone, 0};
// Each copy entry has its own Signature so binding errors name the method that was called;
// __deepcopy__ requires its memo parameter.
constexpr Signature kDunderCopy{"QuantumCircuit.__copy__()", kNone, 0};
constexpr Signature kDeepCopy{"QuantumCircuit.__deepcopy__()", kMemoParam, 1};

/// (QuantumCircuit.from_qasm_str, (text,)): the writer's text reads back as the same width and
/// gate list, whatever the indices.
PyObject* reduce(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Zero parameters: pickle calls __reduce__ with no arguments.
  static constexpr Signature sig{"QuantumCircuit.__reduce__()", kNone, 0};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    // The register name is fixed as "q", which passes the register name rule, so the text reads
    // back through from_qasm_str.
    Ref text = Ref::steal(py_text(kelvra::qasm::to_qasm_str(*c, "q")));
    if (!text) return nullptr;
    // Fetched from the type rather than from self, so unpickling goes through the static reader.
    Ref restore =
        Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(quantum_circuit_type), "from_qasm_str"));
    if (!restore) return nullptr;
    Ref arguments = Ref::steal(PyTuple_Pack(1, text.get()));
    if (!arguments) return nullptr;
    // PyTuple_Pack adds its own references; the Refs then release theirs.
    return PyTuple_Pack(2, restore.get(), arguments.get());
  });
}

PyObject* str(PyObject* self) {
  return entry("QuantumCircuit.__str__()", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumCircuit* c = use<QuantumCircuit>(self, g, false);
    if (c == nullptr) return nullptr;
    return py_text(c->to_string());
  });
}

// METH_STATIC makes the entry callable on the class with no self, which is why the static readers
// ignore their first parameter.
constexpr int kStatic = METH_VARARGS | METH_KEYWORDS | METH_STATIC;
constexpr int kMethod = METH_VARARGS | METH_KEYWORDS;

template <GateKind K>
PyMethodDef appender() {
  // Name, docstring and handler all come from the gate table entry for K, so every appender binds
  // with that entry's parameter names.
  return {gate_def(K).circuit_method, cfunction<&apply<K>>(), kMethod, gate_def(K).circuit_doc};
}

// Every entry takes arguments as a tuple plus a keyword dict; the all-null entry ends the table.
PyMethodDef methods[] = {
    {"from_qasm_file", cfunction<&from_qasm_file>(), kStatic, "from_qasm_file(path)\n--\n\n"},
    {"from_qasm_str", cfunction<&from_qasm_str>(), kStatic, "from_qasm_str(qasm)\n--\n\n"},
    {"to_qasm_str", cfunction<&to_qasm_str>(), kMethod, "to_qasm_str($self, reg_name)\n--\n\n"},
    {"to_qasm_file", cfunction<&to_qasm_file>(), kMethod, "to_qasm_file($self, path, reg_name)\n--\n\n"},
    {"random_clifford", cfunction<&random_clifford>(), kStatic, "random_clifford(n, seed=None)\n--\n\n"},
    {"append", cfunction<&append>(), kMethod, "append($self, other)\n--\n\n"},
    {"tensor", cfunction<&tensor>(), kMethod, "tensor($self, other)\n--\n\n"},
    {"apply_gate", cfunction<&apply_gate>(), kMethod, "apply_gate($self, gate_name, qubits)\n--\n\n"},
    appender<GateKind::H>(),
    appender<GateKind::X>(),
    appender<GateKind::Y>(),
    appender<GateKind::Z>(),
    appender<GateKind::S>(),
    appender<GateKind::Sdg>(),
    appender<GateKind::SqrtX>(),
    appender<GateKind::SqrtXdg>(),
    appender<GateKind::T>(),
    appender<GateKind::Tdg>(),
    appender<GateKind::CX>(),
    appender<GateKind::CZ>(),
    appender<GateKind::Swap>(),
    appender<GateKind::CCX>(),
    {"from_qiskit", cfunction<&from_qiskit>(), kStatic, "from_qiskit(circuit)\n--\n\n"},
    {"to_qiskit", cfunction<&to_qiskit>(), kMethod, "to_qiskit($self)\n--\n\n"},
    {"copy", cfunction<&copy_method<QuantumCircuit, kCopy>>(), kMethod, "copy($self)\n--\n\n"},
    {"__copy__", cfunction<&copy_method<QuantumCircuit, kDunderCopy>>(), kMethod, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", cfunction<&copy_method<QuantumCircuit, kDeepCopy>>(), kMethod,
     "__deepcopy__($self, memo)\n--\n\n"},
    {"__reduce__", cfunction<&reduce>(), kMethod, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No setter is given, so assigning to these attributes raises AttributeError.
PyGetSetDef getset[] = {
    {"num_qubits", &get_num_qubits, nullptr, "", nullptr},
    {"num_gates", &get_num_gates, nullptr, "", nullptr},
    {"gates", &get_gates, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    module_placeholder(),
    {nullptr, 0, 0, 0, nullptr},
};

// tp_new routes construction through circuit_new's binding, and the zero entry ends the slot list.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&circuit_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<QuantumCircuit>)},
    {Py_tp_str, reinterpret_cast<void*>(&str)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_members, members},
    {Py_tp_doc, const_cast<char*>("QuantumCircuit(num_qubits)\n--\n\n")},
    {0, nullptr},
};

}  // namespace

// Without Py_TPFLAGS_BASETYPE the class cannot be subclassed from Python; instances have a fixed
// size of sizeof(PyQuantumCircuit).
PyType_Spec quantum_circuit_spec = {
    "QuantumCircuit", sizeof(PyQuantumCircuit), 0, Py_TPFLAGS_DEFAULT, slots,
};

}  // namespace kelvra::python
