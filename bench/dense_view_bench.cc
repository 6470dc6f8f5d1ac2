// The dense view against the outcome law on the peers' circuit files, one JSON line a circuit:
//
//   python3 ../shared/peers/circuits.py circuits.json spread:20:40 spread:24:40 ...
//   build/bench/dense_view_bench circuits.json [--threads N]
//
//   build_s      the dense view from the circuit's gates
//   table_s      the outcome table of all qubits read off it
//   shots_s      1000 shots of all qubits drawn from that table
//   law_s        the outcome law of all qubits (then "law": false when it exceeds the default budget)
//   law_shots_s  1000 shots from the law
//   same_draws   whether the table and the law split 1000 shots alike (same seed)
// Each figure is the best of up to 3 runs, stopping after a run over 1 s. Prints figures; asserts
// nothing.

#include <cstdio>
#include <fstream>
#include <optional>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/gadget_form/dense/dense_outcomes.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/quantum_state.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dense_view_bench circuits.json [--threads N]\n");
    return 2;
  }
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--threads") kelvra::parallel::set_thread_count(std::stoul(argv[i + 1]));
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  for (const bench::Case& c : bench::read_cases(text.str())) {
    std::printf("{\"family\": \"%s\", \"n\": %zu, \"t\": %zu, \"threads\": %zu", c.family.c_str(), c.n, c.t,
                kelvra::parallel::thread_count());
    if (c.n > 30) {
      std::printf(", \"dense\": false}\n");
      continue;
    }
    std::vector<std::size_t> all(c.n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::optional<kelvra::DenseVector> view;
    const double build = bench::best_seconds([&] {
      view.emplace(c.n);
      view->apply_gates(c.circuit.gates());
    });
    std::optional<kelvra::DenseOutcomeTable> table;
    const double tabulate = bench::best_seconds([&] { table.emplace(kelvra::DenseOutcomeTable::of(*view, all)); });
    kelvra::SampleResult from_table;
    const double shots = bench::best_seconds([&] {
      pelmar::ChaChaRng rng(bench::seed_of(1));
      from_table = *kelvra::sample_counts(*table, all, 1000, rng);
    });
    std::printf(", \"build_s\": %g, \"table_s\": %g, \"shots_s\": %g", build, tabulate, shots);
    std::fflush(stdout);
    auto state = kelvra::QuantumState::from_circuit(c.circuit);
    std::optional<kelvra::OutcomeLaw> law;
    const double law_s = bench::best_seconds([&] { law = kelvra::OutcomeLaw::of(*state->gadget_form(), all); }, 3, 0.5);
    if (!law) {
      std::printf(", \"law_s\": %g, \"law\": false}\n", law_s);
      continue;
    }
    kelvra::SampleResult from_law;
    const double law_shots = bench::best_seconds([&] {
      pelmar::ChaChaRng rng(bench::seed_of(1));
      from_law = *kelvra::sample_counts(*law, all, 1000, rng);
    });
    std::printf(", \"law_s\": %g, \"law_shots_s\": %g, \"same_draws\": %s}\n", law_s, law_shots,
                from_law == from_table ? "true" : "false");
    std::fflush(stdout);
  }
  return 0;
}
