#pragma once
/// Postselection in the shot core: a shot whose postselected detector fires stops there.
///   * A detector's value as reported is the parity d_k of its records XOR its reference value r_k
///     (0 for plain parities); the program marks each postselected detector with r_k, and a shot
///     fires at k when d_k ⊕ r_k = 1.
///   * Fired shots leave the batch's live mask and every branch's shot mask; a branch left without
///     a shot is dropped, so its core work ends, and a batch with no live shot stops.
///   * Compaction: once the live shots fit in half the batch's words or fewer, every bit-sliced
///     row the batch still reads keeps only the live shots' bits, in order, in ⌈live/64⌉ words (a
///     parallel bit gather by the live mask); shot i of the compacted batch is the i-th live shot,
///     so the per-word frame work shrinks with the survivors.
/// Each live shot goes through the same steps with the same laws as without postselection (shots
/// of a batch never read each other's bits), so the survivors have the law of the full sample
/// filtered on the postselected detectors.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelvra::dynamic {

struct ShotProgram;

/// The program with detector k postselected where mask[k] is set, with the detectors' reference
/// values (the first entries of `reference`, or 0 when it is empty) and the lifetime of each
/// record (the step that writes it and the last step that reads it), for compaction.
std::shared_ptr<const ShotProgram> postselect(const ShotProgram& program, const std::vector<bool>& mask,
                                              const std::vector<bool>& reference);

/// The live shots of a batch of 64·words slots, the first `shots` of them live at the start.
class LiveShots {
 public:
  LiveShots(std::size_t words, std::size_t shots);

  /// The live shots whose detector fires (`column` XOR `flip` set), into `fired` (words() words),
  /// and out of the live mask. Returns whether any fired.
  bool fire(const std::uint64_t* column, bool flip, std::uint64_t* fired);

  std::size_t words() const { return words_; }
  std::size_t count() const { return count_; }
  const std::uint64_t* mask() const { return live_.data(); }
  /// The words the live shots would fill once compacted: ⌈count/64⌉.
  std::size_t packed_words() const { return (count_ + 63) / 64; }

  /// Gathers the live bits of rows of words() words (rows.size() a multiple of it), row by row, into
  /// rows of `to` ≥ packed_words() words, zero-padded; `keep(r)` false leaves row r's words
  /// unspecified. The rows shrink to `to` words each.
  template <class Keep>
  void gather(std::vector<std::uint64_t>& rows, std::size_t to, const Keep& keep) const {
    const std::size_t count = rows.size() / words_;
    for (std::size_t r = 0; r < count; ++r)
      if (keep(r)) gather_row(rows.data() + r * words_, rows.data() + r * to, to);
    rows.resize(count * to);
  }
  void gather(std::vector<std::uint64_t>& rows, std::size_t to) const {
    gather(rows, to, [](std::size_t) { return true; });
  }

  /// After every row of the batch has been gathered: the live shots are the first count() of `to`
  /// words.
  void compacted(std::size_t to);

 private:
  /// Gathers one row in place (`out` ≤ `row`, both in one buffer).
  void gather_row(const std::uint64_t* row, std::uint64_t* out, std::size_t to) const;

  std::size_t words_, count_;
  std::vector<std::uint64_t> live_;
  mutable std::vector<std::uint64_t> scratch_;
};

}  // namespace kelvra::dynamic
