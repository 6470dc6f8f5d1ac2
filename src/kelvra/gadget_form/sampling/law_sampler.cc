/*
 * Implements the samplers over one OutcomeLaw, whose sums are exact values a + b√2 turned into
 * doubles only to give probabilities. root_value gives the root sum, and law_branches turns a
 * parent's sum and the bits drawn so far into P(b_k = 0) and the two children's sums. split_shots
 * hands both to split_tree, sample_counts wraps it with counts_leaf, and draw_measurement walks
 * the bits once through draw_bit. sample_rows splits only the core's σ, deals the leaves out over
 * shots in shuffled order, and fills the other bits 64 shots to a word.
 */
#include "kelvra/gadget_form/sampling/law_sampler.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "kelvra/gadget_form/sampling/core_table.h"
#include "kelvra/gadget_form/sampling/shot_rows.h"
#include "kelvra/gadget_form/sampling/split_tree.h"
#include "kelvra/parallel/interruption.h"
#include "kelvra/parallel/thread_pool.h"

namespace kelvra {

namespace {

using Value = OutcomeLaw::Value;

// Parity of the bits selected by the mask across all words: mask 0b101 with bits 0b100 gives acc
// 0b100, parity 1.
bool masked_parity(const std::uint64_t* mask, const std::uint64_t* bits, std::size_t words) {
  std::uint64_t acc = 0;
  for (std::size_t i = 0; i < words; ++i) acc ^= mask[i] & bits[i];
  return pelmar::parity(acc);
}

Error undefined_probability() { return Error::from_binomial(pelmar::BinomialError::ProbabilityBelowZeroOrNaN); }

// The first draw becomes the high half, so this order of calls is part of what a seed reproduces.
std::uint64_t random_word(pelmar::ChaChaRng& rng) {
  const std::uint64_t high = rng.next_u32();
  return (high << 32) | rng.next_u32();
}

/// XOR of words[j] over the set bits j of `mask`.
std::uint64_t gather_parity(const std::uint64_t* mask, const std::uint64_t* words, std::size_t mask_words) {
  // Each words[j] holds bit j for 64 shots, so the result is the masked parity for all 64 at once;
  // w &= w - 1 clears the lowest set bit, so mask 0b110 gives words[1] ^ words[2].
  std::uint64_t acc = 0;
  for (std::size_t i = 0; i < mask_words; ++i)
    for (std::uint64_t w = mask[i]; w; w &= w - 1) acc ^= words[64 * i + static_cast<std::size_t>(std::countr_zero(w))];
  return acc;
}

}  // namespace

// 1 or 0 for a Fixed bit, 1/2 for a Uniform one, (A + B)/2A for a Weighted one, B summed over the
// elements at k.
Branches<Value> law_branches(const OutcomeLaw& law, std::size_t k, const Value& sum, const std::uint64_t* bits) {
  // A Fixed bit gets p0 = 1 when its value equals the masked parity of the earlier bits and 0
  // otherwise; Fixed and Uniform bits pass the parent's sum to both children unchanged.
  switch (law.kind(k)) {
    case OutcomeLaw::Kind::Fixed:
      return {law.fixed_value(k) != masked_parity(law.fixed_mask(k), bits, law.words()) ? 0.0 : 1.0, sum, sum};
    case OutcomeLaw::Kind::Uniform:
      return {0.5, sum, sum};
    case OutcomeLaw::Kind::Weighted:
      break;
  }
  Value b;
  for (std::size_t i = law.first_term(k); i < law.first_term(k + 1); ++i) {
    const Value& v = law.value(i);
    // A term whose mask has odd parity on the earlier bits adds its value with its sign flipped.
    const bool minus = masked_parity(law.term_mask(i), bits, law.words());
    b.a += minus ? -v.a : v.a;
    b.b += minus ? -v.b : v.b;
  }
  // With A = 4 and B = 2 the children are 6 and 2, so p0 = 6/8 = 0.75; the clamp keeps rounding
  // from leaving [0, 1].
  const Value zero{sum.a + b.a, sum.b + b.b}, one{sum.a - b.a, sum.b - b.b};
  const double d0 = zero.to_double(), d1 = one.to_double();
  return {std::clamp(d0 / (d0 + d1), 0.0, 1.0), zero, one};
}

Value root_value(const OutcomeLaw& law) {
  Value root;
  // A zero law gives a zero root, which every caller reports as a zero state.
  if (!law.zero())
    for (std::size_t i = 0; i < law.constant_terms(); ++i) {
      root.a += law.value(i).a;
      root.b += law.value(i).b;
    }
  return root;
}

bool draw_bit(const OutcomeLaw& law, std::size_t k, Value& node, const std::uint64_t* bits, pelmar::ChaChaRng& rng,
              double& probability) {
  const Branches<Value> b = law_branches(law, k, node, bits);
  // With p0 = 1 and u below 1 the bit is always 0; with p0 = 0 it is always 1.
  const bool one = !(b.p0 > rng.uniform());
  probability = one ? 1.0 - b.p0 : b.p0;
  if (law.kind(k) == OutcomeLaw::Kind::Weighted) {
    // From the two exact children rather than 1 − p0, so that a small branch keeps its digits.
    node = one ? b.one : b.zero;
    // Zero comes only from an exactly zero child.
    probability = node.is_zero() ? 0.0 : node.to_double() / (b.zero.to_double() + b.one.to_double());
  }
  return one;
}

Status split_shots(const OutcomeLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf) {
  // Zero shots succeed before the zero-state check, even for a zero law.
  if (shots == 0) return {};
  const Value root = root_value(law);
  if (root.is_zero()) return std::unexpected(Error::zero_norm_sampling());
  // An exact root that is nonzero but does not convert to a positive double fails as an undefined
  // probability.
  if (!(root.to_double() > 0.0)) return std::unexpected(undefined_probability());
  std::vector<std::uint64_t> bits(law.words(), 0);
  // The branch callback reads the same buffer that split_tree is given.
  return split_tree(law.size(), 0, shots, root, rng, bits.data(),
                    [&](std::size_t k, const Value& sum) { return law_branches(law, k, sum, bits.data()); }, leaf);
}

Result<SampleResult> sample_counts(const OutcomeLaw& law, std::span<const std::size_t> positions, std::uint64_t shots,
                                   pelmar::ChaChaRng& rng) {
  SampleResult result;
  if (auto r = split_shots(law, shots, rng, counts_leaf(result, positions)); !r) return std::unexpected(std::move(r.error()));
  return result;
}

std::optional<MeasurementDraw> draw_measurement(const OutcomeLaw& law, pelmar::ChaChaRng& rng) {
  Value node = root_value(law);
  // Returning here happens before any draw, so the generator is left untouched.
  if (node.is_zero()) return std::nullopt;
  const std::size_t m = law.size();
  MeasurementDraw draw;
  draw.outcomes.reserve(m);
  draw.probabilities.reserve(m);
  std::vector<std::uint64_t> bits(law.words(), 0);
  for (std::size_t k = 0; k < m; ++k) {
    double p = 0.0;
    const bool one = draw_bit(law, k, node, bits.data(), rng, p);
    // Bit k is set as soon as it is drawn so that the masks of later bits see it.
    if (one) bits[k >> 6] |= std::uint64_t{1} << (k & 63);
    draw.outcomes.push_back(one);
    draw.probabilities.push_back(p);
  }
  return draw;
}

Status sample_rows(const OutcomeLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng, std::span<std::uint8_t> out) {
  if (shots == 0) return {};
  if (root_value(law).is_zero()) return std::unexpected(Error::zero_norm_sampling());
  const std::size_t m = law.size(), words = law.words();
  std::vector<std::uint64_t> basis;
  std::vector<std::size_t> tops;
  // core fills basis with one row of `words` words per σ bit and tops with the bit each row leads;
  // e is the number of σ bits.
  const OutcomeLaw core = law.core(basis, tops);
  const std::size_t e = tops.size(), cw = core.words();

  std::vector<std::uint64_t> leaf_sigma;
  std::vector<std::uint64_t> leaf_count;
  // leaf_sigma keeps cw words of σ per leaf, and leaf_count keeps that leaf's number of shots.
  const auto collect = [&](const std::uint64_t* bits, std::uint64_t count) {
    leaf_sigma.insert(leaf_sigma.end(), bits, bits + cw);
    leaf_count.push_back(count);
  };
  // Many elements and many shots: the core's dense table splits the same way, a node at a time.
  std::optional<CoreTable> table;
  if (CoreTable::pays(core, shots)) table = CoreTable::of(core);
  auto split = table ? table->split(shots, rng, collect) : split_shots(core, shots, rng, collect);
  if (!split) return split;
  // Each shot's σ: the leaves' counts laid out, then uniformly permuted.
  std::vector<std::uint32_t> shot_leaf;
  // With a single leaf every shot takes leaf 0, so no shuffle and no draws happen. Otherwise
  // counts {2, 1} lay out [0, 0, 1], which a Fisher–Yates pass then permutes.
  if (leaf_count.size() > 1) {
    shot_leaf.reserve(shots);
    for (std::size_t l = 0; l < leaf_count.size(); ++l) shot_leaf.insert(shot_leaf.end(), leaf_count[l], static_cast<std::uint32_t>(l));
    for (std::size_t i = shot_leaf.size(); i > 1; --i) {
      if ((i & 0xFFFF) == 0) parallel::poll_interruption();
      std::swap(shot_leaf[i - 1], shot_leaf[static_cast<std::size_t>(uniform_below(rng, i))]);
    }
  }

  // The uniform bits' words are drawn in order on this thread, a slab of shots at a time; the
  // slab's blocks of 64 shots are then filled on the pool, so the table does not depend on the
  // number of threads.
  std::vector<std::size_t> noisy;
  {
    // Bits that are neither Fixed nor a core top take fresh words, listed in the same walk the
    // fill loop makes below, so each word goes to the same bit.
    std::size_t next = 0;
    for (std::size_t k = 0; k < m; ++k) {
      if (law.kind(k) == OutcomeLaw::Kind::Fixed) continue;
      if (next < e && tops[next] == k) {
        ++next;
        continue;
      }
      noisy.push_back(k);
    }
  }
  // 100 shots give 2 blocks; a slab holds 1024 blocks, or 65536 shots.
  const std::uint64_t blocks = (shots + 63) / 64;
  constexpr std::uint64_t kBlocksPerTask = 16, kTasksPerSlab = 64;
  const std::uint64_t slab_blocks = kBlocksPerTask * kTasksPerSlab;
  std::vector<std::uint64_t> noise;
  for (std::uint64_t slab = 0; slab < blocks; slab += slab_blocks) {
    const std::uint64_t count = std::min(slab_blocks, blocks - slab);
    noise.resize(static_cast<std::size_t>(count) * noisy.size());
    // Words are laid out block by block, one per noisy bit, so block j reads from j *
    // noisy.size().
    for (std::uint64_t& w : noise) w = random_word(rng);
    const std::size_t tasks = static_cast<std::size_t>((count + kBlocksPerTask - 1) / kBlocksPerTask);
    parallel::for_each_index(
        tasks,
        [&](std::size_t task) {
          // Buffers are reused across tasks on one thread; b holds a 64-shot word per bit.
          thread_local std::vector<std::uint64_t> b, sigma;
          b.assign(m, 0);
          sigma.assign(e, 0);
          const std::uint64_t end = std::min<std::uint64_t>(count, (task + 1) * kBlocksPerTask);
          for (std::uint64_t block = task * kBlocksPerTask; block < end; ++block) {
            const std::uint64_t first = 64 * (slab + block);
            // The last block may be short: with 100 shots the second block has 36 rows.
            const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(64, shots - first));
            std::fill(sigma.begin(), sigma.end(), 0);
            for (std::size_t s = 0; s < rows && e > 0; ++s) {
              const std::uint64_t* sg = &leaf_sigma[(shot_leaf.empty() ? 0 : shot_leaf[first + s]) * cw];
              // Bit s of sigma[i] becomes σ_i of shot s.
              for (std::size_t i = 0; i < e; ++i) sigma[i] |= ((sg[i >> 6] >> (i & 63)) & 1) << s;
            }
            const std::uint64_t* fresh = noise.data() + static_cast<std::size_t>(block) * noisy.size();
            std::size_t next = 0;
            for (std::size_t k = 0; k < m; ++k) {
              b[k] = 0;
              if (law.kind(k) == OutcomeLaw::Kind::Fixed) {
                // An all-ones word stands for value 1, and the parity of earlier bits is taken
                // over 64 shots at once.
                b[k] = (law.fixed_value(k) ? ~std::uint64_t{0} : 0) ^ gather_parity(law.fixed_mask(k), b.data(), words);
              } else if (next < e && tops[next] == k) {
                b[k] = sigma[next] ^ gather_parity(&basis[next * words], b.data(), words);
                ++next;
              } else {
                b[k] = *fresh++;
              }
            }
            // Each shot gets m bytes, starting at row `first`.
            write_bit_sliced_rows(b.data(), m, rows, out.data() + first * m);
          }
        },
        {.threaded = parallel::worth_threads(static_cast<std::size_t>(count) * m / 64, 0)});
  }
  return {};
}

}  // namespace kelvra
