// The active core against the outcome law on the peers' circuit files, one JSON line a circuit:
//
//   python3 ../shared/peers/circuits.py circuits.json spread:16:36 spread:24:40 ...
//   build/bench/active_core_bench circuits.json
//
//   width        the active width the draws of all qubits need
//   plan_s       folding, the frame and the reduction of the measured Paulis
//   run_s        the core's passes
//   rows_s       1000 rows of all qubits from it
//   law_s        the outcome law of all qubits, then law_rows_s for 1000 rows from it
// Each figure is the best of up to 3 runs, stopping after a run over 1 s. Prints figures; asserts
// nothing.

#include <cstdio>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/gadget_form/active_core/active_core.h"
#include "kelvra/gadget_form/sampling/law_sampler.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "kelvra/state/quantum_state.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: active_core_bench circuits.json\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  for (const bench::Case& c : bench::read_cases(text.str())) {
    std::vector<std::size_t> all(c.n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    std::vector<std::uint8_t> rows(1000 * c.n);
    std::optional<kelvra::ActiveCore> core;
    const double plan = bench::best_seconds([&] { core = kelvra::ActiveCore::plan(c.n, c.circuit.gates(), all); });
    std::printf("{\"family\": \"%s\", \"n\": %zu, \"t\": %zu, \"plan_s\": %g", c.family.c_str(), c.n, c.t, plan);
    if (core) {
      const double run = bench::best_seconds([&] { core->run(); });
      const double draw = bench::best_seconds([&] {
        pelmar::ChaChaRng rng(bench::seed_of(1));
        (void)core->sample_rows(1000, rng, rows);
      });
      std::printf(", \"width\": %zu, \"cost\": %g, \"run_s\": %g, \"rows_s\": %g", core->width(), core->cost(), run, draw);
    }
    std::fflush(stdout);
    auto state = kelvra::QuantumState::from_circuit(c.circuit);
    std::optional<kelvra::OutcomeLaw> law;
    const double law_s = bench::best_seconds([&] { law = kelvra::OutcomeLaw::of(*state->gadget_form(), all); }, 3, 0.5);
    std::printf(", \"law_s\": %g", law_s);
    if (law) {
      const double law_rows = bench::best_seconds([&] {
        pelmar::ChaChaRng rng(bench::seed_of(1));
        (void)kelvra::sample_rows(*law, 1000, rng, rows);
      });
      std::printf(", \"law_rows_s\": %g", law_rows);
    }
    std::printf("}\n");
    std::fflush(stdout);
  }
  return 0;
}
