#include "kelvra/dynamic_circuit/survivors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "kelvra/dynamic_circuit/circuit_sampler.h"
#include "kelvra/dynamic_circuit/record_law.test.h"
#include "kelvra/parallel/thread_pool.h"

namespace kelvra::dynamic {
namespace {

bool bit(const std::uint64_t* words, std::size_t s) { return (words[s >> 6] >> (s & 63)) & 1; }

// Live masks with empty, full and partial words: firing takes exactly the live shots whose
// column (XOR flip) is set, and gathering keeps each row's live bits in order, the rest zero.
TEST(LiveShots, FireAndGatherKeepTheLiveBitsInOrder) {
  std::mt19937_64 rng(3);
  for (const bool flip : {false, true}) {
    constexpr std::size_t kWords = 4, kRows = 5;
    LiveShots live(kWords, 200);  // the last 56 slots never live
    std::vector<std::uint64_t> column = {rng(), 0, rng() & rng(), rng()}, fired(kWords);
    if (flip) column[1] = ~std::uint64_t{0};  // a word where no shot fires
    const bool any = live.fire(column.data(), flip, fired.data());
    std::vector<std::size_t> kept;
    for (std::size_t s = 0; s < 64 * kWords; ++s) {
      const bool fires = s < 200 && (bit(column.data(), s) != flip);
      EXPECT_EQ(bit(fired.data(), s), fires) << s;
      EXPECT_EQ(bit(live.mask(), s), s < 200 && !fires) << s;
      if (s < 200 && !fires) kept.push_back(s);
    }
    EXPECT_TRUE(any);
    ASSERT_EQ(live.count(), kept.size());
    std::vector<std::uint64_t> rows(kRows * kWords);
    for (std::uint64_t& w : rows) w = rng();
    const std::vector<std::uint64_t> before = rows;
    const std::size_t to = live.packed_words();
    live.gather(rows, to, [](std::size_t r) { return r != 2; });
    ASSERT_EQ(rows.size(), kRows * to);
    for (std::size_t r = 0; r < kRows; ++r) {
      if (r == 2) continue;
      for (std::size_t i = 0; i < 64 * to; ++i)
        EXPECT_EQ(bit(&rows[r * to], i), i < kept.size() && bit(&before[r * kWords], kept[i])) << "row " << r << " bit " << i;
    }
    live.compacted(to);
    for (std::size_t i = 0; i < 64 * to; ++i) EXPECT_EQ(bit(live.mask(), i), i < kept.size());
  }
}

using Outcome = std::vector<std::uint8_t>;  // detectors

/// The exact law of the detectors of shots that pass the mask, and the probability of passing.
std::pair<std::map<Outcome, double>, double> exact_survivors(const DynamicCircuit& c, const std::vector<bool>& mask) {
  std::vector<std::vector<std::size_t>> detectors;
  for (const auto& op : c.operations())
    if (op.kind == DynamicCircuit::Operation::Kind::Detector) detectors.push_back(op.records);
  std::map<Outcome, double> law;
  double passing = 0.0;
  for (const auto& [record, p] : test::DenseReference(c).law()) {
    Outcome d;
    bool passes = true;
    for (std::size_t k = 0; k < detectors.size(); ++k) {
      std::uint8_t v = 0;
      for (const std::size_t r : detectors[k]) v ^= record[r];
      d.push_back(v);
      passes = passes && !(mask[k] && v);
    }
    if (!passes) continue;
    law[d] += p;
    passing += p;
  }
  for (auto& [d, p] : law) p /= passing;
  return {law, passing};
}

// Random noisy circuits with T gates, measurements, feedback and detectors: the survivors'
// detectors follow the exact law of the full sample conditioned on the postselected detectors
// being 0, the survival fraction is the exact probability of passing, and one seed gives the
// same survivors on one thread and on two.
TEST(SampleSurvivors, FollowTheConditionedLawForAnyThreadCount) {
  constexpr std::size_t kShots = 6000;
  std::size_t checked = 0;
  for (std::uint32_t seed = 200; seed < 300 && checked < 12; ++seed) {
    const DynamicCircuit c = test::random_circuit(2 + seed % 2, 30, true, seed);
    if (c.num_detectors() < 2) continue;
    std::vector<bool> mask(c.num_detectors());
    for (std::size_t k = 0; k < mask.size(); ++k) mask[k] = k % 2 == seed % 2 || k + 1 == mask.size();
    const auto [law, passing] = exact_survivors(c, mask);
    if (passing < 0.05) continue;
    ++checked;
    auto s = CircuitSampler::compile(c);
    ASSERT_TRUE(s.has_value());
    auto post = s->postselecting(mask);
    ASSERT_TRUE(post.has_value());
    pelmar::Seed key{};
    key[0] = static_cast<std::uint8_t>(seed);
    auto one = [&] {
      const parallel::ThreadCountScope scope(1);
      return post->sample_survivors(kShots, key, false);
    }();
    auto two = [&] {
      const parallel::ThreadCountScope scope(2);
      return post->sample_survivors(kShots, key, false);
    }();
    ASSERT_TRUE(one.has_value() && two.has_value());
    EXPECT_EQ(one->count, two->count);
    EXPECT_EQ(one->detectors, two->detectors);
    const double n = static_cast<double>(one->count);
    EXPECT_NEAR(n / kShots, passing, 6.0 * std::sqrt(passing * (1 - passing) / kShots) + 1e-12) << "seed " << seed;
    std::map<Outcome, double> got;
    const std::size_t d = c.num_detectors();
    for (std::size_t i = 0; i < one->count; ++i)
      got[Outcome(one->detectors.begin() + static_cast<std::ptrdiff_t>(i * d),
                  one->detectors.begin() + static_cast<std::ptrdiff_t>((i + 1) * d))] += 1.0 / n;
    for (const auto& [outcome, f] : got) EXPECT_TRUE(law.contains(outcome)) << "seed " << seed << ": a survivor of probability 0";
    for (const auto& [outcome, p] : law) {
      const double f = got.contains(outcome) ? got.at(outcome) : 0.0;
      EXPECT_NEAR(f, p, 6.0 * std::sqrt(p * (1 - p) / n) + 1e-12) << "seed " << seed;
    }
  }
  EXPECT_EQ(checked, 12u);
}

TEST(SampleSurvivors, RefusesAMissingOrMisfitMask) {
  DynamicCircuit c(1);
  ASSERT_TRUE(c.measure({{0, 'Z'}}, 0.0, true, false).has_value());
  ASSERT_TRUE(c.detector({0}).has_value());
  auto s = CircuitSampler::compile(c);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->sample_survivors(10, pelmar::Seed{}, false).has_value());
  EXPECT_FALSE(s->postselecting({true, false}).has_value());
  auto all = s->postselecting({true});
  ASSERT_TRUE(all.has_value());
  // The detector is 0 in every shot: every attempt survives.
  auto out = all->sample_survivors(1000, pelmar::Seed{}, true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->count, 1000u);
  EXPECT_EQ(out->detectors, std::vector<std::uint8_t>(1000, 0));
}

}  // namespace
}  // namespace kelvra::dynamic
