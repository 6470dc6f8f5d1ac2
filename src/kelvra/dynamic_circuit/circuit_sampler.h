#pragma once
/// Samples the records, detectors and observables of a dynamic, noisy Clifford+T circuit
/// (dynamic_circuit.h), shot by shot, from a Pauli frame beside a dense core.
///
/// The state of a shot is F·V·(φ ⊗ |0⟩_D): V a Clifford fixed when the circuit is compiled (the
/// same for every shot), φ a dense vector over the active qubits A (also fixed at compile time:
/// which qubits are active never depends on the shot), |0⟩ on the dormant rest D, and F a Pauli
/// frame that differs from shot to shot (its phase is a global phase and is not kept).
///   * A Clifford gate G: V ← G·V and F ← G·F·G† (bit rules on the frame, 64 shots a word).
///   * A Pauli error, feedback or correction P: F ← P·F.
///   * T about Z_q: it passes F as T or T† as F has X on q; pulled back, it is the rotation about
///     P′ = V†Z_qV. Z's of P′ on D read +1; X's on D are fanned out by CX's on the dormant side
///     (V ← V·CX, which fixes |0⟩_D) onto one dormant qubit, which joins A. One pass over φ.
///   * Measuring M: the record is the reference outcome b′ of V(φ ⊗ 0) XOR the parity of F's
///     anticommutation with M. With M′ = V†MV:
///       - M′ has X on a dormant d: b′ is a fresh fair coin; since S = V·Z_d·V† stabilizes the
///         reference and anticommutes with M, F ← F·S^b′ and V ← V·(M′ + Z_d)/√2 (the +1 branch);
///       - M′ acts on A alone (its Z's on D read +1): a Clifford C on A (CX fan-out, CZ/S, H)
///         makes it ±Z_c on one active c; φ ← C·φ, V ← V·C†, b′ is drawn from |φ|², φ collapses,
///         F ← F·(V·X_c·V†)^b′ brings c back to |0⟩, and c leaves A;
///       - M′ = ±Z's on D only: b′ is fixed.
///     A reset applies the Pauli that flips M, controlled by the outcome.
/// Shots that have the same core history share one φ (a branch), so the dense work is done once
/// per distinct history, not once per shot: within a batch, and across batches and calls through
/// a tree of histories the sampler keeps (history_cache.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvra/dynamic_circuit/dynamic_circuit.h"
#include "pelmar/chacha_rng.h"

namespace kelvra::dynamic {

struct ShotProgram;
class HistoryCache;

/// Where the samples go: rows of bytes (one per bit, 0 or 1) or of bits packed little-endian
/// within each byte (⌈count/8⌉ bytes a row). An empty span is not written.
struct SampleOutput {
  bool bit_packed = false;
  std::span<std::uint8_t> records;
  std::span<std::uint8_t> detectors;    // detectors, then observables when `append_observables`
  std::span<std::uint8_t> observables;
  bool append_observables = false;
};

class CircuitSampler {
 public:
  /// The largest active width a circuit may need: a batch of 64 shots whose histories all differ
  /// holds 64 core vectors of 2^20 amplitudes (1 GiB) at most.
  static constexpr std::size_t kWidest = 20;
  /// Compiles the circuit; an error (naming the operation) when its active width passes kWidest.
  static Built<CircuitSampler> compile(const DynamicCircuit& circuit);

  std::size_t num_records() const;
  std::size_t num_detectors() const;
  std::size_t num_observables() const;
  /// The widest the dense core gets.
  std::size_t active_width() const;
  /// About how many amplitude updates a shot of its own history costs (shots that share a
  /// history share them).
  double updates_per_shot() const;

  /// Samples `shots` shots into `out` (each non-empty span must hold shots rows). The same seed
  /// gives the same bits for any number of threads; interruptible (parallel/interruption.h).
  void sample(std::uint64_t shots, const std::optional<pelmar::Seed>& seed, const SampleOutput& out) const;

  /// The same sampler (sharing the compiled program) with each detector and observable XORed with
  /// its entry of `reference` (the detectors', then the observables': see reference_values.h), in
  /// every layout of the output; the same seed gives the same shots. Errors for a wrong length.
  Built<CircuitSampler> relative_to(std::vector<bool> reference) const;

  /// The same sampler with detector k postselected where mask[k] is set, for sample_survivors
  /// (sample is unchanged). Errors for a wrong length.
  Built<CircuitSampler> postselecting(std::vector<bool> mask) const;

  /// The detectors and observables of the survivors, rows in the layout of SampleOutput (`count`
  /// rows each).
  struct Survivors {
    std::uint64_t count = 0;
    std::vector<std::uint8_t> detectors, observables;
  };
  /// Runs `shots` attempts, each stopping at the first postselected detector that fires (as this
  /// sampler reports it: relative to its reference, if any), and returns the shots that passed
  /// every one, in batch order (survivors.h): distributed as sample's shots filtered on the
  /// postselected detectors. The same seed gives the same survivors for any number of threads;
  /// interruptible. An error without a postselection.
  Built<Survivors> sample_survivors(std::uint64_t shots, const std::optional<pelmar::Seed>& seed, bool bit_packed) const;

  /// The exact probability (to rounding) of one full record (num_records() bytes, 0 or 1) of a
  /// circuit without noise: the product of the conditional probabilities along the record, summed
  /// over hidden outcomes (unrecorded resets) that may go both ways. Those make the state a mixture
  /// whose components with equal states merge (shot_batch.h): its size is the number of distinct
  /// states the hidden outcomes leave at once, at most most_hidden_branches(). Errors for a noisy
  /// circuit, a record of the wrong length, or more distinct states than that.
  Built<double> probability(std::span<const std::uint8_t> record) const;
  /// The most components that mixture may have at once: kMostHiddenBranches, or fewer when that
  /// many frames (16 bytes a qubit) and core vectors (16 bytes an amplitude at the widest) would
  /// take more than kHiddenBranchBytes.
  std::size_t most_hidden_branches() const;
  static constexpr std::size_t kMostHiddenBranches = std::size_t{1} << 16;
  static constexpr double kHiddenBranchBytes = 0x1p30;

  /// The most bytes of core vectors the sampler keeps across calls (history_cache.h), from the
  /// next call on; results do not depend on it.
  void set_history_bound(std::size_t bytes) const;

 private:
  std::shared_ptr<const ShotProgram> program_;
  std::shared_ptr<HistoryCache> histories_;  // shared by the samplers of one program
  std::vector<bool> reference_;  // detectors, then observables; empty for plain parities
  std::vector<bool> postselection_;                 // per detector; empty without one
  std::shared_ptr<const ShotProgram> postselected_;  // program_ with its detectors marked
};

}  // namespace kelvra::dynamic
