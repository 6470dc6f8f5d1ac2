// Wide circuits with many T gates, answered without their terms: from_circuit, then expectation
// values of Z on qubit 0 and of Z on every third qubit (the benchmark family of bench_circuit.h),
// or of a stabilizer of the circuit's Clifford part (circuits of the peers' generator, T gates
// removed), and whether the terms were built. For scale, the eager build of the same family at
// smaller t (what from_circuit cost when it built every term).
//
//   python ../shared/peers/circuits.py circuits.json spread:100:40 spread:100:64 spread:60:24
//   build/deferred_bench circuits.json [--case K]
//
// Cases: family n=100 t=40, n=100 t=64, n=1000 t=200, then every circuit of the file (whose
// n ≤ 64 cases also run a 1000-shot sample). Every case runs measure_all on a copy and prints a
// digest of its outcomes, to compare builds by. --case K runs only the K-th, so that the peak
// memory figure (the process's peak resident set) is that case's own. Prints figures; asserts
// nothing.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/state/quantum_state.h"
#include "pelmar/clifford_tableau.h"
#include "pelmar/pauli_table.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

/// A Pauli string's text names qubit n − 1 first.
pelmar::PauliString pauli_of(std::string letters_by_qubit, const char* sign = "") {
  return *pelmar::PauliString::parse(sign + std::string(letters_by_qubit.rbegin(), letters_by_qubit.rend()));
}

pelmar::PauliString z_every_third(std::size_t n) {
  std::string s(n, 'I');
  for (std::size_t q = 0; q < n; q += 3) s[q] = 'Z';
  return pauli_of(s);
}

/// C Z_0 C† for the Clifford part C of the circuit (T-type gates left out): a stabilizer of C|0…0⟩.
pelmar::PauliString clifford_stabilizer(const kelvra::QuantumCircuit& c) {
  const std::size_t n = c.num_qubits();
  // W = C† is built by applying the inverse gates last to first (W ← G·W); then W†Z_0W = C Z_0 C†.
  pelmar::CliffordTableau w(n);
  const auto& gates = c.gates();
  for (auto it = gates.rbegin(); it != gates.rend(); ++it) {
    auto g = it->to_clifford_gate();
    if (!g) continue;
    if (g->kind == pelmar::CliffordGateKind::S) g->kind = pelmar::CliffordGateKind::Sdg;
    else if (g->kind == pelmar::CliffordGateKind::Sdg) g->kind = pelmar::CliffordGateKind::S;
    else if (g->kind != pelmar::CliffordGateKind::H && g->kind != pelmar::CliffordGateKind::CX) {
      std::fprintf(stderr, "unexpected gate in the Clifford part\n");
      std::exit(1);
    }
    w.apply(*g);
  }
  pelmar::PauliTable z(n, 1), out(n, 0);
  z.flip_z(0, 0);
  w.pull_back(z, 0, out);
  std::string s(n, 'I');
  for (std::size_t q = 0; q < n; ++q) {
    const bool x = out.x_bit(0, q), zz = out.z_bit(0, q);
    s[q] = x && zz ? 'Y' : x ? 'X' : zz ? 'Z' : 'I';
  }
  // i^p X^x Z^z with Y = i·X·Z: the letters carry one i per Y; the rest of the phase is the sign.
  std::size_t ys = 0;
  for (char ch : s) ys += ch == 'Y';
  const unsigned sign = (out.phase(0) + 4 - ys % 4) % 4;
  if (sign != 0 && sign != 2) {
    std::fprintf(stderr, "a non-Hermitian stabilizer\n");
    std::exit(1);
  }
  return pauli_of(s, sign == 2 ? "-" : "");
}

/// measure_all on a copy: its time, whether it built the terms, and a digest of the outcomes (the
/// number of ones and an FNV-1a hash of the bits) to compare builds by.
void print_measure_all(const kelvra::QuantumState& s) {
  kelvra::QuantumState m = s;
  std::vector<bool> outcomes;
  const double tm = ms_of([&] { outcomes = *m.measure_all(bench::seed_of(1)); });
  std::uint64_t hash = 14695981039346656037ull, ones = 0;
  for (const bool b : outcomes) {
    hash = (hash ^ (b ? 1u : 0u)) * 1099511628211ull;
    ones += b;
  }
  std::printf(", \"measure_all_ms\": %.3f, \"measured_ones\": %llu, \"measured_digest\": \"%016llx\", "
              "\"measured_terms_built\": %s",
              tm, static_cast<unsigned long long>(ones), static_cast<unsigned long long>(hash),
              m.has_terms() ? "true" : "false");
}

struct Case {
  std::string name;
  std::function<kelvra::QuantumCircuit()> make;  // built when the case runs
  bool family = true;
};

void run(const Case& spec) {
  struct {
    kelvra::QuantumCircuit circuit;
  } c{spec.make()};
  std::optional<kelvra::QuantumState> s;
  const double compile = ms_of([&] { s.emplace(*kelvra::QuantumState::from_circuit(c.circuit)); });
  const std::size_t n = c.circuit.num_qubits();
  std::printf("{\"case\": \"%s\", \"from_circuit_ms\": %.3f", spec.name.c_str(), compile);
  if (spec.family) {
    double z0 = 0, zs = 0;
    std::string z(n, 'I');
    z[0] = 'Z';
    const double t0 = ms_of([&] { z0 = *s->exp_value(pauli_of(z)); });
    const double t1 = ms_of([&] { zs = *s->exp_value(z_every_third(n)); });
    std::printf(", \"exp_z0_ms\": %.3f, \"exp_z0\": %.17g, \"exp_z_every_third_ms\": %.3f, \"exp_z_every_third\": %.17g",
                t0, z0, t1, zs);
    std::printf(", \"total_ms\": %.3f", compile + t0 + t1);
    print_measure_all(*s);
  } else {
    const auto stabilizer = clifford_stabilizer(c.circuit);
    double v = 0;
    const double t0 = ms_of([&] { v = *s->exp_value(stabilizer); });
    std::printf(", \"exp_stabilizer_ms\": %.3f, \"exp_stabilizer\": %.17g, \"total_ms\": %.3f", t0, v, compile + t0);
    print_measure_all(*s);
    if (n <= 64) {
      std::vector<std::size_t> all(n);
      for (std::size_t q = 0; q < n; ++q) all[q] = q;
      const double ts = ms_of([&] { (void)s->sample(all, 1000, bench::seed_of(2)); });
      std::printf(", \"sample_1000_ms\": %.3f", ts);
    }
  }
  std::printf(", \"terms_built\": %s, \"peak_mb\": %.1f}\n", s->has_terms() ? "true" : "false", peak_mb());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s circuits.json [--case K]\n", argv[0]);
    return 2;
  }
  long only = -1;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--case") == 0) only = std::atol(argv[i + 1]);
  std::vector<Case> cases = {{"family n=100 t=40", [] { return bench::bench_circuit(100, 40, 7); }},
                             {"family n=100 t=64", [] { return bench::bench_circuit(100, 64, 7); }},
                             {"family n=1000 t=200", [] { return bench::bench_circuit(1000, 200, 7); }}};
  std::ifstream in(argv[1]);
  std::stringstream text;
  text << in.rdbuf();
  for (bench::Case& f : bench::read_cases(text.str()))
    cases.push_back({f.family + " n=" + std::to_string(f.n) + " t=" + std::to_string(f.t),
                     [circuit = std::move(f.circuit)] { return circuit; }, false});
  if (only < 0) {
    // For scale: the eager build (every term) of the family at smaller t.
    for (const std::size_t t : {16, 24}) {
      kelvra::QuantumState s = *kelvra::QuantumState::from_circuit(bench::bench_circuit(100, t, 7));
      const double build = ms_of([&] { (void)s.stabilizer_rank(); });
      std::printf("{\"case\": \"eager build, family n=100 t=%zu\", \"terms\": %zu, \"build_ms\": %.3f}\n", t,
                  s.stabilizer_rank(), build);
    }
  }
  for (std::size_t k = 0; k < cases.size(); ++k)
    if (only < 0 || static_cast<std::size_t>(only) == k) run(cases[k]);
  return 0;
}
