#pragma once
/// One engine-wide pool of worker threads and the parallel loop that uses it.
///
/// `for_each_index(count, body)` runs body(i) once for every i in [0, count). Indices are handed
/// out in increasing order, one at a time, to whichever worker is free; the calling thread does
/// not compute but waits, running the interruption check (interruption.h) every kPollInterval.
/// Results never depend on the number of threads as long as every body writes only its own
/// slot and the caller combines the slots in index order afterwards.
///
/// Stopping. When the check says stop, or a body throws, the loop's cancellation flag is set: no
/// further index starts, long bodies may poll `stop_requested()`, and once every started body has
/// returned the calling thread throws, Interrupted or the exception of the lowest throwing index
/// (every lower index had started before it, so which one that is does not depend on timing).
///
/// The pool starts on first use with one worker per hardware thread. A loop with one index, a
/// pool of one thread, a loop started from inside a worker or from the check of a waiting caller,
/// a loop started while another thread's loop holds the pool, or a loop for which no thread can
/// be started runs on the calling thread, in order, polling between indices. The workers never
/// touch the host's interpreter.

#include <cstddef>
#include <functional>

namespace kelvra::parallel {

/// Number of threads the calling thread's parallel loops use: its scoped count (ThreadCountScope)
/// if it has one, else the process-wide count, else the hardware concurrency (at least 1).
std::size_t thread_count();

/// Uses `n` threads process-wide from the next loop on; 0 restores the hardware concurrency.
/// Results do not depend on it; tests and benchmarks compare counts.
void set_thread_count(std::size_t n);

/// The process-wide count as set (0: none set, the hardware concurrency applies).
std::size_t requested_thread_count();

/// For its lifetime, loops started from the constructing thread use `n` threads (0: no change),
/// whatever the process-wide count; scopes nest. For one caller's own limit (a sampler's
/// `threads=`) without touching other callers.
class ThreadCountScope {
 public:
  explicit ThreadCountScope(std::size_t n);
  ~ThreadCountScope();
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  std::size_t saved_;
};

/// How a loop may run.
struct LoopMode {
  /// False: the loop never runs the check, for work that changes data in place and must either
  /// finish or not start (one gate on every term, say).
  bool interruptible = true;
  /// False: the loop runs on the calling thread, for work too small to pay for waking the pool
  /// (tens of microseconds, more on a busy machine).
  bool threaded = true;
};

/// Whether `items` units of work on forms of `qubits` qubits pay for waking the pool. A unit is one
/// inner product, projection or gate on one term: about a microsecond up to 64 qubits, growing with
/// the square of the width beyond.
inline bool worth_threads(std::size_t items, std::size_t qubits) {
  const double per_item = 1.0 + static_cast<double>(qubits) * static_cast<double>(qubits) / 4096.0;
  return static_cast<double>(items) * per_item >= 256.0;
}

/// Runs body(i) for every i in [0, count); see the top of this file.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body, LoopMode mode = {});

/// True inside a body whose loop is being cancelled: a long body may return early (its slot is
/// then never read, since the loop throws).
bool stop_requested();

/// True on a thread of the pool. The host's check never runs there (interruption.h).
bool on_pool_worker();

}  // namespace kelvra::parallel
