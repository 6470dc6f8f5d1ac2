#include "kelvra/dynamic_circuit/circuit_sampler.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "kelvra/dynamic_circuit/history_cache.h"
#include "kelvra/dynamic_circuit/shot_batch.h"
#include "kelvra/dynamic_circuit/shot_program.h"
#include "kelvra/parallel/thread_pool.h"

namespace kelvra::dynamic {

Built<CircuitSampler> CircuitSampler::compile(const DynamicCircuit& circuit) {
  auto program = compile_shot_program(circuit, kWidest);
  if (!program) return std::unexpected(program.error());
  CircuitSampler sampler;
  sampler.program_ = std::move(*program);
  sampler.histories_ = std::make_shared<HistoryCache>();
  return sampler;
}

Built<CircuitSampler> CircuitSampler::relative_to(std::vector<bool> reference) const {
  const std::size_t count = program_->detectors + program_->observables;
  if (reference.size() != count)
    return std::unexpected(BuildError{"a reference has one value per detector and observable (" + std::to_string(count) +
                                      "), got " + std::to_string(reference.size())});
  CircuitSampler out = *this;
  out.reference_ = std::move(reference);
  return out;
}

std::size_t CircuitSampler::num_records() const { return program_->records; }
std::size_t CircuitSampler::num_detectors() const { return program_->detectors; }
std::size_t CircuitSampler::num_observables() const { return program_->observables; }
std::size_t CircuitSampler::active_width() const { return program_->widest; }
double CircuitSampler::updates_per_shot() const { return program_->updates; }
void CircuitSampler::set_history_bound(std::size_t bytes) const { histories_->set_bound(bytes); }

namespace {

pelmar::Seed batch_seed(const pelmar::Seed& seed, std::size_t batch) {
  pelmar::Seed out = seed;
  for (std::size_t i = 0; i < 8; ++i) out[24 + i] ^= static_cast<std::uint8_t>((batch + 1) >> (8 * i));
  return out;
}

}  // namespace

void CircuitSampler::sample(std::uint64_t shots, const std::optional<pelmar::Seed>& seed, const SampleOutput& out) const {
  if (shots == 0) return;
  const ShotProgram& p = *program_;
  const std::shared_ptr<HistoryTree> tree = histories_->for_call();
  const pelmar::Seed master = seed ? *seed : pelmar::ChaChaRng::from_seed(std::nullopt).next_seed();
  // Batches of 64·words shots: as many as share core work well, while every branch of a batch
  // fits beside the others (2^width amplitudes each, at most one branch a shot).
  const double per_shot = 16.0 * std::ldexp(1.0, static_cast<int>(p.widest));
  const std::size_t words = static_cast<std::size_t>(std::clamp(std::ldexp(1.0, 28) / per_shot / 64.0, 1.0, 16.0));
  const std::size_t per_batch = 64 * words;
  const std::size_t batches = static_cast<std::size_t>((shots + per_batch - 1) / per_batch);
  parallel::for_each_index(batches, [&](std::size_t b) {
    const std::size_t first = b * per_batch;
    const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(per_batch, shots - first));
    pelmar::ChaChaRng rng(batch_seed(master, b));
    ShotBatch batch(p, words, rows, tree.get());
    batch.run(rng);
    batch.complement(reference_);
    if (!out.records.empty()) write_rows({{&batch.records(), p.records}}, words, rows, out.bit_packed, first, out.records);
    if (!out.detectors.empty())
      write_rows({{&batch.detectors(), p.detectors}, {&batch.observables(), out.append_observables ? p.observables : 0}}, words, rows,
                 out.bit_packed, first, out.detectors);
    if (!out.observables.empty()) write_rows({{&batch.observables(), p.observables}}, words, rows, out.bit_packed, first, out.observables);
  });
}

Built<double> CircuitSampler::probability(std::span<const std::uint8_t> record) const {
  const ShotProgram& p = *program_;
  if (p.noisy) return std::unexpected(BuildError{"the circuit has noise; the probability of a record is defined without it"});
  if (record.size() != p.records)
    return std::unexpected(BuildError{"a record of " + std::to_string(p.records) + " bits was expected, got " + std::to_string(record.size())});
  ShotBatch batch(p, 1, 1);
  std::size_t paths = 0;
  try {
    return batch.forced(record, 0, paths, kMostHiddenPaths);
  } catch (const ShotBatch::PathLimit&) {
    return std::unexpected(BuildError{"the record's probability sums over more than " + std::to_string(kMostHiddenPaths) +
                                      " branches of hidden outcomes"});
  }
}

}  // namespace kelvra::dynamic
