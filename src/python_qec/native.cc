// The extension kelvra_qec._native: reads the compact operation codes that kelvra_qec's lowering
// writes into the engine's flat operation list, compiles that list into a shot sampler, and runs the
// sampler into numpy arrays that Python allocated. Every engine call runs with the interpreter lock
// released; errors come back as Python exceptions (see `engine_call`).

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kelvra/dynamic_circuit/circuit_sampler.h"
#include "kelvra/dynamic_circuit/dynamic_circuit.h"
#include "kelvra/dynamic_circuit/reference_values.h"
#include "kelvra/parallel/interruption.h"
#include "kelvra/parallel/thread_pool.h"
#include "pelmar/error.h"
#include "python/interpreter_lock.h"

namespace nb = nanobind;
using kelvra::dynamic::CircuitSampler;
using kelvra::dynamic::DynamicCircuit;
using kelvra::dynamic::NoiseAlternative;
using kelvra::dynamic::PauliFactor;
using kelvra::dynamic::SampleOutput;

namespace {

[[noreturn]] void raise(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw nb::python_error();
}

/// f() with the interpreter lock released, its failures turned into Python exceptions once the
/// lock is back: an interruption returns the exception the signal handler raised, allocation
/// failure is MemoryError (`what` names the work), anything else the engine throws (an internal
/// fault) is RuntimeError with its text. No C++ exception reaches the interpreter.
template <class F>
decltype(auto) engine_call(const char* what, F&& f) {
  try {
    return kelvra::python::without_interpreter_lock(f);
  } catch (const kelvra::parallel::Interrupted&) {
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw nb::python_error();
  } catch (const std::bad_alloc&) {
    raise(PyExc_MemoryError, std::string("not enough memory for ") + what);
  } catch (const nb::python_error&) {
    throw;
  } catch (const std::exception& e) {
    raise(PyExc_RuntimeError, e.what());
  }
}

// ---- The operation codes -------------------------------------------------------------------------
//
// A flat list of int64 words, one operation after another (kelvra_qec/_lowering.py writes them):
//   GATE kind q0 q1                               kind: pelmar::CliffordGateKind's code
//   T qubit dagger
//   MEASURE flags p n (qubit letter)×n            flags: 1 recorded, 2 reset, 4 invert
//   FEEDBACK n (qubit letter)×n m lookback×m
//   NOISE a (p n (qubit letter)×n)×a
//   DETECTOR m lookback×m
//   OBSERVABLE index m lookback×m
//   REPEAT count length body[length]              body: `length` words of operations, run count times
// A letter is 1, 2, 3 for X, Y, Z; p indexes the list of probabilities; a lookback k ≥ 1 is the
// record k places before the next one (rec[-k]).

enum Code : std::int64_t { kGate, kT, kMeasure, kFeedback, kNoise, kDetector, kObservable, kRepeat };

/// A refused operation: the builder's text and the offset of the operation's first word.
struct Refused {
  std::string text;
  std::size_t offset;
};

class Decoder {
 public:
  Decoder(DynamicCircuit& circuit, std::span<const std::int64_t> codes, std::span<const double> probabilities)
      : circuit_(circuit), codes_(codes), probabilities_(probabilities) {}

  /// Runs the operations of codes[begin, end) `count` times.
  void run(std::size_t begin, std::size_t end, std::uint64_t count) {
    for (std::uint64_t pass = 0; pass < count; ++pass) {
      at_ = begin;
      while (at_ < end) step(end);
    }
  }

 private:
  std::int64_t word(std::size_t end) {
    if (at_ >= end) malformed();
    return codes_[at_++];
  }
  std::size_t count(std::size_t end) {
    const std::int64_t w = word(end);
    if (w < 0) malformed();
    return static_cast<std::size_t>(w);
  }
  double probability(std::size_t end) {
    const std::size_t i = count(end);
    if (i >= probabilities_.size()) malformed();
    return probabilities_[i];
  }
  std::vector<PauliFactor> pauli(std::size_t end) {
    const std::size_t n = count(end);
    if (n > (end - at_) / 2) malformed();
    std::vector<PauliFactor> out(n);
    for (PauliFactor& f : out) {
      f.qubit = count(end);
      const std::int64_t letter = word(end);
      if (letter < 1 || letter > 3) malformed();
      f.letter = "XYZ"[letter - 1];
    }
    return out;
  }
  std::vector<std::size_t> records(std::size_t end) {
    const std::size_t m = count(end);
    if (m > end - at_) malformed();
    std::vector<std::size_t> out(m);
    for (std::size_t& r : out) {
      const std::size_t k = count(end);
      if (k == 0 || k > circuit_.num_records()) refuse("rec[-" + std::to_string(k) + "] reaches before the first record");
      r = circuit_.num_records() - k;
    }
    return out;
  }

  [[noreturn]] void malformed() { throw Refused{"malformed operation codes", start_}; }
  [[noreturn]] void refuse(std::string text) { throw Refused{std::move(text), start_}; }
  void check(kelvra::dynamic::Built<void> done) {
    if (!done) refuse(done.error().message());
  }

  void step(std::size_t end) {
    kelvra::parallel::poll_interruption();
    start_ = at_;
    switch (word(end)) {
      case kGate: {
        const std::int64_t kind = word(end);
        if (kind < 0 || kind > static_cast<std::int64_t>(pelmar::CliffordGateKind::Swap)) malformed();
        pelmar::CliffordGate g{static_cast<pelmar::CliffordGateKind>(kind), 0, 0};
        g.q0 = count(end);
        g.q1 = count(end);
        check(circuit_.gate(g));
        break;
      }
      case kT: {
        const std::size_t q = count(end);
        const bool dagger = word(end) != 0;
        check(circuit_.t(q, dagger));
        break;
      }
      case kMeasure: {
        const std::int64_t flags = word(end);
        const double p = probability(end);
        std::vector<PauliFactor> product = pauli(end);
        check(circuit_.measure(std::move(product), p, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0));
        break;
      }
      case kFeedback: {
        std::vector<PauliFactor> p = pauli(end);
        std::vector<std::size_t> r = records(end);
        check(circuit_.feedback(std::move(p), std::move(r)));
        break;
      }
      case kNoise: {
        const std::size_t a = count(end);
        if (a > end - at_) malformed();
        std::vector<NoiseAlternative> alternatives(a);
        for (NoiseAlternative& alt : alternatives) {
          alt.probability = probability(end);
          alt.pauli = pauli(end);
        }
        check(circuit_.noise(std::move(alternatives)));
        break;
      }
      case kDetector: {
        std::vector<std::size_t> r = records(end);
        check(circuit_.detector(std::move(r)));
        break;
      }
      case kObservable: {
        const std::size_t index = count(end);
        std::vector<std::size_t> r = records(end);
        check(circuit_.observable(index, std::move(r)));
        break;
      }
      case kRepeat: {
        const std::size_t repeats = count(end);
        const std::size_t length = count(end);
        if (length > end - at_) malformed();
        const std::size_t body = at_;
        run(body, body + length, repeats);
        at_ = body + length;
        break;
      }
      default:
        malformed();
    }
  }

  DynamicCircuit& circuit_;
  std::span<const std::int64_t> codes_;
  std::span<const double> probabilities_;
  std::size_t at_ = 0;
  std::size_t start_ = 0;
};

using Codes = nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Probabilities = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using Bytes = nb::ndarray<std::uint8_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using Record = nb::ndarray<const std::uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

/// Raises ValueError(text, where): `where` locates the refused operation (an offset in the codes,
/// or an index in the circuit's operations), for the caller to name its instruction.
[[noreturn]] void raise_located(const std::string& text, std::size_t where) {
  nb::object args = nb::make_tuple(text, where);
  PyErr_SetObject(PyExc_ValueError, args.ptr());
  throw nb::python_error();
}

DynamicCircuit build(std::size_t num_qubits, const Codes& codes, const Probabilities& probabilities) {
  const std::span<const std::int64_t> c(codes.data(), codes.size());
  const std::span<const double> p(probabilities.data(), probabilities.size());
  std::optional<Refused> refused;
  DynamicCircuit out = engine_call("the circuit's operations", [&] {
    DynamicCircuit circuit(num_qubits);
    try {
      Decoder(circuit, c, p).run(0, c.size(), 1);
    } catch (Refused& r) {
      refused = std::move(r);
    }
    return circuit;
  });
  if (refused) raise_located(refused->text, refused->offset);
  return out;
}

/// The circuit compiled; a refusal of one operation is ValueError(text, index of the operation),
/// which the caller maps back to its instruction, any other ValueError(text).
CircuitSampler compile(const DynamicCircuit& circuit) {
  auto compiled = engine_call("compiling the circuit", [&] { return CircuitSampler::compile(circuit); });
  if (!compiled) {
    const kelvra::dynamic::BuildError& e = compiled.error();
    if (!e.operation) raise(PyExc_ValueError, e.text);
    raise_located(e.text, *e.operation);
  }
  return std::move(*compiled);
}

/// The span of an output array, after checking that it holds `shots` rows of `width` bytes.
std::span<std::uint8_t> rows(const std::optional<Bytes>& array, std::uint64_t shots, std::size_t width, const char* name) {
  if (!array) return {};
  if (array->shape(0) != shots || array->shape(1) != width)
    raise(PyExc_ValueError, std::string("the ") + name + " array has the wrong shape");
  return {array->data(), array->size()};
}

std::size_t row_bytes(std::size_t bits, bool packed) { return packed ? (bits + 7) / 8 : bits; }

void sample(const CircuitSampler& sampler, std::uint64_t shots, nb::bytes seed, std::optional<Bytes> records,
            std::optional<Bytes> detectors, std::optional<Bytes> observables, bool bit_packed,
            bool append_observables, std::size_t threads) {
  if (seed.size() != sizeof(pelmar::Seed)) raise(PyExc_ValueError, "a seed is 32 bytes");
  pelmar::Seed key;
  std::memcpy(key.data(), seed.c_str(), key.size());
  SampleOutput out;
  out.bit_packed = bit_packed;
  out.append_observables = append_observables;
  const std::size_t dets = sampler.num_detectors() + (append_observables ? sampler.num_observables() : 0);
  out.records = rows(records, shots, row_bytes(sampler.num_records(), bit_packed), "records");
  out.detectors = rows(detectors, shots, row_bytes(dets, bit_packed), "detectors");
  out.observables = rows(observables, shots, row_bytes(sampler.num_observables(), bit_packed), "observables");
  engine_call("the samples", [&] {
    const kelvra::parallel::ThreadCountScope scope(threads);
    sampler.sample(shots, key, out);
  });
}

/// The sampler whose detectors and observables are XORed with `reference` (0/1 bytes, one per
/// detector, then per observable).
CircuitSampler relative_to(const CircuitSampler& sampler, const Record& reference) {
  auto relative = sampler.relative_to(std::vector<bool>(reference.data(), reference.data() + reference.size()));
  if (!relative) raise(PyExc_ValueError, relative.error().message());
  return std::move(*relative);
}

/// (values, deterministic): 0/1 bytes, one per detector, then per observable.
nb::tuple reference_values(const DynamicCircuit& circuit) {
  auto reference = engine_call("the reference values", [&] { return kelvra::dynamic::reference_values(circuit); });
  if (!reference) raise(PyExc_ValueError, reference.error().message());
  const auto as_bytes = [](const std::vector<bool>& bits) {
    const std::string bytes(bits.begin(), bits.end());
    return nb::bytes(bytes.data(), bytes.size());
  };
  return nb::make_tuple(as_bytes(reference->values), as_bytes(reference->deterministic));
}

/// The sampler with the detectors whose byte of `mask` (one per detector) is not zero postselected.
CircuitSampler postselecting(const CircuitSampler& sampler, const Record& mask) {
  std::vector<bool> bits(mask.size());
  for (std::size_t k = 0; k < bits.size(); ++k) bits[k] = mask.data()[k] != 0;
  auto out = sampler.postselecting(std::move(bits));
  if (!out) raise(PyExc_ValueError, out.error().message());
  return std::move(*out);
}

/// (detectors, observables) of the survivors of `shots` attempts: new uint8 arrays of one row a
/// survivor (a byte a bit, or bit-packed).
nb::tuple sample_survivors(const CircuitSampler& sampler, std::uint64_t shots, nb::bytes seed, bool bit_packed,
                           std::size_t threads) {
  if (seed.size() != sizeof(pelmar::Seed)) raise(PyExc_ValueError, "a seed is 32 bytes");
  pelmar::Seed key;
  std::memcpy(key.data(), seed.c_str(), key.size());
  auto survivors = engine_call("the survivors", [&] {
    const kelvra::parallel::ThreadCountScope scope(threads);
    return sampler.sample_survivors(shots, key, bit_packed);
  });
  if (!survivors) raise(PyExc_ValueError, survivors.error().message());
  const auto array = [&](std::vector<std::uint8_t>&& bytes, std::size_t bits) {
    auto* held = new std::vector<std::uint8_t>(std::move(bytes));
    nb::capsule owner(held, [](void* p) noexcept { delete static_cast<std::vector<std::uint8_t>*>(p); });
    const std::size_t shape[2] = {static_cast<std::size_t>(survivors->count), row_bytes(bits, bit_packed)};
    return nb::ndarray<nb::numpy, std::uint8_t, nb::ndim<2>>(held->data(), 2, shape, owner);
  };
  return nb::make_tuple(array(std::move(survivors->detectors), sampler.num_detectors()),
                        array(std::move(survivors->observables), sampler.num_observables()));
}

double probability(const CircuitSampler& sampler, const Record& record) {
  if (record.size() != sampler.num_records()) raise(PyExc_ValueError, "a record has one entry per measurement");
  const std::span<const std::uint8_t> r(record.data(), record.size());
  auto p = engine_call("the probability", [&] { return sampler.probability(r); });
  if (!p) raise(PyExc_ValueError, p.error().message());
  return *p;
}

const char* kind_name(pelmar::CliffordGateKind kind) {
  static const char* const names[] = {"H", "X", "Y", "Z", "S", "S_DAG", "SQRT_X", "SQRT_X_DAG", "CX", "CZ", "SWAP"};
  return names[static_cast<std::size_t>(kind)];
}

std::string pauli_text(const std::vector<PauliFactor>& pauli) {
  std::string out;
  for (const PauliFactor& f : pauli) {
    if (!out.empty()) out += '*';
    out += f.letter;
    out += std::to_string(f.qubit);
  }
  return out;
}

/// The operations as tuples, for tests and inspection:
///   (gate name, [qubits])                     gate names as in the Stim format, T and T_DAG included
///   ("MEASURE", product, flip, recorded, reset, invert)
///   ("FEEDBACK", product, [records])
///   ("NOISE", [(probability, product), ...])
///   ("DETECTOR", [records])    ("OBSERVABLE", index, [records])
nb::list operations(const DynamicCircuit& circuit) {
  using Kind = DynamicCircuit::Operation::Kind;
  nb::list out;
  for (const DynamicCircuit::Operation& op : circuit.operations()) {
    switch (op.kind) {
      case Kind::Gate: {
        nb::list qubits;
        qubits.append(op.gate.q0);
        if (op.gate.is_two_qubit()) qubits.append(op.gate.q1);
        out.append(nb::make_tuple(kind_name(op.gate.kind), qubits));
        break;
      }
      case Kind::T: {
        nb::list qubits;
        qubits.append(op.qubit);
        out.append(nb::make_tuple(op.dagger ? "T_DAG" : "T", qubits));
        break;
      }
      case Kind::Measure:
        out.append(nb::make_tuple("MEASURE", pauli_text(op.pauli), op.flip, op.recorded, op.reset, op.invert));
        break;
      case Kind::Feedback:
        out.append(nb::make_tuple("FEEDBACK", pauli_text(op.pauli), nb::cast(op.records)));
        break;
      case Kind::Noise: {
        nb::list alternatives;
        for (const NoiseAlternative& a : op.noise) alternatives.append(nb::make_tuple(a.probability, pauli_text(a.pauli)));
        out.append(nb::make_tuple("NOISE", alternatives));
        break;
      }
      case Kind::Detector:
        out.append(nb::make_tuple("DETECTOR", nb::cast(op.records)));
        break;
      case Kind::Observable:
        out.append(nb::make_tuple("OBSERVABLE", op.index, nb::cast(op.records)));
        break;
    }
  }
  return out;
}

}  // namespace

NB_MODULE(_native, m) {
  kelvra::parallel::set_interruption_check(kelvra::python::python_signal_raised);

  nb::class_<DynamicCircuit>(m, "DynamicCircuit")
      .def_prop_ro("num_qubits", &DynamicCircuit::num_qubits)
      .def_prop_ro("num_records", &DynamicCircuit::num_records)
      .def_prop_ro("num_measurements", &DynamicCircuit::num_measurements)
      .def_prop_ro("num_detectors", &DynamicCircuit::num_detectors)
      .def_prop_ro("num_observables", &DynamicCircuit::num_observables)
      .def_prop_ro("num_t_gates", &DynamicCircuit::num_t_gates)
      .def_prop_ro("has_noise", &DynamicCircuit::has_noise)
      .def("operations", &operations);

  nb::class_<CircuitSampler>(m, "CircuitSampler")
      .def_prop_ro("num_records", &CircuitSampler::num_records)
      .def_prop_ro("num_detectors", &CircuitSampler::num_detectors)
      .def_prop_ro("num_observables", &CircuitSampler::num_observables)
      .def_prop_ro("active_width", &CircuitSampler::active_width)
      .def_prop_ro("updates_per_shot", &CircuitSampler::updates_per_shot)
      .def("sample", &sample, nb::arg("shots"), nb::arg("seed"), nb::arg("records").none(),
           nb::arg("detectors").none(), nb::arg("observables").none(), nb::arg("bit_packed"),
           nb::arg("append_observables"), nb::arg("threads"))
      .def("probability", &probability, nb::arg("record"))
      .def("relative_to", &relative_to, nb::arg("reference"))
      .def("postselecting", &postselecting, nb::arg("mask"))
      .def("sample_survivors", &sample_survivors, nb::arg("shots"), nb::arg("seed"), nb::arg("bit_packed"),
           nb::arg("threads"));

  m.def("build", &build, nb::arg("num_qubits"), nb::arg("codes"), nb::arg("probabilities"));
  m.def("compile", &compile, nb::arg("circuit"));
  m.def("reference_values", &reference_values, nb::arg("circuit"));
  // Objects that a daemon thread still holds at exit are never released, by design of the
  // interpreter's shutdown; nanobind would report each as a leak. `kelvra_qec` silences the report
  // only for an exit with such a thread alive.
  m.def("silence_leak_report", [] { nb::set_leak_warnings(false); });
}
