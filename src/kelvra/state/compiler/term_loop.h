#pragma once
/// The compiler's loop over resource terms: body(j) for every term j, on the engine's pool or on
/// the calling thread, with the outcome of a sequential loop that stops at the first failing term.
///
/// A body returns std::optional<Failure>: nullopt when term j went through, or the failure the
/// sequential loop would stop on. It may also throw (std::bad_alloc, an internal fault). Bodies
/// write only their own term's slot; the caller reads the slots in term order afterwards.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "kelvra/parallel/thread_pool.h"

namespace kelvra {

namespace term_loop_detail {

/// The lowest failing term seen so far, with its failure value or its exception.
template <class Failure>
class FirstFailure {
 public:
  /// Index of the lowest failing term so far; SIZE_MAX when none has failed.
  std::size_t index() const { return index_.load(std::memory_order_acquire); }

  void record(std::size_t j, std::optional<Failure> failure, std::exception_ptr fault) {
    std::lock_guard lock(mutex_);
    if (j >= index_.load(std::memory_order_relaxed)) return;
    failure_ = std::move(failure);
    fault_ = std::move(fault);
    index_.store(j, std::memory_order_release);
  }

  /// Rethrows the recorded exception, or returns the recorded failure (nullopt when none).
  std::optional<Failure> take() {
    if (fault_) std::rethrow_exception(fault_);
    return std::move(failure_);
  }

 private:
  std::mutex mutex_;
  std::atomic<std::size_t> index_{SIZE_MAX};
  std::optional<Failure> failure_;
  std::exception_ptr fault_;
};

}  // namespace term_loop_detail

/// Runs body(j) for j in [0, count) and answers as the sequential loop
///     for (j = 0; j < count; ++j) if (auto f = body(j)) return f;   return nullopt;
/// would: the failure of the lowest failing term is returned, or its exception rethrown.
///
/// With `parallel` the bodies run through kelvra::parallel::for_each_index (the calling thread
/// waits and polls for interruption, which throws parallel::Interrupted). A body above the lowest
/// failure recorded so far is skipped: the sequential loop would never have reached it. Indices
/// start in increasing order, so every term below a failing one has started before it and has
/// finished when the pool returns; the lowest failure is then the same whatever the timing and
/// the number of threads. Without `parallel` the loop above runs on the calling thread.
template <class Failure, class Body>
std::optional<Failure> for_each_term(std::size_t count, bool parallel, Body&& body) {
  if (!parallel) {
    for (std::size_t j = 0; j < count; ++j)
      if (std::optional<Failure> f = body(j)) return f;
    return std::nullopt;
  }
  term_loop_detail::FirstFailure<Failure> first;
  parallel::for_each_index(count, [&](std::size_t j) {
    if (j > first.index()) return;
    try {
      if (std::optional<Failure> f = body(j)) first.record(j, std::move(f), nullptr);
    } catch (...) {
      first.record(j, std::nullopt, std::current_exception());
    }
  });
  return first.take();
}

}  // namespace kelvra
