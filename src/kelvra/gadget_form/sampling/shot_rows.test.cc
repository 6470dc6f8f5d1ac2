// Bit-sliced shots written as rows, against reading the bits one by one; row permutations.

#include "kelvra/gadget_form/sampling/shot_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(ShotRows, BitSlicedWordsBecomeRows) {
  std::mt19937_64 rng(3);
  // Widths fall below, at and past byte and word boundaries, and row counts reach 64, the most one
  // bit-sliced word holds.
  for (const std::size_t width : {1, 7, 8, 9, 16, 23, 64, 70}) {
    for (const std::size_t rows : {1, 5, 8, 13, 63, 64}) {
      std::vector<std::uint64_t> words(width);
      for (auto& w : words) w = rng();
      std::vector<std::uint8_t> table(rows * width + 3, 0xAA);  // the tail must stay untouched
      kelvra::write_bit_sliced_rows(words.data(), width, rows, table.data());
      for (std::size_t s = 0; s < rows; ++s)
        for (std::size_t j = 0; j < width; ++j)
          ASSERT_EQ(table[s * width + j], (words[j] >> s) & 1) << "width " << width << " shot " << s << " bit " << j;
      EXPECT_EQ(table[rows * width], 0xAA);
    }
  }
}

TEST(ShotRows, ShuffleIsAPermutationOfRowsAndMovesThem) {
  const std::size_t width = 3, rows = 1000;
  std::vector<std::uint8_t> table(rows * width);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t j = 0; j < width; ++j) table[r * width + j] = static_cast<std::uint8_t>((r >> (8 * j)) & 0xFF);
  auto shuffled = table;
  pelmar::ChaChaRng rng(pelmar::Seed{});
  kelvra::shuffle_rows(shuffled, width, rng);
  auto rows_of = [&](const std::vector<std::uint8_t>& t) {
    std::vector<std::uint32_t> out;  // each row's three bytes as one number
    for (std::size_t r = 0; r < rows; ++r) out.push_back(t[r * width] | t[r * width + 1] << 8 | t[r * width + 2] << 16);
    return out;
  };
  auto a = rows_of(table), b = rows_of(shuffled);
  // The unsorted lists differing shows the rows moved; equal sorted lists then show the shuffle is
  // a permutation of the rows, losing or duplicating none.
  EXPECT_NE(a, b);
  std::sort(b.begin(), b.end());
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, b);
  // Bound 1 admits only 0, and (1 << 63) + 5 exceeds half the 64-bit range; every draw must still
  // land below its bound.
  for (const std::uint64_t bound : {1ull, 2ull, 3ull, 1000ull, (1ull << 63) + 5})
    for (int i = 0; i < 100; ++i) EXPECT_LT(kelvra::uniform_below(rng, bound), bound);
}

}  // namespace
