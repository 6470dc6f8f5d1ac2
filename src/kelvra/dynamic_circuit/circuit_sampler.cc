#include "kelvra/dynamic_circuit/circuit_sampler.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <tuple>
#include <utility>

#include "kelvra/gadget_form/sampling/shot_rows.h"
#include "kelvra/parallel/interruption.h"
#include "kelvra/parallel/thread_pool.h"
#include "pelmar/bits.h"
#include "pelmar/clifford_tableau.h"
#include "pelmar/error.h"
#include "pelmar/pauli_table.h"

namespace kelvra::dynamic {

namespace {

using pelmar::CliffordGate;
using pelmar::CliffordGateKind;
using pelmar::PauliTable;
using Amplitude = std::complex<double>;

constexpr std::size_t kNone = SIZE_MAX;

/// Frame bits of one qubit. As a Pauli to multiply into the frame: its X and Z bits. As a test
/// of anticommutation with a measured factor: which of the frame's bits on the qubit to read
/// (X → z, Z → x, Y → both).
struct FrameBits {
  std::size_t qubit = 0;
  bool x = false, z = false;
};

std::vector<FrameBits> as_frame_pauli(const std::vector<PauliFactor>& pauli) {
  std::vector<FrameBits> out;
  for (const PauliFactor& f : pauli) out.push_back({f.qubit, f.letter != 'Z', f.letter != 'X'});
  return out;
}

std::vector<FrameBits> anticommutation_test(const std::vector<PauliFactor>& pauli) {
  std::vector<FrameBits> out;
  for (const PauliFactor& f : pauli) out.push_back({f.qubit, f.letter != 'X', f.letter != 'Z'});
  return out;
}

/// The Pauli product as a signed row (Y = i·X·Z).
void append_product(PauliTable& table, const std::vector<PauliFactor>& pauli) {
  const std::size_t r = table.append_identity();
  for (const PauliFactor& f : pauli) {
    if (f.letter != 'Z') table.flip_x(r, f.qubit);
    if (f.letter != 'X') table.flip_z(r, f.qubit);
    if (f.letter == 'Y') table.add_phase(r, 1);
  }
}

/// The frame bits of V·σ·V† up to phase, read from column `column` of the rows: it anticommutes
/// with X_j exactly when V†X_jV anticommutes with σ. `sigma_is_x`: σ = X_column, else Z_column.
std::vector<FrameBits> push_forward(const pelmar::CliffordTableau& v, std::size_t column, bool sigma_is_x) {
  const PauliTable& rows = v.rows();
  std::vector<FrameBits> out;
  for (std::size_t j = 0; j < v.num_qubits(); ++j) {
    // σ = X_c anticommutes with a row that has Z on c; σ = Z_c with one that has X on c.
    const auto hits = [&](std::size_t r) { return sigma_is_x ? rows.z_bit(r, column) : rows.x_bit(r, column); };
    const bool z = hits(2 * j), x = hits(2 * j + 1);
    if (x || z) out.push_back({j, x, z});
  }
  return out;
}

}  // namespace

struct CircuitSampler::Program {
  enum class Step : std::uint8_t { Gate, Noise, Feedback, Measure, Rotate, CoreGate, Gauge, Detector, Observable };
  enum class Reference : std::uint8_t { Coin, Core, Fixed };
  struct Op {
    Step step = Step::Gate;
    CliffordGate gate{};                 // Gate: on qubits; CoreGate: on core bits
    // Measure
    Reference reference = Reference::Fixed;
    std::vector<FrameBits> deviation;   // the frame bits whose parity flips the outcome
    std::vector<FrameBits> correction;  // Coin: S, Core: V·X_c·V†, multiplied in when the bit is 1
    std::size_t core_bit = 0;           // Core: measured, then removed
    bool reference_flip = false;        // Fixed: the outcome; Core: added to y_c
    std::size_t record = kNone;         // kNone for a hidden outcome
    bool invert = false;
    double flip = 0.0;
    std::vector<FrameBits> reset;       // multiplied in when the true outcome is 1
    // Rotate: exp(∓i·π/8·P′) with P′ = i^phase·X^x·Z^z on the core
    std::uint64_t x = 0, z = 0;
    std::uint8_t phase = 0;
    bool grows = false, dagger = false;
    std::size_t sign_qubit = 0;
    // Noise: exclusive alternatives
    std::vector<std::pair<double, std::vector<FrameBits>>> alternatives;
    double total = 0.0;
    // Gauge: multiplies `pauli` into the frames that anticommute with `deviation`'s Pauli.
    // Feedback (pauli, records), Detector (records), Observable (index, records)
    std::vector<FrameBits> pauli;
    std::vector<std::size_t> records;
    std::size_t index = 0;
  };
  std::size_t n = 0, records = 0, detectors = 0, observables = 0, widest = 0;
  bool noisy = false;
  double updates = 0.0;  // amplitude updates of one history: a pass over the core per core step
  std::vector<Op> ops;
};

Built<CircuitSampler> CircuitSampler::compile(const DynamicCircuit& circuit) {
  using Op = Program::Op;
  using Step = Program::Step;
  auto program = std::make_shared<Program>();
  const std::size_t n = circuit.num_qubits();
  program->n = n;
  program->records = circuit.num_records();
  program->detectors = circuit.num_detectors();
  program->observables = circuit.num_observables();
  program->noisy = circuit.has_noise();
  pelmar::CliffordTableau v(n);
  std::vector<std::size_t> active;  // core bit c is qubit active[c] of V's input
  std::vector<bool> is_active(n, false);
  std::size_t next_record = 0, position = 0;
  const auto core_bits = [&](const std::uint64_t* bits) {
    std::uint64_t out = 0;
    for (std::size_t c = 0; c < active.size(); ++c)
      if ((bits[active[c] >> 6] >> (active[c] & 63)) & 1) out |= std::uint64_t{1} << c;
    return out;
  };
  const auto too_wide = [&] {
    return BuildError{"the circuit needs more than " + std::to_string(kWidest) +
                      " qubits outside a stabilizer state at once (at operation " + std::to_string(position) + ")"};
  };
  // X's of a pulled-back row on dormant qubits, fanned out onto the first one, which joins the
  // core (V ← V·CX fixes |0⟩ on the dormant side). Returns whether a qubit joined.
  const auto activate = [&](PauliTable& row) -> Built<bool> {
    std::size_t first = kNone;
    for (std::size_t q = 0; q < n; ++q) {
      if (is_active[q] || !row.x_bit(0, q)) continue;
      if (first == kNone) {
        first = q;
        continue;
      }
      v.right_multiply_cx(first, q);
      pelmar::conjugate_row(row, 0, CliffordGate::CX(first, q));
    }
    if (first == kNone) return false;
    if (active.size() == kWidest) return std::unexpected(too_wide());
    // In V's frame a shot's frame F′ = V†FV may carry Z on the joining qubit: on |0⟩ it is a
    // phase, but once the qubit is active it would flip the signs of later rotations for some
    // shots and not others. F ← F·(V·Z_a·V†) where F′ has Z_a (anticommutes with X_a) removes it,
    // so shots that differ only by stabilizers of the reference keep sharing one core vector.
    Op gauge;
    gauge.step = Step::Gauge;
    for (const FrameBits& f : push_forward(v, first, true)) gauge.deviation.push_back({f.qubit, f.z, f.x});
    gauge.pauli = push_forward(v, first, false);
    program->ops.push_back(std::move(gauge));
    active.push_back(first);
    is_active[first] = true;
    program->widest = std::max(program->widest, active.size());
    return true;
  };

  for (const DynamicCircuit::Operation& source : circuit.operations()) {
    ++position;
    Op op;
    switch (source.kind) {
      case DynamicCircuit::Operation::Kind::Gate: {
        v.apply(source.gate);
        const CliffordGateKind k = source.gate.kind;
        if (k == CliffordGateKind::X || k == CliffordGateKind::Y || k == CliffordGateKind::Z) continue;  // signs only
        op.step = Step::Gate;
        op.gate = source.gate;
        break;
      }
      case DynamicCircuit::Operation::Kind::T: {
        PauliTable z_q(n, 0);
        append_product(z_q, {{source.qubit, 'Z'}});
        PauliTable row(n, 0);
        v.pull_back(z_q, 0, row);
        auto grew = activate(row);
        if (!grew) return std::unexpected(grew.error());
        op.step = Step::Rotate;
        op.grows = *grew;
        op.x = core_bits(row.x(0));
        op.z = core_bits(row.z(0));
        if (op.x == 0 && op.z == 0) continue;  // ±1 on the reference: a global phase
        op.phase = row.phase(0);
        op.dagger = source.dagger;
        op.sign_qubit = source.qubit;
        break;
      }
      case DynamicCircuit::Operation::Kind::Measure: {
        op.step = Step::Measure;
        op.deviation = anticommutation_test(source.pauli);
        op.record = source.recorded ? next_record++ : kNone;
        op.invert = source.invert;
        op.flip = source.flip;
        if (source.reset) {
          const PauliFactor& f = source.pauli[0];
          op.reset = as_frame_pauli({{f.qubit, f.letter == 'X' ? 'Z' : 'X'}});
        }
        PauliTable m(n, 0);
        append_product(m, source.pauli);
        PauliTable row(n, 0);
        v.pull_back(m, 0, row);
        std::size_t dormant = kNone;
        for (std::size_t q = 0; q < n && dormant == kNone; ++q)
          if (!is_active[q] && row.x_bit(0, q)) dormant = q;
        if (dormant != kNone) {
          // A fair coin: S = V·Z_d·V† stabilizes the reference and anticommutes with M.
          op.reference = Program::Reference::Coin;
          op.correction = push_forward(v, dormant, false);
          PauliTable z_d(n, 0);
          append_product(z_d, {{dormant, 'Z'}});
          v.conjugate_by_half_sum(row, 0, z_d, 0);
          break;
        }
        std::uint64_t x = core_bits(row.x(0)), z = core_bits(row.z(0));
        if (x == 0 && z == 0) {
          if (row.phase(0) & 1) throw pelmar::InternalFault("A measured Pauli pulled back to ±i.");
          op.reference = Program::Reference::Fixed;
          op.reference_flip = row.phase(0) == 2;
          break;
        }
        // A Clifford C on the core makes M′ = ±Z_c: φ ← C·φ, V ← V·C†.
        const auto apply_core = [&](CliffordGate g) {
          CliffordGate on_qubits = g;
          on_qubits.q0 = active[g.q0];
          on_qubits.q1 = active[g.q1];
          pelmar::conjugate_row(row, 0, on_qubits);
          v.right_multiply_inverse(on_qubits);
          Op core;
          core.step = Step::CoreGate;
          core.gate = g;
          program->ops.push_back(std::move(core));
          x = core_bits(row.x(0));
          z = core_bits(row.z(0));
        };
        std::size_t c = 0;
        if (x != 0) {
          c = static_cast<std::size_t>(std::countr_zero(x));
          for (std::uint64_t t = x & (x - 1); t; t &= t - 1) apply_core(CliffordGate::CX(c, static_cast<std::size_t>(std::countr_zero(t))));
          for (std::uint64_t w = z & ~(std::uint64_t{1} << c); w; w &= w - 1)
            apply_core(CliffordGate::CZ(c, static_cast<std::size_t>(std::countr_zero(w))));
          if ((z >> c) & 1) apply_core(CliffordGate::S(c));
          apply_core(CliffordGate::H(c));
        } else {
          c = static_cast<std::size_t>(std::countr_zero(z));
          for (std::uint64_t w = z & (z - 1); w; w &= w - 1) apply_core(CliffordGate::CX(static_cast<std::size_t>(std::countr_zero(w)), c));
        }
        if (x != 0 || z != (std::uint64_t{1} << c) || (row.phase(0) & 1))
          throw pelmar::InternalFault("A measured Pauli on the core did not reduce to ±Z.");
        op.reference = Program::Reference::Core;
        op.core_bit = c;
        op.reference_flip = row.phase(0) == 2;
        op.correction = push_forward(v, active[c], true);
        is_active[active[c]] = false;
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(c));
        break;
      }
      case DynamicCircuit::Operation::Kind::Feedback:
        op.step = Step::Feedback;
        op.pauli = as_frame_pauli(source.pauli);
        op.records = source.records;
        break;
      case DynamicCircuit::Operation::Kind::Noise:
        op.step = Step::Noise;
        for (const NoiseAlternative& a : source.noise) {
          if (a.probability <= 0.0 || a.pauli.empty()) continue;
          op.alternatives.emplace_back(a.probability, as_frame_pauli(a.pauli));
          op.total += a.probability;
        }
        if (op.alternatives.empty()) continue;
        op.total = std::min(op.total, 1.0);
        break;
      case DynamicCircuit::Operation::Kind::Detector:
        op.step = Step::Detector;
        op.records = source.records;
        break;
      case DynamicCircuit::Operation::Kind::Observable:
        op.step = Step::Observable;
        op.index = source.index;
        op.records = source.records;
        break;
    }
    program->ops.push_back(std::move(op));
  }
  std::size_t width = 0;
  for (const Op& op : program->ops) {
    if (op.step == Step::Rotate && op.grows) ++width;
    if (op.step == Step::Rotate || op.step == Step::CoreGate || (op.step == Step::Measure && op.reference == Program::Reference::Core))
      program->updates += std::ldexp(1.0, static_cast<int>(width));
    if (op.step == Step::Measure && op.reference == Program::Reference::Core) --width;
  }
  CircuitSampler sampler;
  sampler.program_ = std::move(program);
  return sampler;
}

Built<CircuitSampler> CircuitSampler::relative_to(std::vector<bool> reference) const {
  const std::size_t count = program_->detectors + program_->observables;
  if (reference.size() != count)
    return std::unexpected(BuildError{"a reference has one value per detector and observable (" + std::to_string(count) +
                                      "), got " + std::to_string(reference.size())});
  CircuitSampler out = *this;
  out.reference_ = std::move(reference);
  return out;
}

std::size_t CircuitSampler::num_records() const { return program_->records; }
std::size_t CircuitSampler::num_detectors() const { return program_->detectors; }
std::size_t CircuitSampler::num_observables() const { return program_->observables; }
std::size_t CircuitSampler::active_width() const { return program_->widest; }
double CircuitSampler::updates_per_shot() const { return program_->updates; }

namespace {

using Program = CircuitSampler::Program;

/// Shots of a batch that share one core vector.
struct Branch {
  std::vector<Amplitude> phi;
  std::vector<std::uint64_t> shots;  // one bit per shot of the batch
};

bool any(const std::vector<std::uint64_t>& w) {
  return std::any_of(w.begin(), w.end(), [](std::uint64_t x) { return x != 0; });
}

/// The rotation exp(−i·θ·P′) for P′ = i^phase·X^x·Z^z on a core of 2^width amplitudes, with the
/// signs (−1)^(z·y) tabulated once for all the branches it acts on.
class Rotation {
 public:
  static constexpr double kCos = 0.92387953251128675613, kSin = 0.38268343236508977173;  // of π/8

  /// `signs` holds the table (reused from rotation to rotation).
  Rotation(std::size_t size, std::uint64_t x, std::uint64_t z, unsigned phase, std::vector<double>& signs)
      : x_(x), sign_(signs) {
    static const Amplitude i_power[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    // −i·i^phase, the factor of P′φ before sin θ.
    factor_ = i_power[(phase + 3) & 3];
    sign_.resize(size);
    for (std::uint64_t y = 0; y < size; ++y) sign_[y] = std::popcount(z & y) & 1 ? -1.0 : 1.0;
  }

  /// φ ← cos θ·φ − i·sin θ·P′φ for θ = ±π/8 (`minus`), with (P′φ)(y) = i^phase·(−1)^(z·(y ⊕ x))·
  /// φ(y ⊕ x). Products are written out: a complex product in C++ checks for infinities through a
  /// library call.
  void apply(std::vector<Amplitude>& phi, bool minus) const {
    const double c = kCos, s = minus ? -kSin : kSin;
    const double fr = s * factor_.real(), fi = s * factor_.imag();
    Amplitude* a = phi.data();
    const double* sign = sign_.data();
    const std::uint64_t size = phi.size();
    if (x_ == 0) {
      for (std::uint64_t y = 0; y < size; ++y) {
        const double g = sign[y];
        const Amplitude v = a[y];
        a[y] = {c * v.real() + g * (fr * v.real() - fi * v.imag()), c * v.imag() + g * (fr * v.imag() + fi * v.real())};
      }
      return;
    }
    // Pairs (y, y ⊕ x) with the highest bit of x clear in y, in runs of consecutive y.
    const std::uint64_t high = std::uint64_t{1} << (63 - std::countl_zero(x_));
    for (std::uint64_t base = 0; base < size; base += 2 * high)
      for (std::uint64_t y = base; y < base + high; ++y) {
        const std::uint64_t y1 = y ^ x_;
        const Amplitude a0 = a[y], a1 = a[y1];
        const double g0 = sign[y1], g1 = sign[y];
        a[y] = {c * a0.real() + g0 * (fr * a1.real() - fi * a1.imag()), c * a0.imag() + g0 * (fr * a1.imag() + fi * a1.real())};
        a[y1] = {c * a1.real() + g1 * (fr * a0.real() - fi * a0.imag()), c * a1.imag() + g1 * (fr * a0.imag() + fi * a0.real())};
      }
  }

 private:
  std::uint64_t x_;
  Amplitude factor_;
  std::vector<double>& sign_;
};

/// φ ← G·φ for G one of H, S, CX, CZ on core bits.
void apply_gate(std::vector<Amplitude>& phi, const CliffordGate& g) {
  const std::uint64_t a = std::uint64_t{1} << g.q0, b = std::uint64_t{1} << g.q1;
  constexpr double kHalfSqrt2 = 0.70710678118654752440;
  switch (g.kind) {
    case CliffordGateKind::H:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if (!(y & a)) {
          const Amplitude a0 = phi[y], a1 = phi[y | a];
          phi[y] = (a0 + a1) * kHalfSqrt2;
          phi[y | a] = (a0 - a1) * kHalfSqrt2;
        }
      return;
    case CliffordGateKind::S:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if (y & a) phi[y] = Amplitude{-phi[y].imag(), phi[y].real()};
      return;
    case CliffordGateKind::CX:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if ((y & a) && !(y & b)) std::swap(phi[y], phi[y | b]);
      return;
    case CliffordGateKind::CZ:
      for (std::uint64_t y = 0; y < phi.size(); ++y)
        if ((y & a) && (y & b)) phi[y] = -phi[y];
      return;
    default:
      throw pelmar::InternalFault("A core gate that is not H, S, CX or CZ.");
  }
}

/// Σ|φ(y)|² over y with bit c set, and over all y.
std::pair<double, double> weight_of_one(const std::vector<Amplitude>& phi, std::size_t c) {
  double one = 0.0, all = 0.0;
  for (std::uint64_t y = 0; y < phi.size(); ++y) {
    const double p = std::norm(phi[y]);
    all += p;
    if ((y >> c) & 1) one += p;
  }
  return {one, all};
}

/// φ restricted to bit c = b, with bit c removed and renormalised.
std::vector<Amplitude> collapse(const std::vector<Amplitude>& phi, std::size_t c, bool b, double weight) {
  std::vector<Amplitude> out(phi.size() / 2);
  const double scale = 1.0 / std::sqrt(weight);
  const std::uint64_t low = (std::uint64_t{1} << c) - 1;
  for (std::uint64_t y = 0; y < out.size(); ++y) {
    const std::uint64_t full = ((y & ~low) << 1) | (y & low) | (std::uint64_t{b} << c);
    out[y] = phi[full] * scale;
  }
  return out;
}

/// Bernoulli(p) events among `count` shots by geometric skips: visit(shot) for each.
template <class Visit>
void for_events(double p, std::size_t count, pelmar::ChaChaRng& rng, const Visit& visit) {
  if (p <= 0.0) return;
  if (p >= 1.0) {
    for (std::size_t s = 0; s < count; ++s) visit(s);
    return;
  }
  const double log_q = std::log1p(-p);
  for (std::size_t s = 0;; ++s) {
    const double u = 1.0 - rng.uniform();  // (0, 1]
    const double skip = std::floor(std::log(u) / log_q);
    if (!(skip < static_cast<double>(count - s))) return;
    s += static_cast<std::size_t>(skip);
    visit(s);
  }
}

std::uint64_t random_word(pelmar::ChaChaRng& rng) {
  const std::uint64_t low = rng.next_u32();
  return (static_cast<std::uint64_t>(rng.next_u32()) << 32) | low;
}

/// One batch of shots, 64·words of them, run through the program.
class Batch {
 public:
  Batch(const Program& p, std::size_t words, std::size_t shots)
      : p_(p), words_(words), x_(p.n * words, 0), z_(p.n * words, 0), records_(p.records * words, 0),
        detectors_(p.detectors * words, 0), observables_(p.observables * words, 0) {
    Branch root;
    root.phi = {Amplitude{1, 0}};
    root.shots.assign(words, 0);
    for (std::size_t s = 0; s < shots; ++s) root.shots[s >> 6] |= std::uint64_t{1} << (s & 63);
    branches_.push_back(std::move(root));
    shots_ = shots;
  }

  void run(pelmar::ChaChaRng& rng) {
    for (std::size_t i = 0; i < p_.ops.size(); ++i) {
      if (i % 64 == 0) parallel::poll_interruption();
      step(p_.ops[i], rng);
    }
  }

  /// The probability that shot 0 (of a one-shot batch of a circuit without noise) records
  /// `record` from operation `from` on, given the path so far: hidden outcomes that may go both
  /// ways are summed over, each a copy of the batch; `paths` counts them against `limit`.
  double forced(std::span<const std::uint8_t> record, std::size_t from, std::size_t& paths, std::size_t limit) {
    pelmar::ChaChaRng unused(pelmar::Seed{});
    double weight = 1.0;
    for (std::size_t i = from; i < p_.ops.size(); ++i) {
      parallel::poll_interruption();
      const Program::Op& op = p_.ops[i];
      if (op.step != Program::Step::Measure) {
        step(op, unused);
        continue;
      }
      bool deviation = false;
      for (const FrameBits& f : op.deviation) deviation ^= ((f.x && (x(f.qubit)[0] & 1)) != (f.z && (z(f.qubit)[0] & 1)));
      // The reference bit's options and their probabilities.
      double p_one = op.reference_flip ? 1.0 : 0.0;
      if (op.reference == Program::Reference::Coin) p_one = 0.5;
      double one = 0.0, all = 1.0;
      if (op.reference == Program::Reference::Core) {
        std::tie(one, all) = weight_of_one(branches_[0].phi, op.core_bit);
        p_one = one / all;
        if (op.reference_flip) p_one = 1.0 - p_one;
      }
      const auto choose = [&](Batch& b, bool bit) {
        if (op.reference == Program::Reference::Coin && bit) b.multiply_one(op.correction, 0);
        if (op.reference == Program::Reference::Core) {
          const bool y = bit != op.reference_flip;
          b.branches_[0].phi = collapse(b.branches_[0].phi, op.core_bit, y, y ? one : all - one);
          if (y) b.multiply_one(op.correction, 0);
        }
        const bool outcome = bit != deviation;
        if (op.record != kNone) b.records_[op.record] = outcome != op.invert;
        if (outcome && !op.reset.empty()) b.multiply_one(op.reset, 0);
      };
      if (op.record != kNone) {
        const bool bit = ((record[op.record] != 0) != op.invert) != deviation;
        const double p = bit ? p_one : 1.0 - p_one;
        if (p <= 0.0) return 0.0;
        weight *= p;
        choose(*this, bit);
        continue;
      }
      if (p_one <= 0.0 || p_one >= 1.0) {
        choose(*this, p_one >= 1.0);
        continue;
      }
      if (++paths > limit) throw PathLimit{};
      Batch other = *this;
      choose(other, true);
      const double rest = other.forced(record, i + 1, paths, limit);
      choose(*this, false);
      return weight * (p_one * rest + (1.0 - p_one) * forced(record, i + 1, paths, limit));
    }
    return weight;
  }
  struct PathLimit {};

  /// Complements the detector and observable columns whose entry of `reference` (detectors, then
  /// observables) is set.
  void complement(const std::vector<bool>& reference) {
    for (std::size_t k = 0; k < reference.size(); ++k) {
      if (!reference[k]) continue;
      std::uint64_t* column = k < p_.detectors ? &detectors_[k * words_] : &observables_[(k - p_.detectors) * words_];
      for (std::size_t w = 0; w < words_; ++w) column[w] = ~column[w];
    }
  }

  const std::vector<std::uint64_t>& records() const { return records_; }
  const std::vector<std::uint64_t>& detectors() const { return detectors_; }
  const std::vector<std::uint64_t>& observables() const { return observables_; }

 private:
  std::uint64_t* x(std::size_t q) { return x_.data() + q * words_; }
  std::uint64_t* z(std::size_t q) { return z_.data() + q * words_; }

  /// Multiplies the Pauli into the frame of the shots in `when`.
  void multiply(const std::vector<FrameBits>& pauli, const std::uint64_t* when) {
    for (const FrameBits& f : pauli)
      for (std::size_t k = 0; k < words_; ++k) {
        if (f.x) x(f.qubit)[k] ^= when[k];
        if (f.z) z(f.qubit)[k] ^= when[k];
      }
  }
  void multiply_one(const std::vector<FrameBits>& pauli, std::size_t shot) {
    const std::uint64_t bit = std::uint64_t{1} << (shot & 63);
    for (const FrameBits& f : pauli) {
      if (f.x) x(f.qubit)[shot >> 6] ^= bit;
      if (f.z) z(f.qubit)[shot >> 6] ^= bit;
    }
  }
  /// The parity of the frame bits that `test` reads, per shot.
  void anticommuting(const std::vector<FrameBits>& test, std::uint64_t* out) {
    std::fill(out, out + words_, 0);
    for (const FrameBits& f : test)
      for (std::size_t k = 0; k < words_; ++k) {
        if (f.x) out[k] ^= x(f.qubit)[k];
        if (f.z) out[k] ^= z(f.qubit)[k];
      }
  }
  void parity_of_records(const std::vector<std::size_t>& records, std::uint64_t* out) const {
    std::fill(out, out + words_, 0);
    for (const std::size_t r : records)
      for (std::size_t k = 0; k < words_; ++k) out[k] ^= records_[r * words_ + k];
  }

  void frame_gate(const CliffordGate& g) {
    std::uint64_t *xa = x(g.q0), *za = z(g.q0);
    switch (g.kind) {
      case CliffordGateKind::H:
        for (std::size_t k = 0; k < words_; ++k) std::swap(xa[k], za[k]);
        return;
      case CliffordGateKind::S:
      case CliffordGateKind::Sdg:
        for (std::size_t k = 0; k < words_; ++k) za[k] ^= xa[k];
        return;
      case CliffordGateKind::SqrtX:
      case CliffordGateKind::SqrtXdg:
        for (std::size_t k = 0; k < words_; ++k) xa[k] ^= za[k];
        return;
      default:
        break;
    }
    std::uint64_t *xb = x(g.q1), *zb = z(g.q1);
    switch (g.kind) {
      case CliffordGateKind::CX:
        for (std::size_t k = 0; k < words_; ++k) {
          xb[k] ^= xa[k];
          za[k] ^= zb[k];
        }
        return;
      case CliffordGateKind::CZ:
        for (std::size_t k = 0; k < words_; ++k) {
          za[k] ^= xb[k];
          zb[k] ^= xa[k];
        }
        return;
      case CliffordGateKind::Swap:
        for (std::size_t k = 0; k < words_; ++k) {
          std::swap(xa[k], xb[k]);
          std::swap(za[k], zb[k]);
        }
        return;
      default:
        throw pelmar::InternalFault("A frame gate of an unknown kind.");
    }
  }

  void rotate_branches(const Program::Op& op) {
    const std::uint64_t* flips = x(op.sign_qubit);
    if (op.grows)
      for (Branch& b : branches_) b.phi.resize(b.phi.size() * 2, Amplitude{0, 0});
    const Rotation rotation(branches_[0].phi.size(), op.x, op.z, op.phase, signs_);
    const std::size_t count = branches_.size();
    for (std::size_t b = 0; b < count; ++b) {
      parallel::poll_interruption();  // a branch's pass may be long
      Branch& branch = branches_[b];
      // The shots whose frame turns this T into T† (or T† into T), and whether some are not.
      std::vector<std::uint64_t>& minus = scratch_[0];
      std::uint64_t some = 0, rest = 0;
      for (std::size_t k = 0; k < words_; ++k) {
        minus[k] = branch.shots[k] & flips[k];
        some |= minus[k];
        rest |= branch.shots[k] & ~flips[k];
      }
      if (some != 0 && rest != 0) {
        Branch other{branch.phi, minus};
        for (std::size_t k = 0; k < words_; ++k) branch.shots[k] &= ~minus[k];
        rotation.apply(other.phi, !op.dagger);
        rotation.apply(branch.phi, op.dagger);
        branches_.push_back(std::move(other));  // invalidates `branch`
        continue;
      }
      rotation.apply(branch.phi, (some != 0) != op.dagger);
    }
  }

  /// The reference outcome of every shot (y_c ⊕ flip), collapsing and splitting the branches.
  void measure_core(const Program::Op& op, pelmar::ChaChaRng& rng, std::uint64_t* reference) {
    std::fill(reference, reference + words_, op.reference_flip ? ~std::uint64_t{0} : 0);
    std::vector<Branch> next;
    next.reserve(branches_.size() * 2);
    for (Branch& branch : branches_) {
      parallel::poll_interruption();
      const auto [one, all] = weight_of_one(branch.phi, op.core_bit);
      const double p1 = one / all;
      Branch ones{{}, std::vector<std::uint64_t>(words_, 0)};
      for (std::size_t k = 0; k < words_; ++k)
        for (std::uint64_t w = branch.shots[k]; w; w &= w - 1) {
          const std::uint64_t bit = w & (~w + 1);
          if (p1 >= 1.0 || (p1 > 0.0 && rng.uniform() < p1)) ones.shots[k] |= bit;
        }
      for (std::size_t k = 0; k < words_; ++k) {
        branch.shots[k] &= ~ones.shots[k];
        reference[k] ^= ones.shots[k];
      }
      if (any(ones.shots)) {
        ones.phi = collapse(branch.phi, op.core_bit, true, one);
        multiply(op.correction, ones.shots.data());
        next.push_back(std::move(ones));
      }
      if (any(branch.shots)) {
        branch.phi = collapse(branch.phi, op.core_bit, false, all - one);
        next.push_back(std::move(branch));
      }
    }
    branches_ = std::move(next);
  }

  void step(const Program::Op& op, pelmar::ChaChaRng& rng) {
    using Step = Program::Step;
    switch (op.step) {
      case Step::Gate:
        frame_gate(op.gate);
        return;
      case Step::CoreGate:
        for (Branch& b : branches_) {
          parallel::poll_interruption();
          apply_gate(b.phi, op.gate);
        }
        return;
      case Step::Rotate:
        rotate_branches(op);
        return;
      case Step::Noise:
        for_events(op.total, shots_, rng, [&](std::size_t shot) {
          double u = rng.uniform() * op.total;
          std::size_t pick = 0;
          while (pick + 1 < op.alternatives.size() && u >= op.alternatives[pick].first) u -= op.alternatives[pick++].first;
          multiply_one(op.alternatives[pick].second, shot);
        });
        return;
      case Step::Feedback: {
        std::vector<std::uint64_t>& when = scratch_[0];
        parity_of_records(op.records, when.data());
        multiply(op.pauli, when.data());
        return;
      }
      case Step::Gauge: {
        std::vector<std::uint64_t>& when = scratch_[0];
        anticommuting(op.deviation, when.data());
        multiply(op.pauli, when.data());
        return;
      }
      case Step::Detector:
        parity_of_records(op.records, detectors_.data() + next_detector_++ * words_);
        return;
      case Step::Observable: {
        std::vector<std::uint64_t>& parity = scratch_[0];
        parity_of_records(op.records, parity.data());
        for (std::size_t k = 0; k < words_; ++k) observables_[op.index * words_ + k] ^= parity[k];
        return;
      }
      case Step::Measure:
        break;
    }
    // The true outcome: the reference outcome XOR the frame's anticommutation with M.
    std::vector<std::uint64_t>& outcome = scratch_[0];
    anticommuting(op.deviation, outcome.data());
    std::vector<std::uint64_t>& reference = scratch_[1];
    std::fill(reference.begin(), reference.end(), 0);
    switch (op.reference) {
      case Program::Reference::Fixed:
        if (op.reference_flip) std::fill(reference.begin(), reference.end(), ~std::uint64_t{0});
        break;
      case Program::Reference::Coin:
        for (std::size_t k = 0; k < words_; ++k) reference[k] = random_word(rng);
        multiply(op.correction, reference.data());
        break;
      case Program::Reference::Core:
        measure_core(op, rng, reference.data());
        break;
    }
    for (std::size_t k = 0; k < words_; ++k) outcome[k] ^= reference[k];
    if (op.record != kNone) {
      std::uint64_t* record = records_.data() + op.record * words_;
      for (std::size_t k = 0; k < words_; ++k) record[k] = outcome[k] ^ (op.invert ? ~std::uint64_t{0} : 0);
      for_events(op.flip, shots_, rng, [&](std::size_t s) { record[s >> 6] ^= std::uint64_t{1} << (s & 63); });
    }
    if (!op.reset.empty()) multiply(op.reset, outcome.data());
  }

  const Program& p_;
  std::size_t words_, shots_ = 0, next_detector_ = 0;
  std::vector<std::uint64_t> x_, z_, records_, detectors_, observables_;
  std::vector<Branch> branches_;
  std::vector<double> signs_;
  std::vector<std::uint64_t> scratch_[2] = {std::vector<std::uint64_t>(words_), std::vector<std::uint64_t>(words_)};
};

/// Writes the shots of a batch as rows of `out` from row `first`: columns of `parts` (bit-sliced,
/// `words` words a column) side by side, a byte a bit or packed.
void write_rows(std::initializer_list<std::pair<const std::vector<std::uint64_t>*, std::size_t>> parts, std::size_t words,
                std::size_t rows, bool packed, std::size_t first, std::span<std::uint8_t> out) {
  std::size_t width = 0;
  for (const auto& part : parts) width += part.second;
  const std::size_t row_bytes = packed ? (width + 7) / 8 : width;
  std::vector<std::uint64_t> group(width);
  for (std::size_t k = 0; k * 64 < rows; ++k) {
    std::size_t j = 0;
    for (const auto& [columns, count] : parts)
      for (std::size_t c = 0; c < count; ++c) group[j++] = (*columns)[c * words + k];
    const std::size_t n = std::min<std::size_t>(64, rows - 64 * k);
    std::uint8_t* row = out.data() + (first + 64 * k) * row_bytes;
    packed ? write_bit_sliced_packed_rows(group.data(), width, n, row) : write_bit_sliced_rows(group.data(), width, n, row);
  }
}

pelmar::Seed batch_seed(const pelmar::Seed& seed, std::size_t batch) {
  pelmar::Seed out = seed;
  for (std::size_t i = 0; i < 8; ++i) out[24 + i] ^= static_cast<std::uint8_t>((batch + 1) >> (8 * i));
  return out;
}

}  // namespace

void CircuitSampler::sample(std::uint64_t shots, const std::optional<pelmar::Seed>& seed, const SampleOutput& out) const {
  if (shots == 0) return;
  const Program& p = *program_;
  const pelmar::Seed master = seed ? *seed : pelmar::ChaChaRng::from_seed(std::nullopt).next_seed();
  // Batches of 64·words shots: as many as share core work well, while every branch of a batch
  // fits beside the others (2^width amplitudes each, at most one branch a shot).
  const double per_shot = 16.0 * std::ldexp(1.0, static_cast<int>(p.widest));
  const std::size_t words = static_cast<std::size_t>(std::clamp(std::ldexp(1.0, 28) / per_shot / 64.0, 1.0, 16.0));
  const std::size_t per_batch = 64 * words;
  const std::size_t batches = static_cast<std::size_t>((shots + per_batch - 1) / per_batch);
  parallel::for_each_index(batches, [&](std::size_t b) {
    const std::size_t first = b * per_batch;
    const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(per_batch, shots - first));
    pelmar::ChaChaRng rng(batch_seed(master, b));
    Batch batch(p, words, rows);
    batch.run(rng);
    batch.complement(reference_);
    if (!out.records.empty()) write_rows({{&batch.records(), p.records}}, words, rows, out.bit_packed, first, out.records);
    if (!out.detectors.empty())
      write_rows({{&batch.detectors(), p.detectors}, {&batch.observables(), out.append_observables ? p.observables : 0}}, words, rows,
                 out.bit_packed, first, out.detectors);
    if (!out.observables.empty()) write_rows({{&batch.observables(), p.observables}}, words, rows, out.bit_packed, first, out.observables);
  });
}

Built<double> CircuitSampler::probability(std::span<const std::uint8_t> record) const {
  const Program& p = *program_;
  if (p.noisy) return std::unexpected(BuildError{"the circuit has noise; the probability of a record is defined without it"});
  if (record.size() != p.records)
    return std::unexpected(BuildError{"a record of " + std::to_string(p.records) + " bits was expected, got " + std::to_string(record.size())});
  Batch batch(p, 1, 1);
  std::size_t paths = 0;
  try {
    return batch.forced(record, 0, paths, kMostHiddenPaths);
  } catch (const Batch::PathLimit&) {
    return std::unexpected(BuildError{"the record's probability sums over more than " + std::to_string(kMostHiddenPaths) +
                                      " branches of hidden outcomes"});
  }
}

}  // namespace kelvra::dynamic
