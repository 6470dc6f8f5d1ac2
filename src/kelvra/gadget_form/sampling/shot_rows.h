#pragma once
/// Shots as rows: one byte (0 or 1) per outcome, shot after shot. A shot table holds `shots` rows
/// of `width` bytes; row s, column j is the outcome of the j-th listed qubit in shot s.
///
/// Independent shots in random order are what a table promises: a multiset of outcomes drawn
/// jointly (counts from a multinomial split) becomes such a table once its rows are put in a
/// uniformly random order, since a uniformly permuted multinomial sample is an i.i.d. sample.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "pelmar/chacha_rng.h"

namespace kelvra {

/// A uniform integer in [0, bound) for bound ≥ 1, by rejection (no modulo bias).
std::uint64_t uniform_below(pelmar::ChaChaRng& rng, std::uint64_t bound);

/// A uniformly random permutation of the rows of a table of `width`-byte rows (Fisher–Yates).
void shuffle_rows(std::span<std::uint8_t> table, std::size_t width, pelmar::ChaChaRng& rng);

/// Writes the 64 shots held bit-sliced in `words` (words[j] has bit s set when outcome j of shot
/// s is 1; j < width) as rows first_row … first_row + rows − 1 of the table, rows ≤ 64.
void write_bit_sliced_rows(const std::uint64_t* words, std::size_t width, std::size_t rows, std::uint8_t* first_row);
/// The same rows bit-packed: ⌈width/8⌉ bytes a row, outcome j in bit j mod 8 of byte j/8.
void write_bit_sliced_packed_rows(const std::uint64_t* words, std::size_t width, std::size_t rows, std::uint8_t* first_row);

}  // namespace kelvra
