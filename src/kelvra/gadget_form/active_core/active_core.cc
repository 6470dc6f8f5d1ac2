/*
 * Simulates a circuit of Clifford gates and T-type rotations on only the qubits the rotations
 * touch, then tabulates or samples the measured bits. plan() pushes the Cliffords through tableaus
 * and drops rotations that cannot change the measurements. It then moves the remaining rotations
 * onto a core of at most kWidest active qubits and reduces the measured Paulis to uniform bits,
 * diagonal parities and X-generators, with a GF(2) map back to the measured bits. run() evolves
 * the core's 2^width amplitudes, applies the fan-out, phase and Hadamard steps plan() recorded,
 * and stores cumulative weights and a guide table. law() and sample_rows() read that state, so
 * they need run() first.
 */
#include "kelvra/gadget_form/active_core/active_core.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "kelvra/gadget_form/dense/passes.h"
#include "kelvra/gadget_form/phase_folding/phase_folding.h"
#include "kelvra/gadget_form/sampling/shot_rows.h"
#include "kelvra/parallel/interruption.h"
#include "pelmar/bits.h"
#include "pelmar/clifford_tableau.h"
#include "pelmar/error.h"
#include "pelmar/pauli_table.h"

namespace kelvra {

namespace {

using pelmar::PauliTable;
using Amplitude = std::complex<double>;

// Marks "no qubit, row or pivot chosen" in size_t slots.
constexpr std::size_t kNone = SIZE_MAX;

bool parity(std::uint64_t w) { return pelmar::parity(w); }

/// i^k for k mod 4.
Amplitude i_power(unsigned k) {
  // k & 3 reduces any exponent mod 4, e.g. k = 6 gives −1.
  static const Amplitude table[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  return table[k & 3];
}

/// A row's bits on the core: bit c for the qubit active[c].
std::uint64_t core_bits(const std::uint64_t* bits, const std::vector<std::size_t>& active) {
  // Core bit order is activation order, not qubit order: with active = {5, 2}, bit 0 of the result
  // is qubit 5's bit and bit 1 is qubit 2's.
  std::uint64_t out = 0;
  for (std::size_t c = 0; c < active.size(); ++c)
    if ((bits[active[c] >> 6] >> (active[c] & 63)) & 1) out |= std::uint64_t{1} << c;
  return out;
}

// GF(2) row addition in a flattened matrix of `words` words per row.
void xor_rows(std::vector<std::uint64_t>& m, std::size_t words, std::size_t into, std::size_t from) {
  for (std::size_t k = 0; k < words; ++k) m[into * words + k] ^= m[from * words + k];
}

}  // namespace

// Returns nullopt when more than kWidest qubits would have to become active; otherwise a core
// ready for run().
std::optional<ActiveCore> ActiveCore::plan(std::size_t n, std::span<const QuantumGate> gates,
                                           std::span<const std::size_t> qubits) {
  // The folded rotations in the input frame, and W.
  const std::vector<std::uint8_t> powers = fold_t_phases(n, gates);
  pelmar::CliffordTableau w(n);
  PauliTable axes(n, 0);
  std::vector<unsigned> eighths;
  std::size_t next = 0;
  for (const QuantumGate& g : gates) {
    if (!g.is_t_type()) {
      w.apply(g.clifford());
      continue;
    }
    const std::size_t q = g.qubit(0);
    const unsigned m = powers[next++];
    // An odd power becomes a rotation whose axis is row 2q+1 of w, the same row later used for
    // measured qubit q. An even power is an S power folded into w, e.g. m = 4 applies s_power(q,
    // 2), or nothing when s_power gives none.
    if (m % 2 == 1) {
      axes.append(w.rows(), 2 * q + 1);
      eighths.push_back(m);
    } else if (auto s = s_power(q, m / 2)) {
      w.apply(*s);
    }
  }
  const std::size_t m = qubits.size();
  PauliTable measured(n, 0);
  for (const std::size_t q : qubits) measured.append(w.rows(), 2 * q + 1);

  // Rotations that commute with every measured Pauli and every kept rotation after them go.
  std::vector<bool> kept(axes.size(), false);
  // Walking backwards lets each decision see the final kept flags of every later rotation. A
  // rotation that commutes with all of them and every measured Pauli can be moved past them
  // without changing what is measured.
  for (std::size_t j = axes.size(); j-- > 0;) {
    bool drop = true;
    for (std::size_t r = 0; r < m && drop; ++r) drop = !axes.anticommutes(j, measured, r);
    for (std::size_t l = j + 1; l < axes.size() && drop; ++l) drop = !kept[l] || !axes.anticommutes(j, axes, l);
    kept[j] = !drop;
  }

  ActiveCore core;
  // v collects the CX's that move each kept axis onto the core; under it every qubit outside
  // `active` stays in |0⟩.
  pelmar::CliffordTableau v(n);
  std::vector<std::size_t> active;
  std::vector<std::uint64_t> is_active(pelmar::words_for(n), 0);
  for (std::size_t j = 0; j < axes.size(); ++j) {
    if (!kept[j]) continue;
    PauliTable p(n, 0);
    // The axis pulled back through v; its x-bits on dormant qubits would take them out of |0⟩, so
    // all but the first are cleared by CX's.
    v.pull_back(axes, j, p);
    Rotation rotation;
    std::size_t first = kNone;
    for (std::size_t k = 0; k < p.words(); ++k)
      for (std::uint64_t bits = p.x(0)[k] & ~is_active[k]; bits; bits &= bits - 1) {
        const std::size_t b = 64 * k + static_cast<std::size_t>(std::countr_zero(bits));
        if (first == kNone) {
          first = b;
          continue;
        }
        // P′ ← CX·P′·CX changes only x_b (dormant: not read) and z_first (read on |0⟩: +1).
        v.right_multiply_cx(first, b);
      }
    // The one remaining dormant x-bit makes its qubit active with core index active.size(); grows
    // tells run() to double its live range.
    if (first != kNone) {
      if (active.size() == kWidest) return std::nullopt;
      active.push_back(first);
      is_active[first >> 6] |= std::uint64_t{1} << (first & 63);
      rotation.grows = true;
    }
    // Every x-bit now lies on the core; z-bits on dormant qubits are dropped because they read +1
    // on |0⟩.
    rotation.x = core_bits(p.x(0), active);
    rotation.z = core_bits(p.z(0), active);
    rotation.phase = p.phase(0);
    rotation.eighths = eighths[j];
    core.rotations_.push_back(rotation);
    // Adds 2^k at the current width k, e.g. three rotations at widths 1, 2, 2 add 2 + 4 + 4 = 10.
    core.cost_ += std::ldexp(1.0, static_cast<int>(active.size()));
  }
  const std::size_t k = active.size();
  core.width_ = k;

  // The measured Paulis through V, reduced; `combo` says which measured bits each row multiplies.
  PauliTable rows(n, 0);
  for (std::size_t r = 0; r < m; ++r) v.pull_back(measured, r, rows);
  const std::size_t words = std::max<std::size_t>(pelmar::words_for(m), 1);
  std::vector<std::uint64_t> combo(m * words, 0);
  // combo starts as the identity: each row is its own measured Pauli.
  for (std::size_t r = 0; r < m; ++r) combo[r * words + (r >> 6)] |= std::uint64_t{1} << (r & 63);
  enum class Role : std::uint8_t { Open, Uniform, X };
  std::vector<Role> role(m, Role::Open);
  std::vector<std::size_t> pivot_bit(m, kNone);
  // Takes the first Open row with an x-bit on `qubit` as pivot and clears that bit from the other
  // rows by multiplying them by it, recording each product in combo. A dormant pivot's Pauli flips
  // a |0⟩ qubit, so its outcome is uniform; an active pivot becomes an X-generator on core bit
  // `bit`. Active eliminations skip Uniform rows, whose outcomes stay random anyway.
  auto eliminate = [&](std::size_t qubit, bool dormant, std::size_t bit) {
    std::size_t found = kNone;
    for (std::size_t r = 0; r < m && found == kNone; ++r)
      if (role[r] == Role::Open && rows.x_bit(r, qubit)) found = r;
    if (found == kNone) return;
    role[found] = dormant ? Role::Uniform : Role::X;
    pivot_bit[found] = bit;
    for (std::size_t r = 0; r < m; ++r) {
      if (r == found || !rows.x_bit(r, qubit) || (!dormant && role[r] == Role::Uniform)) continue;
      rows.multiply_right(r, rows, found);
      xor_rows(combo, words, r, found);
    }
  };
  // Dormant qubits go first, so every row still Open afterwards has x-bits only on the core.
  for (std::size_t q = 0; q < n; ++q)
    if (((is_active[q >> 6] >> (q & 63)) & 1) == 0) eliminate(q, true, kNone);
  // Active qubits in core order; each X pivot's bit is cleared from every non-Uniform row, so no
  // X-generator keeps another pivot's bit.
  for (std::size_t c = 0; c < k; ++c) eliminate(active[c], false, c);

  // The generators on the core, then the fan-out CX's from the pivots, conjugating all of them.
  struct Generator {
    std::uint64_t x = 0, z = 0;
    unsigned phase = 0;
  };
  std::vector<Generator> gen(m);
  for (std::size_t r = 0; r < m; ++r)
    if (role[r] != Role::Uniform) gen[r] = {core_bits(rows.x(r), active), core_bits(rows.z(r), active), rows.phase(r)};
  for (std::size_t r = 0; r < m; ++r) {
    if (role[r] != Role::X) continue;
    const std::size_t c = pivot_bit[r];
    // The generator's other x-bits, all on non-pivot core bits; a CX from the pivot to each clears
    // them, e.g. x = 0b1011 with pivot 1 gives targets 0b1001.
    const std::uint64_t targets = gen[r].x & ~(std::uint64_t{1} << c);
    if (targets == 0) continue;
    core.fan_out_.emplace_back(c, targets);
    // Conjugating by CX(c→b): an X on c spreads to b and a Z on b spreads to c.
    for (Generator& g : gen)
      for (std::uint64_t t = targets; t; t &= t - 1) {
        const std::size_t b = static_cast<std::size_t>(std::countr_zero(t));
        if ((g.x >> c) & 1) g.x ^= std::uint64_t{1} << b;
        if ((g.z >> b) & 1) g.z ^= std::uint64_t{1} << c;
      }
  }
  // The diagonal: X-generator j becomes i^(p_j + t_j)·X on its pivot; a pivot pair's Z's are
  // taken once, by the later pivot.
  std::uint64_t pivots = 0;
  for (std::size_t r = 0; r < m; ++r)
    if (role[r] == Role::X) pivots |= std::uint64_t{1} << pivot_bit[r];
  core.pivots_ = pivots;
  std::uint64_t earlier = 0;
  core.outcomes_.resize(m);
  for (std::size_t r = 0; r < m; ++r) {
    Outcome& o = core.outcomes_[r];
    if (role[r] == Role::Uniform) {
      o.kind = Outcome::Kind::Uniform;
      continue;
    }
    const Generator& g = gen[r];
    if (role[r] == Role::Open) {
      // An Open row must be ±1 times a Z-product off the pivots; its outcome is parity(mask & y),
      // flipped when the phase is 2, i.e. sign −1.
      if (g.x != 0 || (g.z & pivots) != 0 || (g.phase & 1) != 0)
        throw pelmar::InternalFault("A reduced Z-generator of the core is not one.");
      o.mask = g.z;
      o.flip = g.phase == 2;
      continue;
    }
    const std::size_t c = pivot_bit[r];
    const std::uint64_t bit = std::uint64_t{1} << c;
    const unsigned t = (g.z & bit) ? 1 : 0;
    // t records a Z on the pivot itself: i^p·X·Z is Hermitian only for odd p, so phase + t must be
    // even.
    if (g.x != bit || ((g.phase + t) & 1) != 0) throw pelmar::InternalFault("A reduced X-generator of the core is not one.");
    // Example: pivots 0b101 with pivot 0 done (earlier 0b001), a row on pivot 2 with z = 0b111
    // keeps w = 0b011: the earlier pivot and the non-pivot bit.
    core.diagonal_.push_back({c, t, g.z & ~bit & ~(pivots & ~earlier)});
    earlier |= bit;
    o.mask = bit;
    // After run()'s Hadamard on the pivot the outcome is bit c of y, flipped when (phase + t) mod
    // 4 is 2, i.e. sign −1.
    o.flip = ((g.phase + t) & 3) == 2;
  }
  // Measured bits from the generators' outcomes: the inverse of `combo` (Gauss–Jordan).
  std::vector<std::uint64_t> inverse(m * words, 0);
  for (std::size_t r = 0; r < m; ++r) inverse[r * words + (r >> 6)] |= std::uint64_t{1} << (r & 63);
  // Gauss–Jordan over GF(2) with inverse starting as the identity; every row swap and XOR on combo
  // is mirrored on inverse, and a missing pivot throws.
  for (std::size_t col = 0; col < m; ++col) {
    std::size_t p = col;
    while (p < m && ((combo[p * words + (col >> 6)] >> (col & 63)) & 1) == 0) ++p;
    if (p == m) throw pelmar::InternalFault("Measured Paulis that are not independent.");
    if (p != col)
      for (std::size_t w2 = 0; w2 < words; ++w2) {
        std::swap(combo[p * words + w2], combo[col * words + w2]);
        std::swap(inverse[p * words + w2], inverse[col * words + w2]);
      }
    for (std::size_t r = 0; r < m; ++r)
      if (r != col && ((combo[r * words + (col >> 6)] >> (col & 63)) & 1)) {
        xor_rows(combo, words, r, col);
        xor_rows(inverse, words, r, col);
      }
  }
  // combo·m = o, so m = combo⁻¹·o: row q of the inverse picks the outcomes that give bit q.
  core.inverse_ = std::move(inverse);
  core.words_ = words;
  // Example: k = 3 with 2 pivots adds (2 + 4)·8 = 48.
  core.cost_ += std::ldexp(static_cast<double>(std::popcount(pivots)) + 4.0, static_cast<int>(k));
  return core;
}

namespace {

/// The linear map y ↦ Σ over set bits j of y of column[j], by tables of its bytes' images.
class ByteTables {
 public:
  // One 256-entry table per input byte. Entry v is entry v with its lowest bit cleared, XOR that
  // bit's column: with columns {a, b, c}, entry 5 = entry 4 ^ a = c ^ a.
  ByteTables(std::size_t bits, const std::vector<std::uint64_t>& column) : tables_((bits + 7) / 8 * 256, 0) {
    for (std::size_t t = 0; t < tables_.size() / 256; ++t)
      for (std::size_t v = 1; v < 256; ++v) {
        const std::size_t j = 8 * t + static_cast<std::size_t>(std::countr_zero(v));
        tables_[256 * t + v] = tables_[256 * t + (v & (v - 1))] ^ (j < column.size() ? column[j] : 0);
      }
  }
  // XORs one table entry per byte of y and stops once the remaining bytes are zero; y must fit in
  // the bytes the tables cover.
  std::uint64_t operator()(std::uint64_t y) const {
    std::uint64_t out = 0;
    for (std::size_t t = 0; y != 0; ++t, y >>= 8) out ^= tables_[256 * t + (y & 255)];
    return out;
  }

 private:
  std::vector<std::uint64_t> tables_;
};

}  // namespace

void ActiveCore::run() {
  using passes::for_blocks;
  using passes::for_runs;
  using passes::times;
  // Bit c of index y is the state of qubit active[c]; every core qubit starts in |0⟩.
  const std::size_t full = std::size_t{1} << width_;
  std::vector<Amplitude> a(full, Amplitude{0, 0});
  a[0] = 1.0;
  // The live prefix: only y < size can be nonzero, since each new active qubit takes the next
  // higher bit and starts in |0⟩.
  std::size_t size = 1;
  for (const Rotation& r : rotations_) {
    parallel::poll_interruption();
    if (r.grows) size *= 2;
    // Applies cos θ·ψ − i·sin θ·i^phase·Pψ with θ = eighths·π/8, e.g. eighths 1 gives θ = π/8.
    const double theta = static_cast<double>(r.eighths) * std::numbers::pi / 8.0;
    const double c = std::cos(theta), s = std::sin(theta);
    // −i·sin θ·i^phase, the factor of Pψ.
    const Amplitude f = times(Amplitude{0, -s}, i_power(r.phase));
    // Signs as ±1.0 factors, not as a choice between two complex values, which compilers build in
    // memory and read back a word at a time.
    const auto sign = [](bool minus) { return minus ? -1.0 : 1.0; };
    // c·x + s·f·other, computed componentwise.
    const auto step = [&](Amplitude x, Amplitude other, double s) {
      const Amplitude fo = times(f, other);
      return Amplitude{c * x.real() + s * fo.real(), c * x.imag() + s * fo.imag()};
    };
    if (r.x == 0) {
      for_blocks(size, true, [&](std::size_t begin, std::size_t end) {
        // Diagonal P: (Pψ)(y) = i^p (−1)^(z·y) ψ(y), so the partner is the amplitude itself.
        for (std::size_t y = begin; y < end; ++y) a[y] = step(a[y], a[y], sign(parity(r.z & y)));
      });
      continue;
    }
    // Pairs (y, y ⊕ x) with the highest bit of x clear in y, whose runs are longest:
    // (Pψ)(y) = i^p (−1)^(z·(y ⊕ x)) ψ(y ⊕ x).
    // The two signs differ by (−1)^(z·x), the same for every pair.
    const std::size_t high = static_cast<std::size_t>(63 - std::countl_zero(r.x));
    const double across = sign(parity(r.z & r.x));
    // size/2 pairs; x lies on bits already active, so both members of each pair stay inside the
    // live prefix.
    for_blocks(size / 2, true, [&](std::size_t begin, std::size_t end) {
      for_runs(begin, end, high, [&](std::size_t first, std::size_t count) {
        for (std::size_t y = first; y < first + count; ++y) {
          const std::size_t y1 = y ^ r.x;
          const Amplitude a0 = a[y], a1 = a[y1];
          const double s1 = sign(parity(r.z & y));
          // a[y] takes ψ(y ⊕ x)'s sign (−1)^(z·y)·(−1)^(z·x); a[y1] takes ψ(y)'s sign (−1)^(z·(y1
          // ⊕ x)) = (−1)^(z·y).
          a[y] = step(a0, a1, s1 * across);
          a[y1] = step(a1, a0, s1);
        }
      });
    });
  }
  parallel::poll_interruption();
  if (!fan_out_.empty()) {
    // moved(y) XORs the targets of every pivot set in y. Targets hold no pivot bits, so b[y] = a[y
    // ^ moved(y)] carries out the fan-out and the map is its own inverse.
    std::vector<std::uint64_t> column(width_, 0);
    for (const auto& [pivot, targets] : fan_out_) column[pivot] = targets;
    const ByteTables moved(width_, column);
    std::vector<Amplitude> b(full);
    for_blocks(full, false, [&](std::size_t begin, std::size_t end) {
      for (std::size_t y = begin; y < end; ++y) b[y] = a[y ^ moved(y)];
    });
    a.swap(b);
  }
  if (!diagonal_.empty()) {
    // d(y) = i^(t·y + 2·(B(y)·y)), B(y) = Σ over the pivots j set in y of w_j.
    std::vector<std::uint64_t> column(width_, 0);
    std::uint64_t t_mask = 0;
    for (const Phase& d : diagonal_) {
      column[d.pivot] = d.w;
      if (d.t) t_mask |= std::uint64_t{1} << d.pivot;
    }
    const ByteTables quadratic(width_, column);
    for_blocks(full, true, [&](std::size_t begin, std::size_t end) {
      for (std::size_t y = begin; y < end; ++y) {
        // Example: t_mask 0b01, y = 0b11 and an odd parity of quadratic(y) & y give e = 1 + 2 = 3,
        // a factor of −i.
        const unsigned e = static_cast<unsigned>(std::popcount(t_mask & y)) + (parity(quadratic(y) & y) ? 2u : 0u);
        a[y] = times(i_power(e), a[y]);
      }
    });
  }
  constexpr double kHalfSqrt2 = 0.70710678118654752440;
  // A Hadamard on each pivot turns its X-generator into a Z read directly from bit q; each pair
  // differing in that bit becomes (a0 ± a1)/√2.
  for (std::uint64_t p = pivots_; p; p &= p - 1) {
    parallel::poll_interruption();
    const std::size_t q = static_cast<std::size_t>(std::countr_zero(p)), bit = std::size_t{1} << q;
    for_blocks(full / 2, true, [&](std::size_t begin, std::size_t end) {
      for_runs(begin, end, q, [&](std::size_t first, std::size_t count) {
        Amplitude *zero = a.data() + first, *one = a.data() + (first | bit);
        for (std::size_t j = 0; j < count; ++j) {
          const Amplitude a0 = zero[j], a1 = one[j];
          zero[j] = (a0 + a1) * kHalfSqrt2;
          one[j] = (a0 - a1) * kHalfSqrt2;
        }
      });
    });
  }
  std::vector<double> cumulative(full);
  double total = 0.0;
  // Running sums of |a_y|²; total is the state's squared norm, not assumed to be 1.
  for (std::size_t y = 0; y < full; ++y) cumulative[y] = total += std::norm(a[y]);
  // A guide to the first y of each of 2^width equal slices of [0, total), so that a draw scans a
  // few entries rather than searching them all.
  std::vector<std::uint32_t> guide(full);
  // Example: cumulative {0.5, 0.5, 0.75, 1.0} gives guide {0, 0, 2, 3}; the zero-weight y = 1 is
  // never a start.
  for (std::size_t i = 0, y = 0; i < full; ++i) {
    const double start = total * static_cast<double>(i) / static_cast<double>(full);
    while (y + 1 < full && cumulative[y] <= start) ++y;
    guide[i] = static_cast<std::uint32_t>(y);
  }
  amplitudes_ = std::move(a);
  cumulative_ = std::move(cumulative);
  guide_ = std::move(guide);
}

// Exact distribution over 2^m indices, where bit q of an index is measured bit q. Each y is
// combined with every assignment of the uniform outcomes at weight |a_y|²/total/2^uniform. Needs
// run() first, since it reads amplitudes_ and cumulative_.
std::vector<double> ActiveCore::law() const {
  const std::size_t m = outcomes_.size();
  std::size_t uniform = 0;
  for (const Outcome& o : outcomes_) uniform += o.kind == Outcome::Kind::Uniform;
  std::vector<double> p(std::size_t{1} << m, 0.0);
  const double total = cumulative_.back();
  std::vector<std::uint64_t> o(words_);
  for (std::size_t y = 0; y < amplitudes_.size(); ++y) {
    const double weight = std::norm(amplitudes_[y]) / total / std::ldexp(1.0, static_cast<int>(uniform));
    for (std::uint64_t u = 0; u < (std::uint64_t{1} << uniform); ++u) {
      std::fill(o.begin(), o.end(), 0);
      std::size_t next = 0;
      for (std::size_t r = 0; r < m; ++r) {
        const Outcome& out = outcomes_[r];
        // Uniform outcomes take successive bits of u in row order; the others are parity(mask & y)
        // XOR flip.
        const bool bit = out.kind == Outcome::Kind::Uniform ? ((u >> next++) & 1) != 0 : parity(out.mask & y) != out.flip;
        if (bit) o[r >> 6] |= std::uint64_t{1} << (r & 63);
      }
      std::size_t index = 0;
      for (std::size_t q = 0; q < m; ++q) {
        std::uint64_t acc = 0;
        // Measured bit q is the parity of inverse row q ANDed with the outcome vector.
        for (std::size_t k = 0; k < words_; ++k) acc ^= inverse_[q * words_ + k] & o[k];
        if (parity(acc)) index |= std::size_t{1} << q;
      }
      p[index] += weight;
    }
  }
  return p;
}

// Writes m entries per shot, starting at out[shot·m]. When run() has not stored weights, or the
// state has zero norm, it returns zero_norm_sampling.
Status ActiveCore::sample_rows(std::uint64_t shots, pelmar::ChaChaRng& rng, std::span<std::uint8_t> out) const {
  const std::size_t m = outcomes_.size();
  const double total = cumulative_.empty() ? 0.0 : cumulative_.back();
  if (!(total > 0.0)) return std::unexpected(Error::zero_norm_sampling());
  const std::size_t slices = cumulative_.size();
  // 64 shots at a time: their y's, as words of their bits (bit s of word b is bit b of shot s's
  // y), then every generator's outcome as a word, then the measured bits.
  std::uint64_t y_bits[64];
  std::vector<std::uint64_t> o(m), bits(m);
  for (std::uint64_t first = 0; first < shots; first += 64) {
    parallel::poll_interruption();
    const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(64, shots - first));
    std::fill(y_bits, y_bits + width_, 0);
    for (std::size_t s = 0; s < rows; ++s) {
      const double u = rng.uniform() * total;
      // Jumps to the guide's start for u's slice, then walks to the first y whose cumulative
      // weight exceeds u.
      const auto slice = std::min(slices - 1, static_cast<std::size_t>(u / total * static_cast<double>(slices)));
      std::size_t y = guide_[slice];
      while (y > 0 && cumulative_[y - 1] > u) --y;  // the slice's start rounded past u
      while (y + 1 < slices && cumulative_[y] <= u) ++y;
      // Transposes y into bit-sliced words; only the first width_ words are set, since y <
      // 2^width_.
      for (std::uint64_t b = y; b; b &= b - 1) y_bits[std::countr_zero(b)] |= std::uint64_t{1} << s;
    }
    for (std::size_t r = 0; r < m; ++r) {
      const Outcome& g = outcomes_[r];
      if (g.kind == Outcome::Kind::Uniform) {
        // Two 32-bit draws give one fresh random bit for each of up to 64 shots.
        const std::uint64_t high = rng.next_u32();
        o[r] = (high << 32) | rng.next_u32();
        continue;
      }
      // Starts from all-ones when flip is set and XORs the y-bit words of mask, giving parity(mask
      // & y) ^ flip for every shot at once.
      std::uint64_t w = g.flip ? ~std::uint64_t{0} : 0;
      for (std::uint64_t b = g.mask; b; b &= b - 1) w ^= y_bits[std::countr_zero(b)];
      o[r] = w;
    }
    for (std::size_t q = 0; q < m; ++q) {
      std::uint64_t w = 0;
      for (std::size_t k = 0; k < words_; ++k)
        for (std::uint64_t sel = inverse_[q * words_ + k]; sel; sel &= sel - 1)
          w ^= o[64 * k + static_cast<std::size_t>(std::countr_zero(sel))];
      bits[q] = w;
    }
    write_bit_sliced_rows(bits.data(), m, rows, out.data() + static_cast<std::size_t>(first) * m);
  }
  return {};
}

}  // namespace kelvra
