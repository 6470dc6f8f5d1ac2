#include "kelvra/gadget_form/group_sum.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "kelvra/parallel/interruption.h"
#include "kelvra/parallel/thread_pool.h"
#include "pelmar/error.h"

namespace kelvra {

namespace {

using pelmar::PauliTable;

bool bit(const std::uint64_t* w, std::size_t j) { return (w[j >> 6] >> (j & 63)) & 1; }

/// Per-weight signed counts of the contributing elements: cnt[w] = Σ ±1 over elements with w X's
/// on magic qubits.
using Counts = std::vector<std::int64_t>;

/// ±1 for an element i^p X^x Z^z on the magic qubits with no Z outside x: i^(p + 3|x ∧ z|).
std::int64_t element_sign(unsigned p, const std::uint64_t* x, const std::uint64_t* z, std::size_t words) {
  for (std::size_t k = 0; k < words; ++k) p += 3 * pelmar::popcount64(x[k] & z[k]);
  if (p & 1) throw pelmar::InternalFault("A constraint group element has a non-real value.");
  return (p & 2) ? -1 : 1;
}

/// Steps first … first + count − 1 of a Gray-code walk over products of generators: `start(mask)`
/// builds the product of the generators in gray(first) afresh, `step(i)` multiplies generator i in
/// (or out: generators commute and square to I), and `visit()` reads the current product.
template <class Start, class Step, class Visit>
void gray_walk(std::uint64_t first, std::uint64_t count, Start&& start, Step&& step, Visit&& visit) {
  start(first ^ (first >> 1));
  for (std::uint64_t g = first; g < first + count; ++g) {
    if (g != first) step(static_cast<std::size_t>(std::countr_zero(g)));
    if ((g & 63) == 0) parallel::poll_interruption();
    visit();
  }
}

/// Splits 2^bits Gray steps into chunks (on the pool when worthwhile) and adds the per-chunk counts;
/// integer sums, so the result does not depend on the chunking.
template <class Chunk>
Counts walk_in_chunks(std::size_t bits, std::size_t t, std::size_t cost_per_step, Chunk&& chunk) {
  const std::uint64_t total = std::uint64_t{1} << bits;
  const bool threaded = parallel::worth_threads(static_cast<std::size_t>(total) * cost_per_step / 64, 0);
  // One chunk on the calling thread; on the pool, enough chunks for every thread to take several.
  std::size_t chunk_count_bits = 0;
  while (threaded && chunk_count_bits < bits && (std::size_t{1} << chunk_count_bits) < 16 * parallel::thread_count())
    ++chunk_count_bits;
  const std::uint64_t chunks = std::uint64_t{1} << chunk_count_bits;
  const std::uint64_t per_chunk = total >> chunk_count_bits;
  std::vector<Counts> counts(chunks, Counts(t + 1, 0));
  parallel::for_each_index(
      chunks, [&](std::size_t c) { chunk(c * per_chunk, per_chunk, counts[c]); }, {.threaded = threaded});
  Counts sum(t + 1, 0);
  for (const Counts& c : counts)
    for (std::size_t w = 0; w <= t; ++w) sum[w] += c[w];
  return sum;
}

/// For the X-pattern with X part `ax` and Z part `az` (null: the identity), the dimension of the
/// affine set of pure-Z combinations the pattern walk sums over: those that clear the pattern's Z's
/// off the support of ax. Zero when there is none (the pattern contributes nothing, at once).
std::size_t kernel_dimension(const PauliTable& z_rows, const std::uint64_t* ax, const std::uint64_t* az, std::size_t t) {
  const std::size_t words = pelmar::words_for(t), m = z_rows.size();
  std::vector<std::uint64_t> v(m * words), target(words, 0);
  for (std::size_t i = 0; i < m; ++i)
    for (std::size_t k = 0; k < words; ++k) v[i * words + k] = z_rows.z(i)[k] & ~(ax ? ax[k] : 0);
  for (std::size_t k = 0; k < words && az; ++k) target[k] = az[k] & ~ax[k];
  std::size_t rank = 0;
  for (std::size_t col = 0; col < t && rank < m; ++col) {
    const std::size_t w = col / 64;
    const std::uint64_t bit = std::uint64_t{1} << (col % 64);
    std::size_t i = rank;
    while (i < m && !(v[i * words + w] & bit)) ++i;
    if (i == m) continue;
    for (std::size_t k = 0; k < words; ++k) std::swap(v[i * words + k], v[rank * words + k]);
    for (std::size_t j = 0; j < m; ++j)
      if (j != rank && (v[j * words + w] & bit))
        for (std::size_t k = 0; k < words; ++k) v[j * words + k] ^= v[rank * words + k];
    if (target[w] & bit)
      for (std::size_t k = 0; k < words; ++k) target[k] ^= v[rank * words + k];
    ++rank;
  }
  for (const std::uint64_t word : target)
    if (word != 0) return 0;
  return m - rank;
}

}  // namespace

/// The largest survivor dimension over the identity pattern, each X row alone and the running
/// products of the rows in order: enough of the walk's patterns to rank its cost against other
/// methods (an estimate, not a bound).
std::size_t survivor_bits(const PauliTable& x_rows, const PauliTable& z_rows, std::size_t t) {
  std::size_t most = kernel_dimension(z_rows, nullptr, nullptr, t);
  const std::size_t words = pelmar::words_for(t);
  std::vector<std::uint64_t> ax(words, 0), az(words, 0);
  for (std::size_t i = 0; i < x_rows.size() && i < 64; ++i) {
    most = std::max(most, kernel_dimension(z_rows, x_rows.x(i), x_rows.z(i), t));
    for (std::size_t k = 0; k < words; ++k) {
      ax[k] ^= x_rows.x(i)[k];
      az[k] ^= x_rows.z(i)[k];
    }
    most = std::max(most, kernel_dimension(z_rows, ax.data(), az.data(), t));
  }
  return most;
}

ReducedGroup reduce_group(const PauliTable& generators, std::size_t n, std::size_t t) {
  const std::size_t N = n + t;
  PauliTable rows = generators;
  ReducedGroup out{{}, PauliTable(t, 0), PauliTable(t, 0)};

  enum class Pivot : std::uint8_t { DataX, MagicX, MagicZ, DataZ };
  std::vector<Pivot> kinds;
  std::size_t rank = 0;
  auto eliminate = [&](bool x, std::size_t c, Pivot kind) {
    auto has = [&](std::size_t r) { return x ? rows.x_bit(r, c) : rows.z_bit(r, c); };
    std::size_t i = rank;
    while (i < rows.size() && !has(i)) ++i;
    if (i == rows.size()) return;
    rows.swap_rows(i, rank);
    for (std::size_t j = 0; j < rows.size(); ++j)
      if (j != rank && has(j)) rows.multiply_right(j, rows, rank);
    kinds.push_back(kind);
    ++rank;
  };
  for (std::size_t c = 0; c < n; ++c) eliminate(true, c, Pivot::DataX);
  for (std::size_t c = n; c < N; ++c) eliminate(true, c, Pivot::MagicX);
  for (std::size_t c = n; c < N; ++c) eliminate(false, c, Pivot::MagicZ);
  for (std::size_t c = 0; c < n; ++c) eliminate(false, c, Pivot::DataZ);

  out.shape.rank = rank;
  for (std::size_t r = rank; r < rows.size(); ++r)
    if (rows.phase(r) != 0) out.shape.zero = true;  // a dependent row that is not +I: −I ∈ G
  for (std::size_t r = 0; r < rank; ++r) {
    switch (kinds[r]) {
      case Pivot::DataX: break;
      case Pivot::DataZ:
        ++out.shape.k;
        if (rows.phase(r) != 0) out.shape.zero = true;  // −1 on |0…0⟩
        break;
      case Pivot::MagicX:
      case Pivot::MagicZ: {
        PauliTable& into = kinds[r] == Pivot::MagicX ? out.x_rows : out.z_rows;
        const std::size_t i = into.append_identity();
        pelmar::copy_bits(rows.x(r), n, t, into.x(i));
        pelmar::copy_bits(rows.z(r), n, t, into.z(i));
        into.phase(i) = rows.phase(r);
        break;
      }
    }
  }
  out.shape.dx = out.x_rows.size();
  out.shape.d = out.shape.dx + out.z_rows.size();
  return out;
}

namespace {

Counts plain_counts(const ReducedGroup& g, std::size_t t) {
  // Every product of the d rows, X rows first.
  PauliTable gens(t, 0);
  for (std::size_t i = 0; i < g.x_rows.size(); ++i) gens.append(g.x_rows, i);
  for (std::size_t i = 0; i < g.z_rows.size(); ++i) gens.append(g.z_rows, i);
  const std::size_t words = gens.words();
  return walk_in_chunks(gens.size(), t, words + 1, [&](std::uint64_t first, std::uint64_t count, Counts& cnt) {
    PauliTable cur(t, 1);
    gray_walk(
        first, count,
        [&](std::uint64_t mask) {
          cur = PauliTable(t, 1);
          for (std::size_t i = 0; i < gens.size(); ++i)
            if ((mask >> i) & 1) cur.multiply_right(0, gens, i);
        },
        [&](std::size_t i) { cur.multiply_right(0, gens, i); },
        [&] {
          const std::uint64_t* x = cur.x(0);
          const std::uint64_t* z = cur.z(0);
          std::size_t w = 0;
          for (std::size_t k = 0; k < words; ++k) {
            if (z[k] & ~x[k]) return;  // ⟨T|Z|T⟩ = 0
            w += pelmar::popcount64(x[k]);
          }
          cnt[w] += element_sign(cur.phase(0), x, z, words);
        });
  });
}

/// The affine set of Z combinations for one X-pattern and its signed count.
class PatternSolver {
 public:
  PatternSolver(const PauliTable& z_rows, std::size_t t, std::size_t dx)
      : z_(z_rows), t_(t), dx_(dx), words_(pelmar::words_for(t)), m_(z_rows.size()), cwords_(pelmar::words_for(z_rows.size())) {}

  /// Σ over the survivors c of i^(p_a + Σ c_i p_i + 3|z(c) ∧ a_x|) for the pattern in row 0 of `a`.
  std::int64_t sum(const PauliTable& a) {
    const std::uint64_t* ax = a.x(0);
    // Reduce the Z rows' z bits off the support of a_x, tracking which rows each vector combines.
    vec_.assign(m_ * words_, 0);
    comb_.assign(m_ * cwords_, 0);
    for (std::size_t i = 0; i < m_; ++i) {
      for (std::size_t k = 0; k < words_; ++k) vec_[i * words_ + k] = z_.z(i)[k] & ~ax[k];
      comb_[i * cwords_ + (i >> 6)] |= std::uint64_t{1} << (i & 63);
    }
    target_.assign(a.z(0), a.z(0) + words_);
    for (std::size_t k = 0; k < words_; ++k) target_[k] &= ~ax[k];
    target_comb_.assign(cwords_, 0);
    std::size_t rank = 0;
    for (std::size_t col = 0; col < t_ && rank < m_; ++col) {
      if (bit(ax, col)) continue;
      std::size_t p = rank;
      while (p < m_ && !bit(&vec_[p * words_], col)) ++p;
      if (p == m_) continue;
      swap_vec(p, rank);
      for (std::size_t i = 0; i < m_; ++i)
        if (i != rank && bit(&vec_[i * words_], col)) xor_vec(i, rank);
      if (bit(target_.data(), col)) {
        for (std::size_t k = 0; k < words_; ++k) target_[k] ^= vec_[rank * words_ + k];
        for (std::size_t k = 0; k < cwords_; ++k) target_comb_[k] ^= comb_[rank * cwords_ + k];
      }
      ++rank;
    }
    for (std::size_t k = 0; k < words_; ++k)
      if (target_[k]) return 0;  // no combination clears the Z's off a_x: every element vanishes

    // The particular survivor and the kernel: rows rank … m − 1 combine to zero off a_x.
    z0_.assign(a.z(0), a.z(0) + words_);
    unsigned p0 = a.phase(0);
    apply_comb(target_comb_.data(), z0_.data(), p0);
    const std::size_t kdim = m_ - rank;
    kz_.assign(kdim * words_, 0);
    kp_.assign(kdim, 0);
    for (std::size_t j = 0; j < kdim; ++j) {
      unsigned p = 0;
      apply_comb(&comb_[(rank + j) * cwords_], &kz_[j * words_], p);
      kp_[j] = static_cast<std::uint8_t>(p & 3);
    }
    if (kdim + dx_ >= 62) throw GroupTooLarge();  // 2^dx patterns of up to 2^kdim survivors each
    std::int64_t s = 0;
    unsigned p = p0;
    for (std::uint64_t g = 0; g < (std::uint64_t{1} << kdim); ++g) {
      if (g != 0) {
        const std::size_t j = static_cast<std::size_t>(std::countr_zero(g));
        for (std::size_t k = 0; k < words_; ++k) z0_[k] ^= kz_[j * words_ + k];
        p += kp_[j];
        if ((g & 1023) == 0) parallel::poll_interruption();
      }
      s += element_sign(p & 3, ax, z0_.data(), words_);
    }
    return s;
  }

 private:
  void swap_vec(std::size_t a, std::size_t b) {
    if (a == b) return;
    for (std::size_t k = 0; k < words_; ++k) std::swap(vec_[a * words_ + k], vec_[b * words_ + k]);
    for (std::size_t k = 0; k < cwords_; ++k) std::swap(comb_[a * cwords_ + k], comb_[b * cwords_ + k]);
  }
  void xor_vec(std::size_t i, std::size_t from) {
    for (std::size_t k = 0; k < words_; ++k) vec_[i * words_ + k] ^= vec_[from * words_ + k];
    for (std::size_t k = 0; k < cwords_; ++k) comb_[i * cwords_ + k] ^= comb_[from * cwords_ + k];
  }
  /// z ⊕= Σ_{i in comb} z_i and p += Σ p_i (pure-Z rows multiply without signs).
  void apply_comb(const std::uint64_t* comb, std::uint64_t* z, unsigned& p) const {
    for (std::size_t c = 0; c < cwords_; ++c)
      for (std::uint64_t w = comb[c]; w; w &= w - 1) {
        const std::size_t i = 64 * c + static_cast<std::size_t>(std::countr_zero(w));
        for (std::size_t k = 0; k < words_; ++k) z[k] ^= z_.z(i)[k];
        p += z_.phase(i);
      }
  }

  const PauliTable& z_;
  std::size_t t_, dx_, words_, m_, cwords_;
  std::vector<std::uint64_t> vec_, comb_, target_, target_comb_, z0_, kz_;
  std::vector<std::uint8_t> kp_;
};

Counts pattern_counts(const ReducedGroup& g, std::size_t t) {
  const PauliTable& xs = g.x_rows;
  const std::size_t cost = (g.z_rows.size() + 1) * (g.z_rows.size() + 1) * (pelmar::words_for(t) + 1);
  return walk_in_chunks(xs.size(), t, cost, [&](std::uint64_t first, std::uint64_t count, Counts& cnt) {
    PauliTable a(t, 1);
    PatternSolver solver(g.z_rows, t, xs.size());
    gray_walk(
        first, count,
        [&](std::uint64_t mask) {
          a = PauliTable(t, 1);
          for (std::size_t i = 0; i < xs.size(); ++i)
            if ((mask >> i) & 1) a.multiply_right(0, xs, i);
        },
        [&](std::size_t i) { a.multiply_right(0, xs, i); },
        [&] {
          std::size_t w = 0;
          for (std::size_t k = 0; k < a.words(); ++k) w += pelmar::popcount64(a.x(0)[k]);
          cnt[w] += solver.sum(a);
        });
  });
}

}  // namespace

ExactValue group_value(const ReducedGroup& group, std::size_t t, std::uint64_t halvings, bool by_patterns) {
  if (group.shape.zero) return ExactValue::zero();
  // The pattern walk enumerates the dx X-patterns (and, per pattern, an affine set it checks itself);
  // the plain walk all 2^d elements.
  if ((by_patterns ? group.shape.dx : group.shape.d) >= 62) throw GroupTooLarge();
  const Counts cnt = by_patterns ? pattern_counts(group, t) : plain_counts(group, t);
  // V = 2^t · 2^(k − ρ − halvings) · Σ_w cnt[w] · 2^(−w/2), and 2^t · 2^(−w/2) is 2^(t − w/2) for
  // even w and √2 · 2^(t − (w+1)/2) for odd w.
  const std::size_t limbs = (t + group.shape.d + 2) / 64 + 2;
  WideInteger a(limbs), b(limbs);
  for (std::size_t w = 0; w <= t; ++w) {
    if (w % 2 == 0)
      a.add_shifted(cnt[w], t - w / 2);
    else
      b.add_shifted(cnt[w], t - (w + 1) / 2);
  }
  const auto exponent = static_cast<std::int64_t>(group.shape.k) - static_cast<std::int64_t>(group.shape.rank) -
                        static_cast<std::int64_t>(halvings);
  return ExactValue(std::move(a), std::move(b), exponent);
}

}  // namespace kelvra
