// Shots from compiled circuits, timed the way the peers' runner times its sampler, on the files the
// peers' circuit generator writes:
//
//   python3 ../shared/peers/circuits.py circuits.json layered:40:16 spread:60:24 layered:1000:8 ...
//   build/bench/sampling_bench circuits.json [--case K] [--threads N]
//
// For every circuit (or only the K-th, from 0), one JSON line with the runner's keys where they
// correspond:
//
//   compile_s            QuantumState::from_circuit
//   shots_1000_s         sample_array of all qubits, 1000 shots, into a freshly allocated table
//   shots_100000_s       the same with 100,000 shots
//   marginal_q0          mean of qubit 0's column in the 100,000-shot table
//   marginal_q0_exact    probability of qubit 0 reading 1, exactly (not timed)
//   p_zero_s, p_zero     exact probability of the all-zero bitstring
//   sample_dict_1000_s   sample of all qubits, 1000 shots as (outcome, count) pairs; n ≤ 128 only
//   compile_and_10000_s  from_circuit then sample_array of 10,000 shots; n ≥ 1000 only
//
// plus the stabilizer rank and the thread count. Each figure is the best of up to 3 runs, stopping
// after a run over 1 s. Shots use a fixed seed. While it runs, every figure is also written to
// stderr as "key value", so a caller that stops a slow case still learns how far it got. A failed
// call ends the line with "error". Prints figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/quantum_state.h"

namespace {

using bench::best_seconds;

using Clock = std::chrono::steady_clock;


/// A failed engine call, carrying its message out of the timed lambdas.
struct Failed {
  std::string what;
};

template <class R>
void check(const R& r, const char* call) {
  if (!r) throw Failed{std::string(call) + ": " + r.error().message()};
}

/// A shot table without zero-filling, as a caller that wants a fresh one would allocate it.
struct Table {
  std::unique_ptr<std::uint8_t[]> cells;
  std::size_t size = 0;
  std::span<std::uint8_t> span() { return {cells.get(), size}; }
};

Table shots_of(const kelvra::QuantumState& state, std::span<const std::size_t> qubits, std::uint64_t shots) {
  Table t{std::make_unique_for_overwrite<std::uint8_t[]>(shots * qubits.size()), shots * qubits.size()};
  check(state.sample_array(qubits, shots, bench::seed_of(1), t.span()), "sample_array");
  return t;
}

/// One JSON line, built key by key; every figure also goes to stderr as it comes.
class Row {
 public:
  void text(const char* key, const std::string& value) {
    std::string escaped;
    for (char ch : value) {
      if (ch == '"' || ch == '\\') escaped += '\\';
      escaped += (ch == '\n' ? ' ' : ch);
    }
    add(key, "\"" + escaped + "\"");
  }
  void number(const char* key, double value, const char* format = "%.6g") {
    char buf[40];
    std::snprintf(buf, sizeof buf, format, value);
    add(key, buf);
    std::fprintf(stderr, "%s %s\n", key, buf);
    std::fflush(stderr);
  }
  void integer(const char* key, std::size_t value) { add(key, std::to_string(value)); }
  void print() const { std::printf("{%s}\n", body_.c_str()); std::fflush(stdout); }

 private:
  void add(const char* key, const std::string& value) {
    if (!body_.empty()) body_ += ", ";
    body_ += '"';
    body_ += key;
    body_ += "\": ";
    body_ += value;
  }
  std::string body_;
};

void run(const bench::Case& c, Row& row) {
  std::vector<std::size_t> all(c.n);
  std::iota(all.begin(), all.end(), std::size_t{0});

  std::optional<kelvra::QuantumState> state;
  row.number("compile_s", best_seconds([&] {
    auto s = kelvra::QuantumState::from_circuit(c.circuit);
    check(s, "from_circuit");
    state.emplace(std::move(*s));
  }));
  row.number("rank", static_cast<double>(state->stabilizer_rank()), "%.0f");

  Table table;
  row.number("shots_1000_s", best_seconds([&] { table = shots_of(*state, all, 1000); }));
  row.number("shots_100000_s", best_seconds([&] { table = shots_of(*state, all, 100000); }));
  std::size_t ones = 0;
  for (std::size_t s = 0; s < 100000; ++s) {
    const std::uint8_t b = table.cells[s * c.n];
    if (b > 1) throw Failed{"sample_array wrote a byte other than 0 or 1"};
    ones += b;
  }
  table = {};
  row.number("marginal_q0", static_cast<double>(ones) / 100000.0);
  {
    const std::size_t q0[] = {0};
    const std::uint8_t one[] = {1};
    auto p = state->probability(q0, one);
    check(p, "probability");
    row.number("marginal_q0_exact", *p, "%.17g");
  }

  const std::vector<std::uint8_t> zeros(c.n, 0);
  double p_zero = 0;
  row.number("p_zero_s", best_seconds([&] {
    auto p = state->probability(all, zeros);
    check(p, "probability");
    p_zero = *p;
  }));
  row.number("p_zero", p_zero, "%.17g");

  if (c.n <= 128) {
    kelvra::SampleResult counts;
    row.number("sample_dict_1000_s", best_seconds([&] {
      auto r = state->sample(all, 1000, bench::seed_of(1));
      check(r, "sample");
      counts = std::move(*r);
    }));
    std::uint64_t total = 0;
    for (const auto& [bits, count] : counts) total += count;
    if (total != 1000) throw Failed{"sample returned " + std::to_string(total) + " shots, not 1000"};
  }

  if (c.n >= 1000) {
    row.number("compile_and_10000_s", best_seconds([&] {
      auto s = kelvra::QuantumState::from_circuit(c.circuit);
      check(s, "from_circuit");
      table = shots_of(*s, all, 10000);
    }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s circuits.json [--case K] [--threads N]\n", argv[0]);
    return 2;
  }
  std::optional<std::size_t> only;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--case") == 0) only = std::strtoull(argv[i + 1], nullptr, 10);
    else if (std::strcmp(argv[i], "--threads") == 0) kelvra::parallel::set_thread_count(std::strtoull(argv[i + 1], nullptr, 10));
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<bench::Case> cases = bench::read_cases(text);
  if (only && *only >= cases.size()) {
    std::fprintf(stderr, "case %zu of %zu\n", *only, cases.size());
    return 2;
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    if (only && k != *only) continue;
    const bench::Case& c = cases[k];
    Row row;
    row.text("family", c.family);
    row.integer("n", c.n);
    row.integer("t", c.t);
    row.integer("threads", kelvra::parallel::thread_count());
    try {
      run(c, row);
    } catch (const Failed& f) {
      row.text("error", f.what);
    } catch (const std::exception& e) {
      row.text("error", std::string("exception: ") + e.what());
    }
    row.print();
  }
}
