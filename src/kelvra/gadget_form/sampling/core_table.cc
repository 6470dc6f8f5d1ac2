#include "kelvra/gadget_form/sampling/core_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "kelvra/gadget_form/sampling/split_tree.h"
#include "kelvra/parallel/interruption.h"

namespace kelvra {

namespace {

/// Bit j of c at bit e − 1 − j.
std::uint64_t reversed(std::uint64_t c, std::size_t e) {
  std::uint64_t r = 0;
  for (std::size_t j = 0; j < e; ++j) r |= ((c >> j) & 1) << (e - 1 - j);
  return r;
}

double value_of(std::int64_t a, std::int64_t b) {
  return static_cast<double>(a) + static_cast<double>(b) * std::numbers::sqrt2;
}

}  // namespace

std::optional<CoreTable> CoreTable::of(const OutcomeLaw& core) {
  const std::size_t e = core.size();
  if (e > kMaxBits) return std::nullopt;
  for (std::size_t k = 0; k < e; ++k)
    if (core.kind(k) == OutcomeLaw::Kind::Fixed) return std::nullopt;
  // |every prefix sum| ≤ 2^e · Σ_h (|a_h| + 2|b_h|).
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < core.num_terms(); ++i) {
    const auto& v = core.value(i);
    const std::uint64_t size = static_cast<std::uint64_t>(std::llabs(v.a)) + 2 * static_cast<std::uint64_t>(std::llabs(v.b));
    if (__builtin_add_overflow(total, size, &total)) return std::nullopt;
  }
  if (std::bit_width(total) + e + 1 > 62) return std::nullopt;

  CoreTable t;
  t.bits_ = e;
  const std::size_t size = std::size_t{1} << e;
  t.a_.assign(size + 1, 0);
  t.b_.assign(size + 1, 0);
  // Entries at 1 … size, so that the prefix sums can be formed in place.
  std::int64_t* a = t.a_.data() + 1;
  std::int64_t* b = t.b_.data() + 1;
  for (std::size_t i = 0; i < core.num_terms(); ++i) {
    const std::size_t at = static_cast<std::size_t>(reversed(core.term_mask(i)[0], e));
    a[at] += core.value(i).a;
    b[at] += core.value(i).b;
  }
  for (std::size_t span = 1; span < size; span *= 2) {
    parallel::poll_interruption();
    for (std::size_t base = 0; base < size; base += 2 * span)
      for (std::size_t i = base; i < base + span; ++i) {
        const std::int64_t a0 = a[i], a1 = a[i + span], b0 = b[i], b1 = b[i + span];
        a[i] = a0 + a1;
        a[i + span] = a0 - a1;
        b[i] = b0 + b1;
        b[i + span] = b0 - b1;
      }
  }
  for (std::size_t i = 1; i <= size; ++i) {
    t.a_[i] += t.a_[i - 1];
    t.b_[i] += t.b_[i - 1];
  }
  return t;
}

bool CoreTable::pays(const OutcomeLaw& core, std::uint64_t shots) {
  const std::size_t e = core.size();
  if (e > kMaxBits) return false;
  // Splitting over the elements visits at most min(shots, 2^k) nodes at level k, each summing the
  // elements whose top bit is k; the table costs a transform of e passes over 2^e entries.
  double walk = 0.0;
  for (std::size_t k = 0; k < e; ++k) {
    const double nodes = std::min(static_cast<double>(shots), std::ldexp(1.0, static_cast<int>(k)));
    walk += nodes * static_cast<double>(core.first_term(k + 1) - core.first_term(k) + 4);
  }
  return walk > 8.0 * std::ldexp(static_cast<double>(e + 1), static_cast<int>(e));
}

Status CoreTable::split(std::uint64_t shots, pelmar::ChaChaRng& rng,
                        const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf) const {
  if (shots == 0) return {};
  const std::size_t size = std::size_t{1} << bits_;
  const double root = value_of(a_[size] - a_[0], b_[size] - b_[0]);
  if (!(root > 0.0)) return std::unexpected(Error::from_binomial(pelmar::BinomialError::ProbabilityBelowZeroOrNaN));
  // Node: the start of the block of the prefix σ_0 … σ_(k−1), 2^(bits − k) entries long.
  std::uint64_t sigma = 0;
  return split_tree(
      bits_, 0, shots, std::size_t{0}, rng, &sigma,
      [&](std::size_t k, std::size_t lo) {
        const std::size_t half = std::size_t{1} << (bits_ - k - 1), mid = lo + half, hi = mid + half;
        const double d0 = value_of(a_[mid] - a_[lo], b_[mid] - b_[lo]);
        const double d1 = value_of(a_[hi] - a_[mid], b_[hi] - b_[mid]);
        return Branches<std::size_t>{std::clamp(d0 / (d0 + d1), 0.0, 1.0), lo, mid};
      },
      leaf);
}

}  // namespace kelvra
