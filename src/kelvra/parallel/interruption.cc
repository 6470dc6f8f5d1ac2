#include "kelvra/parallel/interruption.h"

#include <atomic>

#include "kelvra/parallel/thread_pool.h"

namespace kelvra::parallel {

namespace {

std::atomic<InterruptionCheck> installed_check{nullptr};
thread_local std::chrono::steady_clock::time_point last_poll{};

}  // namespace

void set_interruption_check(InterruptionCheck check) { installed_check.store(check); }

bool interruption_requested() {
  last_poll = std::chrono::steady_clock::now();
  // The host's check may only run on the thread that made the call (Python's needs the
  // interpreter lock); a body on a worker learns of a stop from its loop's cancellation flag.
  if (on_pool_worker()) return stop_requested();
  const InterruptionCheck check = installed_check.load();
  return check != nullptr && check();
}

void check_interruption_now() {
  if (interruption_requested()) throw Interrupted();
}

void poll_interruption() {
  if (std::chrono::steady_clock::now() - last_poll < kPollInterval) return;
  check_interruption_now();
}

}  // namespace kelvra::parallel
