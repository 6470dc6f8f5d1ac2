/*
 * Keeps exact values as two's-complement integers in fixed 64-bit limbs, to which signed 64-bit
 * values shifted by powers of two are added with carries. A value is turned into a long double by
 * taking its magnitude and negating it afterwards. ExactValue::times_square_of evaluates (a +
 * b·√2)·2^k·magnitude² from these integers.
 */
#include "kelvra/gadget_form/exact_value.h"

#include <cmath>

namespace kelvra {

void WideInteger::add_shifted(std::int64_t v, std::size_t shift) {
  if (v == 0) return;
  // v · 2^shift as limbs: the low part in limb shift/64 (and the next), sign-extended above.
  const std::size_t limb = shift / 64, bit = shift % 64;
  const auto u = static_cast<std::uint64_t>(v);
  const std::uint64_t ext = v < 0 ? ~std::uint64_t{0} : 0;
  std::uint64_t lo = u << bit;
  // With bit 0, shifting u by 64 would be undefined, so the upper word is only the sign extension.
  std::uint64_t hi = bit == 0 ? ext : (u >> (64 - bit)) | (ext << bit);
  unsigned carry = 0;
  // A carry out of the top limb is dropped, so sums wrap modulo 2^(64·limbs).
  for (std::size_t i = limb; i < limbs_.size(); ++i) {
    const std::uint64_t add = i == limb ? lo : i == limb + 1 ? hi : ext;
    const std::uint64_t s1 = limbs_[i] + add;
    const unsigned c1 = s1 < add;
    const std::uint64_t s2 = s1 + carry;
    const unsigned c2 = s2 < carry;
    limbs_[i] = s2;
    carry = c1 | c2;
  }
}

bool WideInteger::is_zero() const {
  for (auto l : limbs_)
    if (l) return false;
  return true;
}

long double WideInteger::to_long_double() const {
  // The magnitude, limb by limb from the top; two's complement is undone first.
  std::vector<std::uint64_t> m = limbs_;
  const bool negative = is_negative();
  if (negative) {
    unsigned carry = 1;
    for (auto& l : m) {
      // Negation: invert and add one, the carry surviving only while a limb becomes zero.
      l = ~l + carry;
      carry = carry && l == 0;
    }
  }
  long double r = 0.0L;
  for (std::size_t i = m.size(); i-- > 0;) r = std::ldexp(r, 64) + static_cast<long double>(m[i]);
  return negative ? -r : r;
}

double ExactValue::times_square_of(double magnitude) const {
  if (is_zero() || magnitude == 0.0) return 0.0;
  const long double sqrt2 = 1.41421356237309504880168872420969808L;
  int e = 0;
  // The mantissa m lies in [0.5, 1), so m² cannot overflow, and 2·e is added to k_ in a single
  // ldexp at the end.
  const long double m = std::frexp(static_cast<long double>(magnitude), &e);
  const long double v = (a_.to_long_double() + b_.to_long_double() * sqrt2) * m * m;
  return static_cast<double>(std::ldexp(v, static_cast<int>(k_) + 2 * e));
}

}  // namespace kelvra
