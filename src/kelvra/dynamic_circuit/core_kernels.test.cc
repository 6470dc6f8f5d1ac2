#include "kelvra/dynamic_circuit/core_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace kelvra::dynamic {
namespace {

std::vector<Amplitude> random_vector(std::size_t width, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  std::vector<Amplitude> phi(std::size_t{1} << width);
  for (Amplitude& a : phi) a = {normal(rng), normal(rng)};
  return phi;
}

/// The levels this processor runs, portable first.
std::vector<KernelLevel> levels() {
  std::vector<KernelLevel> out;
  for (KernelLevel l : {KernelLevel::Portable, KernelLevel::Avx2, KernelLevel::Avx512})
    if (l <= best_kernel_level()) out.push_back(l);
  return out;
}

/// Runs `body` at every level, then restores the level in use.
void at_every_level(const std::function<void(KernelLevel)>& body) {
  const KernelLevel before = kernel_level();
  for (KernelLevel l : levels()) {
    ASSERT_EQ(set_kernel_level(l), l);
    SCOPED_TRACE(kernel_level_name(l));
    body(l);
  }
  set_kernel_level(before);
}

bool same_bits(const std::vector<Amplitude>& a, const std::vector<Amplitude>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Amplitude)) == 0;
}

bool hermitian(std::uint64_t x, std::uint64_t z, unsigned phase) {
  return static_cast<unsigned>(std::popcount(x & z)) % 2 == phase % 2;  // i^phase·X^x·Z^z with phase ≡ x·z
}

/// cos θ·φ − i·sin θ·P′φ computed entry by entry from the definition of P′ = i^phase·X^x·Z^z.
std::vector<Amplitude> rotated(const std::vector<Amplitude>& phi, std::uint64_t x, std::uint64_t z, unsigned phase, bool minus) {
  const double theta = (minus ? -1.0 : 1.0) * M_PI / 8;
  const Amplitude ip = std::pow(Amplitude{0, 1}, static_cast<int>(phase));
  std::vector<Amplitude> out(phi.size());
  for (std::uint64_t y = 0; y < phi.size(); ++y) {
    const Amplitude p = ip * (std::popcount(z & (y ^ x)) & 1 ? -1.0 : 1.0) * phi[y ^ x];
    out[y] = std::cos(theta) * phi[y] - Amplitude{0, 1} * std::sin(theta) * p;
  }
  return out;
}

// Every X pattern, Z pattern and phase on widths 0 to 4, both signs, at every level.
TEST(CoreKernels, RotationIsExpOfThePauli) {
  std::vector<double> signs;
  at_every_level([&](KernelLevel) {
    std::mt19937_64 rng(3);
    for (std::size_t w = 0; w <= 4; ++w)
      for (std::uint64_t x = 0; x < (std::uint64_t{1} << w); ++x)
        for (std::uint64_t z = 0; z < (std::uint64_t{1} << w); ++z)
          for (unsigned phase : {0u, 1u, 2u, 3u}) {
            if (!hermitian(x, z, phase)) continue;
            for (bool minus : {false, true}) {
              std::vector<Amplitude> phi = random_vector(w, rng);
              const std::vector<Amplitude> expected = rotated(phi, x, z, phase, minus);
              Rotation(phi.size(), x, z, phase, signs).apply(phi, minus);
              for (std::size_t y = 0; y < phi.size(); ++y) ASSERT_NEAR(std::abs(phi[y] - expected[y]), 0.0, 1e-12) << w << " " << x << " " << z;
            }
          }
  });
}

TEST(CoreKernels, GatesWeightsAndCollapse) {
  std::mt19937_64 rng(5);
  const std::vector<Amplitude> phi = random_vector(3, rng);
  using G = pelmar::CliffordGate;
  const double s = std::sqrt(0.5);
  struct Case {
    G gate;
    std::function<Amplitude(const std::vector<Amplitude>&, std::uint64_t)> entry;
  };
  const Case cases[] = {
      {G::H(1), [&](const auto& v, std::uint64_t y) { return (y & 2) ? s * (v[y & ~2ull] - v[y]) : s * (v[y] + v[y | 2]); }},
      {G::S(2), [](const auto& v, std::uint64_t y) { return (y & 4) ? Amplitude{0, 1} * v[y] : v[y]; }},
      {G::CX(0, 2), [](const auto& v, std::uint64_t y) { return v[(y & 1) ? y ^ 4 : y]; }},
      {G::CZ(2, 1), [](const auto& v, std::uint64_t y) { return (y & 6) == 6 ? -v[y] : v[y]; }},
  };
  at_every_level([&](KernelLevel) {
    for (const Case& c : cases) {
      std::vector<Amplitude> out = phi;
      apply_gate(out, c.gate);
      for (std::uint64_t y = 0; y < 8; ++y) EXPECT_NEAR(std::abs(out[y] - c.entry(phi, y)), 0.0, 1e-12);
    }

    const auto [one, all] = weight_of_one(phi, 1);
    double expect_one = 0, expect_all = 0;
    for (std::uint64_t y = 0; y < 8; ++y) {
      expect_all += std::norm(phi[y]);
      if (y & 2) expect_one += std::norm(phi[y]);
    }
    EXPECT_NEAR(one, expect_one, 1e-12);
    EXPECT_NEAR(all, expect_all, 1e-12);
    // Collapsing bit 1 onto 1 keeps φ(y) for y with bit 1 set, bit 1 removed, renormalised.
    const std::vector<Amplitude> kept = collapse(phi, 1, true, one);
    ASSERT_EQ(kept.size(), 4u);
    for (std::uint64_t y = 0; y < 4; ++y) {
      const std::uint64_t full = ((y & 2) << 1) | 2 | (y & 1);
      EXPECT_NEAR(std::abs(kept[y] - phi[full] / std::sqrt(one)), 0.0, 1e-12);
    }
  });
}

/// The X and Z patterns tried on width w: all of them up to width 5, beyond it every single bit,
/// the lowest and highest bits together, all bits and random ones.
std::vector<std::uint64_t> patterns(std::size_t w, std::mt19937_64& rng) {
  const std::uint64_t size = std::uint64_t{1} << w;
  std::vector<std::uint64_t> out;
  if (w <= 5) {
    for (std::uint64_t p = 0; p < size; ++p) out.push_back(p);
    return out;
  }
  out = {0, size - 1, 3, 7, size / 2 + 1, size / 2 + 3};
  for (std::size_t b = 0; b < w; ++b) out.push_back(std::uint64_t{1} << b);
  for (int k = 0; k < 8; ++k) out.push_back(rng() & (size - 1));
  return out;
}

// Every level gives the portable loop's doubles, bit for bit: rotations, gates, weights and
// collapses on random φ of widths 0 to 12. Signed zeros included: φ has some exact zeros and
// negative zeros, which the products and sums must carry the same way.
TEST(CoreKernels, EveryLevelGivesThePortableBits) {
  if (levels().size() == 1) GTEST_SKIP() << "only the portable level runs here";
  const KernelLevel before = kernel_level();
  std::mt19937_64 rng(11);
  std::vector<double> signs;
  // Runs `kernel` on a copy of φ at every level and compares with the portable result.
  const auto compare = [&](const std::vector<Amplitude>& phi, const auto& kernel, const std::string& what) {
    set_kernel_level(KernelLevel::Portable);
    const auto reference = kernel(phi);
    for (KernelLevel l : levels()) {
      set_kernel_level(l);
      const auto got = kernel(phi);
      if constexpr (std::is_same_v<decltype(got), const std::vector<Amplitude>>)
        ASSERT_TRUE(same_bits(got, reference)) << what << " at " << kernel_level_name(l);
      else
        ASSERT_TRUE(std::bit_cast<std::uint64_t>(got.first) == std::bit_cast<std::uint64_t>(reference.first) &&
                    std::bit_cast<std::uint64_t>(got.second) == std::bit_cast<std::uint64_t>(reference.second))
            << what << " at " << kernel_level_name(l);
    }
  };
  for (std::size_t w = 0; w <= 12; ++w) {
    std::vector<Amplitude> phi = random_vector(w, rng);
    for (std::size_t y = 0; y < phi.size(); y += 5) phi[y] = {y % 2 ? -0.0 : 0.0, 0.0};
    const std::string width = "width " + std::to_string(w) + ": ";
    for (std::uint64_t x : patterns(w, rng))
      for (std::uint64_t z : patterns(w, rng))
        for (unsigned phase = 0; phase < 4; ++phase) {
          if (!hermitian(x, z, phase)) continue;
          for (bool minus : {false, true})
            compare(phi, [&](std::vector<Amplitude> v) {
              Rotation(v.size(), x, z, phase, signs).apply(v, minus);
              return v;
            }, width + "rotation x=" + std::to_string(x) + " z=" + std::to_string(z) + " phase=" + std::to_string(phase));
        }
    using G = pelmar::CliffordGate;
    for (std::size_t a = 0; a < w; ++a) {
      const std::string at = width + "bit " + std::to_string(a) + " ";
      for (const G& g : {G::H(a), G::S(a)})
        compare(phi, [&](std::vector<Amplitude> v) { apply_gate(v, g); return v; }, at + "H or S");
      for (std::size_t b = 0; b < w; ++b)
        if (b != a)
          for (const G& g : {G::CX(a, b), G::CZ(a, b)})
            compare(phi, [&](std::vector<Amplitude> v) { apply_gate(v, g); return v; }, at + "CX or CZ with " + std::to_string(b));
      compare(phi, [&](const std::vector<Amplitude>& v) { return weight_of_one(v, a); }, at + "weight");
      for (bool b : {false, true})
        compare(phi, [&](const std::vector<Amplitude>& v) { return collapse(v, a, b, 0.75); }, at + "collapse");
    }
  }
  set_kernel_level(before);
}

// The one-pass reduction against its gates applied one by one, in the order the compiler emits
// them (CX's, CZ's, S, H; or the CX's onto c), bit for bit at every kernel level.
TEST(CoreKernels, ReductionIsItsGatesInOnePass) {
  using G = pelmar::CliffordGate;
  const KernelLevel before = kernel_level();
  std::mt19937_64 rng(5);
  for (std::size_t w = 1; w <= 9; ++w) {
    const std::vector<Amplitude> phi = random_vector(w, rng);
    for (int trial = 0; trial < 40; ++trial) {
      CoreReduction r;
      r.c = rng() % w;
      r.h = rng() & 1;
      r.s = r.h && (rng() & 1);
      const std::uint64_t others = ((std::uint64_t{1} << w) - 1) & ~(std::uint64_t{1} << r.c);
      r.cx = rng() & others;
      r.cz = r.h ? rng() & others : 0;
      for (KernelLevel l : levels()) {
        set_kernel_level(l);
        std::vector<Amplitude> gates = phi;
        for (std::uint64_t t = r.cx; t; t &= t - 1) {
          const std::size_t b = static_cast<std::size_t>(std::countr_zero(t));
          apply_gate(gates, r.h ? G::CX(r.c, b) : G::CX(b, r.c));
        }
        for (std::uint64_t t = r.cz; t; t &= t - 1) apply_gate(gates, G::CZ(r.c, static_cast<std::size_t>(std::countr_zero(t))));
        if (r.s) apply_gate(gates, G::S(r.c));
        if (r.h) apply_gate(gates, G::H(r.c));
        std::vector<Amplitude> one_pass = phi, scratch;
        apply_reduction(one_pass, r, scratch);
        ASSERT_TRUE(same_bits(one_pass, gates)) << "width " << w << " c " << r.c << " cx " << r.cx << " cz " << r.cz
                                                << " s " << r.s << " h " << r.h << " at " << kernel_level_name(l);
      }
    }
  }
  set_kernel_level(before);
}

TEST(CoreKernels, LevelsNeverExceedTheProcessor) {
  const KernelLevel before = kernel_level();
  EXPECT_EQ(set_kernel_level(KernelLevel::Avx512), best_kernel_level());
  EXPECT_EQ(kernel_level(), best_kernel_level());
  EXPECT_EQ(set_kernel_level(KernelLevel::Portable), KernelLevel::Portable);
  EXPECT_STREQ(kernel_level_name(kernel_level()), "portable");
  set_kernel_level(before);
}

}  // namespace
}  // namespace kelvra::dynamic
