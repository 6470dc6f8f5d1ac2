// The Python class QuantumGate: an immutable value made by static constructors, one per kind.

#include "python/gate_table.h"
#include "python/wrappers.h"

namespace kelvra::python {

// Null until module initialisation builds the class; make wraps new gates in it and reduce looks
// constructors up on it.
PyTypeObject* quantum_gate_type = nullptr;

namespace {

using kelvra::GateKind;
using kelvra::QuantumGate;

/// QuantumGate.h(target), QuantumGate.cx(control, target), ...: a new gate, indices unchecked.
template <GateKind K>
PyObject* make(PyObject*, PyObject* args, PyObject* kwargs) {
  // The kind's table entry gives the name used for error context and the parameter names, whose
  // count is the gate's number of qubits.
  const GateDef& def = gate_def(K);
  return entry(def.gate_full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, Signature{def.gate_full, def.params, def.params.size()}, a)) return nullptr;
    // Three slots cover the widest kind, ccx, and unused ones stay 0; for cx(0, 2), q becomes {0,
    // 2, 0} and make_gate reads only the first two.
    std::size_t q[3] = {0, 0, 0};
    for (std::size_t i = 0; i < def.params.size(); ++i) {
      // Each argument is converted with its own parameter name passed along; an empty result ends
      // the call with null at once.
      auto v = to_index(a[i], def.params[i]);
      if (!v) return nullptr;
      q[i] = *v;
    }
    return wrap(quantum_gate_type, make_gate(K, q));
  });
}

// One dummy element because C++ forbids zero-length arrays; kNone views none of it, giving an
// empty parameter list.
constexpr const char* kNoParams[] = {""};
constexpr std::span<const char* const> kNone(kNoParams, 0);

// Query is a pointer to a const bool member of QuantumGate, fixed at compile time, so is_clifford
// and is_t_type share this body.
template <bool (QuantumGate::*Query)() const>
PyObject* query(PyObject* self, PyObject* args, PyObject* kwargs, const char* full) {
  return entry(full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, Signature{full, kNone, 0}, a)) return nullptr;
    UseGuard g;
    const QuantumGate* gate = use<QuantumGate>(self, g, false);
    if (gate == nullptr) return nullptr;
    return py_bool((gate->*Query)());
  });
}

PyObject* is_clifford(PyObject* self, PyObject* args, PyObject* kwargs) {
  return query<&QuantumGate::is_clifford>(self, args, kwargs, "QuantumGate.is_clifford()");
}

PyObject* is_t_type(PyObject* self, PyObject* args, PyObject* kwargs) {
  return query<&QuantumGate::is_t_type>(self, args, kwargs, "QuantumGate.is_t_type()");
}

PyObject* get_name(PyObject* self, void*) {
  return entry("QuantumGate.name", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumGate* gate = use<QuantumGate>(self, g, false);
    if (gate == nullptr) return nullptr;
    return py_text(gate->name());
  });
}

PyObject* get_qubits(PyObject* self, void*) {
  return entry("QuantumGate.qubits", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumGate* gate = use<QuantumGate>(self, g, false);
    if (gate == nullptr) return nullptr;
    return py_index_list(gate->qubits());
  });
}

constexpr Signature kCopy{"QuantumGate.copy()", kNone, 0};
constexpr Signature kDunderCopy{"QuantumGate.__copy__()", kNone, 0};
// Only __deepcopy__ takes a parameter, the memo of the copy protocol; copy and __copy__ take none.
constexpr Signature kDeepCopy{"QuantumGate.__deepcopy__()", kMemoParam, 1};

/// (QuantumGate.<kind's constructor>, (qubits...)).
PyObject* reduce(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumGate.__reduce__()", kNone, 0};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumGate* gate = use<QuantumGate>(self, g, false);
    if (gate == nullptr) return nullptr;
    // The kind's static constructor, found on the class by its table name, so unpickling a cx on
    // qubits 0 and 2 calls QuantumGate.cx(0, 2).
    Ref make = Ref::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(quantum_gate_type), gate_def(gate->kind()).method));
    if (!make) return nullptr;
    Ref qubits = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(gate->arity())));
    if (!qubits) return nullptr;
    for (std::size_t i = 0; i < gate->arity(); ++i) {
      // PyTuple_SET_ITEM steals q, so no release follows; if a later conversion fails, dropping
      // qubits frees the partly filled tuple, whose empty slots are null.
      PyObject* q = py_index(gate->qubit(i));
      if (q == nullptr) return nullptr;
      PyTuple_SET_ITEM(qubits.get(), static_cast<Py_ssize_t>(i), q);
    }
    // PyTuple_Pack takes its own references, so both Refs drop theirs when the lambda returns.
    return PyTuple_Pack(2, make.get(), qubits.get());
  });
}

PyObject* str(PyObject* self) {
  return entry("QuantumGate.__str__()", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumGate* gate = use<QuantumGate>(self, g, false);
    if (gate == nullptr) return nullptr;
    return py_text(gate->to_string());
  });
}

PyObject* repr(PyObject* self) {
  return entry("QuantumGate.__repr__()", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumGate* gate = use<QuantumGate>(self, g, false);
    if (gate == nullptr) return nullptr;
    return py_text("<QuantumGate: " + gate->to_string() + ">");
  });
}

// METH_STATIC lets the constructors be called on the class with no instance, which is why make
// ignores its first parameter.
constexpr int kStatic = METH_VARARGS | METH_KEYWORDS | METH_STATIC;
constexpr int kMethod = METH_VARARGS | METH_KEYWORDS;

// Name and doc come from the kind's table entry, matching the name make reports in errors.
template <GateKind K>
PyMethodDef constructor() {
  return {gate_def(K).method, cfunction<&make<K>>(), kStatic,
          gate_def(K).gate_doc};
}

// Order here is free, since each constructor<K> reads its own entry; the all-null entry ends the
// array as CPython requires.
PyMethodDef methods[] = {
    constructor<GateKind::H>(),
    constructor<GateKind::X>(),
    constructor<GateKind::Y>(),
    constructor<GateKind::Z>(),
    constructor<GateKind::S>(),
    constructor<GateKind::Sdg>(),
    constructor<GateKind::SqrtX>(),
    constructor<GateKind::SqrtXdg>(),
    constructor<GateKind::CX>(),
    constructor<GateKind::CZ>(),
    constructor<GateKind::Swap>(),
    constructor<GateKind::T>(),
    constructor<GateKind::Tdg>(),
    constructor<GateKind::CCX>(),
    {"is_clifford", cfunction<&is_clifford>(), kMethod,
     "is_clifford($self)\n--\n\n"},
    {"is_t_type", cfunction<&is_t_type>(), kMethod,
     "is_t_type($self)\n--\n\n"},
    {"copy", cfunction<&copy_method<QuantumGate, kCopy>>(), kMethod, "copy($self)\n--\n\n"},
    {"__copy__", cfunction<&copy_method<QuantumGate, kDunderCopy>>(), kMethod, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", cfunction<&copy_method<QuantumGate, kDeepCopy>>(), kMethod,
     "__deepcopy__($self, memo)\n--\n\n"},
    {"__reduce__", cfunction<&reduce>(), kMethod, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"name", &get_name, nullptr, "", nullptr},
    {"qubits", &get_qubits, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Per add_class in module.cc, this placeholder lets the type be created from a bare name before
// __module__ is set to kelvra.
PyMemberDef members[] = {
    module_placeholder(),
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<QuantumGate>)},
    {Py_tp_str, reinterpret_cast<void*>(&str)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_members, members},
    {Py_tp_doc, const_cast<char*>("")},
    {0, nullptr},
};

}  // namespace

// The name has no dot, so add_class sets __module__ itself; without Py_TPFLAGS_BASETYPE the class
// cannot be subclassed.
PyType_Spec quantum_gate_spec = {
    "QuantumGate", sizeof(PyQuantumGate), 0, Py_TPFLAGS_DEFAULT, slots,
};

}  // namespace kelvra::python
