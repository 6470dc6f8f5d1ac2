#include "kelvra/gadget_form/sampling/shot_rows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "kelvra/parallel/interruption.h"

namespace kelvra {

std::uint64_t uniform_below(pelmar::ChaChaRng& rng, std::uint64_t bound) {
  // Draws below the largest multiple of bound that fits are unbiased modulo bound.
  const std::uint64_t limit = bound == 0 ? 0 : (~std::uint64_t{0} / bound) * bound;
  for (;;) {
    const std::uint64_t x = (std::uint64_t{rng.next_u32()} << 32) | rng.next_u32();
    if (x < limit || limit == 0) return bound == 0 ? 0 : x % bound;
  }
}

void shuffle_rows(std::span<std::uint8_t> table, std::size_t width, pelmar::ChaChaRng& rng) {
  if (width == 0) return;
  const std::size_t rows = table.size() / width;
  for (std::size_t i = rows; i > 1; --i) {
    if ((i & 0xFFFF) == 0) parallel::poll_interruption();
    const std::size_t j = static_cast<std::size_t>(uniform_below(rng, i));
    if (j != i - 1) std::swap_ranges(table.begin() + j * width, table.begin() + (j + 1) * width, table.begin() + (i - 1) * width);
  }
}

namespace {

/// Bits 0 … 7 of b, one per byte (bit i into byte i of the little-endian word).
constexpr std::uint64_t spread_to_bytes(std::uint64_t b) {
  b = (b | (b << 28)) & 0x0000000F0000000FULL;
  b = (b | (b << 14)) & 0x0003000300030003ULL;
  b = (b | (b << 7)) & 0x0101010101010101ULL;
  return b;
}

constexpr auto kSpread = [] {
  std::array<std::uint64_t, 256> t{};
  for (std::uint64_t b = 0; b < 256; ++b) t[b] = spread_to_bytes(b);
  return t;
}();

/// The 8 × 8 bit matrix with row i in byte i, transposed (Hacker's Delight, 7-3).
constexpr std::uint64_t transpose8(std::uint64_t x) {
  std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

/// Outcomes j0 … j0 + span − 1 of shots s0 … s0 + 7 (span ≤ 8) as an 8 × 8 bit matrix with row i
/// in byte i, transposed: byte r holds shot s0 + r's outcomes, outcome j0 + i in bit i.
std::uint64_t shots_by_byte(const std::uint64_t* words, std::size_t j0, std::size_t span, std::size_t s0) {
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < span; ++i) x |= ((words[j0 + i] >> s0) & 0xFF) << (8 * i);
  return transpose8(x);
}

}  // namespace

void write_bit_sliced_rows(const std::uint64_t* words, std::size_t width, std::size_t rows, std::uint8_t* first_row) {
  for (std::size_t j0 = 0; j0 < width; j0 += 8) {
    const std::size_t span = std::min<std::size_t>(8, width - j0);
    for (std::size_t s0 = 0; s0 < rows; s0 += 8) {
      const std::uint64_t y = shots_by_byte(words, j0, span, s0);
      for (std::size_t r = 0; r < 8 && s0 + r < rows; ++r) {
        const std::uint64_t bits = (y >> (8 * r)) & 0xFF;
        std::uint8_t* row = first_row + (s0 + r) * width + j0;
        if constexpr (std::endian::native == std::endian::little) {
          if (span == 8) {
            std::memcpy(row, &kSpread[bits], 8);
            continue;
          }
        }
        for (std::size_t i = 0; i < span; ++i) row[i] = static_cast<std::uint8_t>((bits >> i) & 1);
      }
    }
  }
}

void write_bit_sliced_packed_rows(const std::uint64_t* words, std::size_t width, std::size_t rows, std::uint8_t* first_row) {
  const std::size_t row_bytes = (width + 7) / 8;
  for (std::size_t j0 = 0; j0 < width; j0 += 8) {
    const std::size_t span = std::min<std::size_t>(8, width - j0);
    for (std::size_t s0 = 0; s0 < rows; s0 += 8) {
      const std::uint64_t y = shots_by_byte(words, j0, span, s0);  // byte r: shot s0 + r packed
      for (std::size_t r = 0; r < 8 && s0 + r < rows; ++r)
        first_row[(s0 + r) * row_bytes + j0 / 8] = static_cast<std::uint8_t>(y >> (8 * r));
    }
  }
}

}  // namespace kelvra
