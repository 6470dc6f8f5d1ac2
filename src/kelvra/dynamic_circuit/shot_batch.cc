/*
 * Simulates a batch of shots through a compiled shot program, with per-shot Pauli frames,
 * core-vector branches and bit-sliced record, detector and observable columns. run walks the
 * operations in order and hands each one to step, which routes measurements to measure. A
 * measurement's true outcome is its reference bit XOR the frame's anticommutation, and it is
 * written to its record column. With postselection, shots whose postselected detectors fire are
 * dropped, and the columns are compacted once the live shots fit in half the words;
 * gather_survivors packs the final columns. record_probability and forced compute the exact
 * probability of one record for a single-shot batch, swapping each component's state into the
 * batch so that step can be reused, and write_rows transposes columns into output rows.
 */
#include "kelvra/dynamic_circuit/shot_batch.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "kelvra/gadget_form/sampling/shot_rows.h"
#include "kelvra/parallel/interruption.h"

namespace kelvra::dynamic {

namespace {

using Program = ShotProgram;

/// Bernoulli(p) events among `count` shots by geometric skips: visit(shot) for each.
template <class Visit>
void for_events(double p, std::size_t count, pelmar::ChaChaRng& rng, const Visit& visit) {
  // A probability of zero produces no events, so no random draws are made.
  if (p <= 0.0) return;
  // Every shot is an event; this also keeps log1p(-1) = -inf out of the skip formula below.
  if (p >= 1.0) {
    for (std::size_t s = 0; s < count; ++s) visit(s);
    return;
  }
  // log(1-p) is negative for 0<p<1, so the ratio below is non-negative.
  const double log_q = std::log1p(-p);
  for (std::size_t s = 0;; ++s) {
    // Because u lies in (0, 1], log(u) is finite and at most 0.
    const double u = 1.0 - rng.uniform();  // (0, 1]
    // This is the number of non-events before the next event. For example, with p=0.5 and u=0.3:
    // log 0.3 / log 0.5 ≈ 1.74, whose floor is 1, so one shot is skipped.
    const double skip = std::floor(std::log(u) / log_q);
    // There are count-s shots left from s. A skip that reaches past them ends the loop; when
    // s==count no skip is below 0, so the loop ends there too.
    if (!(skip < static_cast<double>(count - s))) return;
    s += static_cast<std::size_t>(skip);
    visit(s);
  }
}

// The first 32-bit draw fills the low half and the second fills the high half.
std::uint64_t random_word(pelmar::ChaChaRng& rng) {
  const std::uint64_t low = rng.next_u32();
  return (static_cast<std::uint64_t>(rng.next_u32()) << 32) | low;
}

}  // namespace

// Each record, detector and observable gets a zeroed column of `words` words; both scratch buffers
// are one column wide.
ShotBatch::ShotBatch(const ShotProgram& p, std::size_t words, std::size_t shots, HistoryTree* tree)
    : p_(p), words_(words), shots_(shots), frames_(p.n, words), branches_(words, shots, tree), live_(words, shots),
      records_(p.records * words, 0), detectors_(p.detectors * words, 0), observables_(p.observables * words, 0),
      scratch_{std::vector<std::uint64_t>(words), std::vector<std::uint64_t>(words)} {}

void ShotBatch::run(pelmar::ChaChaRng& rng, bool postselecting) {
  for (std::size_t i = 0; i < p_.ops.size(); ++i) {
    // Interruption is checked once every 64 operations.
    if (i % 64 == 0) parallel::poll_interruption();
    const Program::Op& op = p_.ops[i];
    step(op, rng);
    // step has just advanced next_detector_ past this detector, so its index is next_detector_-1.
    if (postselecting && op.step == Program::Step::Detector && p_.postselected[next_detector_ - 1]) {
      postselect(next_detector_ - 1, i);
      // With no live shots left, the remaining operations would change nothing that survives.
      if (live_.count() == 0) return;
    }
  }
}

void ShotBatch::postselect(std::size_t detector, std::size_t at) {
  std::uint64_t* fired = scratch_[0].data();
  // fire marks in scratch_[0] the live shots whose detector column differs from the reference;
  // when it returns false, the batch is left unchanged.
  if (!live_.fire(detectors_.data() + detector * words_, p_.detector_reference[detector], fired)) return;
  branches_.drop(fired);
  const std::size_t to = live_.packed_words();
  // Compaction happens only when the live shots fit in at most half the words. For example, 8
  // words with 3 packed words compacts to 3, but 5 packed words does not (10 > 8).
  if (to > 0 && 2 * to <= words_) compact(to, at);
}

// Moves every per-shot column to the packed layout that live_ gives. Frames and branches go first,
// then the columns.
void ShotBatch::compact(std::size_t to, std::size_t at) {
  frames_.compact(live_, to);
  branches_.compact(live_, to);
  // Records written before step `at` and read after it; the others are rewritten before they are
  // read again, or never read.
  live_.gather(records_, to, [&](std::size_t r) { return p_.record_lives[r].first < at && p_.record_lives[r].second > at; });
  // A postselected detector of a live shot is its reference value (gather_survivors writes it).
  live_.gather(detectors_, to, [&](std::size_t k) { return k < next_detector_ && !p_.postselected[k]; });
  live_.gather(observables_, to);
  // The scratch buffers must match the new column width, because step and measure loop over
  // words_.
  for (std::vector<std::uint64_t>& s : scratch_) s.resize(to);
  live_.compacted(to);
  words_ = to;
  // shots_ becomes the live count, so later noise picks events only among the remaining shots.
  shots_ = live_.count();
}

std::size_t ShotBatch::gather_survivors() {
  const std::size_t to = live_.packed_words();
  // Postselected detectors are left out of the gather because their value is known.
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

ShotBatch::OutcomeLaw ShotBatch::outcome_law(const Program::Op& op, const PauliFrames& frames,
                                             const std::vector<Amplitude>& phi) const {
  OutcomeLaw law;
  std::uint64_t deviation = 0;
  // Only bit 0 is read: this law describes shot 0 of a one-shot batch.
  frames.anticommuting(op.deviation, &deviation);
  law.deviation = (deviation & 1) != 0;
  // Fixed reference: 0 or 1 according to reference_flip. Coin overrides this with 0.5.
  law.p_one = op.reference_flip ? 1.0 : 0.0;
  if (op.reference == Program::Reference::Coin) law.p_one = 0.5;
  if (op.reference == Program::Reference::Core) {
    std::tie(law.one, law.all) = weight_of_one(phi, op.core_bit);
    // This is the core's weight on bit 1 divided by its total weight. For example, one=0.25 and
    // all=1 give p_one=0.25, or 0.75 when flipped.
    law.p_one = law.one / law.all;
    if (op.reference_flip) law.p_one = 1.0 - law.p_one;
  }
  return law;
}

void ShotBatch::take(const Program::Op& op, const OutcomeLaw& law, bool bit, PauliFrames& frames, std::vector<Amplitude>& phi) {
  if (op.reference == Program::Reference::Coin && bit) frames.multiply_one(op.correction, 0);
  if (op.reference == Program::Reference::Core) {
    // y is the core bit behind reference bit `bit`; the collapse keeps the weight of that branch.
    const bool y = bit != op.reference_flip;
    phi = collapse(phi, op.core_bit, y, y ? law.one : law.all - law.one);
    if (y) frames.multiply_one(op.correction, 0);
  }
  // The outcome is the reference bit XOR the frame's anticommutation parity. The record stores it
  // XOR invert, and a reset applies where the outcome is 1.
  const bool outcome = bit != law.deviation;
  if (op.record != kNoRecord) records_[op.record] = outcome != op.invert;
  if (outcome && !op.reset.empty()) frames.multiply_one(op.reset, 0);
}

double ShotBatch::forced(std::span<const std::uint8_t> record, std::size_t from, std::size_t& paths, std::size_t limit) {
  // Measurements never reach step here, because they are decided below. The generator only fills
  // step's parameter.
  pelmar::ChaChaRng unused(pelmar::Seed{});
  double weight = 1.0;
  for (std::size_t i = from; i < p_.ops.size(); ++i) {
    parallel::poll_interruption();
    const Program::Op& op = p_.ops[i];
    if (op.step != Program::Step::Measure) {
      step(op, unused);
      continue;
    }
    const OutcomeLaw law = outcome_law(op, frames_, branches_.first());
    if (op.record != kNoRecord) {
      // This works back from the recorded value: removing the inversion gives the outcome, and XOR
      // with the deviation gives the reference bit. For example, record 1, no invert and deviation
      // true give reference bit 0.
      const bool bit = ((record[op.record] != 0) != op.invert) != law.deviation;
      const double p = bit ? law.p_one : 1.0 - law.p_one;
      // If the recorded value cannot happen on this path, the path contributes nothing.
      if (p <= 0.0) return 0.0;
      weight *= p;
      take(op, law, bit, frames_, branches_.first());
      continue;
    }
    // A hidden outcome that is certain does not branch.
    if (law.p_one <= 0.0 || law.p_one >= 1.0) {
      take(op, law, law.p_one >= 1.0, frames_, branches_.first());
      continue;
    }
    // The path is counted before the batch is copied, so the limit throws before the copy's work
    // is done.
    if (++paths > limit) throw PathLimit{};
    // The copy follows reference bit 1 and this batch follows bit 0. Both recursions run to the
    // end of the program, so the loop stops here.
    ShotBatch other = *this;
    other.take(op, law, true, other.frames_, other.branches_.first());
    const double rest = other.forced(record, i + 1, paths, limit);
    take(op, law, false, frames_, branches_.first());
    return weight * (law.p_one * rest + (1.0 - law.p_one) * forced(record, i + 1, paths, limit));
  }
  return weight;
}

namespace {

/// A component of the mixture of record_probability: one shot's frame and core vector, and its
/// weight (the probability of the recorded outcomes so far, summed over the hidden ones that led
/// to this state).
struct Component {
  PauliFrames frames;
  std::vector<Amplitude> phi;
  double weight = 0.0;
};

/// Components with one state each. The state of a component is F·V·(φ ⊗ |0⟩_D) with V the same
/// for all (fixed by the step), so equal frames and φ′ = e^{iα}·φ make equal states; an added
/// component whose state is already there adds its weight to that one. Core vectors are compared
/// with their global phase fixed (the pivot, their first amplitude of at least 0.6 of the largest
/// squared magnitude, made positive) amplitude by amplitude to kSame: vectors that are one state
/// up to rounding merge, and the probability moves by at most about kSame. Candidates are found
/// by a hash of the frame and of up to 64 phase-fixed amplitudes rounded to 2^-20, far coarser
/// than kSame, so equal states all but never hash apart (only a lost merge if they do).
class Mixture {
 public:
  // Amplitudes closer than 2^-40 count as equal; same compares squared distances against kSame².
  static constexpr double kSame = 0x1p-40;

  explicit Mixture(std::size_t qubits) : qubits_(qubits) {}

  std::size_t size() const { return components_.size(); }

  void add(Component c) {
    const Amplitude fix = phase_fixer(c.phi);
    const std::uint64_t h = hash(c, fix);
    // Only components with the same hash are compared; the first one found equal absorbs the
    // weight.
    for (auto [at, end] = index_.equal_range(h); at != end; ++at) {
      const std::size_t k = at->second;
      if (same(components_[k], fixers_[k], c, fix)) {
        components_[k].weight += c.weight;
        return;
      }
    }
    index_.emplace(h, components_.size());
    components_.push_back(std::move(c));
    fixers_.push_back(fix);
  }

  /// The components, in the order they were first added; the mixture is left empty.
  std::vector<Component> take() {
    index_.clear();
    fixers_.clear();
    return std::exchange(components_, {});
  }

 private:
  // Returns the unit phase that makes the pivot real and positive. A zero vector gets 1. The 0.6
  // threshold, rather than the exact maximum, lets vectors that differ only by rounding pick the
  // same pivot.
  static Amplitude phase_fixer(const std::vector<Amplitude>& phi) {
    double most = 0.0;
    for (const Amplitude& a : phi) most = std::max(most, std::norm(a));
    for (const Amplitude& a : phi)
      if (most > 0.0 && std::norm(a) >= 0.6 * most) return std::conj(a) / std::abs(a);
    return Amplitude{1.0, 0.0};
  }

  static std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h ^= word + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2);
    return h * 0xbf58476d1ce4e5b9;
  }

  std::uint64_t hash(const Component& c, Amplitude fix) const {
    std::uint64_t h = c.phi.size();
    // Each qubit's x and z bits of shot 0 are folded into the hash, two bits per qubit.
    for (std::size_t q = 0; q < qubits_; ++q) h = mix(h, (c.frames.x(q)[0] << 1) | c.frames.z(q)[0]);
    // The stride samples amplitudes evenly. For example, 256 amplitudes give a stride of 4, so 64
    // samples are hashed.
    const std::size_t stride = std::max<std::size_t>(1, c.phi.size() / 64);
    for (std::size_t i = 0; i < c.phi.size(); i += stride) {
      const Amplitude a = c.phi[i] * fix;
      // Scaling by 2^20 and rounding is coarse enough that states equal within kSame almost always
      // hash alike. For example, 0.5 becomes 524288.
      h = mix(h, static_cast<std::uint64_t>(std::llround(std::ldexp(a.real(), 20))));
      h = mix(h, static_cast<std::uint64_t>(std::llround(std::ldexp(a.imag(), 20))));
    }
    return h;
  }

  bool same(const Component& a, Amplitude fix_a, const Component& b, Amplitude fix_b) const {
    if (a.phi.size() != b.phi.size()) return false;
    for (std::size_t q = 0; q < qubits_; ++q)
      if (a.frames.x(q)[0] != b.frames.x(q)[0] || a.frames.z(q)[0] != b.frames.z(q)[0]) return false;
    for (std::size_t i = 0; i < a.phi.size(); ++i)
      if (std::norm(a.phi[i] * fix_a - b.phi[i] * fix_b) > kSame * kSame) return false;
    return true;
  }

  std::size_t qubits_;
  std::vector<Component> components_;
  std::vector<Amplitude> fixers_;
  // A multimap, because distinct states can share a hash.
  std::unordered_multimap<std::uint64_t, std::size_t> index_;
};

}  // namespace

double ShotBatch::record_probability(std::span<const std::uint8_t> record, std::size_t limit) {
  pelmar::ChaChaRng unused(pelmar::Seed{});
  std::vector<Component> components;
  // The mixture starts as the batch's own state with weight 1.
  components.push_back({frames_, branches_.first(), 1.0});
  Mixture next(p_.n);
  const auto add = [&](Component c) {
    next.add(std::move(c));
    // The limit counts distinct states after merging, not paths.
    if (next.size() > limit) throw PathLimit{};
  };
  for (const Program::Op& op : p_.ops) {
    parallel::poll_interruption();
    // Detectors and observables are parities of the records, which every component shares.
    if (op.step == Program::Step::Detector || op.step == Program::Step::Observable) continue;
    if (op.step != Program::Step::Measure) {
      // The batch's frame and core vector are the component's for the step.
      for (Component& c : components) {
        // step acts on frames_ and branches_.first(), so the component's state is swapped in and
        // then swapped back out.
        std::swap(frames_, c.frames);
        std::swap(branches_.first(), c.phi);
        step(op, unused);
        std::swap(frames_, c.frames);
        std::swap(branches_.first(), c.phi);
      }
      continue;
    }
    for (Component& c : components) {
      parallel::poll_interruption();
      const OutcomeLaw law = outcome_law(op, c.frames, c.phi);
      if (op.record != kNoRecord) {
        const bool bit = ((record[op.record] != 0) != op.invert) != law.deviation;
        const double p = bit ? law.p_one : 1.0 - law.p_one;
        // A component that cannot produce the recorded value is left out of next, which drops it.
        if (p <= 0.0) continue;
        c.weight *= p;
        take(op, law, bit, c.frames, c.phi);
      } else if (law.p_one <= 0.0 || law.p_one >= 1.0) {
        take(op, law, law.p_one >= 1.0, c.frames, c.phi);
      } else if (op.outcomes_share_frame && op.reference == Program::Reference::Coin) {
        // The weight is left as it is, because the two outcome probabilities add up to 1.
        take(op, law, false, c.frames, c.phi);  // a coin leaves φ alone: both outcomes are one state
      } else {
        // `one` is built before c's weight and state change, so it starts from the same state.
        Component one{c.frames, c.phi, c.weight * law.p_one};
        take(op, law, true, one.frames, one.phi);
        c.weight *= 1.0 - law.p_one;
        take(op, law, false, c.frames, c.phi);
        if (op.outcomes_share_frame) one.frames = c.frames;
        add(std::move(c));
        add(std::move(one));
        continue;
      }
      add(std::move(c));
    }
    // If no component survives, the record is impossible.
    components = next.take();
    if (components.empty()) return 0.0;
  }
  double total = 0.0;
  for (const Component& c : components) total += c.weight;
  return total;
}

void ShotBatch::complement(const std::vector<bool>& reference) {
  for (std::size_t k = 0; k < reference.size(); ++k) {
    if (!reference[k]) continue;
    // Indices below p_.detectors name detectors; the rest are offset into observables.
    std::uint64_t* column = k < p_.detectors ? &detectors_[k * words_] : &observables_[(k - p_.detectors) * words_];
    for (std::size_t w = 0; w < words_; ++w) column[w] = ~column[w];
  }
}

void ShotBatch::parity_of_records(const std::vector<std::size_t>& records, std::uint64_t* out) const {
  // With an empty list, the output is all zeros.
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
      // The rotation reads the frame's x bits of sign_qubit for each shot.
      branches_.rotate(op, frames_.x(op.sign_qubit));
      return;
    case Step::Noise:
      // Each event shot picks an alternative by subtracting weights in turn. For example, weights
      // (0.01, 0.02) with total 0.03 and u=0.025 leave 0.015 after the first, so alternative 1 is
      // picked. The last alternative absorbs any rounding remainder.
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
      // The Pauli is applied only to shots whose record parity is 1.
      frames_.multiply(op.pauli, when.data());
      return;
    }
    case Step::Gauge: {
      std::vector<std::uint64_t>& when = scratch_[0];
      frames_.anticommuting(op.deviation, when.data());
      // The Pauli is multiplied into the shots whose frame anticommutes with the deviation.
      frames_.multiply(op.pauli, when.data());
      return;
    }
    case Step::Detector:
      // This writes the next detector column and advances the counter that run and compact read.
      parity_of_records(op.records, detectors_.data() + next_detector_++ * words_);
      return;
    case Step::Observable: {
      std::vector<std::uint64_t>& parity = scratch_[0];
      parity_of_records(op.records, parity.data());
      // Observable columns are XORed into rather than overwritten, so several operations with one
      // index combine.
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
  // scratch_[0] holds the frame deviation now and the true outcome after the XOR below.
  frames_.anticommuting(op.deviation, outcome.data());
  std::vector<std::uint64_t>& reference = scratch_[1];
  std::fill(reference.begin(), reference.end(), 0);
  switch (op.reference) {
    case Program::Reference::Fixed:
      if (op.reference_flip) std::fill(reference.begin(), reference.end(), ~std::uint64_t{0});
      break;
    case Program::Reference::Coin:
      for (std::size_t k = 0; k < words_; ++k) reference[k] = random_word(rng);
      // Where the coin is 1, the correction is applied to that shot's frame.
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
    // Measurement noise flips the stored record only; word s>>6, bit s&63. For example, shot 70 is
    // word 1, bit 6.
    for_events(op.flip, shots_, rng, [&](std::size_t s) { record[s >> 6] ^= std::uint64_t{1} << (s & 63); });
  }
  // The reset uses the outcome before inversion and record noise.
  if (!op.reset.empty()) frames_.multiply(op.reset, outcome.data());
}

void write_rows(std::initializer_list<std::pair<const std::vector<std::uint64_t>*, std::size_t>> parts, std::size_t words,
                std::size_t rows, bool packed, std::size_t first, std::span<std::uint8_t> out) {
  std::size_t width = 0;
  for (const auto& part : parts) width += part.second;
  // Packed rows take ceil(width/8) bytes; for example, width 10 takes 2 bytes packed and 10
  // unpacked.
  const std::size_t row_bytes = packed ? (width + 7) / 8 : width;
  std::vector<std::uint64_t> group(width);
  for (std::size_t k = 0; k * 64 < rows; ++k) {
    std::size_t j = 0;
    for (const auto& [columns, count] : parts)
      for (std::size_t c = 0; c < count; ++c) group[j++] = (*columns)[c * words + k];
    // The last group may be partial: 100 rows give n=36 when k=1.
    const std::size_t n = std::min<std::size_t>(64, rows - 64 * k);
    std::uint8_t* row = out.data() + (first + 64 * k) * row_bytes;
    packed ? write_bit_sliced_packed_rows(group.data(), width, n, row) : write_bit_sliced_rows(group.data(), width, n, row);
  }
}

}  // namespace kelvra::dynamic
