#pragma once
/// Long engine work runs with the interpreter lock released, so that other Python threads run
/// meanwhile (and several threads can run independent states in parallel). The object's use guard,
/// taken before, still holds, so concurrent use stays as safe as before. The engine's interruption
/// check (module.cc) takes the lock back only to look for signals.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kelvra::python {

/// f(), with the interpreter lock released for its duration and taken back on every path (a
/// return or an exception). f must not touch any Python object.
template <class F>
decltype(auto) without_interpreter_lock(F&& f) {
  struct Released {
    PyThreadState* saved = PyEval_SaveThread();
    ~Released() { PyEval_RestoreThread(saved); }
  } released;
  return f();
}

}  // namespace kelvra::python
