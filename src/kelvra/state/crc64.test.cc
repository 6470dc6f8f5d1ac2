#include "kelvra/state/crc64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace kelvra {
namespace {

std::span<const std::byte> as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

/// Bit by bit, straight from the definition.
std::uint64_t crc64_bitwise(std::span<const std::byte> bytes) {
  std::uint64_t r = ~std::uint64_t{0};
  for (const std::byte b : bytes) {
    r ^= static_cast<std::uint64_t>(b);
    for (int i = 0; i < 8; ++i) r = (r >> 1) ^ ((r & 1) ? 0xC96C5795D7870F42ull : 0);
  }
  return ~r;
}

TEST(Crc64, KnownValues) {
  EXPECT_EQ(crc64(as_bytes("123456789")), 0x995DC9BBDF1939FAull);
  EXPECT_EQ(crc64(as_bytes("")), 0u);
}

// Every length up to past two words and every alignment of the 8-byte steps against the bitwise
// definition; and every single-bit flip of a buffer changes the value.
TEST(Crc64, AgreesWithTheBitwiseDefinitionAndSeesEveryFlip) {
  std::mt19937_64 rng(5);
  std::vector<std::byte> buffer(40);
  for (auto& b : buffer) b = static_cast<std::byte>(rng());
  for (std::size_t begin = 0; begin < 8; ++begin)
    for (std::size_t len = 0; begin + len <= buffer.size(); ++len) {
      const std::span<const std::byte> s(buffer.data() + begin, len);
      ASSERT_EQ(crc64(s), crc64_bitwise(s)) << begin << " " << len;
    }
  const std::uint64_t whole = crc64(buffer);
  for (std::size_t bit = 0; bit < 8 * buffer.size(); ++bit) {
    buffer[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
    EXPECT_NE(crc64(buffer), whole) << bit;
    buffer[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
  }
}

}  // namespace
}  // namespace kelvra
