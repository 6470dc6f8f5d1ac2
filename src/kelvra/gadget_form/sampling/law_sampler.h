#pragma once
/// Shots drawn from an outcome law (outcome_law.h).
///
///   * Splitting: shots are split between the two outcomes of each bit in order by one binomial
///     draw per node, depth first, outcome 0 before outcome 1, with P(b_k = 0 | earlier bits) read
///     off the law: 1 or 0 for a Fixed bit, 1/2 for a Uniform one, (A + B)/2A for a Weighted one
///     (A, the parent's sum, is passed down; B sums the elements whose top bit is k).
///   * Rows: σ (the law's core) is split the same way (over its dense table, core_table.h, when
///     that is cheaper), each shot takes one σ through a uniformly
///     random permutation, and then every bit in order, 64 shots to a word: a Fixed bit is a parity
///     of earlier bits, the bit at the top of β_i is σ_i plus a parity of earlier bits, every other
///     bit is a fresh uniform bit. This is the law exactly, since b ↦ (σ, the other bits) is one to
///     one on the outcomes the rules allow and P(b) depends on σ alone.
///   * One measurement: the bits in order, one uniform draw u each, b_k = 1 unless
///     P(b_k = 0 | earlier bits) > u, the rule by which measure draws qubit after qubit.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kelvra/error.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "kelvra/gadget_form/sampling/split_tree.h"
#include "kelvra/sample_result.h"
#include "pelmar/chacha_rng.h"

namespace kelvra {

/// Splits `shots` over the law and calls `leaf(bits, count)` for every outcome that received shots,
/// in depth-first order (bit k of `bits` is b_k). A zero state fails with zero_norm_sampling before
/// any draw.
Status split_shots(const OutcomeLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf);

/// A leaf for split_shots that appends each outcome, bit k placed at positions[k], with its count.
inline std::function<void(const std::uint64_t*, std::uint64_t)> counts_leaf(SampleResult& result,
                                                                          std::span<const std::size_t> positions) {
  return [&result, positions](const std::uint64_t* bits, std::uint64_t count) {
    std::vector<bool> outcome(positions.size());
    for (std::size_t k = 0; k < positions.size(); ++k) outcome[positions[k]] = (bits[k >> 6] >> (k & 63)) & 1;
    result.emplace_back(std::move(outcome), count);
  };
}

/// The counts of `sample` for a law over the listed qubits taken in processing order: bit k of the
/// law is the outcome at position positions[k] of the caller's list.
Result<SampleResult> sample_counts(const OutcomeLaw& law, std::span<const std::size_t> positions, std::uint64_t shots,
                                   pelmar::ChaChaRng& rng);

/// One outcome drawn as a measurement draws it, with P(b_k | earlier bits) of each bit drawn: 1 for
/// a Fixed bit, 1/2 for a Uniform one, and exactly 0 only for a branch the law gives nothing (never
/// drawn: u < 1). Nullopt for a zero state, before any draw.
struct MeasurementDraw {
  std::vector<bool> outcomes;
  std::vector<double> probabilities;
};
std::optional<MeasurementDraw> draw_measurement(const OutcomeLaw& law, pelmar::ChaChaRng& rng);

/// The pieces the samplers are made of, for laws made of several (factored_law.h):
/// P(b_k = 0 | earlier bits, held in `bits`) with the two children's sums, the parent's sum passed
/// down (A of (A + B)/2A);
Branches<OutcomeLaw::Value> law_branches(const OutcomeLaw& law, std::size_t k, const OutcomeLaw::Value& sum,
                                         const std::uint64_t* bits);
/// the sum over the elements with no mask bits, ∝ the squared norm, zero for a zero state;
OutcomeLaw::Value root_value(const OutcomeLaw& law);
/// and bit k drawn as a measurement draws it: the outcome, `node` moved to its child, and the
/// probability of the drawn branch in `probability`.
bool draw_bit(const OutcomeLaw& law, std::size_t k, OutcomeLaw::Value& node, const std::uint64_t* bits,
              pelmar::ChaChaRng& rng, double& probability);

/// `shots` rows of law.size() bytes into `out`, in random order; zero_norm_sampling for a zero state.
Status sample_rows(const OutcomeLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng, std::span<std::uint8_t> out);

}  // namespace kelvra
