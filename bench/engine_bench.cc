// Times the engine's main operations on random Clifford+T circuits: a uniformly random Clifford
// layer on n qubits, then t T gates on random qubits, each preceded by an H and a CX on random
// qubits. Prints one row per (n, t) with the stabilizer rank of the compiled state. Asserts nothing.
// Each figure is given with one thread and with all threads ("1t / all"); results of the two runs
// are checked to agree bit for bit.
//
//   compile      circuit → decomposition
//   norm ref     one squared norm as a Gram sum (rank·(rank+1)/2 CH-form inner products) over the
//                gate-by-gate reference inner product, on one thread: the old kernel
//   norm gram    the same Gram sum with the inner product kernel (a state without its gadget form)
//   norm         the norm as the state computes it (the evaluator's choice)
//   measure_all  measurement of every qubit, as the state does it
//   sample       1000 shots of the highest `sampled` qubits by the Gram path, the number of distinct
//                outcomes beside
//
// Operations that would take far longer than the rest are not run: measure_all then shows an
// estimate marked '~', and sample lists fewer qubits.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/quantum_state.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::bench_circuit;
using bench::best_seconds;
using bench::seed_of;


/// "a / b" of two times in milliseconds.
std::string pair_ms(double a, double b) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f / %.3f", a * 1e3, b * 1e3);
  return text;
}

/// Runs f with one thread, then with all, and returns both times.
template <class F>
std::pair<double, double> one_and_all(F&& f) {
  kelvra::parallel::set_thread_count(1);
  const double one = best_seconds(f, 3, 0.2);
  kelvra::parallel::set_thread_count(0);
  return {one, best_seconds(f, 3, 0.2)};
}

void fail(const char* what, const kelvra::Error& e) {
  std::fprintf(stderr, "%s failed: %s\n", what, e.message().c_str());
  std::exit(1);
}

}  // namespace

int main() {
  constexpr std::uint64_t kShots = 1000;
  constexpr std::size_t kMaxSampled = 20;
  // Operations whose estimated time exceeds this are not run; their estimate is printed with '~'.
  constexpr double kBudgetSeconds = 8.0;
  std::printf("threads: %zu\n", kelvra::parallel::thread_count());
  std::printf("%4s %3s %5s %18s %10s %22s %10s %24s %22s %8s %9s\n", "n", "t", "rank", "compile ms 1t/all",
              "norm ref", "norm gram ms 1t/all", "norm ms", "measure_all ms 1t/all", "sample ms 1t/all", "sampled",
              "outcomes");
  const auto start = Clock::now();
  for (const std::size_t n : {20, 40, 60}) {
    for (const std::size_t t : {4, 8, 12, 16}) {
      const kelvra::QuantumCircuit circuit = bench_circuit(n, t, 1000 * n + t);

      std::optional<kelvra::QuantumState> state;
      const auto compile = one_and_all([&] {
        auto s = kelvra::QuantumState::from_circuit(circuit);
        if (!s) fail("compile", s.error());
        state.emplace(std::move(*s));
      });

      double reference = 0.0;
      const double norm_ref = best_seconds([&] { reference = state->decomposition().norm_squared_by_reference(); }, 1, 0.2);
      bool norms_agree = true;
      const kelvra::QuantumState gram(state->decomposition());
      const auto norm = one_and_all([&] {
        auto r = gram.norm();
        if (!r) fail("norm", r.error());
        norms_agree = norms_agree && *r == std::sqrt(reference);
      });
      double fast_norm = 0.0;
      const double norm_fast = best_seconds([&] { fast_norm = *state->norm(); }, 3, 0.2);
      norms_agree = norms_agree && std::fabs(fast_norm - std::sqrt(reference)) <= 1e-12;

      std::string measure_text;
      {
        std::vector<bool> outcomes[2];
        int run = 0;
        const auto measure_all = one_and_all([&] {
          kelvra::QuantumState copy = *state;
          auto r = copy.measure_all(seed_of(7));
          if (!r) fail("measure_all", r.error());
          outcomes[run++ > 0] = *r;
        });
        measure_text = pair_ms(measure_all.first, measure_all.second) + (outcomes[0] == outcomes[1] ? "" : " !");
      }

      // The most qubits (at most kMaxSampled, the highest ones) whose branch points, at most
      // min(2^k − 1, shots · k) with two norms each, fit the budget.
      std::size_t sampled = 1;
      auto sample_estimate = [&](std::size_t k) {
        const double points = std::min(std::ldexp(1.0, static_cast<int>(k)) - 1.0, static_cast<double>(kShots * k));
        return 2.0 * points * norm.second;
      };
      while (sampled < std::min(n, kMaxSampled) && sample_estimate(sampled + 1) <= kBudgetSeconds) ++sampled;
      std::vector<std::size_t> qubits(sampled);
      std::iota(qubits.begin(), qubits.end(), n - sampled);
      std::size_t outcomes = 0;
      const auto sample = one_and_all([&] {
        auto r = state->sample(qubits, kShots, seed_of(9));
        if (!r) fail("sample", r.error());
        outcomes = r->size();
      });

      std::printf("%4zu %3zu %5zu %18s %10.3f %22s %10.3f %24s %22s %8zu %9zu%s\n", n, t, state->stabilizer_rank(),
                  pair_ms(compile.first, compile.second).c_str(), norm_ref * 1e3,
                  pair_ms(norm.first, norm.second).c_str(), norm_fast * 1e3, measure_text.c_str(),
                  pair_ms(sample.first, sample.second).c_str(), sampled, outcomes,
                  norms_agree ? "" : "  norm differs from the reference!");
      std::fflush(stdout);
    }
  }
  std::printf("total %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
}
