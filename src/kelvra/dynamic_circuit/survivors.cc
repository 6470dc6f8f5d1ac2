/*
 * Prepares and runs postselection on bit-sliced shot batches. postselect copies a compiled program
 * and attaches the detector mask, the reference values and, for each record, the step that writes
 * it and the last step that reads it. LiveShots holds a mask of a batch's live shots. fire removes
 * the shots whose detector fired, and gather packs each row's live bits into fewer words.
 * compacted must follow once every row is gathered, so the mask matches the packed layout.
 */
#include "kelvra/dynamic_circuit/survivors.h"

#include <algorithm>
#include <bit>

#include "kelvra/dynamic_circuit/shot_program.h"

namespace kelvra::dynamic {

std::shared_ptr<const ShotProgram> postselect(const ShotProgram& program, const std::vector<bool>& mask,
                                              const std::vector<bool>& reference) {
  auto out = std::make_shared<ShotProgram>(program);
  out->postselected = mask;
  out->detector_reference.assign(program.detectors, false);
  // copy_n reads program.detectors entries, so a non-empty reference must hold at least that many.
  if (!reference.empty()) std::copy_n(reference.begin(), program.detectors, out->detector_reference.begin());
  out->record_lives.assign(program.records, {0, 0});
  std::size_t record = 0;
  using Step = ShotProgram::Step;
  for (std::size_t i = 0; i < out->ops.size(); ++i) {
    const ShotProgram::Op& op = out->ops[i];
    // Records are numbered in the order their recorded Measure steps appear, as
    // compile_shot_program numbers them. A record that is never read keeps the lifetime {i, i}.
    if (op.step == Step::Measure && op.record != kNoRecord) out->record_lives[record++] = {i, i};
    if (op.step == Step::Detector || op.step == Step::Observable || op.step == Step::Feedback)
      for (const std::size_t r : op.records) out->record_lives[r].second = i;
  }
  return out;
}

LiveShots::LiveShots(std::size_t words, std::size_t shots) : words_(words), count_(shots), live_(words, 0) {
  // Example: 200 shots in 4 words fill words 0 to 2, and word 3 gets only its low 8 bits.
  for (std::size_t s = 0; s < shots; ++s) live_[s >> 6] |= std::uint64_t{1} << (s & 63);
}

bool LiveShots::fire(const std::uint64_t* column, bool flip, std::uint64_t* fired) {
  // With flip set the column is inverted, so a shot fires where its column bit is 0.
  const std::uint64_t f = flip ? ~std::uint64_t{0} : 0;
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < words_; ++k) {
    fired[k] = (column[k] ^ f) & live_[k];
    live_[k] &= ~fired[k];
    count_ -= static_cast<std::size_t>(std::popcount(fired[k]));
    any |= fired[k];
  }
  return any != 0;
}

namespace {

/// The bits of `bits` at the set positions of `mask`, in order, in the low bits (a parallel bit
/// extract).
inline std::uint64_t extract_portable(std::uint64_t bits, std::uint64_t mask) {
  std::uint64_t out = 0;
  // Example: bits 0b1010 with mask 0b1110 reads bits 1, 2 and 3 (1, 0, 1), giving 0b101.
  for (unsigned at = 0; mask; mask &= mask - 1, ++at) out |= ((bits >> std::countr_zero(mask)) & 1) << at;
  return out;
}

/// Appends the live bits of each word of `row` to `packed` (zeroed, one word more than they fill).
template <std::uint64_t (*Extract)(std::uint64_t, std::uint64_t)>
[[gnu::always_inline]] inline void gather_words(const std::uint64_t* row, const std::uint64_t* live, std::size_t words,
                                                std::uint64_t* packed) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < words; ++k) {
    if (live[k] == 0) continue;
    const std::uint64_t bits = Extract(row[k], live[k]);
    const unsigned shift = at & 63;
    packed[at >> 6] |= bits << shift;
    // A word's live bits can straddle two output words, so the high part goes to the next word;
    // the shift != 0 test avoids a shift by 64.
    if (shift != 0) packed[(at >> 6) + 1] |= bits >> (64 - shift);
    at += static_cast<std::size_t>(std::popcount(live[k]));
  }
}

#if defined(__x86_64__)
__attribute__((target("bmi2"))) std::uint64_t extract_bmi2(std::uint64_t bits, std::uint64_t mask) {
  return __builtin_ia32_pext_di(bits, mask);
}
__attribute__((target("bmi2"))) void gather_words_bmi2(const std::uint64_t* row, const std::uint64_t* live, std::size_t words,
                                                       std::uint64_t* packed) {
  gather_words<extract_bmi2>(row, live, words, packed);
}
bool has_bmi2() {
  // The CPU check runs once, and its result is cached in the static.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("bmi2"));
  return has;
}
#endif

}  // namespace

void LiveShots::gather_row(const std::uint64_t* row, std::uint64_t* out, std::size_t to) const {
  // The row is read whole before `out`, which may overlap its start, is written. One spare word
  // takes the carry past the last one.
  scratch_.assign(to + 1, 0);
#if defined(__x86_64__)
  if (has_bmi2())
    gather_words_bmi2(row, live_.data(), words_, scratch_.data());
  else
#endif
    gather_words<extract_portable>(row, live_.data(), words_, scratch_.data());
  // Only `to` words are copied back, so the spare carry word is dropped.
  std::copy_n(scratch_.begin(), to, out);
}

void LiveShots::compacted(std::size_t to) {
  words_ = to;
  live_.assign(to, 0);
  // The live shots become the first count_ slots, in order, which matches the order gather packs
  // them in.
  for (std::size_t s = 0; s < count_; ++s) live_[s >> 6] |= std::uint64_t{1} << (s & 63);
}

}  // namespace kelvra::dynamic
