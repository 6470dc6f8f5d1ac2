#pragma once
/// One batch of shots (64·words of them) run through a shot program (shot_program.h): their Pauli
/// frames (pauli_frame.h), their branches of the dense core (branches.h), and their records,
/// detectors and observables, bit-sliced (a row of words per column, a bit per shot).
///   * A measurement's outcome is its reference outcome (fixed, a fair coin, or drawn from the
///     core) XOR the parity of the frame's anticommutation with the measured product; its record
///     may then be inverted and flipped by noise, and a reset applies its Pauli where it is 1.
///   * A noise channel picks its shots by geometric skips between Bernoulli events and one
///     alternative for each; feedback multiplies its Pauli into the shots whose records' parity
///     is 1; detectors and observables are parities of records.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/dynamic_circuit/branches.h"
#include "kelvra/dynamic_circuit/pauli_frame.h"
#include "kelvra/dynamic_circuit/shot_program.h"
#include "kelvra/dynamic_circuit/survivors.h"
#include "pelmar/chacha_rng.h"

namespace kelvra::dynamic {

class ShotBatch {
 public:
  /// A batch of `shots` shots in 64·words slots; with a tree, its branches share core vectors with
  /// every other batch that uses it (history_cache.h).
  ShotBatch(const ShotProgram& p, std::size_t words, std::size_t shots, HistoryTree* tree = nullptr);

  /// Runs every step of the program; interruptible. With `postselecting`, a shot stops at the
  /// first postselected detector that fires, and the batch at its last live shot (survivors.h).
  void run(pelmar::ChaChaRng& rng, bool postselecting = false);
  /// After a postselecting run: the number of survivors, whose detectors and observables are now
  /// the first bits of their columns (words() words a column); the batch runs no further.
  std::size_t gather_survivors();

  /// The probability that shot 0 (of a one-shot batch of a circuit without noise) records
  /// `record`. A hidden outcome that may go both ways turns the state into a mixture: outcome b
  /// with its probability p_b gives a component ρ_b of weight w·p_b, and the record's probability
  /// is the sum of the weights of the components that reach the end. Two components whose states
  /// are equal (the same frame, core vectors equal up to a global phase) are one component with
  /// the summed weight, so the count grows only with the number of distinct states; PathLimit
  /// when it passes `limit`.
  double record_probability(std::span<const std::uint8_t> record, std::size_t limit);
  /// The same probability with every path of hidden outcomes on its own (a copy of the batch
  /// each, from operation `from` on, given the path so far); `paths` counts them against `limit`
  /// (PathLimit past it). The reference of record_probability in the tests.
  double forced(std::span<const std::uint8_t> record, std::size_t from, std::size_t& paths, std::size_t limit);
  struct PathLimit {};

  /// Complements the detector and observable columns whose entry of `reference` (detectors, then
  /// observables) is set.
  void complement(const std::vector<bool>& reference);

  std::size_t words() const { return words_; }
  const std::vector<std::uint64_t>& records() const { return records_; }
  const std::vector<std::uint64_t>& detectors() const { return detectors_; }
  const std::vector<std::uint64_t>& observables() const { return observables_; }

 private:
  /// What a measurement of a circuit without noise depends on, for one shot's frame and core
  /// vector: the parity of the frame against the measured product, the probability of reference
  /// bit 1, and the core's weights Σ|φ|² over bit 1 and over all (Core only).
  struct OutcomeLaw {
    bool deviation = false;
    double p_one = 0.0, one = 0.0, all = 1.0;
  };
  OutcomeLaw outcome_law(const ShotProgram::Op& op, const PauliFrames& frames, const std::vector<Amplitude>& phi) const;
  /// Takes reference bit `bit` of the measurement: the correction, the collapse, the record (into
  /// this batch's records) and the reset, on `frames` (shot 0) and `phi`.
  void take(const ShotProgram::Op& op, const OutcomeLaw& law, bool bit, PauliFrames& frames, std::vector<Amplitude>& phi);

  void step(const ShotProgram::Op& op, pelmar::ChaChaRng& rng);
  void measure(const ShotProgram::Op& op, pelmar::ChaChaRng& rng);
  void parity_of_records(const std::vector<std::size_t>& records, std::uint64_t* out) const;
  void postselect(std::size_t detector, std::size_t at);
  void compact(std::size_t to, std::size_t at);

  const ShotProgram& p_;
  std::size_t words_, shots_, next_detector_ = 0;
  PauliFrames frames_;
  Branches branches_;
  LiveShots live_;
  std::vector<std::uint64_t> records_, detectors_, observables_;
  std::vector<std::uint64_t> scratch_[2];
};

/// Writes the shots of a batch as rows of `out` from row `first`: columns of `parts` (bit-sliced,
/// `words` words a column) side by side, a byte a bit or packed.
void write_rows(std::initializer_list<std::pair<const std::vector<std::uint64_t>*, std::size_t>> parts, std::size_t words,
                std::size_t rows, bool packed, std::size_t first, std::span<std::uint8_t> out);

}  // namespace kelvra::dynamic
