// The module functions set_num_threads(n) and get_num_threads(), and the environment variable
// KELVRA_NUM_THREADS read when the module is imported: one thread count for the whole process,
// which every parallel loop of the engine uses (the calling thread waits; n workers compute). The
// count never changes a result, only how fast it comes.

#include <cstdlib>
#include <string>

#include "kelvra/parallel/thread_pool.h"
#include "python/threads.h"

namespace kelvra::python {

namespace {

constexpr char kVariable[] = "KELVRA_NUM_THREADS";

/// n as a thread count, or ValueError/TypeError naming the value.
bool checked_count(PyObject* o, std::size_t& out) {
  Ref index = Ref::steal(PyBool_Check(o) ? nullptr : PyNumber_Index(o));
  if (!index) {
    PyErr_Clear();
    Ref text = Ref::steal(PyObject_Repr(o));
    if (!text) return false;
    PyErr_Format(PyExc_TypeError, "the number of threads must be an int, not %s %U", Py_TYPE(o)->tp_name, text.get());
    return false;
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || v < 1 || v > static_cast<long long>(kMostThreads)) {
    PyErr_Format(PyExc_ValueError, "the number of threads must be from 1 to %zu, not %R", kMostThreads, index.get());
    return false;
  }
  out = static_cast<std::size_t>(v);
  return true;
}

PyObject* set_num_threads(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* const names[] = {"n"};
  static const Signature sig{"set_num_threads()", names, 1};
  return entry(sig.full, [&](MemoryNote&) -> PyObject* {
    Bound b;
    if (!bind(args, kwargs, sig, b)) return nullptr;
    std::size_t n = 0;
    if (!checked_count(b[0], n)) return nullptr;
    kelvra::parallel::set_thread_count(n);
    Py_RETURN_NONE;
  });
}

PyObject* get_num_threads(PyObject*, PyObject*) {
  return entry("get_num_threads()", [&](MemoryNote&) -> PyObject* { return py_index(kelvra::parallel::thread_count()); });
}

}  // namespace

PyMethodDef thread_functions[] = {
    {"set_num_threads", cfunction<set_num_threads>(), METH_VARARGS | METH_KEYWORDS,
     "set_num_threads($module, n)\n--\n\n"
     "Uses n threads (1 to 1024) for kelvra's and kelvra_qec's parallel work in this process from the\n"
     "next call on. Results do not depend on it."},
    {"get_num_threads", get_num_threads, METH_NOARGS,
     "get_num_threads($module)\n--\n\n"
     "The number of threads kelvra's parallel work uses: as set by set_num_threads or the\n"
     "environment variable KELVRA_NUM_THREADS, else one per core."},
    {nullptr, nullptr, 0, nullptr},
};

bool read_thread_variable() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr) return true;
  std::string text(value);
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return true;  // set but empty: as if unset
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  bool digits = text.size() <= 19;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  const unsigned long long v = digits ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digits || v < 1 || v > kMostThreads) {
    PyErr_Format(PyExc_ValueError, "the environment variable %s must be a number of threads from 1 to %zu, not '%s'",
                 kVariable, kMostThreads, value);
    return false;
  }
  kelvra::parallel::set_thread_count(static_cast<std::size_t>(v));
  return true;
}

}  // namespace kelvra::python
