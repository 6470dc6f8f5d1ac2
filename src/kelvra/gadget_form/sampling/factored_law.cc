#include "kelvra/gadget_form/sampling/factored_law.h"

#include <numeric>

#include "kelvra/parallel/interruption.h"
#include "pelmar/pauli_table.h"

namespace kelvra {

namespace {

using pelmar::PauliTable;
using Value = OutcomeLaw::Value;

/// Classes of qubits joined by the rows that act on them. The qubits known to share one class
/// (`big_`) let a row that lies within them pass in a few word operations: for the dense rows of a
/// scrambled state, nearly every row after the first.
class Classes {
 public:
  explicit Classes(std::size_t n) : parent_(n), big_(pelmar::words_for(n), 0) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t q) {
    while (parent_[q] != q) q = parent_[q] = parent_[parent_[q]];
    return q;
  }
  /// Joins the qubits row r acts on.
  void join(const PauliTable& table, std::size_t r) {
    bool inside = true;
    for (std::size_t w = 0; w < table.words() && inside; ++w) inside = ((table.x(r)[w] | table.z(r)[w]) & ~big_[w]) == 0;
    if (inside) return;
    std::optional<std::size_t> first;
    for (std::size_t w = 0; w < table.words(); ++w)
      for (std::uint64_t bits = table.x(r)[w] | table.z(r)[w]; bits; bits &= bits - 1) {
        const std::size_t q = find(64 * w + static_cast<std::size_t>(std::countr_zero(bits)));
        if (!first) first = q;
        else if (q != *first) parent_[q] = *first;
      }
    if (!first) return;
    const std::size_t root = find(*first);
    if (big_root_ != SIZE_MAX && find(big_root_) != root) return;
    big_root_ = root;
    for (std::size_t w = 0; w < table.words(); ++w) big_[w] |= table.x(r)[w] | table.z(r)[w];
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::uint64_t> big_;
  std::size_t big_root_ = SIZE_MAX;
};

/// Up to this many elements in the product of the blocks' laws, the joint law is built instead.
constexpr double kJointElements = 4096.0;

Error undefined_probability() { return Error::from_binomial(pelmar::BinomialError::ProbabilityBelowZeroOrNaN); }

/// Fails, before any draw, when a block's root shows a zero state (or no positive norm).
Status check_roots(const FactoredLaw& law, std::vector<Value>* roots = nullptr) {
  for (const auto& block : law.blocks()) {
    const Value root = root_value(block.law);
    if (root.is_zero()) return std::unexpected(Error::zero_norm_sampling());
    if (!(root.to_double() > 0.0)) return std::unexpected(undefined_probability());
    if (roots) roots->push_back(root);
  }
  return {};
}

/// The one block with bits, when there is one: the law's samplers then serve it unchanged.
const FactoredLaw::Block* single(const FactoredLaw& law) {
  const FactoredLaw::Block* found = nullptr;
  for (const auto& block : law.blocks()) {
    if (block.bits.empty()) continue;
    if (found) return nullptr;
    found = &block;
  }
  return found;
}

/// Where bit k of the list sits: its block and its place there; and each block's own bits.
struct Places {
  std::vector<std::size_t> block, local;
  std::vector<std::vector<std::uint64_t>> bits;
  explicit Places(const FactoredLaw& law) : block(law.size()), local(law.size()) {
    for (std::size_t b = 0; b < law.blocks().size(); ++b) {
      const auto& list = law.blocks()[b].bits;
      for (std::size_t j = 0; j < list.size(); ++j) {
        block[list[j]] = b;
        local[list[j]] = j;
      }
      bits.emplace_back(law.blocks()[b].law.words(), 0);
    }
  }
  void set(std::size_t k, bool one) {
    std::uint64_t& w = bits[block[k]][local[k] >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (local[k] & 63);
    w = one ? (w | bit) : (w & ~bit);
  }
};

/// split_tree.h's walk with one node sum per block, the bit's block's changing.
template <class Leaf>
Status walk(const FactoredLaw& law, Places& places, std::vector<Value>& sums, std::size_t k, std::uint64_t shots,
            pelmar::ChaChaRng& rng, std::uint64_t* bits, const Leaf& leaf) {
  if (shots == 0) return {};
  if (k == law.size()) {
    leaf(static_cast<const std::uint64_t*>(bits), shots);
    return {};
  }
  parallel::poll_interruption();
  const std::size_t b = places.block[k];
  const Branches<Value> br = law_branches(law.blocks()[b].law, places.local[k], sums[b], places.bits[b].data());
  auto zeros = rng.binomial(shots, br.p0);
  if (!zeros) return std::unexpected(Error::from_binomial(zeros.error()));
  const Value parent = sums[b];
  Status r;
  if (*zeros > 0) {
    sums[b] = br.zero;
    r = walk(law, places, sums, k + 1, *zeros, rng, bits, leaf);
  }
  if (r && *zeros < shots) {
    bits[k >> 6] |= std::uint64_t{1} << (k & 63);
    places.set(k, true);
    sums[b] = br.one;
    r = walk(law, places, sums, k + 1, shots - *zeros, rng, bits, leaf);
    bits[k >> 6] &= ~(std::uint64_t{1} << (k & 63));
    places.set(k, false);
  }
  sums[b] = parent;
  return r;
}

}  // namespace

std::optional<FactoredLaw> FactoredLaw::of(const GadgetForm& form, std::span<const std::size_t> qubits,
                                           LawBudget budget) {
  const std::size_t n = form.num_data(), t = form.num_magic(), N = n + t, m = qubits.size();
  const PauliTable& group = form.constraints().rows();
  FactoredLaw law;
  law.size_ = m;
  if (form.constraints().contains_minus_identity()) {
    auto zero = OutcomeLaw::of(form, qubits, budget);
    if (!zero) return std::nullopt;
    std::vector<std::size_t> all(m);
    std::iota(all.begin(), all.end(), std::size_t{0});
    law.blocks_.push_back({std::move(*zero), std::move(all)});
    return law;
  }
  PauliTable pulled(N, 0);
  for (const std::size_t q : qubits) pulled.append(form.pulled_z(q, false), 0);
  Classes classes(N);
  for (std::size_t r = 0; r < group.size(); ++r) classes.join(group, r);
  for (std::size_t k = 0; k < m; ++k) classes.join(pulled, k);
  // Blocks in the order of their first listed bit, then those of constraints alone.
  std::vector<std::size_t> block_of(N, SIZE_MAX), roots;
  auto block = [&](const PauliTable& table, std::size_t r) {
    std::optional<std::size_t> any;
    for (std::size_t w = 0; w < table.words() && !any; ++w)
      if (const std::uint64_t bits = table.x(r)[w] | table.z(r)[w])
        any = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
    if (!any) return SIZE_MAX;  // a scalar row joins no block
    const std::size_t root = classes.find(*any);
    if (block_of[root] == SIZE_MAX) {
      block_of[root] = roots.size();
      roots.push_back(root);
    }
    return block_of[root];
  };
  std::vector<std::vector<std::size_t>> bits_of, rows_of;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t b = block(pulled, k);
    if (b >= bits_of.size()) bits_of.resize(b + 1);
    bits_of[b].push_back(k);
  }
  for (std::size_t r = 0; r < group.size(); ++r) {
    const std::size_t b = block(group, r);
    if (b == SIZE_MAX) continue;
    if (b >= rows_of.size()) rows_of.resize(b + 1);
    rows_of[b].push_back(r);
  }
  bits_of.resize(roots.size());
  rows_of.resize(roots.size());
  if (roots.size() == 1 && bits_of[0].size() == m) {
    // One block: the law of the whole group, from the pull-backs already made.
    auto whole = OutcomeLaw::of_rows(group, false, pulled, n, t, budget);
    if (!whole) return std::nullopt;
    law.blocks_.push_back({std::move(*whole), std::move(bits_of[0])});
    return law;
  }
  for (std::size_t b = 0; b < roots.size(); ++b) {
    parallel::poll_interruption();
    PauliTable rows(N, 0), outcomes(N, 0);
    for (const std::size_t r : rows_of[b]) rows.append(group, r);
    for (const std::size_t k : bits_of[b]) outcomes.append(pulled, k);
    auto part = OutcomeLaw::of_rows(std::move(rows), false, outcomes, n, t, budget);
    if (!part) return std::nullopt;
    law.blocks_.push_back({std::move(*part), std::move(bits_of[b])});
  }
  return law;
}

FactoredLaw FactoredLaw::joined(const GadgetForm& form, std::span<const std::size_t> qubits, LawBudget budget) && {
  double product = 1.0;
  std::size_t with_bits = 0;
  for (const auto& block : blocks_) {
    product *= static_cast<double>(std::max<std::size_t>(block.law.num_terms(), 1));
    with_bits += block.bits.empty() ? 0 : 1;
  }
  if (with_bits > 1 && product <= kJointElements)
    if (auto whole = OutcomeLaw::of(form, qubits, budget)) {
      std::vector<std::size_t> all(size_);
      std::iota(all.begin(), all.end(), std::size_t{0});
      blocks_.assign(1, {std::move(*whole), std::move(all)});
    }
  return std::move(*this);
}

Status split_shots(const FactoredLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf) {
  if (shots == 0) return {};
  std::vector<Value> sums;
  if (auto ok = check_roots(law, &sums); !ok) return ok;
  std::vector<std::uint64_t> bits(std::max<std::size_t>(pelmar::words_for(law.size()), 1), 0);
  if (const auto* one = single(law); one && one->bits.size() == law.size())
    return split_shots(one->law, shots, rng, leaf);
  Places places(law);
  return walk(law, places, sums, 0, shots, rng, bits.data(), leaf);
}

Result<SampleResult> sample_counts(const FactoredLaw& law, std::span<const std::size_t> positions,
                                   std::uint64_t shots, pelmar::ChaChaRng& rng) {
  SampleResult result;
  if (auto r = split_shots(law, shots, rng, counts_leaf(result, positions)); !r) return std::unexpected(std::move(r.error()));
  return result;
}

std::optional<MeasurementDraw> draw_measurement(const FactoredLaw& law, pelmar::ChaChaRng& rng) {
  std::vector<Value> nodes;
  for (const auto& block : law.blocks()) {
    nodes.push_back(root_value(block.law));
    if (nodes.back().is_zero()) return std::nullopt;
  }
  Places places(law);
  MeasurementDraw draw;
  for (std::size_t k = 0; k < law.size(); ++k) {
    const std::size_t b = places.block[k];
    double p = 0.0;
    const bool one = draw_bit(law.blocks()[b].law, places.local[k], nodes[b], places.bits[b].data(), rng, p);
    places.set(k, one);
    draw.outcomes.push_back(one);
    draw.probabilities.push_back(p);
  }
  return draw;
}

Status sample_rows(const FactoredLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng, std::span<std::uint8_t> out) {
  if (shots == 0) return {};
  if (auto ok = check_roots(law); !ok) return ok;
  if (const auto* one = single(law); one && one->bits.size() == law.size()) return sample_rows(one->law, shots, rng, out);
  // Block by block on one generator: the blocks are independent, and each block's rows are in
  // random order, so row s of every block together is one shot of the product.
  const std::size_t m = law.size();
  std::vector<std::uint8_t> part;
  for (const auto& block : law.blocks()) {
    const std::size_t w = block.bits.size();
    if (w == 0) continue;
    part.resize(static_cast<std::size_t>(shots) * w);
    if (auto ok = sample_rows(block.law, shots, rng, part); !ok) return ok;
    for (std::uint64_t s = 0; s < shots; ++s) {
      if ((s & 0xFFFF) == 0) parallel::poll_interruption();
      const std::uint8_t* from = &part[static_cast<std::size_t>(s) * w];
      std::uint8_t* to = &out[static_cast<std::size_t>(s) * m];
      for (std::size_t j = 0; j < w; ++j) to[block.bits[j]] = from[j];
    }
  }
  return {};
}

}  // namespace kelvra
