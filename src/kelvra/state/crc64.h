#pragma once
/// CRC-64/XZ of a byte string: the ECMA-182 polynomial
///   x^64 + x^62 + x^57 + x^55 + x^54 + x^53 + x^52 + x^47 + x^46 + x^45 + x^40 + x^39 + x^38 + x^37
///   + x^35 + x^33 + x^32 + x^31 + x^29 + x^27 + x^24 + x^23 + x^22 + x^21 + x^19 + x^17 + x^13
///   + x^12 + x^10 + x^9 + x^7 + x^4 + x + 1,
/// bits taken least significant first (reflected form 0xC96C5795D7870F42), register started at all
/// ones and complemented at the end. As a remainder modulo a polynomial with a nonzero constant
/// term and more than one term, it changes under every error pattern of weight one, and under
/// every burst of at most 64 bits; "123456789" gives 0x995DC9BBDF1939FA.
///
/// Eight bytes a step through eight tables (slicing by 8): the remainder of a word is the XOR of
/// the remainders of its bytes at their eight positions.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvra {

std::uint64_t crc64(std::span<const std::byte> bytes);

}  // namespace kelvra
