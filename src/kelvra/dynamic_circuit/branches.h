#pragma once
/// Branches of a batch: the shots of a batch that share one core history (the signs their frames
/// gave the rotations so far and the outcomes the core gave them) share one core vector φ, so the
/// dense work is done once per distinct history, not once per shot.
///   * A rotation whose sign differs among a branch's shots (a frame with X on the rotated qubit
///     turns T into T†) splits it in two, each rotated its way.
///   * A measurement of core bit c draws each shot's outcome from |φ|², splits the branch by
///     outcome, collapses each part onto its outcome (bit c leaves the core), and brings the
///     shots with outcome 1 back to |0⟩ on c through their frames (F ← F·V·X_c·V†).
/// With a history tree (history_cache.h) a branch reads its vector from the tree while its history
/// is there, and only a history the tree has not seen costs a pass over the core.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvra/dynamic_circuit/core_kernels.h"
#include "kelvra/dynamic_circuit/history_cache.h"
#include "kelvra/dynamic_circuit/pauli_frame.h"
#include "kelvra/dynamic_circuit/shot_program.h"
#include "pelmar/chacha_rng.h"

namespace kelvra::dynamic {

/// Shots of a batch that share one core vector: the node of their history in the tree, or their
/// own vector once the history is not kept there.
struct Branch {
  const HistoryNode* node = nullptr;
  std::vector<Amplitude> phi;        // when node is null
  std::vector<std::uint64_t> shots;  // one bit per shot of the batch

  const std::vector<Amplitude>& vector() const { return node ? node->phi() : phi; }
};

/// The branches of one batch of 64·words shots, starting as one branch φ = (1) of the shots given,
/// at the root of `tree` (null: every branch keeps its own vector).
class Branches {
 public:
  Branches(std::size_t words, std::size_t shots, HistoryTree* tree = nullptr);

  /// The rotation of `op` (a Rotate step) on every branch; `flips` has a bit per shot whose frame
  /// turns the rotation into its inverse.
  void rotate(const ShotProgram::Op& op, const std::uint64_t* flips);
  /// The reduction of a Reduce step on every branch.
  void reduce(const CoreReduction& reduction);
  /// The core measurement of `op`: each shot's reference outcome y_c ⊕ flip into `reference`
  /// (words words), the branches split and collapsed, the frames of the shots with y_c = 1
  /// corrected.
  void measure(const ShotProgram::Op& op, pelmar::ChaChaRng& rng, PauliFrames& frames, std::uint64_t* reference);

  /// Takes the shots of `fired` (words words) out of every branch; a branch left without a shot is
  /// dropped, and its core work with it.
  void drop(const std::uint64_t* fired);
  /// Keeps the live shots only, packed into `to` words (survivors.h).
  void compact(const LiveShots& live, std::size_t to);

  /// The first branch's own vector (one-shot batches without a tree have one branch).
  std::vector<Amplitude>& first() { return branches_[0].phi; }

 private:
  /// Moves `b` on by choice k of the next core step, whose vector `step(v)` makes from a copy of
  /// the current one (or makes in place, for a branch with its own vector).
  template <class Step>
  void advance(Branch& b, unsigned k, const Step& step);

  std::size_t words_;
  HistoryTree* tree_;
  std::vector<Branch> branches_;
  std::vector<double> signs_;
  std::vector<Amplitude> scratch_;  // the buffer a pass into a new vector writes to, then swaps
  std::vector<std::uint64_t> minus_;
};

}  // namespace kelvra::dynamic
