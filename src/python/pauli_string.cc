// The Python class PauliString: an immutable Pauli operator parsed from dense ("XIZ") or sparse
// ("X0 Z2") text, used as the operator of QuantumState.exp_value.

#include "python/wrappers.h"

namespace kelvra::python {

// Null until module initialisation creates the class; from_str wraps parsed values in it and
// reduce looks from_str up on it.
PyTypeObject* pauli_string_type = nullptr;

namespace {

using pelmar::PauliString;

// The single parameter name of from_str, used by bind and by to_text's conversion.
constexpr const char* kS[] = {"s"};

PyObject* from_str(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"PauliString.from_str()", kS, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    auto text = to_text(a[0], "s");
    if (!text) return nullptr;
    // A failed parse becomes ValueError with the parser's own message after the fixed prefix; an
    // argument that is not text fails earlier, in to_text.
    auto r = PauliString::parse(*text);
    if (!r) {
      raise_message(PyExc_ValueError, "Invalid Pauli string format: " + r.error().message());
      return nullptr;
    }
    // The parsed operator is moved into the new Python object rather than copied.
    return wrap(pauli_string_type, std::move(*r));
  });
}

PyObject* get_is_identity(PyObject* self, void*) {
  return entry("PauliString.is_identity", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const PauliString* p = use<PauliString>(self, g, false);
    if (p == nullptr) return nullptr;
    return py_bool(p->is_identity());
  });
}

PyObject* str(PyObject* self) {
  return entry("PauliString.__str__()", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const PauliString* p = use<PauliString>(self, g, false);
    if (p == nullptr) return nullptr;
    return py_text(p->to_string());
  });
}

PyObject* repr(PyObject* self) {
  return entry("PauliString.__repr__()", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const PauliString* p = use<PauliString>(self, g, false);
    if (p == nullptr) return nullptr;
    // Quotes the same text that __str__ returns, so str(p) is the part between the quotes of
    // repr(p).
    return py_text("PauliString('" + p->to_string() + "')");
  });
}

// One dummy element because C++ forbids zero-length arrays; kNone views none of it.
constexpr const char* kNoParams[] = {""};
constexpr std::span<const char* const> kNone(kNoParams, 0);
constexpr Signature kCopy{"PauliString.copy()", kNone, 0};
constexpr Signature kDunderCopy{"PauliString.__copy__()", kNone, 0};
// Only __deepcopy__ takes a parameter, the memo of the copy protocol.
constexpr Signature kDeepCopy{"PauliString.__deepcopy__()", kMemoParam, 1};

/// (PauliString.from_str, (text,)): the printed text parses back to the same operator.
PyObject* reduce(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"PauliString.__reduce__()", kNone, 0};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const PauliString* p = use<PauliString>(self, g, false);
    if (p == nullptr) return nullptr;
    Ref text = Ref::steal(py_text(p->to_string()));
    if (!text) return nullptr;
    // Looked up on the class, the static from_str is a plain callable that pickle calls with the
    // argument tuple.
    Ref restore = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(pauli_string_type), "from_str"));
    if (!restore) return nullptr;
    Ref arguments = Ref::steal(PyTuple_Pack(1, text.get()));
    if (!arguments) return nullptr;
    // Each Ref here is released when the lambda returns; PyTuple_Pack holds its own references to
    // the callable and the argument tuple.
    return PyTuple_Pack(2, restore.get(), arguments.get());
  });
}

constexpr int kMethod = METH_VARARGS | METH_KEYWORDS;

// from_str is static, callable on the class without an instance; the all-null entry ends the array
// as CPython requires.
PyMethodDef methods[] = {
    {"from_str", cfunction<&from_str>(), METH_VARARGS | METH_KEYWORDS | METH_STATIC, "from_str(s)\n--\n\n"},
    {"copy", cfunction<&copy_method<PauliString, kCopy>>(), kMethod, "copy($self)\n--\n\n"},
    {"__copy__", cfunction<&copy_method<PauliString, kDunderCopy>>(), kMethod, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", cfunction<&copy_method<PauliString, kDeepCopy>>(), kMethod, "__deepcopy__($self, memo)\n--\n\n"},
    {"__reduce__", cfunction<&reduce>(), kMethod, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef getset[] = {
    {"is_identity", &get_is_identity, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<PauliString>)},
    {Py_tp_str, reinterpret_cast<void*>(&str)},
    {Py_tp_repr, reinterpret_cast<void*>(&repr)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_doc, const_cast<char*>("")},
    {0, nullptr},
};

}  // namespace

// The dotted name gives CPython the module for __module__, so add_class skips its fix-up and the
// slots need no members placeholder; without Py_TPFLAGS_BASETYPE the class cannot be subclassed.
PyType_Spec pauli_string_spec = {
    "kelvra.PauliString", sizeof(PyPauliString), 0, Py_TPFLAGS_DEFAULT, slots,
};

}  // namespace kelvra::python
