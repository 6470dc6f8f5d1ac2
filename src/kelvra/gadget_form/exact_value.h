#pragma once
/// Exact real values (A + B·√2)·2^k with integers A and B of any width and an integer k: the values
/// of the group sums (group_sum.h). They are built from signed per-weight counts without rounding,
/// compared with zero exactly (√2 is irrational, so the value is 0 exactly when A = B = 0), and
/// rounded once, when converted to double.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra {

/// A two's-complement integer of a fixed number of 64-bit limbs, least significant first.
class WideInteger {
 public:
  explicit WideInteger(std::size_t limbs = 1) : limbs_(limbs, 0) {}
  /// this += v · 2^shift. The width must hold the result (the caller sizes it).
  void add_shifted(std::int64_t v, std::size_t shift);
  bool is_zero() const;
  bool is_negative() const { return (limbs_.back() >> 63) != 0; }
  /// The value rounded to long double.
  long double to_long_double() const;
  bool operator==(const WideInteger&) const = default;

 private:
  std::vector<std::uint64_t> limbs_;
};

class ExactValue {
 public:
  ExactValue() = default;
  ExactValue(WideInteger a, WideInteger b, std::int64_t k) : a_(std::move(a)), b_(std::move(b)), k_(k) {}
  static ExactValue zero() { return {}; }

  bool is_zero() const { return a_.is_zero() && b_.is_zero(); }
  /// The value times 2^e.
  ExactValue times_power_of_two(std::int64_t e) const {
    ExactValue v = *this;
    v.k_ += e;
    return v;
  }
  double to_double() const { return times_square_of(1.0); }
  /// The value times magnitude², rounded once at the end: the powers of two are applied after the
  /// product, so a tiny value times a huge factor (a squared norm far below the smallest double,
  /// times the renormalisation of many measurements) neither underflows nor overflows on the way.
  double times_square_of(double magnitude) const;
  bool operator==(const ExactValue&) const = default;

 private:
  WideInteger a_, b_;
  std::int64_t k_ = 0;
};

}  // namespace kelvra
