// The evaluator (group sums of the gadget form) beside the Gram path on the same states, on the
// benchmark families written by the peers' circuit generator:
//
//   python ../shared/peers/circuits.py circuits.json layered:40:16 spread:40:16 layered:60:24 ...
//   build/evaluator_bench circuits.json
//
// For every circuit: compile time; norm, the expectation value of Z on every third qubit and
// measure_all by the evaluator and by the Gram path (the same state without its gadget form),
// with the values checked to agree (relative 1e-12; equal outcomes); d and dx of the norm's group
// and the largest d and dx met while measuring. A Gram figure whose estimate exceeds the budget is
// not run ('-'). Prints figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/state/quantum_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::Case;
using bench::read_cases;
using bench::seed_of;

template <class F>
double seconds(F&& f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string ms(std::optional<double> s) {
  if (!s) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", *s * 1e3);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s circuits.json [gram budget seconds]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const double budget = argc > 2 ? std::atof(argv[2]) : 5.0;

  std::printf("%-8s %5s %4s %6s %10s %10s %10s %10s %10s %12s %12s %7s %9s %s\n", "family", "n", "t", "rank",
              "compile", "norm", "norm gram", "exp", "exp gram", "measure_all", "m_all gram", "d/dx",
              "max d/dx", "(ms)");
  for (Case& c : read_cases(text)) {
    std::optional<kelvra::QuantumState> fast;
    const double compile = seconds([&] { fast.emplace(*kelvra::QuantumState::from_circuit(c.circuit)); });
    kelvra::QuantumState gram(fast->decomposition());
    const std::size_t m = fast->stabilizer_rank();
    const double pairs = static_cast<double>(m) * static_cast<double>(m + 1) / 2.0;
    const double pair_seconds = (2.0 * static_cast<double>(c.n * c.n) + 500.0) * 1e-9;
    const bool gram_norm_fits = pairs * pair_seconds < budget;

    double norm_fast = 0, norm_gram = 0;
    const double t_norm = seconds([&] { norm_fast = *fast->norm(); });
    std::optional<double> t_norm_gram;
    if (gram_norm_fits) t_norm_gram = seconds([&] { norm_gram = *gram.norm(); });

    std::string zs;
    for (std::size_t q = 0; q < c.n; q += 3) zs += "Z" + std::to_string(q) + " ";
    const auto pauli = *pelmar::PauliString::parse(zs);
    double exp_fast = 0, exp_gram = 0;
    const double t_exp = seconds([&] { exp_fast = *fast->exp_value(pauli); });
    std::optional<double> t_exp_gram;
    if (gram_norm_fits) t_exp_gram = seconds([&] { exp_gram = *gram.exp_value(pauli); });

    std::vector<bool> out_fast, out_gram;
    kelvra::QuantumState measured = *fast;
    const double t_measure = seconds([&] { out_fast = *measured.measure_all(seed_of(7)); });
    std::optional<double> t_measure_gram;
    if (2.0 * static_cast<double>(c.n) * pairs * pair_seconds < budget) {
      kelvra::QuantumState g = gram;
      t_measure_gram = seconds([&] { out_gram = *g.measure_all(seed_of(7)); });
    }

    // The shapes met while measuring qubit after qubit, outside the timings.
    const auto norm_shape = fast->gadget_form()->reduce().shape;
    std::size_t max_d = 0, max_dx = 0;
    {
      kelvra::QuantumState s = *fast;
      for (std::size_t q = 0; q < c.n; ++q) {
        kelvra::GadgetForm g = *s.gadget_form();
        g.project(q, false);
        const auto shape = g.reduce().shape;
        max_d = std::max(max_d, shape.d);
        max_dx = std::max(max_dx, shape.dx);
        const std::size_t qs[] = {q};
        (void)s.measure(qs, seed_of(100 + q));
      }
    }

    bool agree = true;
    if (t_norm_gram) agree = agree && std::fabs(norm_fast - norm_gram) <= 1e-12 * std::max(1.0, norm_gram);
    if (t_exp_gram) agree = agree && std::fabs(exp_fast - exp_gram) <= 1e-12;
    if (t_measure_gram) agree = agree && out_fast == out_gram;
    char shapes[32], maxes[32];
    std::snprintf(shapes, sizeof shapes, "%zu/%zu", norm_shape.d, norm_shape.dx);
    std::snprintf(maxes, sizeof maxes, "%zu/%zu", max_d, max_dx);
    std::printf("%-8s %5zu %4zu %6zu %10s %10s %10s %10s %10s %12s %12s %7s %9s %s\n", c.family.c_str(), c.n, c.t, m,
                ms(compile).c_str(), ms(t_norm).c_str(), ms(t_norm_gram).c_str(), ms(t_exp).c_str(),
                ms(t_exp_gram).c_str(), ms(t_measure).c_str(), ms(t_measure_gram).c_str(), shapes, maxes,
                agree ? "" : "DISAGREE");
    std::fflush(stdout);
  }
}
