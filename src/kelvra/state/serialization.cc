// Exact bytes of a decomposition and back (layout in serialization.h).

#include "kelvra/state/serialization.h"

#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/compiler/circuit_compiler.h"
#include "kelvra/state/crc64.h"
#include "pelmar/bits.h"
#include "pelmar/ch_form_fields.h"

namespace kelvra {

namespace {

// The four bytes every serialisation begins with; serialize_into writes exactly these 4 bytes, and
// deserialize compares them with memcmp before it reads anything else.
constexpr char kMagic[4] = {'K', 'V', 'S', 'D'};
// magic, version, n, global factor, m.
constexpr std::size_t kHeaderBytes = 4 + 1 + 8 + 16 + 8;
// Coefficient: nonzero flag, phase, exponent.
constexpr std::size_t kCoefficientBytes = 1 + 1 + 8;
// Zero ends the section list; deserialize stops there and refuses any nonzero tag other than
// kGadgetTag and kRecordTag.
constexpr std::uint8_t kEndTag = 0;
constexpr std::uint8_t kGadgetTag = 1;
constexpr std::uint8_t kRecordTag = 2;
// Version 1: no checksum; still read.
constexpr std::uint8_t kUncheckedVersion = 1;
// Only kSerializationVersion carries this trailer; for kUncheckedVersion, deserialize counts no
// trailer bytes at all.
constexpr std::size_t kChecksumBytes = 8;

// Little-endian whatever the host's byte order: byte i holds bits 8i to 8i+7, so 0x0102 is written
// as 02 01 followed by six zero bytes.
void store_u64(std::byte* p, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>(x >> (8 * i));
}

// Inverse of store_u64: byte i is shifted back to bits 8i to 8i+7.
std::uint64_t load_u64(const std::byte* p) {
  std::uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return x;
}

/// Bytes of one term of an n-qubit state, or nothing when the figure cannot be addressed.
std::optional<std::size_t> term_bytes(std::size_t n) {
  // Each packed row or vector takes `words` u64 words; for n = 3, words is 1 and the result is
  // 3·1·24 + 3 + (10 + 16 + 1 + 16) = 118 bytes.
  const std::size_t words = pelmar::words_for(n);
  std::size_t matrix_words = 0, total = 0;
  // Every multiply and add is checked, because n comes straight from untrusted bytes in
  // deserialize, and a wrapped size would let a short buffer pass the length check.
  if (__builtin_mul_overflow(n, words, &matrix_words)) return std::nullopt;
  // Three matrices, G, F and M, each of matrix_words words of 8 bytes.
  if (__builtin_mul_overflow(matrix_words, std::size_t{3 * 8}, &total)) return std::nullopt;
  // γ, v and s, omega, the phase's two doubles, the coefficient.
  const std::size_t rest = kCoefficientBytes + 2 * 8 * words + 1 + 16;
  // Adds the n gamma bytes, then the fixed rest of the term.
  if (__builtin_add_overflow(total, n, &total) || __builtin_add_overflow(total, rest, &total)) return std::nullopt;
  return total;
}

/// Sequential writer over a buffer whose size the caller computed.
class Writer {
 public:
  // Writes with no bounds checks; serialize_into makes this sound by refusing any buffer whose
  // size differs from serialized_size.
  explicit Writer(std::byte* p) : p_(p) {}
  void u8(std::uint8_t x) { *p_++ = static_cast<std::byte>(x); }
  void u64(std::uint64_t x) {
    store_u64(p_, x);
    p_ += 8;
  }
  // Stores the IEEE-754 bit pattern, so -0.0, subnormals and NaN payloads come back bit for bit.
  void f64(double x) { u64(std::bit_cast<std::uint64_t>(x)); }
  void words(const std::uint64_t* w, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) u64(w[k]);
  }
  void bytes(const std::uint8_t* b, std::size_t count) {
    // The zero-count guard keeps memcpy from seeing the data pointer of an empty gamma, which is
    // what a state of 0 qubits has.
    if (count != 0) std::memcpy(p_, b, count);
    p_ += count;
  }
  // serialize_into reads this to find where the term block starts, so that terms can be written in
  // parallel at fixed offsets.
  std::byte* position() const { return p_; }

 private:
  std::byte* p_;
};

/// Sequential reader over bytes whose length the caller checked.
class Reader {
 public:
  // Reads with no bounds checks; before any Reader is made over them, deserialize checks that the
  // term block and each gadget section fit in the bytes present.
  explicit Reader(const std::byte* p) : p_(p) {}
  std::uint8_t u8() { return static_cast<std::uint8_t>(*p_++); }
  std::uint64_t u64() {
    const std::uint64_t x = load_u64(p_);
    p_ += 8;
    return x;
  }
  double f64() { return std::bit_cast<double>(u64()); }
  void words(std::uint64_t* w, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) w[k] = u64();
  }
  void bytes(std::uint8_t* b, std::size_t count) {
    if (count != 0) std::memcpy(b, p_, count);
    p_ += count;
  }

 private:
  const std::byte* p_;
};

// Must write exactly term_bytes(n) bytes, since parallel writers start each term at i·per_term;
// this holds only while each row's stride and each vector's word count equal pelmar::words_for(n).
void write_term(Writer& w, const Scalar& c, const pelmar::StabilizerCHForm& form) {
  // A zero coefficient is written as flag, phase and exponent all 0, the one encoding read_term
  // accepts for zero.
  w.u8(c.is_zero() ? 0 : 1);
  w.u8(c.is_zero() ? 0 : c.phase());
  w.u64(c.is_zero() ? 0 : static_cast<std::uint64_t>(c.exponent()));
  const std::size_t n = form.num_qubits();
  // The order G, F, M must match read_term, which fills f.g, f.f and f.m in the same order.
  for (const pelmar::BitMatrix* a : {&form.mat_g(), &form.mat_f(), &form.mat_m()})
    for (std::size_t r = 0; r < n; ++r) w.words(a->row(r), a->stride());
  w.bytes(form.gamma().data(), n);
  w.words(form.vec_v().words(), form.vec_v().num_words());
  w.words(form.vec_s().words(), form.vec_s().num_words());
  w.u8(form.omega());
  w.f64(form.global_phase().real());
  w.f64(form.global_phase().imag());
}

// One slot per term, so parallel readers each write only their own; form stays empty exactly when
// error says why.
struct DecodedTerm {
  Scalar coefficient;
  std::optional<pelmar::StabilizerCHForm> form;
  std::string error;
};

// Can return before reading the whole term; that does not misalign the next term, because each
// term gets its own Reader at a fixed offset.
void read_term(Reader& r, std::size_t n, DecodedTerm& out) {
  const std::uint8_t nonzero = r.u8();
  const std::uint8_t phase = r.u8();
  // The u64 is taken as two's complement, so an exponent such as INT64_MIN reads back unchanged.
  const auto exponent = static_cast<std::int64_t>(r.u64());
  if (nonzero > 1) {
    out.error = "coefficient flag " + std::to_string(nonzero) + " is neither 0 nor 1";
    return;
  }
  // Refuses a second encoding of zero, so that bytes that are accepted always serialise back to
  // themselves.
  if (nonzero == 0 && (phase != 0 || exponent != 0)) {
    out.error = "a zero coefficient with a phase or an exponent";
    return;
  }
  // k must lie in 0…7, the eighth turns of e^(iπk/4).
  if (phase >= 8) {
    out.error = "coefficient phase " + std::to_string(phase) + " is not below 8";
    return;
  }
  out.coefficient = nonzero ? Scalar::make(phase, exponent) : Scalar::zero();

  // read_term only fills fields; the checks on the form's bits (padding, gamma, omega, the F·Gᵀ
  // identity, unit phase) are all left to from_fields.
  pelmar::CHFormFields f;
  f.num_qubits = n;
  f.g = pelmar::BitMatrix(n);
  f.f = pelmar::BitMatrix(n);
  f.m = pelmar::BitMatrix(n);
  for (pelmar::BitMatrix* a : {&f.g, &f.f, &f.m})
    for (std::size_t row = 0; row < n; ++row) r.words(a->row(row), a->stride());
  f.gamma.resize(n);
  r.bytes(f.gamma.data(), n);
  f.v = pelmar::BitVector(n);
  f.s = pelmar::BitVector(n);
  r.words(f.v.words(), f.v.num_words());
  r.words(f.s.words(), f.s.num_words());
  f.omega = r.u8();
  const double re = r.f64();
  const double im = r.f64();
  f.global_phase = {re, im};
  // Any invariant from_fields refuses becomes this term's error message.
  auto form = pelmar::StabilizerCHForm::from_fields(std::move(f));
  if (!form) {
    out.error = form.error().message();
    return;
  }
  out.form.emplace(std::move(*form));
}

/// Bytes of the gadget section's body, or nothing when the figure cannot be addressed.
std::optional<std::size_t> gadget_bytes(std::size_t data, std::size_t magic, std::size_t visible, std::size_t constraints) {
  std::size_t width = 0, rows = 0, per_row = 0, total = 0, v = 0;
  if (__builtin_add_overflow(data, magic, &width)) return std::nullopt;
  if (__builtin_mul_overflow(pelmar::words_for(width), std::size_t{16}, &per_row)) return std::nullopt;
  per_row += 1;
  if (__builtin_mul_overflow(width, std::size_t{2}, &rows) || __builtin_add_overflow(rows, constraints, &rows))
    return std::nullopt;
  if (__builtin_mul_overflow(rows, per_row, &total)) return std::nullopt;
  if (__builtin_mul_overflow(visible, std::size_t{8}, &v) || __builtin_add_overflow(total, v, &total)) return std::nullopt;
  if (__builtin_add_overflow(total, std::size_t{8 * 4 + 1 + 8 + 8}, &total)) return std::nullopt;
  return total;
}

// Each row is its x words, its z words and a phase byte, which is the per_row figure in
// gadget_bytes.
void write_rows(Writer& w, const pelmar::PauliTable& t) {
  for (std::size_t r = 0; r < t.size(); ++r) {
    w.words(t.x(r), t.words());
    w.words(t.z(r), t.words());
    w.u8(t.phase(r));
  }
}

/// Reads `count` rows on `width` qubits; false when a phase or a padding bit is out of range.
bool read_rows(Reader& r, std::size_t width, std::size_t count, pelmar::PauliTable& into) {
  // Sizes the table before reading; the caller's exact length check has already bounded count and
  // width by the section's byte length.
  into = pelmar::PauliTable(width, count);
  // Marks the bits of the last word that lie past width; a row may not set any of them.
  const std::uint64_t pad = ~pelmar::last_word_mask(width);
  bool ok = true;
  for (std::size_t i = 0; i < count; ++i) {
    r.words(into.x(i), into.words());
    r.words(into.z(i), into.words());
    const std::uint8_t p = r.u8();
    // Reading goes on after a bad row so the Reader stays aligned; the masked phase is stored, but
    // ok being false still refuses the section.
    if (p > 3) ok = false;
    into.phase(i) = static_cast<std::uint8_t>(p & 3);
    // The words() check covers width 0, where there is no last word to inspect.
    if (into.words() != 0 && ((into.x(i)[into.words() - 1] | into.z(i)[into.words() - 1]) & pad) != 0) ok = false;
  }
  return ok;
}

// The constraint count comes before any row, so read_gadget can size both tables and check the
// section length before reading rows.
void write_gadget(Writer& w, const GadgetForm& gadget) {
  const GadgetForm::Fields f = gadget.fields();
  w.u64(f.data);
  w.u64(f.magic);
  w.u64(f.halvings);
  w.u64(static_cast<std::uint64_t>(f.scale));
  w.u8(f.minus_identity ? 1 : 0);
  w.u64(f.visible.size());
  for (const std::size_t q : f.visible) w.u64(q);
  w.u64(f.constraints.size());
  write_rows(w, f.tableau);
  write_rows(w, f.constraints);
}

/// The gadget form of a section body of `length` bytes for a state of n qubits.
std::expected<GadgetForm, std::string> read_gadget(const std::byte* p, std::size_t length, std::size_t n) {
  // The fixed part before the visible indices is 41 bytes; anything shorter cannot hold the counts
  // read next.
  if (length < 8 * 4 + 1 + 8) return std::unexpected("a gadget section of " + std::to_string(length) + " bytes");
  Reader r(p);
  GadgetForm::Fields f;
  f.data = r.u64();
  f.magic = r.u64();
  f.halvings = r.u64();
  f.scale = static_cast<std::int64_t>(r.u64());
  const std::uint8_t minus = r.u8();
  const std::size_t visible = r.u64();
  if (minus > 1) return std::unexpected("a gadget flag that is neither 0 nor 1");
  f.minus_identity = minus == 1;
  // The form must describe exactly the state's n qubits.
  if (visible != n) return std::unexpected("a gadget form of another qubit count");
  // Comparing visible with length/8 first keeps 8·visible from overflowing in the second test.
  if (visible > length / 8 || length < 8 * 4 + 1 + 8 + 8 * visible + 8)
    return std::unexpected("a gadget section too short for its qubits");
  f.visible.resize(visible);
  for (auto& q : f.visible) q = r.u64();
  const std::size_t constraints = r.u64();
  const auto expected = gadget_bytes(f.data, f.magic, visible, constraints);
  // The section's declared length must match the computed one exactly, so no byte inside it goes
  // unread.
  if (!expected || *expected != length) return std::unexpected("a gadget section of the wrong length");
  const std::size_t width = f.data + f.magic;
  // Both tables are read before ok is tested, and ok is combined after the read so that the second
  // call always runs.
  bool ok = read_rows(r, width, 2 * width, f.tableau);
  ok = read_rows(r, width, constraints, f.constraints) && ok;
  if (!ok) return std::unexpected("a gadget row with a phase above 3 or bits past its width");
  // Copied before f is moved into from_fields, so the rows as stored can be compared with what
  // from_fields rebuilds.
  const pelmar::PauliTable saved = f.constraints;
  auto form = GadgetForm::from_fields(std::move(f));
  if (!form) return std::unexpected(form.error());
  // The basis rebuilt from the rows must be the rows: only a reduced basis reads back exactly.
  if (!(form->constraints().rows() == saved)) return std::unexpected("gadget constraints not in reduced form");
  return form;
}

/// Bytes of the record section's body, or nothing when the figure cannot be addressed.
std::optional<std::size_t> record_bytes(const OperationRecord& record) {
  // The 25 fixed bytes are the maybe-zero flag, the qubit count, the gate count and the step
  // count.
  std::size_t b = 1 + 8 + 8 + 8;
  auto add = [&](std::size_t x) { return !__builtin_add_overflow(b, x, &b); };
  for (const QuantumGate& g : record.circuit().gates())
    if (!add(1 + 8 * g.arity())) return std::nullopt;
  for (const RecordedStep& step : record.steps()) {
    // Step bodies: a Clifford kind byte plus q0 and q1 (17 bytes), a qubit plus outcome (9), or
    // two doubles (16); each step also has its own kind byte.
    const std::size_t body = step.kind == RecordedStep::Kind::Gate ? 1 + 16 : step.kind == RecordedStep::Kind::Projection ? 9 : 16;
    if (!add(1 + body)) return std::nullopt;
  }
  return b;
}

void write_record(Writer& w, const SavedRecord& saved) {
  const OperationRecord& record = saved.record;
  w.u8(saved.maybe_zero ? 1 : 0);
  w.u64(record.circuit().num_qubits());
  w.u64(record.circuit().gates().size());
  for (const QuantumGate& g : record.circuit().gates()) {
    w.u8(static_cast<std::uint8_t>(g.kind()));
    for (std::size_t i = 0; i < g.arity(); ++i) w.u64(g.qubit(i));
  }
  w.u64(record.steps().size());
  for (const RecordedStep& step : record.steps()) {
    w.u8(static_cast<std::uint8_t>(step.kind));
    switch (step.kind) {
      case RecordedStep::Kind::Gate:
        w.u8(static_cast<std::uint8_t>(step.gate.kind));
        w.u64(step.gate.q0);
        // A one-qubit gate's q1 is written as 0; read_record refuses any other value there, so
        // each gate has one encoding.
        w.u64(step.gate.is_two_qubit() ? step.gate.q1 : 0);
        break;
      case RecordedStep::Kind::Projection:
        w.u64(step.qubit);
        w.u8(step.outcome ? 1 : 0);
        break;
      case RecordedStep::Kind::Normalization:
        w.f64(step.global_factor.real());
        w.f64(step.global_factor.imag());
        break;
    }
  }
}

/// A reader that checks every length against the bytes left.
class Cursor {
 public:
  // Bounds-checked because a record's size depends on the gate kinds inside it, so it cannot be
  // checked in full before reading.
  Cursor(const std::byte* p, std::size_t left) : p_(p), left_(left) {}
  bool u8(std::uint8_t& x) {
    if (left_ < 1) return false;
    x = static_cast<std::uint8_t>(*p_++);
    --left_;
    return true;
  }
  bool u64(std::uint64_t& x) {
    if (left_ < 8) return false;
    x = load_u64(p_);
    p_ += 8;
    left_ -= 8;
    return true;
  }
  std::size_t left() const { return left_; }

 private:
  const std::byte* p_;
  std::size_t left_;
};

/// The record section of a state of n qubits; `magic`, when the bytes carry the gadget form, is its
/// number of T-type inputs.
std::expected<SavedRecord, std::string> read_record(const std::byte* p, std::size_t length, std::size_t n,
                                                    std::optional<std::size_t> magic) {
  Cursor c(p, length);
  const std::string cut = "a record cut short";
  std::uint8_t maybe_zero = 0;
  std::uint64_t width = 0, gates = 0, steps = 0;
  // The maybe-zero flag, qubit count and gate count must all be present before anything else is
  // read.
  if (!c.u8(maybe_zero) || !c.u64(width) || !c.u64(gates)) return std::unexpected(cut);
  if (maybe_zero > 1) return std::unexpected("a record flag that is not 0 or 1");
  if (width != n) return std::unexpected("a record of another qubit count than the state");
  // Each gate takes at least one byte, so a count above the bytes left is refused before the loop
  // could run that many times.
  if (gates > c.left()) return std::unexpected(cut);
  QuantumCircuit circuit(n);
  std::size_t t = 0;
  for (std::uint64_t i = 0; i < gates; ++i) {
    std::uint8_t kind = 0;
    if (!c.u8(kind)) return std::unexpected(cut);
    // Kinds above GateKind::CCX are refused before the cast to GateKind.
    if (kind > static_cast<std::uint8_t>(GateKind::CCX)) return std::unexpected("an unknown gate kind in the record");
    std::uint64_t q[3] = {0, 0, 0};
    const std::size_t arity = QuantumGate::arity_of(static_cast<GateKind>(kind));
    for (std::size_t k = 0; k < arity; ++k)
      if (!c.u64(q[k])) return std::unexpected(cut);
    const std::size_t qubits[3] = {static_cast<std::size_t>(q[0]), static_cast<std::size_t>(q[1]), static_cast<std::size_t>(q[2])};
    const QuantumGate g = QuantumGate::of_kind(static_cast<GateKind>(kind), qubits);
    // Counts the T-type gates; when a gadget section came first, this count is checked against its
    // magic qubits.
    t += g.is_t_type() ? 1 : 0;
    circuit.apply_gate(g);
  }
  // The circuit must pass the compiler's check; when a gadget form is present, the T count must
  // also be nonzero and equal num_magic().
  if (auto ok = StabDecompCompiler::check(circuit); !ok || (magic && (t == 0 || t != *magic)))
    return std::unexpected("a record whose circuit does not compile to its gadget form");
  SavedRecord saved{OperationRecord(std::move(circuit)), maybe_zero == 1};
  // As with gates, every step takes at least one byte, so a larger count is refused at once.
  if (!c.u64(steps) || steps > c.left()) return std::unexpected(cut);
  for (std::uint64_t i = 0; i < steps; ++i) {
    std::uint8_t kind = 0;
    if (!c.u8(kind)) return std::unexpected(cut);
    RecordedStep step;
    if (kind == 0) {
      std::uint8_t gate_kind = 0;
      std::uint64_t q0 = 0, q1 = 0;
      if (!c.u8(gate_kind) || !c.u64(q0) || !c.u64(q1)) return std::unexpected(cut);
      if (gate_kind > static_cast<std::uint8_t>(pelmar::CliffordGateKind::Swap))
        return std::unexpected("an unknown Clifford kind in the record");
      step.gate = pelmar::CliffordGate{static_cast<pelmar::CliffordGateKind>(gate_kind), static_cast<std::size_t>(q0),
                                       static_cast<std::size_t>(q1)};
      const bool two = step.gate.is_two_qubit();
      // A two-qubit gate needs two distinct qubits inside the register; a one-qubit gate must
      // carry q1 = 0.
      if (q0 >= n || (two ? q1 >= n || q1 == q0 : q1 != 0)) return std::unexpected("a recorded gate outside the register");
    } else if (kind == 1) {
      std::uint64_t q = 0;
      std::uint8_t b = 0;
      if (!c.u64(q) || !c.u8(b)) return std::unexpected(cut);
      if (q >= n || b > 1) return std::unexpected("a recorded projection outside the register");
      step.kind = RecordedStep::Kind::Projection;
      step.qubit = static_cast<std::size_t>(q);
      step.outcome = b == 1;
    } else if (kind == 2) {
      std::uint64_t re = 0, im = 0;
      if (!c.u64(re) || !c.u64(im)) return std::unexpected(cut);
      step.kind = RecordedStep::Kind::Normalization;
      step.global_factor = {std::bit_cast<double>(re), std::bit_cast<double>(im)};
      // A non-finite factor describes no vector, so it is refused here as it is for the header's
      // factor.
      if (!std::isfinite(step.global_factor.real()) || !std::isfinite(step.global_factor.imag()))
        return std::unexpected("a recorded global factor that is not a finite number");
    } else {
      return std::unexpected("an unknown step kind in the record");
    }
    saved.record.add(step);
  }
  // The section's length must be used exactly; leftover bytes are refused.
  if (c.left() != 0) return std::unexpected("bytes after the record");
  return saved;
}

}  // namespace

// The base is header 37, end tag 1 and checksum 8, i.e. 46; one 3-qubit term adds 118, giving 164.
std::size_t serialized_size(const StabilizerDecomposedState& state, const GadgetForm* gadget, const SavedRecord* record) {
  std::size_t total = kHeaderBytes + 1 + kChecksumBytes;
  if (record != nullptr) {
    const auto body = record_bytes(record->record);
    if (!body) throw std::bad_alloc();
    // Each section adds its tag byte and its u64 length to its body.
    total = pelmar::checked_add(total, pelmar::checked_add(*body, 1 + 8));
  }
  if (gadget != nullptr) {
    const GadgetForm::Fields f = gadget->fields();
    const auto body = gadget_bytes(f.data, f.magic, f.visible.size(), f.constraints.size());
    if (!body) throw std::bad_alloc();
    total = pelmar::checked_add(total, pelmar::checked_add(*body, 1 + 8));
  }
  const std::size_t m = state.terms().size();
  // With no terms, term_bytes is never consulted, so a state of any qubit count and no terms has a
  // size.
  if (m == 0) return total;
  const auto per_term = term_bytes(state.num_qubits());
  if (!per_term) throw std::bad_alloc();
  return pelmar::checked_add(total, pelmar::checked_mul(*per_term, m));
}

void serialize_into(const StabilizerDecomposedState& state, const GadgetForm* gadget, const SavedRecord* record,
                    std::span<std::byte> out) {
  const auto& terms = state.terms();
  const auto& coefficients = state.coefficients();
  const std::size_t n = state.num_qubits();
  const std::size_t m = terms.size();
  // Checked before writing, because every term's bytes depend on n and each coefficient is paired
  // with its term by index.
  if (coefficients.size() != m) throw pelmar::InternalFault("Decomposition with unpaired terms or coefficients.");
  for (const auto& form : terms)
    if (form.num_qubits() != n) throw pelmar::InternalFault("Decomposition term has a different qubit count than the state.");
  // The exact size is what makes the unchecked Writer and the fixed term offsets sound.
  if (out.size() != serialized_size(state, gadget, record)) throw pelmar::InternalFault("Serialization buffer of the wrong size.");

  Writer w(out.data());
  w.bytes(reinterpret_cast<const std::uint8_t*>(kMagic), 4);
  w.u8(kSerializationVersion);
  w.u64(n);
  w.f64(state.global_factor().real());
  w.f64(state.global_factor().imag());
  w.u64(m);
  std::byte* const first_term = w.position();
  if (m != 0) {
    // Cannot be empty here, because serialized_size above has already computed term_bytes(n).
    const std::size_t per_term = *term_bytes(n);
    parallel::for_each_index(m, [&](std::size_t i) {
      Writer tw(first_term + i * per_term);
      write_term(tw, coefficients[i], terms[i]);
    }, {.threaded = parallel::worth_threads(m, n)});
    // Moves the writer past the term block, which the parallel writers filled without advancing w.
    w = Writer(first_term + m * per_term);
  }
  // The gadget section goes before the record; deserialize refuses a gadget section that follows a
  // record.
  if (gadget != nullptr) {
    const GadgetForm::Fields f = gadget->fields();
    w.u8(kGadgetTag);
    w.u64(*gadget_bytes(f.data, f.magic, f.visible.size(), f.constraints.size()));
    write_gadget(w, *gadget);
  }
  if (record != nullptr) {
    w.u8(kRecordTag);
    w.u64(*record_bytes(record->record));
    write_record(w, *record);
  }
  w.u8(kEndTag);
  const auto payload = out.first(out.size() - kChecksumBytes);
  // The CRC covers every byte before it, end tag included, and is stored little-endian in the last
  // 8 bytes.
  store_u64(out.data() + payload.size(), crc64(payload));
}

std::vector<std::byte> serialize(const StabilizerDecomposedState& state, const GadgetForm* gadget, const SavedRecord* record) {
  std::vector<std::byte> out(serialized_size(state, gadget, record));
  serialize_into(state, gadget, record, out);
  return out;
}

std::expected<SavedState, DecodeError> deserialize(std::span<const std::byte> bytes) {
  auto fail = [](std::string reason) { return std::unexpected(DecodeError{std::move(reason)}); };
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0) return fail("not a kelvra state");
  // With fewer than 5 bytes the default version is used only to reach the length check below,
  // which then refuses the bytes.
  const std::uint8_t version = bytes.size() >= 5 ? static_cast<std::uint8_t>(bytes[4]) : kSerializationVersion;
  if (version != kSerializationVersion && version != kUncheckedVersion)
    return fail("unsupported version " + std::to_string(version));
  const std::size_t trailer = version == kSerializationVersion ? kChecksumBytes : 0;
  // The least a state can be is its header, the end tag and, for version 2, the checksum.
  if (bytes.size() < kHeaderBytes + 1 + trailer) return fail("only " + std::to_string(bytes.size()) + " bytes");
  // The checksum covers every byte before it: any flipped bit, anywhere, is refused here.
  if (trailer != 0) {
    // From here on, bytes excludes the checksum; the stored sum is loaded from just past the
    // shortened span, inside the original buffer.
    bytes = bytes.first(bytes.size() - trailer);
    if (crc64(bytes) != load_u64(bytes.data() + bytes.size())) return fail("the checksum does not match the bytes");
  }
  // Starts past the magic and version bytes.
  Reader r(bytes.data() + 5);
  const std::size_t n = r.u64();
  const double gr = r.f64();
  const double gi = r.f64();
  const std::size_t m = r.u64();
  if (!std::isfinite(gr) || !std::isfinite(gi)) return fail("a global factor that is not a finite number");

  // This cannot underflow, because the length check above guaranteed at least kHeaderBytes + 1
  // bytes.
  std::size_t rest = bytes.size() - kHeaderBytes;
  std::size_t per_term = 0;
  if (m != 0) {
    const auto size = term_bytes(n);
    if (!size) return fail("qubit count " + std::to_string(n) + " is too large");
    per_term = *size;
    std::size_t all_terms = 0;
    // The whole term block must fit in the bytes after the header before anything is allocated for
    // terms.
    if (__builtin_mul_overflow(per_term, m, &all_terms) || all_terms > rest)
      return fail(std::to_string(m) + " terms of " + std::to_string(n) + " qubits do not fit in " +
                  std::to_string(bytes.size()) + " bytes");
    rest -= all_terms;
  }

  // Every term is rebuilt and checked on its own; the first failure in term order is reported.
  const std::byte* const first_term = bytes.data() + kHeaderBytes;
  std::vector<DecodedTerm> decoded(m);
  // Each index writes only decoded[i], so the parallel reads need no locking.
  parallel::for_each_index(m, [&](std::size_t i) {
    Reader tr(first_term + i * per_term);
    read_term(tr, n, decoded[i]);
  }, {.threaded = parallel::worth_threads(m, n)});
  for (std::size_t i = 0; i < m; ++i)
    if (!decoded[i].form) return fail("term " + std::to_string(i) + ": " + decoded[i].error);

  // Sections, then the end tag.
  const std::byte* tail = first_term + m * per_term;
  std::optional<GadgetForm> gadget;
  std::optional<SavedRecord> record;
  while (true) {
    // Reaching the end of the bytes without seeing a zero tag means the end tag is missing.
    if (rest == 0) return fail("the end tag is missing");
    const auto tag = static_cast<std::uint8_t>(*tail);
    if (tag == kEndTag) break;
    if (tag != kGadgetTag && tag != kRecordTag) return fail("unknown section tag " + std::to_string(tag));
    // A section needs its tag plus an 8-byte length.
    if (rest < 1 + 8) return fail("a section without its length");
    const std::uint64_t length = load_u64(tail + 1);
    // rest is at least 9 here, so the subtraction cannot wrap.
    if (length > rest - 1 - 8) return fail("a section longer than the bytes left");
    if (tag == kGadgetTag) {
      if (gadget) return fail("a second gadget section");
      if (record) return fail("a gadget section after the record");
      auto read = read_gadget(tail + 1 + 8, length, n);
      if (!read) return fail(read.error());
      gadget.emplace(std::move(*read));
    } else {
      if (record) return fail("a second record section");
      // The first version carried the gadget form beside the record; now the reader replays it.
      if (m != 0 || (version == kUncheckedVersion) != gadget.has_value())
        return fail(version == kUncheckedVersion ? "a record without the gadget form, or beside terms"
                                                 : "a record beside the gadget form or terms");
      // Passes the gadget's magic-qubit count, when there is one, so read_record can check it
      // against the circuit's T count.
      auto read = read_record(tail + 1 + 8, length, n,
                              gadget ? std::optional<std::size_t>(gadget->num_magic()) : std::nullopt);
      if (!read) return fail(read.error());
      record.emplace(std::move(*read));
    }
    tail += 1 + 8 + length;
    rest -= 1 + 8 + length;
  }
  // Exactly the end tag byte must remain.
  if (rest != 1) return fail(std::to_string(rest - 1) + " bytes after the end tag");

  std::vector<pelmar::StabilizerCHForm> terms;
  std::vector<Scalar> coefficients;
  terms.reserve(m);
  coefficients.reserve(m);
  for (DecodedTerm& t : decoded) {
    terms.push_back(std::move(*t.form));
    coefficients.push_back(t.coefficient);
  }
  // The terms are moved out of the slots in term order, so term i keeps coefficient i.
  StabilizerDecomposedState state(std::move(terms), std::move(coefficients), n);
  state.set_global_factor({gr, gi});
  return SavedState{std::move(state), std::move(gadget), std::move(record)};
}

}  // namespace kelvra
