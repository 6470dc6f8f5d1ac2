// The Python class QuantumState: a simulated state, compiled from a circuit, changed in place by
// Clifford gates, measurement, projection and qubit removal, and read by sampling, expectation
// values, overlaps, norms and state vectors. Every engine error is a ValueError with its message.

#include <complex>
#include <cstdio>
#include <span>

#include "python/gate_table.h"
#include "kelvra/resources/available_memory.h"
#include "python/interpreter_lock.h"
#include "python/wrappers.h"

namespace kelvra::python {

// Stays null until the type is created from quantum_state_spec. reduce reads `_from_bytes` from
// it, and from_circuit and from_bytes pass it to wrap.
PyTypeObject* quantum_state_type = nullptr;

namespace {

using kelvra::AmplitudeSource;
using kelvra::GateKind;
using kelvra::QuantumCircuit;
using kelvra::QuantumGate;
using kelvra::QuantumState;

// A one-element dummy array, so that kNone can be a zero-length span with a valid pointer.
constexpr const char* kNoParams[] = {""};
constexpr std::span<const char* const> kNone(kNoParams, 0);
// Each of these arrays lists a method's parameter names in positional order. bind uses them to
// place positional and keyword arguments into `Bound`.
constexpr const char* kCircuit[] = {"circuit"};
constexpr const char* kOther[] = {"other"};
constexpr const char* kQargsSeed[] = {"qargs", "seed"};
constexpr const char* kSeed[] = {"seed"};
constexpr const char* kSample[] = {"qargs", "shots", "seed"};
constexpr const char* kPauliOp[] = {"pauli_op"};
constexpr const char* kQubitOutcome[] = {"qubit", "outcome"};
constexpr const char* kQubit[] = {"qubit"};
constexpr const char* kGate[] = {"gate"};
constexpr const char* kGates[] = {"gates"};
constexpr const char* kBits[] = {"bits"};
constexpr const char* kQargsOutcomes[] = {"qargs", "outcomes"};
constexpr const char* kData[] = {"data"};

/// The widest state whose vector is handed out (the engine's limit).
constexpr std::size_t kMaxVectorQubits = kelvra::StabilizerDecomposedState::kMaxStatevectorQubits;
/// Results below this size are not checked against the available memory.
constexpr std::uint64_t kUncheckedBytes = std::uint64_t{256} << 20;
/// Bytes per amplitude while a list is built: the engine's vector (16), the list's slot (8) and the
/// complex object (32, one block of the interpreter's small-object allocator).
constexpr std::uint64_t kListBytesPerAmplitude = 16 + 8 + 32;
/// Bytes per amplitude of an array: the complex128 entry, written in place.
constexpr std::uint64_t kArrayBytesPerAmplitude = 16;
/// Bytes per shot that the sampler may hold beside a shot table while it fills it (the index of
/// the outcome class each shot is dealt from).
constexpr std::uint64_t kSamplerBytesPerShot = 4;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

/// MemoryError unless the state vector of an n-qubit state (n ≤ kMaxVectorQubits), at `per_amplitude`
/// bytes each, fits in the memory still available; `as` names the result's kind ("a list").
bool vector_fits(std::size_t n, std::uint64_t per_amplitude, const char* as) {
  // For example, a 23-qubit state as a list needs 2^23 × 56 bytes, about 448 MiB, and is checked.
  // A 20-qubit list needs about 56 MiB and is not. The shift stays in range because n is at most
  // kMaxVectorQubits.
  const std::uint64_t need = (std::uint64_t{1} << n) * per_amplitude;
  // Below 256 MiB no memory query is made at all.
  if (need < kUncheckedBytes) return true;
  const auto available = resources::available_memory();
  // When the available memory cannot be determined, the size is accepted.
  if (!available || need <= *available) return true;
  char text[256];
  std::snprintf(text, sizeof text,
                "not enough memory for the state vector of a %zu-qubit state as %s: it needs about %.1f GiB, "
                "%.1f GiB are available",
                n, as, static_cast<double>(need) / kGiB, static_cast<double>(*available) / kGiB);
  PyErr_SetString(PyExc_MemoryError, text);
  return false;
}

/// The cells of a table of `shots` rows of `m` bytes, or MemoryError when the count overflows, the
/// table would exceed the largest Python object, or the table and the sampler's working memory
/// would not fit in the memory still available.
std::optional<std::size_t> shot_table_cells(std::uint64_t shots, std::size_t m) {
  std::size_t cells = 0;
  std::uint64_t need = 0;
  // `need` is the table plus 4 bytes of sampler work per shot. For example, 10^6 shots of 10
  // qubits gives 10^7 cells and 1.4 × 10^7 bytes, which is below the checked size. Zero qubits
  // gives zero cells but still 4 bytes per shot.
  const bool representable = !__builtin_mul_overflow(shots, m, &cells) &&
                             cells <= static_cast<std::size_t>(PY_SSIZE_T_MAX) &&
                             !__builtin_mul_overflow(shots, kSamplerBytesPerShot, &need) &&
                             !__builtin_add_overflow(need, std::uint64_t{cells}, &need);
  // A product that overflows, or a cell count above PY_SSIZE_T_MAX, cannot be an array at all, so
  // the message carries no byte count.
  if (!representable) {
    PyErr_Format(PyExc_MemoryError, "not enough memory for %llu shots of %zu %s as an array",
                 static_cast<unsigned long long>(shots), m, m == 1 ? "qubit" : "qubits");
    return std::nullopt;
  }
  if (need < kUncheckedBytes) return cells;
  const auto available = resources::available_memory();
  if (!available || need <= *available) return cells;
  char text[256];
  std::snprintf(text, sizeof text,
                "not enough memory for %llu shots of %zu %s as an array: it needs about %.1f GiB, "
                "%.1f GiB are available",
                static_cast<unsigned long long>(shots), m, m == 1 ? "qubit" : "qubits",
                static_cast<double>(need) / kGiB, static_cast<double>(*available) / kGiB);
  PyErr_SetString(PyExc_MemoryError, text);
  return std::nullopt;
}

/// A Py_buffer released on every path.
struct BufferView {
  Py_buffer view{};
  bool held = false;
  BufferView() = default;
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  // `held` is true only after a successful PyObject_GetBuffer, so the destructor releases only a
  // buffer that was actually obtained. Copying is deleted so that no buffer is released twice.
  bool get(PyObject* o, int flags) {
    held = PyObject_GetBuffer(o, &view, flags) == 0;
    return held;
  }
  ~BufferView() {
    if (held) PyBuffer_Release(&view);
  }
};

/// Raises the ValueError of an engine error; returns null for the caller to pass on.
PyObject* value_error(const kelvra::Error& e) {
  // Always returns null, so a caller can write `return value_error(e)`.
  raise_error(PyExc_ValueError, e);
  return nullptr;
}

/// None, or the ValueError of a failed status.
PyObject* none_or_error(const kelvra::Status& s) {
  if (!s) return value_error(s.error());
  Py_RETURN_NONE;
}

/// For a call that may build a state's terms: the MemoryError then names them and the circuit they
/// come from. Whether they are still to be built.
bool note_terms(MemoryNote& note, const QuantumState& s) {
  // Returns false, and sets no note, when the terms already exist or when there is no gadget form
  // to build them from.
  if (s.has_terms() || s.gadget_form() == nullptr) return false;
  // The message reports the gadget form's data and magic counts as the qubit and T-type gate
  // counts.
  note.set("not enough memory for the terms of a %zu-qubit circuit with %zu T-type gates", s.gadget_form()->num_data(),
           s.gadget_form()->num_magic());
  return true;
}

/// For a read of amplitudes from `source`: the MemoryError names the terms when the read builds
/// them, else the state vector when the read builds the dense view or `returns_vector`.
void note_read(MemoryNote& note, const QuantumState& s, AmplitudeSource source, bool returns_vector) {
  // When the read builds terms, their note wins. Otherwise the vector note is set for a dense-view
  // read, or for any read that returns the whole vector.
  if (source == AmplitudeSource::Terms && note_terms(note, s)) return;
  if (source == AmplitudeSource::DenseView || returns_vector)
    note.set("not enough memory for the state vector of a %zu-qubit state", s.num_qubits());
}

// A static method, so its first argument, the type, is ignored.
PyObject* from_circuit(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.from_circuit()", kCircuit, 1};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumCircuit* c = use_argument<QuantumCircuit>(a[0], quantum_circuit_type, "circuit", g);
    if (c == nullptr) return nullptr;
    std::size_t t_gates = 0;
    // T-type gates are counted only for the memory note; the engine compiles the circuit itself.
    for (const QuantumGate& gate : c->gates()) t_gates += gate.is_t_type() ? 1 : 0;
    note.set("not enough memory to simulate a %zu-qubit circuit with %zu T-type gates", c->num_qubits(), t_gates);
    // The interpreter lock is released during compilation. `g` stays alive through it, guarding
    // the circuit's use while `c` is read.
    auto r = without_interpreter_lock([&] { return QuantumState::from_circuit(*c); });
    if (!r) {
      const kelvra::Error& e = r.error();
      // Only a CCX rejected as an unsupported gate gets the extra advice. Every other compile
      // error is passed on with its message unchanged.
      if (e.kind == kelvra::ErrorKind::Compile && e.compile.kind == kelvra::CompileError::Kind::GateNotSupported &&
          e.compile.gate_name == "CCX") {
        // A circuit records CCX, but a state is built from Clifford gates, T and Tdg only.
        raise_message(PyExc_ValueError,
                      e.message() +
                          " QuantumState.from_circuit takes Clifford gates, T and Tdg: write each CCX as its exact "
                          "decomposition with seven T-type gates (H on the target, CX, T and Tdg gates, H again; "
                          "the documentation of from_circuit lists them, as does "
                          "kelvra_qec.toffoli.ccx_gates(control1, control2, target)).");
        return nullptr;
      }
      return value_error(e);
    }
    return wrap(quantum_state_type, std::move(*r));
  });
}

PyObject* to_statevector(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.to_statevector()", kNone, 0};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // The memory check runs only for widths whose vector can be handed out. A wider state reaches
    // to_statevector, which reports the engine's own error.
    if (s->num_qubits() <= kMaxVectorQubits && !vector_fits(s->num_qubits(), kListBytesPerAmplitude, "a list"))
      return nullptr;
    note_read(note, *s, s->statevector_source(), true);
    auto r = without_interpreter_lock([&] { return s->to_statevector(); });
    if (!r) return value_error(r.error());
    const auto& amplitudes = *r;
    // The list gets its final size up front, and every slot is filled in the loop.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(amplitudes.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < amplitudes.size(); ++i) {
      PyObject* z = PyComplex_FromDoubles(amplitudes[i].real(), amplitudes[i].imag());
      // An early return here drops `list` with some slots still null, which list deallocation
      // tolerates.
      if (z == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), z);
    }
    return list.release();
  });
}

PyObject* to_numpy(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.to_numpy()", kNone, 0};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // numpy is imported before any size check, so a missing numpy is reported even for states too
    // wide to convert.
    Ref numpy = import_companion("numpy", sig.full, "numpy");
    if (!numpy) return nullptr;
    const std::size_t n = s->num_qubits();
    // Writing into an empty span only fetches the engine's error for a state too wide for a
    // vector, so the message is the engine's own.
    if (n > kMaxVectorQubits) return value_error(s->write_statevector({}).error());
    if (!vector_fits(n, kArrayBytesPerAmplitude, "an array")) return nullptr;
    note_read(note, *s, s->statevector_source(), true);

    // numpy.empty(2**n, dtype=numpy.complex128), filled in place through the buffer protocol.
    const std::size_t dim = std::size_t{1} << n;
    Ref empty = Ref::steal(PyObject_GetAttrString(numpy.get(), "empty"));
    Ref dtype = Ref::steal(empty ? PyObject_GetAttrString(numpy.get(), "complex128") : nullptr);
    if (!dtype) return nullptr;
    Ref shape = Ref::steal(Py_BuildValue("(n)", static_cast<Py_ssize_t>(dim)));
    Ref options = Ref::steal(shape ? Py_BuildValue("{s:O}", "dtype", dtype.get()) : nullptr);
    if (!options) return nullptr;
    Ref array = Ref::steal(PyObject_Call(empty.get(), shape.get(), options.get()));
    if (!array) return nullptr;
    BufferView buffer;
    if (!buffer.get(array.get(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) return nullptr;
    // A C-contiguous complex128 array of `dim` entries must span exactly dim × 16 bytes, because
    // the engine writes `dim` complex values straight into the buffer.
    if (buffer.view.len != static_cast<Py_ssize_t>(dim * sizeof(std::complex<double>)))
      throw pelmar::InternalFault("numpy.empty gave an array of another size.");
    auto r = without_interpreter_lock(
        [&] { return s->write_statevector(std::span(static_cast<std::complex<double>*>(buffer.view.buf), dim)); });
    if (!r) return value_error(r.error());
    return array.release();
  });
}

PyObject* amplitude(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.amplitude()", kBits, 1};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // The bit list is converted before the note is set, so a bad argument fails before any engine
    // work begins.
    auto bits = to_bits(a[0], "bits");
    if (!bits) return nullptr;
    note_read(note, *s, s->amplitude_source(), false);
    auto r = without_interpreter_lock([&] { return s->amplitude(*bits); });
    if (!r) return value_error(r.error());
    return PyComplex_FromDoubles(r->real(), r->imag());
  });
}

PyObject* probability(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.probability()", kQargsOutcomes, 2};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // Both lists are only converted here; their lengths and ranges are left to the engine's
    // probability, whose failure becomes a ValueError.
    auto qargs = to_index_list(a[0], "qargs");
    if (!qargs) return nullptr;
    auto outcomes = to_bits(a[1], "outcomes");
    if (!outcomes) return nullptr;
    auto r = without_interpreter_lock([&] { return s->probability(*qargs, *outcomes); });
    if (!r) return value_error(r.error());
    return PyFloat_FromDouble(*r);
  });
}

PyObject* reduce(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.__reduce__()", kNone, 0};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // A state without its terms is written as its record: asking for the rank would build them.
    if (s->has_terms())
      note.set("not enough memory for the bytes of a %zu-qubit state of %zu terms", s->num_qubits(),
               s->stabilizer_rank());
    else
      note.set("not enough memory for the bytes of a %zu-qubit state", s->num_qubits());
    // (QuantumState._from_bytes, (bytes,)), the bytes written straight into the bytes object.
    const std::size_t size = s->serialized_size();
    // A size that cannot be a bytes object is thrown as bad_alloc, the same way a failed
    // allocation is.
    if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    Ref data = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!data) return nullptr;
    // The engine serializes straight into the new bytes object, without the lock. The object is
    // not yet visible to any other code, and `size` is the exact length it expects.
    std::byte* const into = reinterpret_cast<std::byte*>(PyBytes_AS_STRING(data.get()));
    without_interpreter_lock([&] { s->serialize_into(std::span(into, size)); });
    Ref restore = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(quantum_state_type), "_from_bytes"));
    if (!restore) return nullptr;
    Ref arguments = Ref::steal(PyTuple_Pack(1, data.get()));
    if (!arguments) return nullptr;
    // Follows pickle's reduce protocol: unpickling calls QuantumState._from_bytes(data).
    return PyTuple_Pack(2, restore.get(), arguments.get());
  });
}

PyObject* from_bytes(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState._from_bytes()", kData, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    // Any object exporting a buffer is accepted, not only bytes, for example bytearray or
    // memoryview.
    if (!PyObject_CheckBuffer(a[0])) {
      raise_cannot_convert("data", a[0], "bytes");
      return nullptr;
    }
    BufferView buffer;
    if (!buffer.get(a[0], PyBUF_SIMPLE)) return nullptr;
    // Deserialization runs with the lock held, while `buffer` keeps the exporter's memory valid.
    auto r = QuantumState::deserialize(
        std::span(static_cast<const std::byte*>(buffer.view.buf), static_cast<std::size_t>(buffer.view.len)));
    if (!r) {
      raise_message(PyExc_ValueError, r.error().message());
      return nullptr;
    }
    return wrap(quantum_state_type, std::move(*r));
  });
}

// These signatures live at namespace scope because copy_method takes them as template arguments.
constexpr Signature kCopy{"QuantumState.copy()", kNone, 0};
constexpr Signature kDunderCopy{"QuantumState.__copy__()", kNone, 0};
constexpr Signature kDeepCopy{"QuantumState.__deepcopy__()", kMemoParam, 1};

PyObject* inner_product(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.inner_product()", kOther, 1};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g, g_other;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    const QuantumState* other = use_argument<QuantumState>(a[0], quantum_state_type, "other", g_other);
    if (other == nullptr) return nullptr;
    // At most one memory note is set. It names the vector when the product uses the dense view.
    // Otherwise it names this state's terms when they are still to be built, and failing that the
    // other state's terms.
    if (s->inner_product_source(*other) == AmplitudeSource::DenseView)
      note_read(note, *s, AmplitudeSource::DenseView, false);
    else if (!note_terms(note, *s))
      note_terms(note, *other);
    auto r = without_interpreter_lock([&] { return s->inner_product(*other); });
    if (!r) return value_error(r.error());
    return PyComplex_FromDoubles(r->real(), r->imag());
  });
}

PyObject* measure(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.measure()", kQargsSeed, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    // The `true` argument of use marks a method that changes the state. Every read in this file
    // passes false.
    QuantumState* s = use<QuantumState>(self, g, true);
    if (s == nullptr) return nullptr;
    auto qargs = to_index_list(a[0], "qargs");
    if (!qargs) return nullptr;
    std::optional<pelmar::Seed> seed;
    // `seed` stays empty when the argument is None. Any seed handling beyond that is left to the
    // engine.
    if (!parse_py_seed(a[1], seed)) return nullptr;
    auto r = without_interpreter_lock([&] { return s->measure(*qargs, seed); });
    if (!r) return value_error(r.error());
    // Returns one bool per qubit of qargs, in qargs order.
    return py_bool_list(*r);
  });
}

PyObject* measure_all(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.measure_all()", kSeed, 0};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    QuantumState* s = use<QuantumState>(self, g, true);
    if (s == nullptr) return nullptr;
    std::optional<pelmar::Seed> seed;
    if (!parse_py_seed(a[0], seed)) return nullptr;
    auto r = without_interpreter_lock([&] { return s->measure_all(seed); });
    if (!r) return value_error(r.error());
    return py_bool_list(*r);
  });
}

PyObject* sample(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.sample()", kSample, 2};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    auto qargs = to_index_list(a[0], "qargs");
    if (!qargs) return nullptr;
    auto shots = to_index(a[1], "shots");
    if (!shots) return nullptr;
    std::optional<pelmar::Seed> seed;
    if (!parse_py_seed(a[2], seed)) return nullptr;
    // The engine returns pairs of outcome bits and shot counts; see the key format below.
    auto r = without_interpreter_lock([&] { return s->sample(*qargs, *shots, seed); });
    if (!r) return value_error(r.error());

    // Keys in the sampler's depth-first order; character j is the outcome of qargs[j].
    Ref counts = Ref::steal(PyDict_New());
    if (!counts) return nullptr;
    std::string key;
    for (const auto& [outcomes, count] : *r) {
      // For example, qargs [2, 0] with outcomes (1, 0) gives the key "10", because character j is
      // the outcome of qargs[j], not of qubit j.
      key.assign(outcomes.size(), '0');
      for (std::size_t j = 0; j < outcomes.size(); ++j) {
        if (outcomes[j]) key[j] = '1';
      }
      Ref k = Ref::steal(py_text(key));
      if (!k) return nullptr;
      // Counts become Python ints via unsigned long long, so no count is truncated.
      Ref v = Ref::steal(PyLong_FromUnsignedLongLong(count));
      if (!v) return nullptr;
      if (PyDict_SetItem(counts.get(), k.get(), v.get()) < 0) return nullptr;
    }
    return counts.release();
  });
}

PyObject* sample_array(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.sample_array()", kSample, 2};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    auto qargs = to_index_list(a[0], "qargs");
    if (!qargs) return nullptr;
    auto shots = to_index(a[1], "shots");
    if (!shots) return nullptr;
    std::optional<pelmar::Seed> seed;
    if (!parse_py_seed(a[2], seed)) return nullptr;
    // The qubit list first, as sample reports it; then the table's size, before numpy or the
    // sampler does any work.
    if (auto valid = kelvra::StabilizerDecomposedState::validate_qargs(s->num_qubits(), *qargs); !valid)
      return value_error(valid.error());
    const std::size_t m = qargs->size();
    // Checks the table size, and the memory it needs, before numpy allocates anything.
    const auto cells = shot_table_cells(*shots, m);
    if (!cells) return nullptr;
    Ref numpy = import_companion("numpy", sig.full, "numpy");
    if (!numpy) return nullptr;
    // From here a failed allocation is the sampler's own work (the table fits).
    note.set(m == 1 ? "not enough memory to sample %zu shots of %zu qubit"
                    : "not enough memory to sample %zu shots of %zu qubits",
             *shots, m);

    // numpy.empty((shots, m), dtype=bool): one byte per cell, C order, so row s is shot s and the
    // engine's out[s·m + j] is cell (s, j). Every cell is written, with 0 or 1 only.
    Ref empty = Ref::steal(PyObject_GetAttrString(numpy.get(), "empty"));
    if (!empty) return nullptr;
    // The shape is the tuple (shots, m). A zero count in either dimension gives an empty array,
    // which the size check then expects to be zero bytes.
    Ref shape = Ref::steal(
        Py_BuildValue("((nn))", static_cast<Py_ssize_t>(*shots), static_cast<Py_ssize_t>(m)));
    Ref options = Ref::steal(
        shape ? Py_BuildValue("{s:O}", "dtype", reinterpret_cast<PyObject*>(&PyBool_Type)) : nullptr);
    if (!options) return nullptr;
    Ref array = Ref::steal(PyObject_Call(empty.get(), shape.get(), options.get()));
    if (!array) return nullptr;
    BufferView buffer;
    if (!buffer.get(array.get(), PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS)) return nullptr;
    // A bool array must use one byte per cell, so its length in bytes equals `cells`. For example,
    // 3 shots of 2 qubits gives 6 bytes, and out[1·2 + 1] is cell (1, 1).
    if (buffer.view.len != static_cast<Py_ssize_t>(*cells) || buffer.view.itemsize != 1)
      throw pelmar::InternalFault("numpy.empty gave a boolean array of another size.");
    std::uint8_t* const rows = static_cast<std::uint8_t*>(buffer.view.buf);
    // Filled without the lock, while only this function holds the new array.
    auto r = without_interpreter_lock([&] { return s->sample_array(*qargs, *shots, seed, std::span(rows, *cells)); });
    if (!r) return value_error(r.error());
    return array.release();
  });
}

PyObject* exp_value(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.exp_value()", kPauliOp, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g, g_pauli;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // `g_pauli` keeps the Pauli string guarded while the engine reads it without the lock.
    const pelmar::PauliString* p = use_argument<pelmar::PauliString>(a[0], pauli_string_type, "pauli_op", g_pauli);
    if (p == nullptr) return nullptr;
    auto r = without_interpreter_lock([&] { return s->exp_value(*p); });
    if (!r) return value_error(r.error());
    return PyFloat_FromDouble(*r);
  });
}

// One body serves both projections. The member function and its signature are template arguments,
// so each method-table entry is a separate function.
template <kelvra::Status (QuantumState::*Project)(std::size_t, bool), const Signature& Sig>
PyObject* project(PyObject* self, PyObject* args, PyObject* kwargs) {
  return entry(Sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, Sig, a)) return nullptr;
    UseGuard g;
    QuantumState* s = use<QuantumState>(self, g, true);
    if (s == nullptr) return nullptr;
    auto qubit = to_index(a[0], "qubit");
    if (!qubit) return nullptr;
    auto outcome = to_bool(a[1], "outcome");
    if (!outcome) return nullptr;
    // The engine's Status becomes None on success, or a ValueError.
    return none_or_error(without_interpreter_lock([&] { return (s->*Project)(*qubit, *outcome); }));
  });
}

constexpr Signature kProjectNormalized{"QuantumState.project_normalized()", kQubitOutcome, 2};
constexpr Signature kProjectUnnormalized{"QuantumState.project_unnormalized()", kQubitOutcome, 2};

PyObject* discard(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.discard()", kQubit, 1};
  return entry(sig.full, [&](MemoryNote& note) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    QuantumState* s = use<QuantumState>(self, g, true);
    if (s == nullptr) return nullptr;
    // The note is set before the qubit is parsed. A parse failure raises before any engine work,
    // so the note is then unused.
    note_terms(note, *s);
    auto qubit = to_index(a[0], "qubit");
    if (!qubit) return nullptr;
    return none_or_error(without_interpreter_lock([&] { return s->discard(*qubit); }));
  });
}

PyObject* apply_gate(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.apply_gate()", kGate, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g, g_gate;
    QuantumState* s = use<QuantumState>(self, g, true);
    if (s == nullptr) return nullptr;
    const QuantumGate* gate = use_argument<QuantumGate>(a[0], quantum_gate_type, "gate", g_gate);
    if (gate == nullptr) return nullptr;
    // The single gate is applied with the interpreter lock held, unlike apply_gates.
    return none_or_error(s->apply_gate(*gate));
  });
}

PyObject* apply_gates(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.apply_gates()", kGates, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    QuantumState* s = use<QuantumState>(self, g, true);
    if (s == nullptr) return nullptr;
    auto gates = to_gate_list(a[0], "gates");
    if (!gates) return nullptr;
    // The whole list is converted first, then applied with the lock released; a failure is
    // returned as a ValueError.
    return none_or_error(without_interpreter_lock([&] { return s->apply_gates(*gates); }));
  });
}

/// The facade's gate method of kind K on the indices `q`.
template <GateKind K>
kelvra::Status apply_kind(QuantumState& s, const std::size_t* q) {
  // Only the branch of K is compiled. The method table instantiates this for exactly the eleven
  // kinds listed here.
  if constexpr (K == GateKind::H) return s.apply_h(q[0]);
  if constexpr (K == GateKind::X) return s.apply_x(q[0]);
  if constexpr (K == GateKind::Y) return s.apply_y(q[0]);
  if constexpr (K == GateKind::Z) return s.apply_z(q[0]);
  if constexpr (K == GateKind::S) return s.apply_s(q[0]);
  if constexpr (K == GateKind::Sdg) return s.apply_sdg(q[0]);
  if constexpr (K == GateKind::SqrtX) return s.apply_sqrt_x(q[0]);
  if constexpr (K == GateKind::SqrtXdg) return s.apply_sqrt_xdg(q[0]);
  if constexpr (K == GateKind::CX) return s.apply_cx(q[0], q[1]);
  if constexpr (K == GateKind::CZ) return s.apply_cz(q[0], q[1]);
  if constexpr (K == GateKind::Swap) return s.apply_swap(q[0], q[1]);
}

/// apply_h(qubit), apply_cx(control, target), ...: the Clifford gate on every term, in place.
template <GateKind K>
PyObject* apply(PyObject* self, PyObject* args, PyObject* kwargs) {
  const GateDef& def = gate_def(K);
  return entry(def.state_full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    // Every parameter of a gate method is required, because the count passed is the full parameter
    // list's size.
    if (!bind(args, kwargs, Signature{def.state_full, def.state_params, def.state_params.size()}, a)) return nullptr;
    UseGuard g;
    QuantumState* s = use<QuantumState>(self, g, true);
    if (s == nullptr) return nullptr;
    // Two slots are enough, since every kind handled by apply_kind takes one or two qubits.
    std::size_t q[2] = {0, 0};
    for (std::size_t i = 0; i < def.state_params.size(); ++i) {
      auto v = to_index(a[i], def.state_params[i]);
      if (!v) return nullptr;
      q[i] = *v;
    }
    // Runs with the interpreter lock held; a failure comes back as a ValueError.
    return none_or_error(apply_kind<K>(*s, q));
  });
}

PyObject* norm(PyObject* self, PyObject* args, PyObject* kwargs) {
  static constexpr Signature sig{"QuantumState.norm()", kNone, 0};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound a;
    if (!bind(args, kwargs, sig, a)) return nullptr;
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // The norm is computed with the lock released; a failure becomes a ValueError.
    auto r = without_interpreter_lock([&] { return s->norm(); });
    if (!r) return value_error(r.error());
    return PyFloat_FromDouble(*r);
  });
}

PyObject* get_stabilizer_rank(PyObject* self, void*) {
  return entry("QuantumState.stabilizer_rank", [&](MemoryNote& note) -> PyObject* {
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // Reading the rank may build the terms, hence the note and the released lock.
    note_terms(note, *s);
    return py_index(without_interpreter_lock([&] { return s->stabilizer_rank(); }));
  });
}

PyObject* get_num_qubits(PyObject* self, void*) {
  return entry("QuantumState.num_qubits", [&](MemoryNote&) -> PyObject* {
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    // Read with the lock held, since it needs no engine work.
    return py_index(s->num_qubits());
  });
}

PyObject* str(PyObject* self) {
  return entry("QuantumState.__str__()", [&](MemoryNote& note) -> PyObject* {
    UseGuard g;
    const QuantumState* s = use<QuantumState>(self, g, false);
    if (s == nullptr) return nullptr;
    note_terms(note, *s);
    // Because the rank may build the terms, printing a state can take engine time and memory.
    const std::size_t rank = without_interpreter_lock([&] { return s->stabilizer_rank(); });
    return PyUnicode_FromFormat("QuantumState(num_qubits=%zu, stabilizer_rank=%zu)", s->num_qubits(), rank);
  });
}

// With METH_STATIC, Python passes no instance, so from_circuit and from_bytes receive null as
// their first argument.
constexpr int kStatic = METH_VARARGS | METH_KEYWORDS | METH_STATIC;
constexpr int kMethod = METH_VARARGS | METH_KEYWORDS;

template <GateKind K>
PyMethodDef gate_method() {
  // The Python name is the gate's circuit method name, paired with the state's docstring for that
  // gate.
  return {gate_def(K).circuit_method, cfunction<&apply<K>>(), kMethod, gate_def(K).state_doc};
}

// Each docstring begins with a text signature, the part before "--", which CPython exposes as
// __text_signature__ for inspect. The table ends with the required null sentinel.
PyMethodDef methods[] = {
    {"from_circuit", cfunction<&from_circuit>(), kStatic, "from_circuit(circuit)\n--\n\n"},
    {"to_statevector", cfunction<&to_statevector>(), kMethod, "to_statevector($self)\n--\n\n"},
    {"inner_product", cfunction<&inner_product>(), kMethod, "inner_product($self, other)\n--\n\n"},
    {"measure", cfunction<&measure>(), kMethod, "measure($self, qargs, seed=None)\n--\n\n"},
    {"measure_all", cfunction<&measure_all>(), kMethod, "measure_all($self, seed=None)\n--\n\n"},
    {"sample", cfunction<&sample>(), kMethod, "sample($self, qargs, shots, seed=None)\n--\n\n"},
    {"sample_array", cfunction<&sample_array>(), kMethod, "sample_array($self, qargs, shots, seed=None)\n--\n\n"},
    {"exp_value", cfunction<&exp_value>(), kMethod, "exp_value($self, pauli_op)\n--\n\n"},
    {"project_normalized", cfunction<&project<&QuantumState::project_normalized, kProjectNormalized>>(), kMethod,
     "project_normalized($self, qubit, outcome)\n--\n\n"},
    {"project_unnormalized", cfunction<&project<&QuantumState::project_unnormalized, kProjectUnnormalized>>(),
     kMethod, "project_unnormalized($self, qubit, outcome)\n--\n\n"},
    {"discard", cfunction<&discard>(), kMethod, "discard($self, qubit)\n--\n\n"},
    {"apply_gate", cfunction<&apply_gate>(), kMethod, "apply_gate($self, gate)\n--\n\n"},
    {"apply_gates", cfunction<&apply_gates>(), kMethod, "apply_gates($self, gates)\n--\n\n"},
    gate_method<GateKind::X>(),
    gate_method<GateKind::Y>(),
    gate_method<GateKind::Z>(),
    gate_method<GateKind::H>(),
    gate_method<GateKind::S>(),
    gate_method<GateKind::Sdg>(),
    gate_method<GateKind::SqrtX>(),
    gate_method<GateKind::SqrtXdg>(),
    gate_method<GateKind::CX>(),
    gate_method<GateKind::CZ>(),
    gate_method<GateKind::Swap>(),
    {"norm", cfunction<&norm>(), kMethod, "norm($self)\n--\n\n"},
    {"to_numpy", cfunction<&to_numpy>(), kMethod, "to_numpy($self)\n--\n\n"},
    {"amplitude", cfunction<&amplitude>(), kMethod, "amplitude($self, bits)\n--\n\n"},
    {"probability", cfunction<&probability>(), kMethod, "probability($self, qargs, outcomes)\n--\n\n"},
    {"copy", cfunction<&copy_method<QuantumState, kCopy>>(), kMethod, "copy($self)\n--\n\n"},
    {"__copy__", cfunction<&copy_method<QuantumState, kDunderCopy>>(), kMethod, "__copy__($self)\n--\n\n"},
    {"__deepcopy__", cfunction<&copy_method<QuantumState, kDeepCopy>>(), kMethod, "__deepcopy__($self, memo)\n--\n\n"},
    {"__reduce__", cfunction<&reduce>(), kMethod, "__reduce__($self)\n--\n\n"},
    {"_from_bytes", cfunction<&from_bytes>(), kStatic, "_from_bytes(data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Both attributes are read-only, because their setters are null.
PyGetSetDef getset[] = {
    {"stabilizer_rank", &get_stabilizer_rank, nullptr, "", nullptr},
    {"num_qubits", &get_num_qubits, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    module_placeholder(),
    {nullptr, 0, 0, 0, nullptr},
};

// tp_new is no_constructor rather than a constructor that builds a state, and deallocation goes
// through dealloc<QuantumState>.
PyType_Slot slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&no_constructor)},
    {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc<QuantumState>)},
    {Py_tp_str, reinterpret_cast<void*>(&str)},
    {Py_tp_methods, methods},
    {Py_tp_getset, getset},
    {Py_tp_members, members},
    {Py_tp_doc, const_cast<char*>("")},
    {0, nullptr},
};

}  // namespace

// Py_TPFLAGS_DEFAULT without Py_TPFLAGS_BASETYPE, so the type cannot be subclassed from Python.
PyType_Spec quantum_state_spec = {
    "QuantumState", sizeof(PyQuantumState), 0, Py_TPFLAGS_DEFAULT, slots,
};

}  // namespace kelvra::python
