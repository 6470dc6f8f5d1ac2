#pragma once
/// A core law (OutcomeLaw::core: no Fixed bits, e bits σ_0 … σ_(e−1)) as one dense table, for
/// laws with many elements and many shots.
///
/// Entry i is F(σ) = Σ_h v_h (−1)^(c_h·σ) ∝ P(σ) for σ_j = bit e − 1 − j of i, one Walsh–Hadamard
/// transform of the element values in exact integers a + b·√2. With σ_0 as the highest bit, every
/// prefix σ_0 … σ_k is one contiguous block of 2^(e−k−1)·2 entries, and its sum is a difference of
/// two prefix sums: 2^(e−k−1) times the (A ± B) that splitting over the elements computes at that
/// node. Scaling both branches by one power of two leaves their ratio bit for bit, so splitting over
/// the table draws exactly what splitting over the elements draws, at O(1) a node instead of one
/// term per element of the level.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kelvra/error.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "pelmar/chacha_rng.h"

namespace kelvra {

class CoreTable {
 public:
  /// Tables of up to 2^kMaxBits entries (two 64-bit integers each).
  static constexpr std::size_t kMaxBits = 23;

  /// The table of a core law, or nullopt when it has Fixed bits, more than kMaxBits bits, or sums
  /// that could leave 64-bit integers.
  static std::optional<CoreTable> of(const OutcomeLaw& core);
  /// Whether splitting `shots` over the table costs less than over the elements.
  static bool pays(const OutcomeLaw& core, std::uint64_t shots);

  /// split_shots over the core law, from its table: the same leaves, counts and draws.
  Status split(std::uint64_t shots, pelmar::ChaChaRng& rng,
               const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf) const;

 private:
  std::size_t bits_ = 0;
  std::vector<std::int64_t> a_, b_;  // prefix sums of the entries: 2^bits + 1 each
};

}  // namespace kelvra
