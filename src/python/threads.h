#pragma once
/// The module's thread-count functions and its environment variable (threads.cc).

#include "python/wrappers.h"

namespace kelvra::python {

/// The most threads a process may ask for.
constexpr std::size_t kMostThreads = 1024;

/// set_num_threads and get_num_threads, for the module's method table (null-terminated).
extern PyMethodDef thread_functions[];

/// Applies KELVRA_NUM_THREADS when it is set; false with ValueError set (naming the variable and
/// its value) when it is not a number of threads.
bool read_thread_variable();

}  // namespace kelvra::python
