/*
 * Helpers that turn sampled shots into a byte-per-bit row table, where row s starts at byte
 * s·width and each byte is 0 or 1. An unbiased bounded draw from the ChaCha generator drives a
 * Fisher–Yates shuffle of whole fixed-width rows. A transposition turns bit-sliced words (word j
 * is column j, bit s is row s) into that row layout, eight columns at a time.
 */
#include "kelvra/state/sampling/shot_rows.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelvra {

std::uint64_t uniform_below(pelmar::ChaChaRng& rng, std::uint64_t bound) {
  // Draws below the largest multiple of bound that fits are unbiased modulo bound.
  const std::uint64_t limit = bound == 0 ? 0 : (~std::uint64_t{0} / bound) * bound;
  for (;;) {
    // Two 32-bit outputs are combined, the first in the high half.
    const std::uint64_t x = (std::uint64_t{rng.next_u32()} << 32) | rng.next_u32();
    if (x < limit || limit == 0) return bound == 0 ? 0 : x % bound;
  }
}

void shuffle_rows(std::span<std::uint8_t> table, std::size_t width, pelmar::ChaChaRng& rng) {
  if (width == 0) return;
  const std::size_t rows = table.size() / width;
  // Fisher–Yates from the last row down: row i − 1 is swapped with a uniform row j in [0, i).
  for (std::size_t i = rows; i > 1; --i) {
    const std::size_t j = static_cast<std::size_t>(uniform_below(rng, i));
    if (j != i - 1) std::swap_ranges(table.begin() + j * width, table.begin() + (j + 1) * width, table.begin() + (i - 1) * width);
  }
}

namespace {

/// Bits 0 … 7 of b, one per byte (bit i into byte i of the little-endian word).
std::uint64_t spread_to_bytes(std::uint64_t b) {
  // Each step halves the gap between bits until bit i sits at bit 8·i. For example, b = 0b101
  // gives bytes 0 and 2 equal to 1.
  b = (b | (b << 28)) & 0x0000000F0000000FULL;
  b = (b | (b << 14)) & 0x0003000300030003ULL;
  b = (b | (b << 7)) & 0x0101010101010101ULL;
  return b;
}

}  // namespace

// Each word holds one column's bits for up to 64 rows, since s must stay below 64 for the shift.
void write_bit_sliced_rows(const std::uint64_t* words, std::size_t width, std::size_t rows, std::uint8_t* first_row) {
  for (std::size_t j0 = 0; j0 < width; j0 += 8) {
    const std::size_t span = std::min<std::size_t>(8, width - j0);
    for (std::size_t s = 0; s < rows; ++s) {
      std::uint64_t b = 0;
      for (std::size_t i = 0; i < span; ++i) b |= ((words[j0 + i] >> s) & 1) << i;
      std::uint8_t* row = first_row + s * width + j0;
      // The memcpy path needs little-endian order, so that byte i of the word is column j0 + i,
      // and a full group of 8 columns. Other cases fall back to the byte loop.
      if constexpr (std::endian::native == std::endian::little) {
        if (span == 8) {
          const std::uint64_t bytes = spread_to_bytes(b);
          std::memcpy(row, &bytes, 8);
          continue;
        }
      }
      for (std::size_t i = 0; i < span; ++i) row[i] = static_cast<std::uint8_t>((b >> i) & 1);
    }
  }
}

}  // namespace kelvra
