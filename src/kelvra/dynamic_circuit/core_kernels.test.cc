#include "kelvra/dynamic_circuit/core_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <random>

namespace kelvra::dynamic {
namespace {

std::vector<Amplitude> random_vector(std::size_t width, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  std::vector<Amplitude> phi(std::size_t{1} << width);
  for (Amplitude& a : phi) a = {normal(rng), normal(rng)};
  return phi;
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

// Every X pattern, Z pattern and phase on widths 1 to 4, both signs.
TEST(CoreKernels, RotationIsExpOfThePauli) {
  std::mt19937_64 rng(3);
  std::vector<double> signs;
  for (std::size_t w = 1; w <= 4; ++w)
    for (std::uint64_t x = 0; x < (std::uint64_t{1} << w); ++x)
      for (std::uint64_t z = 0; z < (std::uint64_t{1} << w); ++z)
        for (unsigned phase : {0u, 1u, 2u, 3u}) {
          if (static_cast<unsigned>(std::popcount(x & z)) % 2 != phase % 2) continue;  // P′ Hermitian: i^phase·X^x·Z^z with phase ≡ x·z
          for (bool minus : {false, true}) {
            std::vector<Amplitude> phi = random_vector(w, rng);
            const std::vector<Amplitude> expected = rotated(phi, x, z, phase, minus);
            Rotation(phi.size(), x, z, phase, signs).apply(phi, minus);
            for (std::size_t y = 0; y < phi.size(); ++y) EXPECT_NEAR(std::abs(phi[y] - expected[y]), 0.0, 1e-12);
          }
        }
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
}

}  // namespace
}  // namespace kelvra::dynamic
