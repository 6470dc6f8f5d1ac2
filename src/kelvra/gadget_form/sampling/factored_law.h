#pragma once
/// The outcome law of listed qubits as a product of laws over blocks that share no qubit.
///
/// Let every generator of the constraint group and every pulled-back outcome Pauli W†Z_qW join the
/// qubits (of W's frame: data and magic) it acts on. The classes of that relation split the group
/// into subgroups on disjoint qubits, and each listed qubit's Pauli lies in one class. The state
/// |0^n, T^t⟩ is a product over qubits, so the group sum behind P(b) is a product over the classes,
/// and so is the law: P(b) = Π_B P_B(b restricted to B). Each block's law (outcome_law.h) is built
/// from its own generators alone, so 20 independent magic qubits give 20 laws of one bit, not one
/// of 2^20 elements.
///
/// The samplers walk the bits in list order as those of a single law do (law_sampler.h), each bit
/// reading P(b_k = 0 | earlier bits) from its block given that block's earlier bits, which is the
/// joint conditional; so they make the same generator calls in the same order and draw alike
/// wherever no probability lies within rounding of a draw. Rows are drawn block by block.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "kelvra/error.h"
#include "kelvra/gadget_form/gadget_form.h"
#include "kelvra/gadget_form/sampling/law_sampler.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "pelmar/chacha_rng.h"

namespace kelvra {

class FactoredLaw {
 public:
  struct Block {
    OutcomeLaw law;
    std::vector<std::size_t> bits;  // the block's bits' places in the list, increasing
  };
  /// The law of `qubits` (distinct valid indices), or nullopt when a block's law exceeds the
  /// budget. A zero state gives one block, the zero law of every qubit.
  static std::optional<FactoredLaw> of(const GadgetForm& form, std::span<const std::size_t> qubits,
                                       LawBudget budget = {});

  /// The same law as one block when the product of the blocks' laws is small, so that rows are
  /// drawn without laying each block's rows into the table apart; else unchanged.
  FactoredLaw joined(const GadgetForm& form, std::span<const std::size_t> qubits, LawBudget budget = {}) &&;

  std::size_t size() const { return size_; }
  const std::vector<Block>& blocks() const { return blocks_; }

 private:
  std::size_t size_ = 0;
  std::vector<Block> blocks_;
};

/// The samplers of law_sampler.h over a factored law, with the same contracts.
Status split_shots(const FactoredLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng,
                   const std::function<void(const std::uint64_t* bits, std::uint64_t count)>& leaf);
Result<SampleResult> sample_counts(const FactoredLaw& law, std::span<const std::size_t> positions,
                                   std::uint64_t shots, pelmar::ChaChaRng& rng);
std::optional<MeasurementDraw> draw_measurement(const FactoredLaw& law, pelmar::ChaChaRng& rng);
Status sample_rows(const FactoredLaw& law, std::uint64_t shots, pelmar::ChaChaRng& rng, std::span<std::uint8_t> out);

}  // namespace kelvra
