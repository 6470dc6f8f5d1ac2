#pragma once
/// The joint law of the outcomes of listed qubits, read off a dense view (dense_vector.h), and the
/// samplers over it. Outcome b_k belongs to qubits[k]; an outcome string is the integer j whose
/// bit m − 1 − k is b_k (b_0 the most significant), so the outcomes that share a prefix
/// b_0 … b_(k−1) are one contiguous block of j. The table keeps the sum of every such block, level
/// by level (level k: 2^k blocks of 2^(m−k) outcomes), each the sum of its two halves below it:
///     P(b_0 … b_(k−1)) = node(k, prefix),   P(b_k = 0 | prefix) = node(k + 1, 2·prefix) / node(k, prefix).
/// A leaf sums |ψ[i]|² over the i whose listed bits spell j, in increasing order of the other bits.
///
/// The samplers walk it exactly as those of an outcome law walk theirs (split_tree.h,
/// law_sampler.h): the same generator calls in the same order, so the same draws wherever no
/// probability lies within rounding of a draw.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvra/error.h"
#include "kelvra/gadget_form/dense/dense_vector.h"
#include "kelvra/gadget_form/sampling/law_sampler.h"
#include "pelmar/chacha_rng.h"

namespace kelvra {

class DenseOutcomeTable {
 public:
  /// The table of `qubits` (distinct, valid) of the view; std::bad_alloc when it cannot be held.
  static DenseOutcomeTable of(const DenseVector& view, std::span<const std::size_t> qubits);

  std::size_t size() const { return m_; }
  /// The sum over the outcomes whose first k bits are `prefix` (b_0 its most significant bit).
  double node(std::size_t k, std::size_t prefix) const { return sums_[(std::size_t{1} << k) - 1 + prefix]; }
  /// ‖ψ‖² is zero (below the engine's threshold 1e-12 on the norm).
  bool zero() const;

 private:
  std::size_t m_ = 0;
  std::vector<double> sums_;  // level k at offset 2^k − 1
};

/// The samplers of law_sampler.h over a dense table, with the same contracts.
Status split_shots(const DenseOutcomeTable& table, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf);
Result<SampleResult> sample_counts(const DenseOutcomeTable& table, std::span<const std::size_t> positions,
                                   std::uint64_t shots, pelmar::ChaChaRng& rng);
std::optional<MeasurementDraw> draw_measurement(const DenseOutcomeTable& table, pelmar::ChaChaRng& rng);
Status sample_rows(const DenseOutcomeTable& table, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   std::span<std::uint8_t> out);

}  // namespace kelvra
