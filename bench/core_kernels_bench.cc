// The shot core's kernels at every kernel level this processor runs, in amplitudes per second:
//
//   build/bench/core_kernels_bench [width ...]      (widths default to 6 10 16)
//
// One line per kernel and width, a column per level, then the ratio of the best level to the
// portable loop. A rotation's figure counts the 2^w amplitudes it rewrites; a gate's, weight's or
// collapse's counts the 2^w amplitudes of the core it reads. Each figure is the best of 3 runs of
// enough repetitions to take about 0.1 s. Prints figures; asserts nothing.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench_circuit.h"
#include "kelvra/dynamic_circuit/core_kernels.h"

using kelvra::dynamic::Amplitude;
using kelvra::dynamic::KernelLevel;
namespace kd = kelvra::dynamic;

namespace {

/// Amplitudes per second of `pass` (one pass over a core of `size` amplitudes).
double rate(std::uint64_t size, const std::function<void()>& pass) {
  const std::uint64_t reps = std::max<std::uint64_t>(1, (std::uint64_t{1} << 24) / size);
  const double s = bench::best_seconds([&] {
    for (std::uint64_t r = 0; r < reps; ++r) pass();
  });
  return static_cast<double>(reps * size) / s;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> widths;
  for (int i = 1; i < argc; ++i) widths.push_back(std::strtoul(argv[i], nullptr, 10));
  if (widths.empty()) widths = {6, 10, 16};
  std::vector<KernelLevel> levels;
  for (KernelLevel l : {KernelLevel::Portable, KernelLevel::Avx2, KernelLevel::Avx512})
    if (l <= kd::best_kernel_level()) levels.push_back(l);

  std::printf("%-28s %5s", "kernel", "width");
  for (KernelLevel l : levels) std::printf(" %14s", kd::kernel_level_name(l));
  std::printf(" %8s\n", "best/portable");
  for (std::size_t w : widths) {
    const std::uint64_t size = std::uint64_t{1} << w, top = size / 2;
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    std::vector<Amplitude> phi(size);
    for (Amplitude& a : phi) a = {normal(rng), normal(rng)};
    std::vector<double> signs;
    bool minus = false;
    using G = pelmar::CliffordGate;
    struct Kernel {
      std::string name;
      std::function<void()> pass;
    };
    const auto rotation = [&](std::uint64_t x, std::uint64_t z, unsigned phase) {
      return [&, x, z, phase] {
        kd::Rotation(size, x, z, phase, signs).apply(phi, minus);
        minus = !minus;  // T then T†: φ stays bounded
      };
    };
    const auto gate = [&](G g) { return [&, g] { kd::apply_gate(phi, g); }; };
    std::vector<Kernel> kernels = {
        {"rotation Z-type", rotation(0, size - 1, 0)},
        {"rotation X on bit 0", rotation(1, top, 0)},
        {"rotation X on the top bit", rotation(top, 5 & (size - 1), (5 & top) ? 1 : 0)},
        {"rotation X and Z mixed", rotation(0x2b5 & (size - 1), 0x1c3 & (size - 1), std::popcount(0x2b5ull & 0x1c3 & (size - 1)) & 1)},
    };
    if (w >= 2)
      kernels.insert(kernels.end(), {
          {"H on bit 0", gate(G::H(0))},
          {"H on the top bit", gate(G::H(w - 1))},
          {"S on the top bit", gate(G::S(w - 1))},
          {"CX bits 0 -> top", gate(G::CX(0, w - 1))},
          {"CX bits top -> 2", gate(G::CX(w - 1, std::min<std::size_t>(2, w - 2)))},
          {"CZ bits 1, top", gate(G::CZ(1, w - 1))},
          {"weight of bit 0", [&] { (void)kd::weight_of_one(phi, 0); }},
          {"collapse bit 0", [&] { (void)kd::collapse(phi, 0, true, 1.0); }},
          {"collapse the top bit", [&] { (void)kd::collapse(phi, w - 1, false, 1.0); }},
      });
    for (const Kernel& k : kernels) {
      std::printf("%-28s %5zu", k.name.c_str(), w);
      double portable = 0, best = 0;
      for (KernelLevel l : levels) {
        kd::set_kernel_level(l);
        const double r = rate(size, k.pass);
        if (l == KernelLevel::Portable) portable = r;
        best = std::max(best, r);
        std::printf(" %14.3e", r);
      }
      std::printf(" %8.2f\n", best / portable);
      std::fflush(stdout);
    }
  }
}
