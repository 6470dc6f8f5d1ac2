#include "kelvra/dynamic_circuit/shot_batch.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "kelvra/gadget_form/sampling/shot_rows.h"
#include "kelvra/parallel/interruption.h"

namespace kelvra::dynamic {

namespace {

using Program = ShotProgram;

/// Bernoulli(p) events among `count` shots by geometric skips: visit(shot) for each.
template <class Visit>
void for_events(double p, std::size_t count, pelmar::ChaChaRng& rng, const Visit& visit) {
  if (p <= 0.0) return;
  if (p >= 1.0) {
    for (std::size_t s = 0; s < count; ++s) visit(s);
    return;
  }
  const double log_q = std::log1p(-p);
  for (std::size_t s = 0;; ++s) {
    const double u = 1.0 - rng.uniform();  // (0, 1]
    const double skip = std::floor(std::log(u) / log_q);
    if (!(skip < static_cast<double>(count - s))) return;
    s += static_cast<std::size_t>(skip);
    visit(s);
  }
}

std::uint64_t random_word(pelmar::ChaChaRng& rng) {
  const std::uint64_t low = rng.next_u32();
  return (static_cast<std::uint64_t>(rng.next_u32()) << 32) | low;
}

}  // namespace

ShotBatch::ShotBatch(const ShotProgram& p, std::size_t words, std::size_t shots, HistoryTree* tree)
    : p_(p), words_(words), shots_(shots), frames_(p.n, words), branches_(words, shots, tree), live_(words, shots),
      records_(p.records * words, 0), detectors_(p.detectors * words, 0), observables_(p.observables * words, 0),
      scratch_{std::vector<std::uint64_t>(words), std::vector<std::uint64_t>(words)} {}

void ShotBatch::run(pelmar::ChaChaRng& rng, bool postselecting) {
  for (std::size_t i = 0; i < p_.ops.size(); ++i) {
    if (i % 64 == 0) parallel::poll_interruption();
    const Program::Op& op = p_.ops[i];
    step(op, rng);
    if (postselecting && op.step == Program::Step::Detector && p_.postselected[next_detector_ - 1]) {
      postselect(next_detector_ - 1, i);
      if (live_.count() == 0) return;
    }
  }
}

void ShotBatch::postselect(std::size_t detector, std::size_t at) {
  std::uint64_t* fired = scratch_[0].data();
  if (!live_.fire(detectors_.data() + detector * words_, p_.detector_reference[detector], fired)) return;
  branches_.drop(fired);
  const std::size_t to = live_.packed_words();
  if (to > 0 && 2 * to <= words_) compact(to, at);
}

void ShotBatch::compact(std::size_t to, std::size_t at) {
  frames_.compact(live_, to);
  branches_.compact(live_, to);
  // Records written before step `at` and read after it; the others are rewritten before they are
  // read again, or never read.
  live_.gather(records_, to, [&](std::size_t r) { return p_.record_lives[r].first < at && p_.record_lives[r].second > at; });
  // A postselected detector of a live shot is its reference value (gather_survivors writes it).
  live_.gather(detectors_, to, [&](std::size_t k) { return k < next_detector_ && !p_.postselected[k]; });
  live_.gather(observables_, to);
  for (std::vector<std::uint64_t>& s : scratch_) s.resize(to);
  live_.compacted(to);
  words_ = to;
  shots_ = live_.count();
}

std::size_t ShotBatch::gather_survivors() {
  const std::size_t to = live_.packed_words();
  live_.gather(detectors_, to, [&](std::size_t k) { return !p_.postselected[k]; });
  for (std::size_t k = 0; k < p_.detectors; ++k)
    if (p_.postselected[k])
      std::fill_n(detectors_.begin() + static_cast<std::ptrdiff_t>(k * to), to, p_.detector_reference[k] ? ~std::uint64_t{0} : 0);
  live_.gather(observables_, to);
  live_.compacted(to);
  words_ = to;
  shots_ = live_.count();
  return shots_;
}

double ShotBatch::forced(std::span<const std::uint8_t> record, std::size_t from, std::size_t& paths, std::size_t limit) {
  pelmar::ChaChaRng unused(pelmar::Seed{});
  double weight = 1.0;
  for (std::size_t i = from; i < p_.ops.size(); ++i) {
    parallel::poll_interruption();
    const Program::Op& op = p_.ops[i];
    if (op.step != Program::Step::Measure) {
      step(op, unused);
      continue;
    }
    std::uint64_t deviation = 0;
    frames_.anticommuting(op.deviation, &deviation);
    // The reference bit's options and their probabilities.
    double p_one = op.reference_flip ? 1.0 : 0.0;
    if (op.reference == Program::Reference::Coin) p_one = 0.5;
    double one = 0.0, all = 1.0;
    if (op.reference == Program::Reference::Core) {
      std::tie(one, all) = weight_of_one(branches_.first(), op.core_bit);
      p_one = one / all;
      if (op.reference_flip) p_one = 1.0 - p_one;
    }
    const auto choose = [&](ShotBatch& b, bool bit) {
      if (op.reference == Program::Reference::Coin && bit) b.frames_.multiply_one(op.correction, 0);
      if (op.reference == Program::Reference::Core) {
        const bool y = bit != op.reference_flip;
        b.branches_.first() = collapse(b.branches_.first(), op.core_bit, y, y ? one : all - one);
        if (y) b.frames_.multiply_one(op.correction, 0);
      }
      const bool outcome = bit != ((deviation & 1) != 0);
      if (op.record != kNoRecord) b.records_[op.record] = outcome != op.invert;
      if (outcome && !op.reset.empty()) b.frames_.multiply_one(op.reset, 0);
    };
    if (op.record != kNoRecord) {
      const bool bit = ((record[op.record] != 0) != op.invert) != ((deviation & 1) != 0);
      const double p = bit ? p_one : 1.0 - p_one;
      if (p <= 0.0) return 0.0;
      weight *= p;
      choose(*this, bit);
      continue;
    }
    if (p_one <= 0.0 || p_one >= 1.0) {
      choose(*this, p_one >= 1.0);
      continue;
    }
    if (++paths > limit) throw PathLimit{};
    ShotBatch other = *this;
    choose(other, true);
    const double rest = other.forced(record, i + 1, paths, limit);
    choose(*this, false);
    return weight * (p_one * rest + (1.0 - p_one) * forced(record, i + 1, paths, limit));
  }
  return weight;
}

void ShotBatch::complement(const std::vector<bool>& reference) {
  for (std::size_t k = 0; k < reference.size(); ++k) {
    if (!reference[k]) continue;
    std::uint64_t* column = k < p_.detectors ? &detectors_[k * words_] : &observables_[(k - p_.detectors) * words_];
    for (std::size_t w = 0; w < words_; ++w) column[w] = ~column[w];
  }
}

void ShotBatch::parity_of_records(const std::vector<std::size_t>& records, std::uint64_t* out) const {
  std::fill(out, out + words_, 0);
  for (const std::size_t r : records)
    for (std::size_t k = 0; k < words_; ++k) out[k] ^= records_[r * words_ + k];
}

void ShotBatch::step(const Program::Op& op, pelmar::ChaChaRng& rng) {
  using Step = Program::Step;
  switch (op.step) {
    case Step::Gate:
      frames_.apply(op.gate);
      return;
    case Step::Reduce:
      branches_.reduce(op.reduction);
      return;
    case Step::Rotate:
      branches_.rotate(op, frames_.x(op.sign_qubit));
      return;
    case Step::Noise:
      for_events(op.total, shots_, rng, [&](std::size_t shot) {
        double u = rng.uniform() * op.total;
        std::size_t pick = 0;
        while (pick + 1 < op.alternatives.size() && u >= op.alternatives[pick].first) u -= op.alternatives[pick++].first;
        frames_.multiply_one(op.alternatives[pick].second, shot);
      });
      return;
    case Step::Feedback: {
      std::vector<std::uint64_t>& when = scratch_[0];
      parity_of_records(op.records, when.data());
      frames_.multiply(op.pauli, when.data());
      return;
    }
    case Step::Gauge: {
      std::vector<std::uint64_t>& when = scratch_[0];
      frames_.anticommuting(op.deviation, when.data());
      frames_.multiply(op.pauli, when.data());
      return;
    }
    case Step::Detector:
      parity_of_records(op.records, detectors_.data() + next_detector_++ * words_);
      return;
    case Step::Observable: {
      std::vector<std::uint64_t>& parity = scratch_[0];
      parity_of_records(op.records, parity.data());
      for (std::size_t k = 0; k < words_; ++k) observables_[op.index * words_ + k] ^= parity[k];
      return;
    }
    case Step::Measure:
      measure(op, rng);
      return;
  }
}

void ShotBatch::measure(const Program::Op& op, pelmar::ChaChaRng& rng) {
  // The true outcome: the reference outcome XOR the frame's anticommutation with M.
  std::vector<std::uint64_t>& outcome = scratch_[0];
  frames_.anticommuting(op.deviation, outcome.data());
  std::vector<std::uint64_t>& reference = scratch_[1];
  std::fill(reference.begin(), reference.end(), 0);
  switch (op.reference) {
    case Program::Reference::Fixed:
      if (op.reference_flip) std::fill(reference.begin(), reference.end(), ~std::uint64_t{0});
      break;
    case Program::Reference::Coin:
      for (std::size_t k = 0; k < words_; ++k) reference[k] = random_word(rng);
      frames_.multiply(op.correction, reference.data());
      break;
    case Program::Reference::Core:
      branches_.measure(op, rng, frames_, reference.data());
      break;
  }
  for (std::size_t k = 0; k < words_; ++k) outcome[k] ^= reference[k];
  if (op.record != kNoRecord) {
    std::uint64_t* record = records_.data() + op.record * words_;
    for (std::size_t k = 0; k < words_; ++k) record[k] = outcome[k] ^ (op.invert ? ~std::uint64_t{0} : 0);
    for_events(op.flip, shots_, rng, [&](std::size_t s) { record[s >> 6] ^= std::uint64_t{1} << (s & 63); });
  }
  if (!op.reset.empty()) frames_.multiply(op.reset, outcome.data());
}

void write_rows(std::initializer_list<std::pair<const std::vector<std::uint64_t>*, std::size_t>> parts, std::size_t words,
                std::size_t rows, bool packed, std::size_t first, std::span<std::uint8_t> out) {
  std::size_t width = 0;
  for (const auto& part : parts) width += part.second;
  const std::size_t row_bytes = packed ? (width + 7) / 8 : width;
  std::vector<std::uint64_t> group(width);
  for (std::size_t k = 0; k * 64 < rows; ++k) {
    std::size_t j = 0;
    for (const auto& [columns, count] : parts)
      for (std::size_t c = 0; c < count; ++c) group[j++] = (*columns)[c * words + k];
    const std::size_t n = std::min<std::size_t>(64, rows - 64 * k);
    std::uint8_t* row = out.data() + (first + 64 * k) * row_bytes;
    packed ? write_bit_sliced_packed_rows(group.data(), width, n, row) : write_bit_sliced_rows(group.data(), width, n, row);
  }
}

}  // namespace kelvra::dynamic
