/*
 * Compiles a DynamicCircuit once into a shared ShotProgram, then samples it in batches of 64·words
 * shots. Each batch runs from its own ChaCha stream, derived from one master seed and the batch
 * index, so the bits do not depend on how batches are spread over threads. relative_to and
 * postselecting return copies that share the program and the history cache, adding a reference XOR
 * or a postselected program. sample writes rows straight into the caller's spans; sample_survivors
 * gathers each batch's passing rows and joins them in batch order. probability evaluates one
 * record exactly, with a one-shot batch on a noiseless program.
 */
#include "kelvra/dynamic_circuit/circuit_sampler.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "kelvra/dynamic_circuit/history_cache.h"
#include "kelvra/dynamic_circuit/shot_batch.h"
#include "kelvra/dynamic_circuit/shot_program.h"
#include "kelvra/dynamic_circuit/survivors.h"
#include "kelvra/parallel/thread_pool.h"

namespace kelvra::dynamic {

// The width limit passed to the compiler is kWidest; its error, which names the operation, is
// returned unchanged.
Built<CircuitSampler> CircuitSampler::compile(const DynamicCircuit& circuit) {
  auto program = compile_shot_program(circuit, kWidest);
  if (!program) return std::unexpected(program.error());
  CircuitSampler sampler;
  sampler.program_ = std::move(*program);
  // A fresh cache for this program; copies made by relative_to and postselecting copy the
  // shared_ptr, so they all use this one cache.
  sampler.histories_ = std::make_shared<HistoryCache>();
  return sampler;
}

Built<CircuitSampler> CircuitSampler::relative_to(std::vector<bool> reference) const {
  // One reference bit per detector, then one per observable, as complement reads them.
  const std::size_t count = program_->detectors + program_->observables;
  if (reference.size() != count)
    return std::unexpected(BuildError{"a reference has one value per detector and observable (" + std::to_string(count) +
                                      "), got " + std::to_string(reference.size())});
  CircuitSampler out = *this;
  out.reference_ = std::move(reference);
  // The postselected program depends on the reference, so it is rebuilt here whenever a mask is
  // already set.
  if (!out.postselection_.empty()) out.postselected_ = postselect(*program_, out.postselection_, out.reference_);
  return out;
}

Built<CircuitSampler> CircuitSampler::postselecting(std::vector<bool> mask) const {
  if (mask.size() != program_->detectors)
    return std::unexpected(BuildError{"a postselection mask has one entry per detector (" + std::to_string(program_->detectors) +
                                      "), got " + std::to_string(mask.size())});
  CircuitSampler out = *this;
  out.postselection_ = std::move(mask);
  // Built with the current reference_, which is empty unless relative_to came first; calling
  // relative_to later rebuilds it.
  out.postselected_ = postselect(*program_, out.postselection_, out.reference_);
  return out;
}

std::size_t CircuitSampler::num_records() const { return program_->records; }
std::size_t CircuitSampler::num_detectors() const { return program_->detectors; }
std::size_t CircuitSampler::num_observables() const { return program_->observables; }
std::size_t CircuitSampler::active_width() const { return program_->widest; }
double CircuitSampler::updates_per_shot() const { return program_->updates; }
void CircuitSampler::set_history_bound(std::size_t bytes) const { histories_->set_bound(bytes); }

namespace {

// Leaves the master seed as it is except bytes 24..31, which are XORed with batch+1 as eight
// little-endian bytes. Batch 0 flips bit 0 of byte 24; batch 255 XORs 256, flipping bit 0 of byte
// 25.
pelmar::Seed batch_seed(const pelmar::Seed& seed, std::size_t batch) {
  pelmar::Seed out = seed;
  for (std::size_t i = 0; i < 8; ++i) out[24 + i] ^= static_cast<std::uint8_t>((batch + 1) >> (8 * i));
  return out;
}

/// Batches of 64·words shots: as many as share core work well, while every branch of a batch fits
/// beside the others (2^width amplitudes each, at most one branch a shot).
std::size_t batch_words(const ShotProgram& p) {
  // Bytes of one core vector at the widest: 16 bytes an amplitude times 2^widest.
  const double per_shot = 16.0 * std::ldexp(1.0, static_cast<int>(p.widest));
  // A 2^28-byte budget shared by 64 shots a word, clamped to 1..16 words. Widest 10: 2^28/2^14/64
  // = 256, giving 16 words. Widest 16: 4 words. Widest 20: 0.25, raised to 1.
  return static_cast<std::size_t>(std::clamp(std::ldexp(1.0, 28) / per_shot / 64.0, 1.0, 16.0));
}

pelmar::Seed master_seed(const std::optional<pelmar::Seed>& seed) {
  // Without a seed, one is drawn from a generator built with no seed of its own, so such calls are
  // not repeatable.
  return seed ? *seed : pelmar::ChaChaRng::from_seed(std::nullopt).next_seed();
}

}  // namespace

void CircuitSampler::sample(std::uint64_t shots, const std::optional<pelmar::Seed>& seed, const SampleOutput& out) const {
  // Zero shots return before the cache is touched or a seed is drawn.
  if (shots == 0) return;
  const ShotProgram& p = *program_;
  // One tree for the whole call, shared by every batch across threads.
  const std::shared_ptr<HistoryTree> tree = histories_->for_call();
  const pelmar::Seed master = master_seed(seed);
  const std::size_t words = batch_words(p);
  const std::size_t per_batch = 64 * words;
  // Ceiling division. For 3000 shots at 16 words (1024 a batch), this gives 3 batches, the last
  // with 952 rows.
  const std::size_t batches = static_cast<std::size_t>((shots + per_batch - 1) / per_batch);
  parallel::for_each_index(batches, [&](std::size_t b) {
    const std::size_t first = b * per_batch;
    const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(per_batch, shots - first));
    // The stream depends only on the master seed and b, which is what makes results independent of
    // the thread count.
    pelmar::ChaChaRng rng(batch_seed(master, b));
    ShotBatch batch(p, words, rows, tree.get());
    batch.run(rng);
    // The reference XOR is applied before any write, so every layout sees it.
    batch.complement(reference_);
    // first is the batch's row offset into the caller's span.
    if (!out.records.empty()) write_rows({{&batch.records(), p.records}}, words, rows, out.bit_packed, first, out.records);
    // Detectors, then observables in the same row when append_observables is set; a count of 0
    // writes no observable bits.
    if (!out.detectors.empty())
      write_rows({{&batch.detectors(), p.detectors}, {&batch.observables(), out.append_observables ? p.observables : 0}}, words, rows,
                 out.bit_packed, first, out.detectors);
    if (!out.observables.empty()) write_rows({{&batch.observables(), p.observables}}, words, rows, out.bit_packed, first, out.observables);
  });
}

Built<CircuitSampler::Survivors> CircuitSampler::sample_survivors(std::uint64_t shots, const std::optional<pelmar::Seed>& seed,
                                                                  bool bit_packed) const {
  // Without a postselection mask there is no postselected program to run.
  if (!postselected_) return std::unexpected(BuildError{"the sampler has no postselection mask"});
  const ShotProgram& p = *postselected_;
  const std::shared_ptr<HistoryTree> tree = histories_->for_call();
  const pelmar::Seed master = master_seed(seed);
  const std::size_t words = batch_words(p);
  const std::size_t per_batch = 64 * words;
  const std::uint64_t batches = (shots + per_batch - 1) / per_batch;
  // Row widths in bytes: ⌈count/8⌉ when packed, one byte a bit otherwise.
  const std::size_t detector_bytes = bit_packed ? (p.detectors + 7) / 8 : p.detectors;
  const std::size_t observable_bytes = bit_packed ? (p.observables + 7) / 8 : p.observables;
  Survivors out;
  // Rounds of batches, each batch's survivors in a slot of its own, appended in batch order.
  constexpr std::uint64_t kRound = 4096;
  std::vector<Survivors> slots;
  for (std::uint64_t round = 0; round < batches; round += kRound) {
    // assign clears the previous round's slots.
    slots.assign(static_cast<std::size_t>(std::min(kRound, batches - round)), Survivors{});
    parallel::for_each_index(slots.size(), [&](std::size_t i) {
      const std::uint64_t b = round + i;
      const std::uint64_t first = b * per_batch;
      pelmar::ChaChaRng rng(batch_seed(master, static_cast<std::size_t>(b)));
      ShotBatch batch(p, words, static_cast<std::size_t>(std::min<std::uint64_t>(per_batch, shots - first)), tree.get());
      batch.run(rng, true);
      // From here on, rows counts only the surviving shots.
      const std::size_t rows = batch.gather_survivors();
      // The XOR only changes the written values: whether a shot survived was already decided by
      // the postselected program, which was built with the reference.
      batch.complement(reference_);
      Survivors& slot = slots[i];
      slot.count = rows;
      slot.detectors.resize(rows * detector_bytes);
      slot.observables.resize(rows * observable_bytes);
      // Offset 0, because each slot holds only this batch's rows.
      write_rows({{&batch.detectors(), p.detectors}}, batch.words(), rows, bit_packed, 0, slot.detectors);
      write_rows({{&batch.observables(), p.observables}}, batch.words(), rows, bit_packed, 0, slot.observables);
    });
    // Slots are joined in index order, that is in batch order, whichever thread finished first.
    for (const Survivors& slot : slots) {
      out.count += slot.count;
      out.detectors.insert(out.detectors.end(), slot.detectors.begin(), slot.detectors.end());
      out.observables.insert(out.observables.end(), slot.observables.begin(), slot.observables.end());
    }
  }
  return out;
}

Built<double> CircuitSampler::probability(std::span<const std::uint8_t> record) const {
  const ShotProgram& p = *program_;
  // Only a noiseless program is accepted.
  if (p.noisy) return std::unexpected(BuildError{"the circuit has noise; the probability of a record is defined without it"});
  if (record.size() != p.records)
    return std::unexpected(BuildError{"a record of " + std::to_string(p.records) + " bits was expected, got " + std::to_string(record.size())});
  const std::size_t most = most_hidden_branches();
  // One word and one row, with no history tree.
  ShotBatch batch(p, 1, 1);
  try {
    return batch.record_probability(record, most);
  } catch (const ShotBatch::PathLimit&) {
    std::string why = "the record's probability needs more than " + std::to_string(most) +
                      " distinct hidden branches at once (unrecorded resets whose outcome may go either way leave that many "
                      "different states to sum over";
    // The hard limit is mentioned only when memory brought `most` below it.
    if (most < kMostHiddenBranches)
      why += "; the limit is " + std::to_string(kMostHiddenBranches) + ", lower when the branches' frames and core vectors of 2^" +
             std::to_string(p.widest) + " amplitudes would pass 1 GiB";
    why += ")";
    return std::unexpected(BuildError{why});
  }
}

std::size_t CircuitSampler::most_hidden_branches() const {
  // Bytes per branch: 16 a qubit for its frame plus 16 an amplitude for its core. With 21 qubits
  // at width 20, that is 336 + 16777216 bytes; 2^30 divided by that is 63.99, so 63 branches.
  const double bytes = 16.0 * static_cast<double>(program_->n) + 16.0 * std::ldexp(1.0, static_cast<int>(program_->widest));
  // Clamped so that at least one branch is always allowed.
  return static_cast<std::size_t>(std::clamp(std::floor(kHiddenBranchBytes / bytes), 1.0, static_cast<double>(kMostHiddenBranches)));
}

}  // namespace kelvra::dynamic
