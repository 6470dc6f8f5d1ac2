// Cost of the CH-form primitives: nanoseconds per CX, S and H gate and per inner product, on
// states prepared by random Clifford circuits. The inner product is timed three ways on the same
// pairs: the gate-by-gate reference, the lockstep kernel, and one bra reduction applied to the ket
// (the batch form, the reduction itself not counted); the three values are checked to agree bit
// for bit. Prints figures; asserts nothing.

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "pelmar/ch_form.h"
#include "pelmar/inner_product.h"
#include "pelmar/inner_product_reference.h"

namespace {

using pelmar::CliffordGate;
using pelmar::CliffordGateKind;
using pelmar::StabilizerCHForm;
using Clock = std::chrono::steady_clock;

StabilizerCHForm random_state(std::mt19937& rng, std::size_t n, std::size_t gates) {
  auto f = *StabilizerCHForm::create(n);
  std::uniform_int_distribution<int> kind(0, 10);
  std::uniform_int_distribution<std::size_t> qubit(0, n - 1);
  for (std::size_t i = 0; i < gates; ++i) {
    const std::size_t a = qubit(rng);
    (void)f.apply_gate({static_cast<CliffordGateKind>(kind(rng)), a, (a + 1 + qubit(rng) % (n - 1)) % n});
  }
  return f;
}

double ns_per(Clock::duration d, std::size_t count) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(count);
}

double time_gates(StabilizerCHForm& f, std::mt19937& rng, CliffordGateKind kind, std::size_t count) {
  const std::size_t n = f.num_qubits();
  std::uniform_int_distribution<std::size_t> qubit(0, n - 1);
  std::vector<CliffordGate> gates(count);
  for (auto& g : gates) {
    g.kind = kind;
    g.q0 = qubit(rng);
    g.q1 = (g.q0 + 1 + qubit(rng) % (n - 1)) % n;
  }
  const auto t0 = Clock::now();
  for (const auto& g : gates) (void)f.apply_gate(g);
  return ns_per(Clock::now() - t0, count);
}

}  // namespace

int main() {
  std::mt19937 rng(12345);
  std::printf("%6s %8s %8s %8s   %-30s %-30s\n", "n", "CX ns", "S ns", "H ns", "inner near ns (ref/new/batch)",
              "inner far ns (ref/new/batch)");
  for (std::size_t n : {16, 64, 256, 1024}) {
    // Enough preparation gates that G, F and M are dense.
    auto a = random_state(rng, n, 4 * n);
    // near: a projected onto one outcome of each of its first qubits in superposition (a nonzero
    // overlap); far: an independent random state.
    auto near = a;
    for (std::size_t q = 0, done = 0; q < n && done < 4; ++q)
      if (*near.get_qubit_state(q) == pelmar::QubitState::Superposition) {
        (void)near.project(q, false);
        ++done;
      }
    const auto far = random_state(rng, n, 4 * n);

    const std::size_t gate_count = n <= 256 ? 1000000 : 200000;
    auto work = a;
    const double cx = time_gates(work, rng, CliffordGateKind::CX, gate_count);
    const double s = time_gates(work, rng, CliffordGateKind::S, gate_count);
    const double h = time_gates(work, rng, CliffordGateKind::H, gate_count / (n <= 64 ? 1 : n / 64));

    const std::size_t reps = n <= 64 ? 20000 : n <= 256 ? 1000 : 40;
    double overlap = 0;
    bool agree = true;
    const pelmar::BraReduction reduction(a);
    auto time_inner = [&](const StabilizerCHForm& other, auto&& inner) {
      const auto t0 = Clock::now();
      std::complex<double> last;
      for (std::size_t i = 0; i < reps; ++i) {
        last = *inner(other);
        overlap += std::abs(last);
      }
      agree = agree && last == *pelmar::reference_inner_product(a, other);
      return ns_per(Clock::now() - t0, reps);
    };
    auto reference = [&](const StabilizerCHForm& o) { return pelmar::reference_inner_product(a, o); };
    auto lockstep = [&](const StabilizerCHForm& o) { return a.inner_product(o); };
    auto batch = [&](const StabilizerCHForm& o) { return reduction.inner_product(o); };
    char near_text[64], far_text[64];
    std::snprintf(near_text, sizeof near_text, "%.0f / %.0f / %.0f", time_inner(near, reference),
                  time_inner(near, lockstep), time_inner(near, batch));
    std::snprintf(far_text, sizeof far_text, "%.0f / %.0f / %.0f", time_inner(far, reference),
                  time_inner(far, lockstep), time_inner(far, batch));

    std::printf("%6zu %8.1f %8.1f %8.1f   %-30s %-30s %s\n", n, cx, s, h, near_text, far_text,
                agree ? "" : "MISMATCH");
    (void)overlap;
  }
  return 0;
}
