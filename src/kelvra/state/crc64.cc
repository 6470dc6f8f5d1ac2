// CRC-64/XZ by slicing by 8 (crc64.h).

#include "kelvra/state/crc64.h"

#include <array>

namespace kelvra {

namespace {

constexpr std::uint64_t kPolynomial = 0xC96C5795D7870F42ull;  // reflected ECMA-182

using Tables = std::array<std::array<std::uint64_t, 256>, 8>;

/// tables[0][b]: the remainder of byte b shifted through eight steps of the register;
/// tables[k][b]: that of b followed by k zero bytes.
constexpr Tables make_tables() {
  Tables t{};
  for (std::uint64_t b = 0; b < 256; ++b) {
    std::uint64_t r = b;
    for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1) ? kPolynomial : 0);
    t[0][b] = r;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

std::uint64_t crc64(std::span<const std::byte> bytes) {
  std::uint64_t r = ~std::uint64_t{0};
  const std::byte* p = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, p += 8) {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    w ^= r;
    r = kTables[7][w & 0xFF] ^ kTables[6][(w >> 8) & 0xFF] ^ kTables[5][(w >> 16) & 0xFF] ^
        kTables[4][(w >> 24) & 0xFF] ^ kTables[3][(w >> 32) & 0xFF] ^ kTables[2][(w >> 40) & 0xFF] ^
        kTables[1][(w >> 48) & 0xFF] ^ kTables[0][w >> 56];
  }
  for (; left > 0; --left, ++p) r = (r >> 8) ^ kTables[0][(r ^ static_cast<std::uint64_t>(*p)) & 0xFF];
  return ~r;
}

}  // namespace kelvra
