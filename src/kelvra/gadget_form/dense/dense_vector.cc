// The dense view's gates, projections and sums (dense_vector.h).

#include "kelvra/gadget_form/dense/dense_vector.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <new>

#include <unistd.h>

#include "kelvra/gadget_form/dense/passes.h"
#include "kelvra/parallel/interruption.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/resources/available_memory.h"
#include "pelmar/error.h"

namespace kelvra {

namespace {

using Amplitude = DenseVector::Amplitude;
using passes::block_sum;
using passes::for_blocks;
using passes::for_runs;
using passes::insert_zero;
using passes::kBlock;
using passes::times;

constexpr double kHalfSqrt2 = 0.70710678118654752440;  // 1/√2, the nearest double
constexpr std::size_t kWidest = 30;
constexpr double kUncheckedBytes = 16.0 * 1024 * 1024;

std::size_t amplitude_count(std::size_t n) {
  if (n > kWidest) throw std::bad_alloc();
  return std::size_t{1} << n;
}

}  // namespace

bool dense_view_fits(std::size_t n, bool now) {
  if (n > kWidest) return false;
  const double need = 3.0 * std::ldexp(static_cast<double>(sizeof(Amplitude)), static_cast<int>(n));
  // The machine's memory, read once; what is free now only when asked (it costs a few file reads).
  static const double physical = [] {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : std::ldexp(1.0, 33);
  }();
  if (need > physical) return false;
  // A small view is taken as free: reading the room would cost more than building it.
  if (!now || need < kUncheckedBytes) return true;
  const auto available = resources::available_memory();
  return !available || need <= static_cast<double>(*available);
}

DenseVector::DenseVector(std::size_t n)
    : n_(n), a_(std::make_shared<std::vector<Amplitude>>(amplitude_count(n), Amplitude{0, 0})) {
  (*a_)[0] = 1.0;
}

DenseVector::DenseVector(std::size_t n, std::vector<Amplitude> amplitudes)
    : n_(n), a_(std::make_shared<std::vector<Amplitude>>(std::move(amplitudes))) {
  if (a_->size() != amplitude_count(n)) throw pelmar::InternalFault("A dense view of the wrong size.");
}

std::vector<Amplitude> DenseVector::amplitudes() const {
  std::vector<Amplitude> out(a_->size());
  write_amplitudes(out);
  return out;
}

void DenseVector::write_amplitudes(std::span<Amplitude> out) const {
  if (out.size() != a_->size()) throw pelmar::InternalFault("A dense view written into a buffer of the wrong size.");
  for_blocks(out.size(), false, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) out[i] = amplitude(i);
  });
}

std::vector<Amplitude>& DenseVector::settle() {
  const bool pending = factor_ != Amplitude{1.0, 0.0} || mask_ != 0 || zero_;
  if (a_.use_count() > 1) {
    // Shared: the settled amplitudes go into a copy of this view's own.
    auto own = std::make_shared<std::vector<Amplitude>>(amplitudes());
    a_ = std::move(own);
  } else if (pending) {
    Amplitude* a = a_->data();
    for_blocks(a_->size(), true, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) a[i] = (i & mask_) == want_ && !zero_ ? factor_ * a[i] : 0.0;
    });
  }
  factor_ = 1.0;
  norm_factor_ = 1.0;
  mask_ = want_ = 0;
  zero_ = false;
  return *a_;
}

namespace {

/// A one-qubit matrix on the pairs [begin, end) of qubit q (m00, m01, m10, m11).
void matrix_pairs(Amplitude* a, std::size_t q, const std::array<Amplitude, 4>& m, std::size_t begin, std::size_t end) {
  const std::size_t bit = std::size_t{1} << q;
  if (m[1] == 0.0 && m[2] == 0.0) {
    if (m[0] == 1.0) {  // a phase on |1⟩ alone: half the amplitudes
      for_runs(begin, end, q, [&](std::size_t i, std::size_t count) {
        Amplitude* one = a + (i | bit);
        for (std::size_t j = 0; j < count; ++j) one[j] = times(m[3], one[j]);
      });
      return;
    }
    for_runs(begin, end, q, [&](std::size_t i, std::size_t count) {
      Amplitude *zero = a + i, *one = a + (i | bit);
      for (std::size_t j = 0; j < count; ++j) {
        zero[j] = times(m[0], zero[j]);
        one[j] = times(m[3], one[j]);
      }
    });
    return;
  }
  for_runs(begin, end, q, [&](std::size_t i, std::size_t count) {
    Amplitude *zero = a + i, *one = a + (i | bit);
    for (std::size_t j = 0; j < count; ++j) {
      const Amplitude x0 = zero[j], x1 = one[j];
      zero[j] = times(m[0], x0) + times(m[1], x1);
      one[j] = times(m[2], x0) + times(m[3], x1);
    }
  });
}

/// A two-qubit Clifford gate (CX, CZ, Swap) on the quadruples [begin, end): those i with both bits
/// clear, in runs of consecutive i below the lower bit.
void two_qubit_quads(Amplitude* a, const pelmar::CliffordGate& gate, std::size_t begin, std::size_t end) {
  const std::size_t lo = std::min(gate.q0, gate.q1), hi = std::max(gate.q0, gate.q1);
  const std::size_t b0 = std::size_t{1} << gate.q0, b1 = std::size_t{1} << gate.q1;
  const auto each = [&](const auto& body) {
    for_runs(begin, end, lo, [&](std::size_t i, std::size_t count) {
      // A run stays inside one aligned stretch of 2^(lo + 1) ≤ 2^hi: the zero at `hi` goes in once.
      const std::size_t first = insert_zero(i, hi);
      for (std::size_t j = 0; j < count; ++j) body(first + j);
    });
  };
  switch (gate.kind) {
    case pelmar::CliffordGateKind::CX: each([&](std::size_t i) { std::swap(a[i | b0], a[i | b0 | b1]); }); break;
    case pelmar::CliffordGateKind::CZ: each([&](std::size_t i) { a[i | b0 | b1] = -a[i | b0 | b1]; }); break;
    default: each([&](std::size_t i) { std::swap(a[i | b0], a[i | b1]); }); break;  // Swap
  }
}

/// Gates whose qubits all lie below kLocal act within aligned blocks of 2^kLocal amplitudes
/// (128 KiB, in a core's cache): a run of them is applied block by block, all of them to one block
/// before the next, instead of a pass over the vector each. A vector of at most 2^kLocal amplitudes
/// is one block, and takes every gate so, without a pass's setting up or a poll per gate.
constexpr std::size_t kLocal = 13;
/// The longest run, so that its list stays small and the pass that applies it polls between runs.
constexpr std::size_t kLongestRun = 4096;

struct LocalOp {
  bool two = false;
  std::size_t q = 0;
  std::array<Amplitude, 4> m{};
  pelmar::CliffordGate gate{};
};

}  // namespace

void DenseVector::apply_matrix(std::size_t q, const Matrix& m) {
  Amplitude* a = settle().data();
  const std::array<Amplitude, 4> matrix{m.m00, m.m01, m.m10, m.m11};
  for_blocks((std::size_t{1} << n_) / 2, true,
             [&](std::size_t begin, std::size_t end) { matrix_pairs(a, q, matrix, begin, end); });
}

void DenseVector::apply_two_qubit(const pelmar::CliffordGate& gate) {
  Amplitude* a = settle().data();
  for_blocks((std::size_t{1} << n_) / 4, true,
             [&](std::size_t begin, std::size_t end) { two_qubit_quads(a, gate, begin, end); });
}

namespace {


/// The matrix of a one-qubit gate of the circuit.
std::array<Amplitude, 4> one_qubit_matrix(GateKind kind) {
  const Amplitude i{0, 1}, h{kHalfSqrt2, 0}, t{kHalfSqrt2, kHalfSqrt2};
  const Amplitude p{0.5, 0.5}, m{0.5, -0.5};
  switch (kind) {
    case GateKind::H: return {h, h, h, -h};
    case GateKind::X: return {0.0, 1.0, 1.0, 0.0};
    case GateKind::Y: return {0.0, -i, i, 0.0};
    case GateKind::Z: return {1.0, 0.0, 0.0, -1.0};
    case GateKind::S: return {1.0, 0.0, 0.0, i};
    case GateKind::Sdg: return {1.0, 0.0, 0.0, -i};
    case GateKind::SqrtX: return {p, m, m, p};
    case GateKind::SqrtXdg: return {m, p, p, m};
    case GateKind::T: return {1.0, 0.0, 0.0, t};
    case GateKind::Tdg: return {1.0, 0.0, 0.0, std::conj(t)};
    default: throw pelmar::InternalFault("Not a one-qubit gate of the dense view.");
  }
}

/// a · b: b applied first.
std::array<Amplitude, 4> times(const std::array<Amplitude, 4>& a, const std::array<Amplitude, 4>& b) {
  return {a[0] * b[0] + a[1] * b[2], a[0] * b[1] + a[1] * b[3], a[2] * b[0] + a[3] * b[2], a[2] * b[1] + a[3] * b[3]};
}

}  // namespace

void DenseVector::apply_gates(std::span<const QuantumGate> gates) {
  // Pending products of one-qubit gates, applied when a two-qubit gate meets their qubit or at the
  // end, in qubit order; applied ones on low qubits wait in `local` for a gate on a high qubit.
  std::vector<std::array<Amplitude, 4>> pending(n_);
  std::vector<bool> has(n_, false);
  std::vector<LocalOp> local;
  const std::size_t local_bits = std::min(n_, kLocal), block = std::size_t{1} << local_bits;
  const auto run_local = [&] {
    if (local.empty()) return;
    parallel::poll_interruption();
    Amplitude* a = settle().data();
    parallel::for_each_index(
        a_->size() / block,
        [&](std::size_t b) {
          for (const LocalOp& op : local) {
            if (op.two) two_qubit_quads(a, op.gate, b * block / 4, (b + 1) * block / 4);
            else matrix_pairs(a, op.q, op.m, b * block / 2, (b + 1) * block / 2);
          }
        },
        {.interruptible = false, .threaded = a_->size() >= 4 * kBlock});
    local.clear();
  };
  const auto add_local = [&](const LocalOp& op) {
    local.push_back(op);
    if (local.size() == kLongestRun) run_local();
  };
  const auto flush = [&](std::size_t q) {
    if (!has[q]) return;
    has[q] = false;
    const auto& m = pending[q];
    if (q < local_bits) {
      add_local({.q = q, .m = m});
      return;
    }
    run_local();
    parallel::poll_interruption();
    apply_matrix(q, DenseVector::Matrix{m[0], m[1], m[2], m[3]});
  };
  for (const QuantumGate& g : gates) {
    if (g.arity() == 1) {
      const std::size_t q = g.qubit(0);
      const auto m = one_qubit_matrix(g.kind());
      pending[q] = has[q] ? times(m, pending[q]) : m;
      has[q] = true;
      continue;
    }
    const auto two = g.to_clifford_gate();
    if (!two) throw pelmar::InternalFault("Not a gate of the dense view.");
    const pelmar::CliffordGate c = *two;
    flush(c.q0);
    flush(c.q1);
    if (c.q0 < local_bits && c.q1 < local_bits) {
      add_local({.two = true, .gate = c});
      continue;
    }
    run_local();
    parallel::poll_interruption();
    apply_two_qubit(c);
  }
  for (std::size_t q = 0; q < n_; ++q) flush(q);
  run_local();
}

void DenseVector::apply(const pelmar::CliffordGate& gate) {
  if (gate.is_two_qubit()) return apply_two_qubit(gate);
  const auto m = one_qubit_matrix(QuantumGate::from_clifford_gate(gate).kind());
  apply_matrix(gate.q0, Matrix{m[0], m[1], m[2], m[3]});
}

void DenseVector::project(std::size_t q, bool outcome) {
  const std::size_t bit = std::size_t{1} << q, value = outcome ? bit : 0;
  if ((mask_ & bit) != 0 && (want_ & bit) != value) zero_ = true;
  mask_ |= bit;
  want_ |= value;
}

void DenseVector::scale(Amplitude factor) {
  factor_ *= factor;
  norm_factor_ = std::norm(factor_);
}

void DenseVector::discard(std::size_t q) {
  const Amplitude* a = settle().data();
  std::vector<Amplitude> kept(a_->size() / 2);
  for_blocks(kept.size(), true, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) kept[p] = a[insert_zero(p, q)];
  });
  a_ = std::make_shared<std::vector<Amplitude>>(std::move(kept));
  --n_;
}

double DenseVector::probability(std::span<const std::pair<std::size_t, bool>> outcomes) const {
  std::size_t mask = 0, want = 0;
  for (const auto& [q, b] : outcomes) {
    mask |= std::size_t{1} << q;
    want |= std::size_t{b} << q;
  }
  if ((mask & mask_ & (want ^ want_)) != 0) return 0.0;  // against an earlier projection
  mask |= mask_;
  want |= want_;
  if (zero_) return 0.0;
  const Amplitude* a = a_->data();
  return norm_factor_ * block_sum(a_->size(), [&](std::size_t i) { return (i & mask) == want ? std::norm(a[i]) : 0.0; });
}

double DenseVector::exp_value(const pelmar::PauliString& pauli) const {
  // P = i^p X^x Z^z (Y = i·X·Z): ⟨ψ|P|ψ⟩ = i^p Σ_i conj(ψ[i ⊕ x]) (−1)^|z ∧ i| ψ[i].
  std::size_t x = 0, z = 0;
  unsigned p = 0;
  const auto put = [&](std::size_t q, pelmar::Pauli letter) {
    if (letter == pelmar::Pauli::X || letter == pelmar::Pauli::Y) x |= std::size_t{1} << q;
    if (letter == pelmar::Pauli::Z || letter == pelmar::Pauli::Y) z |= std::size_t{1} << q;
    if (letter == pelmar::Pauli::Y) ++p;
  };
  if (pauli.form() == pelmar::PauliString::Form::Dense) {
    const auto& letters = pauli.dense_paulis();
    for (std::size_t q = 0; q < letters.size(); ++q) put(q, letters[q]);
  } else {
    for (const auto& [q, letter] : pauli.sparse_terms()) put(q, letter);
  }
  if (zero_) return 0.0;
  // Both i and i ⊕ x must agree with the projections, so X on a projected qubit gives 0.
  if ((x & mask_) != 0) return 0.0;
  const Amplitude* a = a_->data();
  const Amplitude sum = block_sum(a_->size(), [&](std::size_t i) {
    if ((i & mask_) != want_) return Amplitude{0.0, 0.0};
    const Amplitude term = std::conj(a[i ^ x]) * a[i];
    return (std::popcount(z & i) & 1) ? -term : term;
  });
  const Amplitude phase[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  return norm_factor_ * (phase[p & 3] * sum).real();
}

Amplitude DenseVector::inner_product(const DenseVector& other) const {
  // conj(f)·f' · Σ conj(a[i])·a'[i] over the i that agree with the projections of both.
  if (other.n_ != n_) throw pelmar::InternalFault("An inner product of dense views of different widths.");
  if (zero_ || other.zero_ || (mask_ & other.mask_ & (want_ ^ other.want_)) != 0) return 0.0;
  const std::size_t mask = mask_ | other.mask_, want = want_ | other.want_;
  const Amplitude *a = a_->data(), *b = other.a_->data();
  const Amplitude sum = block_sum(a_->size(), [&](std::size_t i) {
    return (i & mask) == want ? std::conj(a[i]) * b[i] : Amplitude{0.0, 0.0};
  });
  return std::conj(factor_) * other.factor_ * sum;
}

}  // namespace kelvra
