// The outcome table of a dense view and its samplers (dense_outcomes.h).

#include "kelvra/gadget_form/dense/dense_outcomes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

#include "kelvra/gadget_form/sampling/shot_rows.h"
#include "kelvra/gadget_form/sampling/split_tree.h"
#include "kelvra/parallel/thread_pool.h"

namespace kelvra {

namespace {

constexpr double kZeroNorm = 1e-12;
constexpr std::size_t kBlock = std::size_t{1} << 12;

/// Deposits the bits of a value into chosen positions of an index, a byte at a time: bit b of the
/// value goes to position positions[b].
class Deposit {
 public:
  explicit Deposit(std::span<const std::size_t> positions) {
    for (std::size_t b = 0; b < positions.size(); ++b)
      for (std::size_t v = 0; v < 256; ++v)
        if ((v >> (b & 7)) & 1) tables_[b >> 3][v] |= std::size_t{1} << positions[b];
  }
  std::size_t operator()(std::size_t value) const {
    return tables_[0][value & 0xFF] | tables_[1][(value >> 8) & 0xFF] | tables_[2][(value >> 16) & 0xFF] |
           tables_[3][(value >> 24) & 0xFF];
  }

 private:
  std::array<std::array<std::size_t, 256>, 4> tables_{};
};

/// body(begin, end) over [0, count) in blocks, on the pool when there are several.
template <class Body>
void for_blocks(std::size_t count, const Body& body) {
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  if (blocks <= 1) {
    body(std::size_t{0}, count);
    return;
  }
  parallel::for_each_index(blocks, [&](std::size_t b) { body(b * kBlock, std::min(count, (b + 1) * kBlock)); },
                           {.threaded = count >= 8 * kBlock});
}

}  // namespace

DenseOutcomeTable DenseOutcomeTable::of(const DenseVector& view, std::span<const std::size_t> qubits) {
  const std::size_t n = view.num_qubits(), m = qubits.size();
  if (m > n || n > 30) throw std::bad_alloc();
  DenseOutcomeTable t;
  t.m_ = m;
  t.sums_.assign((std::size_t{2} << m) - 1, 0.0);

  // Bit m − 1 − k of j is the outcome of qubits[k]; the other qubits are summed out.
  std::vector<std::size_t> listed(m);
  for (std::size_t k = 0; k < m; ++k) listed[m - 1 - k] = qubits[k];
  std::size_t rest = (std::size_t{1} << n) - 1;
  for (const std::size_t q : qubits) rest &= ~(std::size_t{1} << q);
  const Deposit deposit(listed);
  double* leaves = t.sums_.data() + ((std::size_t{1} << m) - 1);
  for_blocks(std::size_t{1} << m, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      const std::size_t base = deposit(j);
      double s = 0.0;
      // Every subset r of the other qubits, in increasing order.
      for (std::size_t r = 0;; r = (r - rest) & rest) {
        s += view.weight(base | r);
        if (r == rest) break;
      }
      leaves[j] = s;
    }
  });
  for (std::size_t k = m; k-- > 0;) {
    double* level = t.sums_.data() + ((std::size_t{1} << k) - 1);
    const double* below = t.sums_.data() + ((std::size_t{2} << k) - 1);
    for_blocks(std::size_t{1} << k, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) level[p] = below[2 * p] + below[2 * p + 1];
    });
  }
  return t;
}

bool DenseOutcomeTable::zero() const { return !(std::sqrt(node(0, 0)) >= kZeroNorm); }

namespace {

/// A conditional probability within rounding of 0, 1/2 or 1 is that value: the exact views give
/// those exactly (fixed and uniform outcomes), and the binomial draw takes other paths on either
/// side of them.
double snapped(double p) {
  constexpr double kRounding = 1e-13;
  if (p < kRounding) return 0.0;
  if (p > 1.0 - kRounding) return 1.0;
  if (std::fabs(p - 0.5) < kRounding) return 0.5;
  return p;
}

/// Node `prefix` of level k: P(b_k = 0 | prefix) and the two children.
Branches<std::size_t> dense_branches(const DenseOutcomeTable& table, std::size_t k, std::size_t prefix) {
  const double d0 = table.node(k + 1, 2 * prefix), d1 = table.node(k + 1, 2 * prefix + 1);
  return {snapped(d0 / (d0 + d1)), 2 * prefix, 2 * prefix + 1};
}

}  // namespace

Status split_shots(const DenseOutcomeTable& table, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf) {
  if (shots == 0) return {};
  if (table.zero()) return std::unexpected(Error::zero_norm_sampling());
  std::uint64_t bits = 0;
  return split_tree(table.size(), 0, shots, std::size_t{0}, rng, &bits,
                    [&](std::size_t k, std::size_t prefix) { return dense_branches(table, k, prefix); }, leaf);
}

Result<SampleResult> sample_counts(const DenseOutcomeTable& table, std::span<const std::size_t> positions,
                                   std::uint64_t shots, pelmar::ChaChaRng& rng) {
  SampleResult result;
  auto r = split_shots(table, shots, rng, [&](const std::uint64_t* bits, std::uint64_t count) {
    std::vector<bool> outcome(positions.size());
    for (std::size_t k = 0; k < positions.size(); ++k) outcome[positions[k]] = (*bits >> k) & 1;
    result.emplace_back(std::move(outcome), count);
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return result;
}

std::optional<MeasurementDraw> draw_measurement(const DenseOutcomeTable& table, pelmar::ChaChaRng& rng) {
  if (table.zero()) return std::nullopt;
  MeasurementDraw draw;
  std::size_t prefix = 0;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Branches<std::size_t> b = dense_branches(table, k, prefix);
    const bool one = !(b.p0 > rng.uniform());
    prefix = one ? b.one : b.zero;
    const double d0 = table.node(k + 1, b.zero), d1 = table.node(k + 1, b.one);
    // From the chosen child rather than 1 − p0, so that a small branch keeps its digits; a snapped
    // branch is certain or even.
    const double p = b.p0 == 0.0 || b.p0 == 1.0 || b.p0 == 0.5 ? (one ? 1.0 - b.p0 : b.p0)
                                                                : table.node(k + 1, prefix) / (d0 + d1);
    draw.outcomes.push_back(one);
    draw.probabilities.push_back(p);
  }
  return draw;
}

Status sample_rows(const DenseOutcomeTable& table, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   std::span<std::uint8_t> out) {
  const std::size_t m = table.size();
  std::uint64_t row = 0;
  auto r = split_shots(table, shots, rng, [&](const std::uint64_t* bits, std::uint64_t count) {
    for (std::uint64_t c = 0; c < count; ++c, ++row)
      for (std::size_t k = 0; k < m; ++k) out[row * m + k] = static_cast<std::uint8_t>((*bits >> k) & 1);
  });
  if (!r) return r;
  shuffle_rows(out, m, rng);
  return {};
}

}  // namespace kelvra
