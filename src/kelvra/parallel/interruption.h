#pragma once
/// Cooperative interruption of long engine calls.
///
/// The host (the Python module) installs one check, run only on the thread that made the call;
/// it answers whether the call must stop (for Python: a signal handler raised an exception).
/// Long loops on the calling thread call `poll_interruption()`, which runs the check at most once
/// per `kPollInterval` and throws `Interrupted` when it says stop. Worker threads never run the
/// check: they see only the cancellation flag of the parallel loop they serve (thread_pool.h).
/// The functions below may still be called there, by code that runs on both kinds of thread: on
/// a worker they answer from that flag instead of running the check.
///
/// An interrupted call unwinds by exception, so whatever it built on private copies dies with it;
/// mutating operations commit their copies only at the end.

#include <chrono>
#include <exception>

namespace kelvra::parallel {

/// Thrown on the calling thread when the interruption check asked the current call to stop.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted"; }
};

/// True when the current call must stop. Runs on the calling thread only.
using InterruptionCheck = bool (*)();

/// Installs the check (null removes it). Meant to be called once, when the host starts.
void set_interruption_check(InterruptionCheck check);

/// The longest time between two runs of the check while a call polls.
inline constexpr std::chrono::milliseconds kPollInterval{20};

/// Runs the check if at least kPollInterval has passed since this thread last ran it, and throws
/// Interrupted when it says stop. Cheap enough to call once per unit of work of a microsecond.
void poll_interruption();

/// Runs the check now, whatever the time since the last run (after a system call returned EINTR,
/// for instance); throws Interrupted when it says stop.
void check_interruption_now();

/// Runs the check now and returns its answer without throwing.
bool interruption_requested();

}  // namespace kelvra::parallel
