#pragma once
/// Long engine work runs with the interpreter lock released, so that other Python threads run
/// meanwhile (and several threads can run independent states in parallel). The object's use guard,
/// taken before, still holds, so concurrent use stays as safe as before. The engine's interruption
/// check (`python_signal_raised`) takes the lock back only to look for signals.
///
/// Interpreter shutdown: a daemon thread may still be inside a long call when the interpreter
/// finalizes. CPython 3.11 ends such a thread, when it asks for the lock again, with pthread_exit,
/// whose forced unwinding would run through the engine's frames (a parallel loop's workers not yet
/// joined, destructors, which may not unwind) and abort the process. So a thread that finds the
/// interpreter finalizing never asks: its call stops as on Ctrl-C, and then the thread waits, the
/// engine's workers joined and nothing held, for the process to end.
///
/// Header-only, shared by the extension modules kelvra and kelvra_qec._native.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <thread>

namespace kelvra::python {

inline bool interpreter_finalizing() { return _Py_IsFinalizing() != 0; }

/// Waits for the process to end; called instead of taking the lock during shutdown.
[[noreturn]] inline void wait_for_process_exit() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

/// Takes the lock back on a thread that released it with PyEval_SaveThread.
inline void restore_interpreter_lock(PyThreadState* saved) {
  if (interpreter_finalizing()) wait_for_process_exit();
  PyEval_RestoreThread(saved);
}

/// The engine's interruption check, run only on the thread that made the call (workers see a
/// flag). It takes the interpreter lock back so that Python's signal handlers may run here; one
/// that raises (SIGINT's raises KeyboardInterrupt) stops the call, and the raised exception stays
/// set on the thread for the entry point to return. During shutdown it stops the call without
/// the lock.
inline bool python_signal_raised() {
  if (interpreter_finalizing()) return true;
  const PyGILState_STATE lock = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() != 0;
  PyGILState_Release(lock);
  return raised;
}

/// f(), with the interpreter lock released for its duration and taken back on every path (a
/// return or an exception). f must not touch any Python object.
template <class F>
decltype(auto) without_interpreter_lock(F&& f) {
  struct Released {
    PyThreadState* saved = PyEval_SaveThread();
    ~Released() { restore_interpreter_lock(saved); }
  } released;
  return f();
}

}  // namespace kelvra::python
