#include "kelvra/parallel/thread_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "kelvra/parallel/interruption.h"

namespace kelvra::parallel {

namespace {

/// One parallel loop in flight.
struct Loop {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* body = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancel{false};
  // Guarded by the pool's mutex.
  std::size_t busy_workers = 0;
  std::size_t failed_index = SIZE_MAX;
  std::exception_ptr failure;
};

thread_local Loop* current_loop = nullptr;
thread_local bool on_worker = false;
/// True while this thread waits for a loop on the pool. The interruption check runs then, and it
/// may call back into the engine (a Python signal handler can): a loop started there runs inline.
thread_local bool waiting_on_pool = false;

class Pool {
 public:
  /// Throws std::system_error when a thread cannot be started, after joining those that were.
  explicit Pool(std::size_t threads) {
    try {
      workers_.reserve(threads);
      for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (...) {
      stop();  // a joinable std::thread destroyed by the unwinding would terminate the process
      throw;
    }
  }
  ~Pool() { stop(); }

  std::size_t size() const { return workers_.size(); }

  void run(Loop& loop, bool interruptible) {
    std::unique_lock lock(mutex_);
    loop.busy_workers = workers_.size();
    loop_ = &loop;
    ++generation_;
    wake_.notify_all();
    bool interrupted = false;
    std::exception_ptr check_failure;  // the check itself threw: stop as if it had said so
    while (loop.busy_workers != 0) {
      if (done_.wait_for(lock, kPollInterval, [&] { return loop.busy_workers == 0; })) break;
      if (interruptible && !interrupted) {
        lock.unlock();
        try {
          interrupted = interruption_requested();
        } catch (...) {
          check_failure = std::current_exception();
          interrupted = true;
        }
        lock.lock();
        if (interrupted) loop.cancel.store(true);
      }
    }
    // No worker touches `loop` any more: it may leave this frame, by return or by exception.
    loop_ = nullptr;
    if (loop.failure) std::rethrow_exception(loop.failure);
    if (check_failure) std::rethrow_exception(check_failure);
    if (interrupted) throw Interrupted();
  }

 private:
  void work() {
    on_worker = true;
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return shutdown_ || generation_ != seen; });
      if (shutdown_) return;
      seen = generation_;
      Loop& loop = *loop_;
      lock.unlock();
      current_loop = &loop;
      std::size_t failed = SIZE_MAX;
      std::exception_ptr failure;
      while (!loop.cancel.load(std::memory_order_relaxed)) {
        const std::size_t i = loop.next.fetch_add(1);
        if (i >= loop.count) break;
        try {
          (*loop.body)(i);
        } catch (const Interrupted&) {
          // A body that polled (interruption.h) after the loop was cancelled: the cause of the
          // cancellation, not this index, decides what the caller throws.
          if (!loop.cancel.load()) record_failure(i, failed, failure, loop);
        } catch (...) {
          record_failure(i, failed, failure, loop);
        }
      }
      current_loop = nullptr;
      lock.lock();
      if (failure && failed < loop.failed_index) {
        loop.failed_index = failed;
        loop.failure = failure;
      }
      if (--loop.busy_workers == 0) done_.notify_all();
    }
  }

  static void record_failure(std::size_t i, std::size_t& failed, std::exception_ptr& failure, Loop& loop) {
    if (!failure) {  // indices only grow within one worker: the first failure is its lowest
      failed = i;
      failure = std::current_exception();
    }
    loop.cancel.store(true);
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Loop* loop_ = nullptr;
  std::uint64_t generation_ = 0;
  bool shutdown_ = false;
};

std::mutex pool_mutex;  // one loop on the pool at a time; guards the pool's creation and replacement
std::atomic<std::size_t> requested_threads{0};
thread_local std::size_t scoped_threads = 0;  // 0: none
std::unique_ptr<Pool> pool;
pid_t pool_pid = 0;

std::size_t hardware_threads() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

/// On a worker, polling answers from the served loop's cancellation flag (interruption.cc), so a
/// nested loop stops with its outer one.
void run_inline(std::size_t count, const std::function<void(std::size_t)>& body, bool interruptible) {
  for (std::size_t i = 0; i < count; ++i) {
    if (interruptible) poll_interruption();
    body(i);
  }
}

}  // namespace

std::size_t thread_count() {
  if (scoped_threads != 0) return scoped_threads;
  const std::size_t n = requested_threads.load();
  return n ? n : hardware_threads();
}

void set_thread_count(std::size_t n) { requested_threads.store(n); }

std::size_t requested_thread_count() { return requested_threads.load(); }

ThreadCountScope::ThreadCountScope(std::size_t n) : saved_(scoped_threads) {
  if (n != 0) scoped_threads = n;
}

ThreadCountScope::~ThreadCountScope() { scoped_threads = saved_; }

bool stop_requested() { return current_loop != nullptr && current_loop->cancel.load(std::memory_order_relaxed); }

bool on_pool_worker() { return on_worker; }

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body, LoopMode mode) {
  const bool interruptible = mode.interruptible;
  if (count == 0) return;
  if (count == 1 || !mode.threaded || on_worker || waiting_on_pool) return run_inline(count, body, interruptible);
  const std::size_t threads = thread_count();
  if (threads == 1) return run_inline(count, body, interruptible);
  // The pool serves one loop at a time. A second caller does not wait for it: the Python module
  // calls with the interpreter lock held, and the first caller's check may need that lock back
  // (a signal handler running Python code), so waiting here could deadlock. The results are
  // the same on one thread.
  std::unique_lock lock(pool_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return run_inline(count, body, interruptible);
  // A child process made by fork() has the pool object but none of its threads: leave the parent's
  // pool behind untouched (its threads cannot be joined here) and start a new one.
  if (pool && pool_pid != ::getpid()) (void)pool.release();
  if (!pool || pool->size() != threads) {
    pool.reset();
    try {
      pool = std::make_unique<Pool>(threads);
      pool_pid = ::getpid();
    } catch (const std::system_error&) {
      // No threads to be had (a resource limit): the same results on the calling thread.
      lock.unlock();
      return run_inline(count, body, interruptible);
    }
  }
  Loop loop;
  loop.count = count;
  loop.body = &body;
  waiting_on_pool = true;
  struct Reset {
    ~Reset() { waiting_on_pool = false; }
  } reset;
  pool->run(loop, interruptible);
}

}  // namespace kelvra::parallel
