/*
 * Binds each Python call's positional tuple and keyword dict to fixed parameter slots, then turns
 * the slots into C++ values through the to_* converters, which report failures as Python
 * exceptions that name the argument. The sequence converters share one iteration helper, and
 * prefix_type_error rewrites TypeErrors raised by the interpreter's own protocols so they carry
 * the parameter name. UseGuard changes a per-object counter to track readers or one writer for the
 * length of a call. raise_current_exception, run from the entry wrappers' catch block, maps C++
 * exceptions onto Python ones, and the py_* builders return new references for results.
 */
#include "python/args.h"

#include <cstring>

#include "kelvra/parallel/interruption.h"
#include "python/wrappers.h"

namespace kelvra::python {

namespace {

/// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<const char*>& names) {
  std::string out;
  // With names a, b and c: i=1 is not last, so it adds ", "; i=2 is last and there are more than
  // two names, so it adds ", and ", giving "'a', 'b', and 'c'". With two names the only separator
  // is " and ". An empty vector gives an empty string.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (i + 1 == names.size()) {
        out += names.size() > 2 ? ", and " : " and ";
      } else {
        out += ", ";
      }
    }
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

/// Replaces a pending TypeError by TypeError "argument 'NAME': " + its text; leaves any other
/// pending exception as it is.
void prefix_type_error(const char* name) {
  // Only TypeErrors are rewritten, so OverflowError, UnicodeEncodeError and errors raised by the
  // object's own methods reach the caller unchanged.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  // Normalizing makes `value` an exception instance, so str() below gives its message rather than
  // a raw argument tuple.
  PyErr_NormalizeException(&type, &value, &tb);
  // Once fetched, the error is no longer pending. The Refs release the original type, value and
  // traceback on every return, so only the prefixed text survives in the new TypeError.
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  Ref text = Ref::steal(v ? PyObject_Str(v.get()) : nullptr);
  if (!text) return;  // str() of the error failed; that failure stays pending
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text.get());
}

// Keeps the text after the last full stop: a tp_name of "numpy.bool_" gives "bool_", and a name
// without a dot, such as the spec name "QuantumCircuit", is returned whole.
std::string class_name(PyTypeObject* type) {
  const char* full = type->tp_name;
  const char* dot = std::strrchr(full, '.');
  return dot ? dot + 1 : full;
}

// Matching on the type name means numpy never has to be imported. A subclass of the numpy scalar
// type has its own tp_name and is not matched.
bool is_numpy_bool(PyObject* o) {
  // numpy 1 names the scalar type "numpy.bool_", numpy 2 "numpy.bool".
  const char* name = Py_TYPE(o)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

/// Iterates a sequence argument (not a str), calling `item(obj)` for each element in order.
template <class Item>
bool for_each_item(PyObject* o, const char* name, Item&& item) {
  // A str is itself a sequence of one-character strs, so it is refused before iteration instead of
  // being read item by item.
  if (PyUnicode_Check(o)) {
    raise_argument_type_error(name, "'" + type_qualname(o) + "' object cannot be converted to a list");
    return false;
  }
  // Iterables that are not sequences, such as sets and generators, are refused here before any
  // item is consumed.
  if (!PySequence_Check(o)) {
    raise_cannot_convert(name, o, "Sequence");
    return false;
  }
  Ref it = Ref::steal(PyObject_GetIter(o));
  if (!it) {
    prefix_type_error(name);
    return false;
  }
  // A null result from PyIter_Next with no pending error is normal exhaustion, so an empty
  // sequence returns true without calling `item`. Iteration stops at the first callback that
  // returns false, and that callback's exception stays set.
  for (;;) {
    Ref element = Ref::steal(PyIter_Next(it.get()));
    if (!element) {
      if (PyErr_Occurred()) {
        prefix_type_error(name);
        return false;
      }
      return true;
    }
    if (!item(element.get())) return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

bool bind(PyObject* args, PyObject* kwargs, const Signature& sig, Bound& out) {
  const std::size_t total = sig.names.size();
  const Py_ssize_t given = args ? PyTuple_GET_SIZE(args) : 0;
  // slot_ has room for only kMax (4) references, so a longer Signature is treated as an internal
  // fault and thrown. The entry wrapper's catch turns it into a Python exception.
  if (total > Bound::kMax) throw pelmar::InternalFault("signature with too many parameters");
  // For a signature with 2 names, 1 of them required, called with 3 positionals, the message is
  // "... takes from 1 to 2 positional arguments but 3 were given".
  if (static_cast<std::size_t>(given) > total) {
    const char* verb = given == 1 ? "was" : "were";
    if (sig.required == total) {
      PyErr_Format(PyExc_TypeError, "%s takes %zu positional arguments but %zd %s given", sig.full, total, given,
                   verb);
    } else {
      PyErr_Format(PyExc_TypeError, "%s takes from %zu to %zu positional arguments but %zd %s given", sig.full,
                   sig.required, total, given, verb);
    }
    return false;
  }
  // Ref::borrow adds a reference, so Bound keeps every argument alive for the whole call, even if
  // the tuple goes away.
  for (Py_ssize_t i = 0; i < given; ++i) out.slot_[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));

  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      // `total` stands for "not found". A key that is not a str skips the search and is reported
      // with %R, because %U accepts only a str object.
      std::size_t index = total;
      if (PyUnicode_Check(key)) {
        for (std::size_t i = 0; i < total; ++i) {
          if (PyUnicode_CompareWithASCIIString(key, sig.names[i]) == 0) {
            index = i;
            break;
          }
        }
      }
      if (index == total) {
        PyErr_Format(PyExc_TypeError,
                     PyUnicode_Check(key) ? "%s got an unexpected keyword argument '%U'"
                                          : "%s got an unexpected keyword argument '%R'",
                     sig.full, key);
        return false;
      }
      // A dict cannot hold the same key twice, so a filled slot here means the parameter was also
      // passed by position.
      if (out.slot_[index]) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", sig.full, sig.names[index]);
        return false;
      }
      out.slot_[index] = Ref::borrow(value);
    }
  }

  // Only the first `required` slots are checked. Later slots may stay null, which callers such as
  // parse_py_seed read as "not given".
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (!out.slot_[i]) missing.push_back(sig.names[i]);
  }
  if (!missing.empty()) {
    // With 'a' and 'b' missing, the message ends "missing 2 required positional arguments: 'a' and
    // 'b'".
    const std::string list = quoted_list(missing);
    PyErr_Format(PyExc_TypeError, "%s missing %zu required positional %s: %s", sig.full, missing.size(),
                 missing.size() == 1 ? "argument" : "arguments", list.c_str());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

std::string type_qualname(PyObject* o) {
  // PyType_GetQualName returns a new reference. If it or the UTF-8 step fails, the error is
  // cleared so that building a message never leaves a stray exception behind.
  Ref q = Ref::steal(PyType_GetQualName(Py_TYPE(o)));
  if (q) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(q.get(), &n)) return std::string(s, static_cast<std::size_t>(n));
  }
  PyErr_Clear();
  return "object";
}

void raise_argument_type_error(const char* name, std::string_view message) {
  std::string text = "argument '";
  text += name;
  text += "': ";
  text += message;
  raise_message(PyExc_TypeError, text);
}

void raise_cannot_convert(const char* name, PyObject* o, std::string_view target) {
  // A float passed as "qubits" gives "argument 'qubits': 'float' object cannot be converted to
  // 'Sequence'".
  std::string text = "'" + type_qualname(o) + "' object cannot be converted to '";
  text += target;
  text += '\'';
  raise_argument_type_error(name, text);
}

std::optional<std::size_t> to_index(PyObject* o, const char* name) {
  // PyNumber_Index accepts ints, int subclasses and objects with __index__, and refuses float with
  // a TypeError. Negative values get through this step and fail below.
  Ref index = Ref::steal(PyNumber_Index(o));
  if (!index) {
    prefix_type_error(name);
    return std::nullopt;
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // A result of −1 is also the valid value 2^64 − 1, so only a pending error marks failure. A
  // negative or overflowing value raises OverflowError, which prefix_type_error leaves without a
  // prefix.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    prefix_type_error(name);
    return std::nullopt;
  }
  // The cast is lossless only where size_t is 64 bits wide; the build stops on any other platform.
  static_assert(sizeof(unsigned long long) == sizeof(std::size_t));
  return static_cast<std::size_t>(v);
}

std::optional<std::vector<std::size_t>> to_index_list(PyObject* o, const char* name) {
  std::vector<std::size_t> out;
  // Each item is converted under the list's own argument name, so an error names the argument but
  // not the item's position.
  const bool ok = for_each_item(o, name, [&](PyObject* item) {
    auto v = to_index(item, name);
    if (!v) return false;
    out.push_back(*v);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<kelvra::QuantumGate>> to_gate_list(PyObject* o, const char* name) {
  std::vector<kelvra::QuantumGate> out;
  const bool ok = for_each_item(o, name, [&](PyObject* item) {
    // The check needs the exact type, so an instance of a subclass of the gate type is refused.
    if (Py_TYPE(item) != quantum_gate_type) {
      raise_cannot_convert(name, item, "QuantumGate");
      return false;
    }
    // push_back copies the gate value, so later changes to the Python gate object do not reach the
    // returned vector.
    out.push_back(unwrap<kelvra::QuantumGate>(item)->value);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> to_text(PyObject* o, const char* name) {
  // str subclasses pass this check; bytes and other path-like objects are refused.
  if (!PyUnicode_Check(o)) {
    raise_cannot_convert(name, o, "str");
    return std::nullopt;
  }
  Py_ssize_t n = 0;
  // The UTF-8 conversion fails on lone surrogates with UnicodeEncodeError, which passes
  // unprefixed. Using the returned size `n` keeps embedded NUL characters.
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) {
    prefix_type_error(name);
    return std::nullopt;
  }
  return std::string(s, static_cast<std::size_t>(n));
}

std::optional<std::string> to_path(PyObject* o, const char* name) {
  // A str never reaches the __fspath__ lookup.
  if (PyUnicode_Check(o)) return to_text(o, name);
  // Any other os.PathLike, through __fspath__ as os.fspath calls it; a bytes result is the path's
  // own bytes. Bare bytes are not taken, as before.
  if (PyBytes_Check(o) || PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__fspath__") == 0) {
    raise_cannot_convert(name, o, "str or os.PathLike");
    return std::nullopt;
  }
  // A failure here, including PyOS_FSPath's TypeError when __fspath__ returns neither str nor
  // bytes, passes without an argument prefix.
  Ref path = Ref::steal(PyOS_FSPath(o));
  if (!path) return std::nullopt;
  if (PyUnicode_Check(path.get())) return to_text(path.get(), name);
  // By this point PyOS_FSPath has returned either a str (handled above) or bytes, which are copied
  // as they are with no decoding.
  return std::string(PyBytes_AS_STRING(path.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(path.get())));
}

std::optional<bool> to_bool(PyObject* o, const char* name) {
  // Identity tests: the int 1 or 0 is refused, since neither is the True or False singleton.
  if (o == Py_True) return true;
  if (o == Py_False) return false;
  if (is_numpy_bool(o)) {
    // PyObject_IsTrue runs the numpy scalar's __bool__; −1 means it raised.
    const int truth = PyObject_IsTrue(o);
    if (truth < 0) {
      prefix_type_error(name);
      return std::nullopt;
    }
    return truth == 1;
  }
  raise_cannot_convert(name, o, "bool");
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> to_bits(PyObject* o, const char* name) {
  std::vector<std::uint8_t> out;
  // A str is read by code point, so positions count characters, not UTF-8 bytes. For "01a" the
  // error is "character 'a' at position 2 is not '0' or '1'".
  if (PyUnicode_Check(o)) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      const Py_UCS4 c = PyUnicode_READ_CHAR(o, i);
      if (c != '0' && c != '1') {
        // A one-character str lets %R show the character quoted and escaped, as repr does.
        Ref character = Ref::steal(PyUnicode_FromOrdinal(static_cast<int>(c)));
        if (!character) return std::nullopt;
        PyErr_Format(PyExc_ValueError, "argument '%s': character %R at position %zd is not '0' or '1'", name,
                     character.get(), i);
        return std::nullopt;
      }
      out.push_back(c == '1' ? 1 : 0);
    }
    return out;
  }
  if (!PySequence_Check(o)) {
    raise_cannot_convert(name, o, "Sequence");
    return std::nullopt;
  }
  // `position` is the zero-based index of the current item, since it rises once per accepted item.
  // For [1, 0, 2] the error reads "item 2 is 2, not 0 or 1".
  std::size_t position = 0;
  const bool ok = for_each_item(o, name, [&](PyObject* item) {
    // Booleans are read through their truth value, so True and numpy.True_ both become 1.
    if (item == Py_True || item == Py_False || is_numpy_bool(item)) {
      const int truth = PyObject_IsTrue(item);
      if (truth < 0) return false;
      out.push_back(truth == 1 ? 1 : 0);
    } else {
      Ref index = Ref::steal(PyNumber_Index(item));
      if (!index) {
        prefix_type_error(name);
        return false;
      }
      int overflow = 0;
      // The overflow flag reports ints too large for long long without raising, so 2**70 gets the
      // same ValueError as 2 rather than an OverflowError.
      const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (v == -1 && PyErr_Occurred()) return false;
      if (overflow != 0 || (v != 0 && v != 1)) {
        PyErr_Format(PyExc_ValueError, "argument '%s': item %zu is %R, not 0 or 1", name, position, index.get());
        return false;
      }
      out.push_back(static_cast<std::uint8_t>(v));
    }
    ++position;
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

PyObject* to_object(PyObject* o, PyTypeObject* type, const char* name) {
  // Only the exact type matches. The object is returned borrowed, with no new reference.
  if (Py_TYPE(o) == type) return o;
  raise_cannot_convert(name, o, class_name(type));
  return nullptr;
}

bool parse_py_seed(PyObject* o, std::optional<pelmar::Seed>& out) {
  // Reset first, so every failing path leaves no seed behind.
  out.reset();
  // Null is a parameter that was not given.
  if (o == nullptr || o == Py_None) return true;

  // An index: its value as 8 little-endian bytes, then zeros. A failed attempt is discarded only
  // when it says "not an index" or "out of range" (TypeError, ValueError, OverflowError); whatever
  // else `__index__` raised (KeyboardInterrupt, MemoryError, ...) is the call's exception.
  {
    Ref index = Ref::steal(PyNumber_Index(o));
    if (index) {
      const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
      if (!(v == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        pelmar::Seed seed{};
        // seed{} starts as all zeros, so only the low 8 bytes are written. For 258 (0x0102) the
        // bytes are 02 01 followed by 30 zeros.
        for (std::size_t i = 0; i < 8; ++i) seed[i] = static_cast<std::uint8_t>(v >> (8 * i));
        out = seed;
        return true;
      }
    }
    // Reached both when PyNumber_Index failed and when the index was negative or at least 2^64
    // (OverflowError). So −1 and 2**64 go on to the exact-int branch, where to_bytes either raises
    // OverflowError for −1 or encodes 2**64 with byte 8 set to 1.
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
        !PyErr_ExceptionMatches(PyExc_OverflowError))
      return false;
    PyErr_Clear();
  }

  // Any other int: its own 32-byte little-endian encoding (OverflowError below 0 or from 2^256).
  if (PyLong_CheckExact(o)) {
    Ref bytes = Ref::steal(PyObject_CallMethod(o, "to_bytes", "is", 32, "little"));
    if (!bytes) return false;
    if (!PyBytes_Check(bytes.get()) || PyBytes_GET_SIZE(bytes.get()) != 32) {
      PyErr_SetString(PyExc_RuntimeError, "int.to_bytes(32, 'little') did not return 32 bytes");
      return false;
    }
    pelmar::Seed seed{};
    std::memcpy(seed.data(), PyBytes_AS_STRING(bytes.get()), 32);
    out = seed;
    return true;
  }

  // Bytes subclasses pass PyBytes_Check; bytearray and memoryview fall through to the TypeError.
  if (PyBytes_Check(o)) {
    const Py_ssize_t n = PyBytes_GET_SIZE(o);
    if (n != 32) {
      PyErr_Format(PyExc_ValueError, "Seed must be 32 bytes, got %zd", n);
      return false;
    }
    pelmar::Seed seed{};
    std::memcpy(seed.data(), PyBytes_AS_STRING(o), 32);
    out = seed;
    return true;
  }

  PyErr_SetString(PyExc_TypeError, "Seed must be an integer or 32 bytes");
  return false;
}

// ---------------------------------------------------------------------------------------------

bool UseGuard::take(PyObject* owner, UseCounter& counter, bool exclusive) {
  // One guard holds at most one use; taking a second is a programming error.
  if (counter_ != nullptr) throw pelmar::InternalFault("use guard taken twice");
  // With uses == 2 (two readers), an exclusive take fails while a shared one raises the count to
  // 3. With uses == −1, every take fails.
  if (exclusive ? counter.uses != 0 : counter.uses < 0) {
    const std::string type = class_name(Py_TYPE(owner));
    const std::string text = exclusive ? type + " object is already in use and cannot be changed by this call"
                                       : type + " object is already in use by a call that changes it";
    raise_message(PyExc_RuntimeError, text);
    return false;
  }
  counter.uses = exclusive ? -1 : counter.uses + 1;
  // The owner reference keeps the object alive for as long as the guard holds its use.
  owner_ = Ref::borrow(owner);
  counter_ = &counter;
  exclusive_ = exclusive;
  return true;
}

void UseGuard::release() {
  if (counter_ == nullptr) return;
  // An exclusive release puts −1 back to 0. A shared release removes one reader, so the last
  // reader leaves 0.
  counter_->uses = exclusive_ ? 0 : counter_->uses - 1;
  // Clearing counter_ makes release idempotent, so the destructor does nothing after an explicit
  // release or a move.
  counter_ = nullptr;
  owner_ = Ref();
}

// ---------------------------------------------------------------------------------------------

void raise_message(PyObject* type, std::string_view message) {
  // Decoding with "replace" means invalid UTF-8 in a message cannot make raising it fail; only
  // allocation can.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) return;  // MemoryError is pending
  PyErr_SetObject(type, text.get());
}

void raise_error(PyObject* type, const kelvra::Error& e, std::string_view prefix) {
  std::string text(prefix);
  text += e.message();
  raise_message(type, text);
}

void raise_current_exception(const MemoryNote& note) noexcept {
  try {
    // The bare rethrow needs an exception currently being handled, so this function must only be
    // called from inside a catch block, as entry and entry_status do.
    throw;
  } catch (const std::bad_alloc&) {
    // A fixed stack buffer avoids allocating while memory is short; snprintf truncates longer
    // text. Without a format the text reads, for example, "not enough memory for
    // QuantumCircuit.tensor()".
    char text[320];
    if (note.format != nullptr) {
      std::snprintf(text, sizeof text, note.format, note.a, note.b);
    } else {
      std::snprintf(text, sizeof text, "not enough memory for %.*s", static_cast<int>(note.callable.size()),
                    note.callable.data());
    }
    PyErr_SetString(PyExc_MemoryError, text);
  } catch (const kelvra::parallel::Interrupted&) {
    // The check said stop because a signal handler raised (KeyboardInterrupt, or whatever the
    // handler raised): that exception is the call's result. Without one, the stop still reads as
    // the user's interrupt.
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown internal fault");
  }
}

// ---------------------------------------------------------------------------------------------

PyObject* py_bool(bool b) { return Py_NewRef(b ? Py_True : Py_False); }

PyObject* py_index(std::size_t v) { return PyLong_FromSize_t(v); }

PyObject* py_text(std::string_view s) {
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyObject* py_bool_list(const std::vector<bool>& v) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return nullptr;
  // PyList_SET_ITEM steals each new reference; py_bool returns a new reference to a singleton and
  // does not fail.
  for (std::size_t i = 0; i < v.size(); ++i) PyList_SET_ITEM(list.get(), i, py_bool(v[i]));
  return list.release();
}

PyObject* py_index_list(const std::vector<std::size_t>& v) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < v.size(); ++i) {
    PyObject* item = py_index(v[i]);
    // Returning here drops `list` through Ref; slots not yet filled are still null from
    // PyList_New.
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), i, item);
  }
  return list.release();
}

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

Ref import_companion(const char* module, std::string_view callable, const char* package) {
  Ref m = Ref::steal(PyImport_ImportModule(module));
  // Only ImportError, ModuleNotFoundError included, is rewritten. Any other failure is returned as
  // the empty Ref with its exception still pending.
  if (m || !PyErr_ExceptionMatches(PyExc_ImportError)) return m;
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  // Attaching the traceback to the instance keeps it on the cause once the fetched triple is split
  // up.
  if (tb != nullptr) PyException_SetTraceback(value, tb);
  Ref cause = Ref::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  std::string text(callable);
  text += " needs ";
  text += package;
  text += ", which is not installed: pip install ";
  text += package;
  raise_message(PyExc_ImportError, text);
  PyObject *t2 = nullptr, *v2 = nullptr, *tb2 = nullptr;
  // The new error is fetched and normalized again to get an instance on which the cause can be
  // set, then restored as the pending exception. The empty Ref tells the caller to fail.
  PyErr_Fetch(&t2, &v2, &tb2);
  PyErr_NormalizeException(&t2, &v2, &tb2);
  if (v2 != nullptr && cause) PyException_SetCause(v2, cause.release());  // steals the cause
  PyErr_Restore(t2, v2, tb2);
  return Ref();
}

}  // namespace kelvra::python
