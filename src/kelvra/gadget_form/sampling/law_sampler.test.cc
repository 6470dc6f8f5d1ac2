// The outcome law's samplers on their own: the exact values converted to double, and the dense
// table of a law's core splitting shots leaf for leaf as its elements do. The laws against the
// dense vector and the decomposition's sampler, through a state: quantum_state_sampling.test.cc of
// the state.

#include "kelvra/gadget_form/sampling/law_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "kelvra/gadget_form/gadget_form.h"
#include "kelvra/gadget_form/sampling/core_table.h"
#include "testing/circuit_fixtures.h"

namespace {

using kelvra::OutcomeLaw;

// Values a + b√2 of opposite signs nearly cancel (a Pell pair: a² − 2b² = ±1 makes the value
// ±1/|a − b√2|); the conversion keeps their digits, where the plain sum loses them all.
TEST(OutcomeLawValue, ConvertsNearlyCancellingValuesToAFewUlps) {
  std::int64_t x = 3, y = 2;  // x² − 2y² = 1
  while (x < (std::int64_t{1} << 58)) {
    const std::int64_t nx = 3 * x + 4 * y, ny = 2 * x + 3 * y;
    x = nx;
    y = ny;
  }
  const double exact = 1.0 / (static_cast<double>(x) + static_cast<double>(y) * std::numbers::sqrt2);
  EXPECT_NEAR((OutcomeLaw::Value{x, -y}.to_double()), exact, 1e-15 * exact);
  EXPECT_NEAR((OutcomeLaw::Value{-x, y}.to_double()), -exact, 1e-15 * exact);
  EXPECT_NEAR((OutcomeLaw::Value{-4, 3}.to_double()), 0.24264068711928514640, 1e-16);  // 3√2 − 4
  EXPECT_EQ((OutcomeLaw::Value{5, 0}.to_double()), 5.0);
}

// Wider forms with many elements: the dense table and the elements split alike, leaf for leaf.
TEST(LawSampling, DenseCoreTablesSplitAsTheElementsDo) {
  std::mt19937_64 rng(31);
  for (int round = 0; round < 3; ++round) {
    const std::size_t n = 30;
    const auto circuit = testing_support::spread_circuit(rng, n, 20, 12);
    std::vector<std::size_t> qubits(n);
    std::iota(qubits.begin(), qubits.end(), std::size_t{0});
    auto law = OutcomeLaw::of(kelvra::GadgetForm::compile(n, circuit.gates()), qubits);
    ASSERT_TRUE(law.has_value());
    std::vector<std::uint64_t> basis;
    std::vector<std::size_t> tops;
    const OutcomeLaw core = law->core(basis, tops);
    auto table = kelvra::CoreTable::of(core);
    ASSERT_TRUE(table.has_value());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> by_elements, by_table;
    pelmar::ChaChaRng g1(testing_support::seed_bytes(round)), g2(testing_support::seed_bytes(round));
    ASSERT_TRUE(kelvra::split_shots(core, 200000, g1, [&](const std::uint64_t* b, std::uint64_t n) { by_elements.emplace_back(b[0], n); }));
    ASSERT_TRUE(table->split(200000, g2, [&](const std::uint64_t* b, std::uint64_t n) { by_table.emplace_back(b[0], n); }));
    EXPECT_EQ(by_table, by_elements);
    EXPECT_GT(by_table.size(), 1u);
  }
}

}  // namespace
