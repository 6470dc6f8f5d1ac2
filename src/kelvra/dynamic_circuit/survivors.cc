#include "kelvra/dynamic_circuit/survivors.h"

#include <algorithm>
#include <bit>

#include "kelvra/dynamic_circuit/shot_program.h"

namespace kelvra::dynamic {

std::shared_ptr<const ShotProgram> postselect(const ShotProgram& program, const std::vector<bool>& mask,
                                              const std::vector<bool>& reference) {
  auto out = std::make_shared<ShotProgram>(program);
  out->record_lives.assign(program.records, {0, 0});
  std::size_t detector = 0, record = 0;
  for (std::size_t i = 0; i < out->ops.size(); ++i) {
    ShotProgram::Op& op = out->ops[i];
    switch (op.step) {
      case ShotProgram::Step::Measure:
        if (op.record != kNoRecord) out->record_lives[record++] = {i, i};
        break;
      case ShotProgram::Step::Detector:
        op.postselected = mask[detector];
        op.reference_flip = !reference.empty() && reference[detector];
        ++detector;
        [[fallthrough]];
      case ShotProgram::Step::Observable:
      case ShotProgram::Step::Feedback:
        for (const std::size_t r : op.records) out->record_lives[r].second = i;
        break;
      default:
        break;
    }
  }
  return out;
}

LiveShots::LiveShots(std::size_t words, std::size_t shots) : words_(words), count_(shots), live_(words, 0), scratch_(words) {
  for (std::size_t s = 0; s < shots; ++s) live_[s >> 6] |= std::uint64_t{1} << (s & 63);
}

bool LiveShots::fire(const std::uint64_t* column, bool flip, std::uint64_t* fired) {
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

void LiveShots::gather_row(const std::uint64_t* row, std::uint64_t* out, std::size_t to) const {
  // Bits are read word by word before any is written: `out` may overlap the start of `row`.
  std::uint64_t* packed = scratch_.data();
  std::fill(packed, packed + to, 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < words_; ++k) {
    const std::uint64_t bits = row[k];
    for (std::uint64_t m = live_[k]; m; m &= m - 1, ++at)
      packed[at >> 6] |= ((bits >> std::countr_zero(m)) & 1) << (at & 63);
  }
  std::copy(packed, packed + to, out);
}

void LiveShots::compacted(std::size_t to) {
  words_ = to;
  live_.assign(to, 0);
  for (std::size_t s = 0; s < count_; ++s) live_[s >> 6] |= std::uint64_t{1} << (s & 63);
}

}  // namespace kelvra::dynamic
