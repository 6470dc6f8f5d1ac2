#pragma once
/// Passes over dense vectors of amplitudes, shared by the dense view (dense_vector.h) and the
/// active core (active_core/active_core.h): blocks of a pass on the pool, runs of consecutive
/// indices for the pairs a bit splits them into, and the complex product written out.
///
/// Blocks have a fixed size and sums are taken per block and added in block order, so no value
/// depends on the number of threads.

#include <algorithm>
#include <complex>
#include <cstddef>
#include <vector>

#include "kelvra/parallel/thread_pool.h"

namespace kelvra::passes {

using Amplitude = std::complex<double>;

/// Items per block of a pass.
inline constexpr std::size_t kBlock = std::size_t{1} << 14;

/// body(begin, end) over [0, count) in blocks of kBlock, on the pool when there are several. A pass
/// that changes amplitudes in place runs to its end once started.
template <class Body>
void for_blocks(std::size_t count, bool in_place, const Body& body) {
  const std::size_t blocks = (count + kBlock - 1) / kBlock;
  if (blocks <= 1) {
    body(std::size_t{0}, count);
    return;
  }
  parallel::for_each_index(
      blocks, [&](std::size_t b) { body(b * kBlock, std::min(count, (b + 1) * kBlock)); },
      {.interruptible = !in_place, .threaded = count >= 4 * kBlock});
}

/// Σ over [0, count) of term(i), summed per block and added in block order.
template <class Term>
auto block_sum(std::size_t count, const Term& term) {
  using T = decltype(term(std::size_t{0}));
  const std::size_t blocks = std::max<std::size_t>(1, (count + kBlock - 1) / kBlock);
  std::vector<T> partial(blocks, T{});
  for_blocks(count, false, [&](std::size_t begin, std::size_t end) {
    T s{};
    for (std::size_t i = begin; i < end; ++i) s += term(i);
    partial[begin / kBlock] = s;
  });
  T total{};
  for (const T& s : partial) total += s;
  return total;
}

/// p with a zero bit inserted at position q.
inline std::size_t insert_zero(std::size_t p, std::size_t q) {
  const std::size_t low = (std::size_t{1} << q) - 1;
  return ((p & ~low) << 1) | (p & low);
}

/// run(i, count) over the runs of consecutive indices i without bit q that the pair indices
/// [begin, end) stand for (pair p is i = p with a zero inserted at q), so that inner loops walk
/// memory in order.
template <class Run>
inline void for_runs(std::size_t begin, std::size_t end, std::size_t q, const Run& run) {
  const std::size_t bit = std::size_t{1} << q;
  for (std::size_t p = begin; p < end;) {
    const std::size_t length = std::min(end - p, bit - (p & (bit - 1)));
    run(insert_zero(p, q), length);
    p += length;
  }
}

/// a · b with the textbook formula, the value std::complex gives for finite operands, written out
/// so that loops over it vectorise.
inline Amplitude times(Amplitude a, Amplitude b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace kelvra::passes
