// Times the circuit compiler on the circuits of engine_bench.cc (a uniformly random Clifford layer
// on n qubits, then t rounds of H, CX and T on random qubits) and compares it with the full replay
// of the whole Clifford list per resource term. Prints one row per (n, t):
//
//   replay ms      StabDecompCompiler::compile_by_full_replay (one thread)
//   compile ms     StabDecompCompiler::compile on one thread, and on the default thread count
//   speedup        replay time over the compile time on the default thread count
//   same           whether all three gave the same terms (==) and coefficients in the same order
//
// Asserts nothing; a row whose decompositions differ prints "DIFFERENT" and the program exits 1.
// `compiler_bench N T` runs the one row of n = N, t = T.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/compiler/circuit_compiler.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::bench_circuit;
using bench::seed_of;

/// Runs `compile` up to `reps` times (stopping once the runs took over 0.5 s), keeps the last
/// result and returns the best time in seconds.
template <class F>
double best_seconds(F&& compile, std::optional<kelvra::StabilizerDecomposedState>& out, int reps = 10) {
  double best = 1e300, total = 0;
  for (int r = 0; r < reps && total < 0.5; ++r) {
    const auto t0 = Clock::now();
    auto s = compile();
    const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!s) {
      std::fprintf(stderr, "compile failed: %s\n", s.error().message().c_str());
      std::exit(1);
    }
    out.emplace(std::move(*s));
    best = std::min(best, sec);
    total += sec;
  }
  return best;
}

bool same(const kelvra::StabilizerDecomposedState& a, const kelvra::StabilizerDecomposedState& b) {
  return a.num_qubits() == b.num_qubits() && a.terms() == b.terms() && a.coefficients() == b.coefficients();
}

}  // namespace

int main(int argc, char** argv) {
  // With two arguments N T, only that row.
  std::vector<std::size_t> ns{20, 40, 60, 100}, ts{4, 8, 12, 16};
  if (argc == 3) {
    ns = {std::strtoull(argv[1], nullptr, 10)};
    ts = {std::strtoull(argv[2], nullptr, 10)};
  }
  const kelvra::StabDecompCompiler compiler;
  const std::size_t threads = kelvra::parallel::thread_count();
  std::printf("threads %zu\n", threads);
  std::printf("%4s %3s %5s %11s %14s %14s %8s %5s\n", "n", "t", "rank", "replay ms", "compile(1) ms", "compile(N) ms",
              "speedup", "same");
  bool all_same = true;
  for (const std::size_t n : ns) {
    for (const std::size_t t : ts) {
      const kelvra::QuantumCircuit circuit = bench_circuit(n, t, 1000 * n + t);
      std::optional<kelvra::StabilizerDecomposedState> replay, one, many;
      const double replay_s = best_seconds([&] { return compiler.compile_by_full_replay(circuit); }, replay);
      kelvra::parallel::set_thread_count(1);
      const double one_s = best_seconds([&] { return compiler.compile(circuit); }, one);
      kelvra::parallel::set_thread_count(0);
      const double many_s = best_seconds([&] { return compiler.compile(circuit); }, many);
      const bool ok = same(*replay, *one) && same(*replay, *many);
      all_same = all_same && ok;
      std::printf("%4zu %3zu %5zu %11.3f %14.3f %14.3f %8.1f %5s\n", n, t, replay->stabilizer_rank(), replay_s * 1e3,
                  one_s * 1e3, many_s * 1e3, replay_s / many_s, ok ? "yes" : "DIFFERENT");
      std::fflush(stdout);
    }
  }
  return all_same ? 0 : 1;
}
