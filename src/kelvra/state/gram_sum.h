#pragma once
/// Sums over pairs of terms, a block of rows at a time on the thread pool, added in the order of
/// the sequential double loop.
///
/// A Gram-type sum S = Σ_i Σ_{j in row i} x_ij is evaluated with one running sum, row after row,
/// each row in its own order. Every row's addends are computed on a worker into the row's own
/// buffer; the calling thread then adds the buffers in row order. S therefore has the bits of the
/// sequential loop for any number of threads. A row may stop at an error: its buffer then holds
/// the addends before the error, they are added, and the error is returned, as the sequential loop
/// would return it.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

#include "kelvra/error.h"
#include "kelvra/parallel/thread_pool.h"

namespace kelvra {

/// Rows poll for interruption (interruption.h) once per this many pairs, so that one long row does
/// not hold up a stop.
inline constexpr std::size_t kPairsPerPoll = 64;

/// Computes row(i, addends) for i = 0 … rows−1 (each call appends row i's addends in order) and
/// returns `sum` plus all addends in row-major order, or the first error in that order. `mode`
/// says whether the rows may use the pool.
template <class T>
Result<T> sum_rows_in_order(std::size_t rows, parallel::LoopMode mode,
                            const std::function<Status(std::size_t, std::vector<T>&)>& row, T sum = T{}) {
  // Rows per block: enough for every thread to take several (the rows of a triangle shrink), few
  // enough that the buffers stay small.
  const std::size_t block = std::min<std::size_t>(rows, 8 * parallel::thread_count());
  std::vector<std::vector<T>> addends(block);
  std::vector<Status> status(block);
  for (std::size_t start = 0; start < rows; start += block) {
    const std::size_t count = std::min(block, rows - start);
    parallel::for_each_index(
        count,
        [&](std::size_t k) {
          addends[k].clear();
          status[k] = row(start + k, addends[k]);
        },
        mode);
    for (std::size_t k = 0; k < count; ++k) {
      for (const T& x : addends[k]) sum += x;
      if (!status[k]) return std::unexpected(std::move(status[k].error()));
    }
  }
  return sum;
}

}  // namespace kelvra
