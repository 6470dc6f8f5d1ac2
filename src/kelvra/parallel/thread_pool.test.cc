#include "kelvra/parallel/thread_pool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kelvra/parallel/interruption.h"

namespace kelvra::parallel {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pool's thread count and the interruption check are process-wide: every test restores them.
class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_interruption_check(nullptr);
    set_thread_count(0);
  }
};

class PoolThreads : public PoolTest, public ::testing::WithParamInterface<std::size_t> {
 protected:
  void SetUp() override { set_thread_count(GetParam()); }
};

std::string threads_name(const ::testing::TestParamInfo<std::size_t>& info) {
  return "threads_" + std::to_string(info.param);
}

// 1 runs every loop inline; 2 matches this machine's cores; 7 oversubscribes them, so workers
// interleave at arbitrary points.
INSTANTIATE_TEST_SUITE_P(Counts, PoolThreads, ::testing::Values(1, 2, 7), threads_name);

/// Spins until `stop()` or until `limit` has passed; true when `stop()` ended it.
template <class Stop>
bool spin_until(Stop stop, milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (stop()) return true;
    std::this_thread::yield();
  }
  return false;
}

// ---- Counts.

TEST_F(PoolTest, AScopedCountHoldsForItsThreadOnlyAndNests) {
  set_thread_count(3);
  std::size_t seen_elsewhere = 0;
  {
    ThreadCountScope outer(1);
    EXPECT_EQ(thread_count(), 1u);
    {
      ThreadCountScope inner(5);
      EXPECT_EQ(thread_count(), 5u);
      ThreadCountScope unchanged(0);
      EXPECT_EQ(thread_count(), 5u);
    }
    EXPECT_EQ(thread_count(), 1u);
    std::thread([&] { seen_elsewhere = thread_count(); }).join();
    // A loop under a scope of one thread runs on the calling thread.
    std::vector<std::thread::id> ids(4);
    for_each_index(ids.size(), [&](std::size_t i) { ids[i] = std::this_thread::get_id(); });
    for (const auto& id : ids) EXPECT_EQ(id, std::this_thread::get_id());
  }
  EXPECT_EQ(seen_elsewhere, 3u);
  EXPECT_EQ(thread_count(), 3u);
  EXPECT_EQ(requested_thread_count(), 3u);
}

// ---- Coverage and order.

TEST_P(PoolThreads, EveryIndexRunsExactlyOnceAndOrderedCombinationDoesNotDependOnThreads) {
  for (const std::size_t count : {0, 1, 2, 3, 1000}) {
    std::vector<std::atomic<int>> runs(count);
    std::vector<double> slot(count);
    for_each_index(count, [&](std::size_t i) {
      runs[i].fetch_add(1);
      slot[i] = std::sin(static_cast<double>(i)) / static_cast<double>(i + 1);
    });
    double combined = 0;  // rounding depends on the order of the additions
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << "count " << count << " index " << i;
      combined += slot[i];
    }
    double reference = 0;
    for (std::size_t i = 0; i < count; ++i) reference += std::sin(static_cast<double>(i)) / static_cast<double>(i + 1);
    EXPECT_EQ(combined, reference) << "count " << count;
  }
}

// ---- Failures.

// Index 3 throws late, after higher indices have already thrown; the lowest index still wins, so
// the caller sees the same exception whatever the timing. Then the loop stops handing out indices,
// and the pool serves the next loop normally.
TEST_P(PoolThreads, RethrowsTheExceptionOfTheLowestThrowingIndex) {
  constexpr std::size_t kCount = 100000;
  std::atomic<std::size_t> started{0};
  try {
    for_each_index(kCount, [&](std::size_t i) {
      started.fetch_add(1);
      if (i == 3) {
        std::this_thread::sleep_for(milliseconds(30));
        throw i;
      }
      if (i == 40 || i == 41 || i == 700) throw i;
    });
    FAIL() << "nothing thrown";
  } catch (std::size_t i) {
    EXPECT_EQ(i, 3u);
  }
  EXPECT_LT(started.load(), kCount / 2);

  std::vector<std::atomic<int>> runs(500);
  for_each_index(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
}

// ---- Interruption.

std::atomic<std::int64_t> stop_at_ns{0};          // the check says stop from this steady-clock time on
std::atomic<std::thread::id> caller_thread{};      // the only thread allowed to run the check
std::atomic<int> checks_off_the_caller{0};

bool stop_after_deadline() {
  if (std::this_thread::get_id() != caller_thread.load()) checks_off_the_caller.fetch_add(1);
  return Clock::now().time_since_epoch().count() >= stop_at_ns.load();
}

void install_stop_after(milliseconds delay) {
  caller_thread.store(std::this_thread::get_id());
  checks_off_the_caller.store(0);
  stop_at_ns.store((Clock::now() + delay).time_since_epoch().count());
  set_interruption_check(stop_after_deadline);
}

Clock::time_point stop_time() { return Clock::time_point(Clock::duration(stop_at_ns.load())); }

// Bodies that would run for ten seconds stop once the check says so: inline, the loop polls
// between indices; on the pool, the bodies watch stop_requested() and the waiting caller polls.
// When Interrupted arrives every started body has returned and no new one starts.
TEST_P(PoolThreads, CheckSayingStopEndsALongLoopPromptly) {
  const bool inline_loop = GetParam() == 1;
  std::atomic<std::size_t> started{0}, finished{0}, saw_stop{0};
  install_stop_after(milliseconds(100));
  EXPECT_THROW(for_each_index(1000000,
                              [&](std::size_t) {
                                started.fetch_add(1);
                                if (inline_loop) {
                                  std::this_thread::sleep_for(std::chrono::microseconds(200));
                                } else if (spin_until(stop_requested, milliseconds(10000))) {
                                  saw_stop.fetch_add(1);
                                }
                                finished.fetch_add(1);
                              }),
               Interrupted);
  const auto late = Clock::now() - stop_time();
  EXPECT_LT(late, milliseconds(500));
  EXPECT_EQ(started.load(), finished.load());
  if (!inline_loop) {
    EXPECT_GE(saw_stop.load(), 1u);
  }
  const std::size_t after = started.load();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(started.load(), after);
  EXPECT_EQ(checks_off_the_caller.load(), 0);
}

// Code that polls may run on a worker as well as on the caller. On a worker the host's check never
// runs; the poll throws once the loop is cancelled, which ends the body early.
TEST_P(PoolThreads, BodiesThatPollNeverRunTheCheckOnAWorker) {
  std::atomic<std::size_t> bodies{0};
  install_stop_after(milliseconds(150));
  const auto start = Clock::now();
  EXPECT_THROW(for_each_index(1000000,
                              [&](std::size_t) {
                                bodies.fetch_add(1);
                                const auto end = Clock::now() + milliseconds(10000);
                                while (Clock::now() < end) poll_interruption();
                              }),
               Interrupted);
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_GE(bodies.load(), 1u);
  EXPECT_EQ(checks_off_the_caller.load(), 0);
}

// A body that ends by polling after the cancellation does not hide the failure that caused it,
// although its index is lower.
TEST_F(PoolTest, ABodyEndedByTheCancellationDoesNotMaskTheFailure) {
  set_thread_count(2);
  const auto start = Clock::now();
  try {
    for_each_index(2, [](std::size_t i) {
      if (i == 1) {
        std::this_thread::sleep_for(milliseconds(20));
        throw std::runtime_error("index one");
      }
      const auto end = Clock::now() + milliseconds(10000);
      while (Clock::now() < end) poll_interruption();
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index one");
  } catch (const Interrupted&) {
    FAIL() << "Interrupted masked the failure of index 1";
  }
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
}

// A check that throws stops the loop like one that says stop, and its exception reaches the caller
// only after every body has returned (the loop lives on the caller's stack).
TEST_F(PoolTest, ACheckThatThrowsStopsTheLoopAndPassesItsException) {
  set_thread_count(2);
  set_interruption_check([]() -> bool { throw std::runtime_error("check failed"); });
  std::atomic<std::size_t> started{0}, finished{0};
  EXPECT_THROW(for_each_index(1000000,
                              [&](std::size_t) {
                                started.fetch_add(1);
                                spin_until(stop_requested, milliseconds(10000));
                                finished.fetch_add(1);
                              }),
               std::runtime_error);
  EXPECT_EQ(started.load(), finished.load());
}

// ---- Reentrancy.

TEST_P(PoolThreads, NestedLoopsRunInlineWithoutDeadlock) {
  constexpr std::size_t kOuter = 20, kInner = 50;
  std::vector<std::atomic<int>> runs(kOuter * kInner);
  std::atomic<int> nested_stop_seen{0};
  for_each_index(kOuter, [&](std::size_t i) {
    for_each_index(kInner, [&](std::size_t j) {
      runs[i * kInner + j].fetch_add(1);
      if (stop_requested()) nested_stop_seen.fetch_add(1);
    });
  });
  for (std::size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << k;
  EXPECT_EQ(nested_stop_seen.load(), 0);
}

// The check runs on the caller while its loop holds the pool; a Python signal handler run by the
// check may call the engine again, whose loops must then run inline.
std::atomic<int> loops_from_the_check{0};

bool check_that_runs_a_loop() {
  std::vector<int> runs(10);
  for_each_index(runs.size(), [&](std::size_t i) { runs[i] += 1; });
  for (int r : runs) {
    if (r != 1) return true;
  }
  loops_from_the_check.fetch_add(1);
  return false;
}

TEST_F(PoolTest, ALoopStartedByTheCheckRunsWhileTheCallerWaits) {
  set_thread_count(2);
  loops_from_the_check.store(0);
  set_interruption_check(check_that_runs_a_loop);
  std::atomic<int> runs{0};
  for_each_index(100, [&](std::size_t) {
    runs.fetch_add(1);
    std::this_thread::sleep_for(milliseconds(2));
  });
  EXPECT_EQ(runs.load(), 100);
  EXPECT_GE(loops_from_the_check.load(), 1);
}

// A second caller does not wait for the pool (it may hold a lock the first caller needs back, like
// the interpreter lock): its loop runs on its own thread while the first one's holds the pool.
TEST_F(PoolTest, ASecondCallerRunsWhileAnotherLoopHoldsThePool) {
  set_thread_count(2);
  std::atomic<bool> second_done{false};
  std::atomic<bool> first_started{false};
  std::atomic<int> second_runs{0};
  std::thread second([&] {
    spin_until([&] { return first_started.load(); }, milliseconds(10000));
    for_each_index(100, [&](std::size_t) { second_runs.fetch_add(1); });
    second_done.store(true);
  });
  std::atomic<int> waited_out{0};
  for_each_index(2, [&](std::size_t) {
    first_started.store(true);
    if (!spin_until([&] { return second_done.load(); }, milliseconds(5000))) waited_out.fetch_add(1);
  });
  second.join();
  EXPECT_EQ(second_runs.load(), 100);
  EXPECT_EQ(waited_out.load(), 0) << "the second loop waited for the first";
}

// ---- Processes.

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kShadowMemory = true;  // reserved address space far beyond any small limit
#else
constexpr bool kShadowMemory = false;
#endif

/// Runs `child` in a forked process that dies after 10 s; its exit status is 0 when it returned true.
template <class Child>
int status_of_forked(Child child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(child() ? 0 : 1);
  }
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

bool every_index_once(std::size_t count) {
  std::vector<std::atomic<int>> runs(count);
  for_each_index(count, [&](std::size_t i) { runs[i].fetch_add(1); });
  for (auto& r : runs) {
    if (r.load() != 1) return false;
  }
  return true;
}

// fork() copies the pool object but none of its threads: the child starts its own.
TEST_F(PoolTest, AForkedChildStartsItsOwnPool) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer does not support threads after a multithreaded fork()";
  set_thread_count(2);
  ASSERT_TRUE(every_index_once(100));
  EXPECT_EQ(status_of_forked([] { return every_index_once(1000); }), 0);
}

// When no thread can be started (here, no address space for their stacks) the loop runs on the
// calling thread instead of ending the process.
TEST_F(PoolTest, ALoopWithoutThreadsToStartRunsInline) {
  if (kShadowMemory) GTEST_SKIP() << "the sanitizer's shadow memory exceeds the address-space limit";
  const int status = status_of_forked([] {
    std::vector<std::atomic<int>> runs(1000);
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    if (pages == 0) return false;
    rlimit stack{};
    ::getrlimit(RLIMIT_STACK, &stack);
    const rlim_t thread_stack = stack.rlim_cur == RLIM_INFINITY ? rlim_t{8} << 20 : stack.rlim_cur;
    // Room for about two thread stacks: the first threads start, a later one cannot.
    const rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + 2 * thread_stack + thread_stack / 2;
    const rlimit as{room, room};
    if (::setrlimit(RLIMIT_AS, &as) != 0) return false;
    set_thread_count(16);
    for_each_index(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
    for (auto& r : runs) {
      if (r.load() != 1) return false;
    }
    return true;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelvra::parallel
