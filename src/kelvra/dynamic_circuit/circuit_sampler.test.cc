/*
 * Checks CircuitSampler against a dense reference law. Exact probabilities of every record must
 * match it, and sampled frequencies must fall within binomial bounds. Further tests check that
 * outputs agree across layouts, thread counts and history-cache bounds, and that relative_to XORs
 * its reference in every layout. Others check that identity measurements have fixed outcomes and
 * that compile, probability and DynamicCircuit refuse invalid input. sampled_law turns sampled
 * record rows into empirical frequencies.
 */
#include "kelvra/dynamic_circuit/circuit_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <random>

#include "kelvra/dynamic_circuit/record_law.test.h"
#include "kelvra/dynamic_circuit/reference_values.h"
#include "kelvra/parallel/thread_pool.h"

namespace kelvra::dynamic {
namespace {

using test::DenseReference;
using test::random_circuit;
using test::Law;
using test::Record;

// Each shot adds 1/shots to its record's frequency; only byte 0 of the seed is set.
Law sampled_law(const CircuitSampler& s, std::size_t shots, std::uint8_t seed_byte) {
  std::vector<std::uint8_t> rows(shots * s.num_records());
  pelmar::Seed seed{};
  seed[0] = seed_byte;
  s.sample(shots, seed, {.records = rows});
  Law law;
  // Row i is bytes [i·m, (i+1)·m), where m is num_records().
  for (std::size_t i = 0; i < shots; ++i)
    law[Record(rows.begin() + static_cast<std::ptrdiff_t>(i * s.num_records()),
               rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * s.num_records()))] += 1.0 / static_cast<double>(shots);
  return law;
}

TEST(CircuitSampler, ProbabilityOfEveryRecordMatchesDenseBranching) {
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    // Circuits of 2 to 4 qubits cycling with the seed, 30 operations each, built with false as the
    // third argument.
    const DynamicCircuit c = random_circuit(2 + seed % 3, 30, false, seed);
    const Law law = DenseReference(c).law();
    auto s = CircuitSampler::compile(c);
    ASSERT_TRUE(s.has_value());
    double total = 0.0;
    // Enumerates all 2^records records, with bit k of r as record k.
    for (std::size_t r = 0; r < (std::size_t{1} << c.num_records()); ++r) {
      Record rec(c.num_records());
      for (std::size_t k = 0; k < rec.size(); ++k) rec[k] = (r >> k) & 1;
      const auto p = s->probability(rec);
      ASSERT_TRUE(p.has_value());
      const auto it = law.find(rec);
      // A record absent from the dense law must have probability 0.
      EXPECT_NEAR(*p, it == law.end() ? 0.0 : it->second, 1e-9) << "seed " << seed << " record " << r;
      total += *p;
    }
    // A total of 1 shows that no probability mass was lost across the records.
    EXPECT_NEAR(total, 1.0, 1e-9) << "seed " << seed;
  }
}

TEST(CircuitSampler, NoisySamplesFollowTheDenseLaw) {
  constexpr std::size_t kShots = 40000;
  for (std::uint32_t seed = 100; seed < 124; ++seed) {
    const DynamicCircuit c = random_circuit(2 + seed % 2, 28, true, seed);
    const Law law = DenseReference(c).law();
    auto s = CircuitSampler::compile(c);
    ASSERT_TRUE(s.has_value());
    const Law got = sampled_law(*s, kShots, static_cast<std::uint8_t>(seed));
    // No sampled record may have dense probability 0.
    for (const auto& [rec, p] : got) EXPECT_TRUE(law.contains(rec)) << "seed " << seed << ": a record of probability 0";
    for (const auto& [rec, p] : law) {
      const auto it = got.find(rec);
      const double f = it == got.end() ? 0.0 : it->second;
      // The tolerance is six binomial standard deviations. For p = 0.5 and 40000 shots that is
      // 6·0.0025 = 0.015; the 1e-12 keeps it positive when p is 0 or 1.
      EXPECT_NEAR(f, p, 6.0 * std::sqrt(p * (1 - p) / kShots) + 1e-12) << "seed " << seed;
    }
  }
}

TEST(CircuitSampler, OutputsAgreeAcrossLayoutsAndThreadCounts) {
  DynamicCircuit c = random_circuit(4, 80, true, 7);
  // Adds twenty single-qubit Z measurements cycling over qubits 0..3, which gives enough records
  // for the detectors below.
  for (std::size_t k = 0; k < 20; ++k) (void)c.measure({{k % 4, 'Z'}}, 0.05, true, false);
  (void)c.detector({0, 3, 5});
  (void)c.detector({c.num_records() - 1});
  (void)c.observable(2, {1, 2});
  auto s = CircuitSampler::compile(c);
  ASSERT_TRUE(s.has_value());
  const std::size_t shots = 3000, m = s->num_records(), d = s->num_detectors(), o = s->num_observables();
  pelmar::Seed seed{};
  seed[3] = 9;
  std::vector<std::uint8_t> rec(shots * m), det(shots * (d + o)), obs(shots * o);
  // Thread counts 1 and 2 must give identical bits; the count is set back to 0 at the end.
  parallel::set_thread_count(1);
  s->sample(shots, seed, {.records = rec, .detectors = det, .observables = obs, .append_observables = true});
  // Packed rows take ⌈m/8⌉ bytes each.
  std::vector<std::uint8_t> rec2(shots * m), packed(shots * ((m + 7) / 8));
  parallel::set_thread_count(2);
  s->sample(shots, seed, {.records = rec2});
  s->sample(shots, seed, {.bit_packed = true, .records = packed});
  parallel::set_thread_count(0);
  EXPECT_EQ(rec, rec2);
  for (std::size_t i = 0; i < shots; ++i) {
    const std::uint8_t* r = rec.data() + i * m;
    // Record j of row i is bit j%8 of byte j/8.
    for (std::size_t j = 0; j < m; ++j) ASSERT_EQ((packed[i * ((m + 7) / 8) + j / 8] >> (j % 8)) & 1, r[j]);
    // The appended rows are d+o wide; the last two detectors are the two just added.
    EXPECT_EQ(det[i * (d + o) + d - 2], r[0] ^ r[3] ^ r[5]);
    EXPECT_EQ(det[i * (d + o) + d - 1], r[m - 1]);
    // Column d+2 is observable 2, appended after the detectors.
    EXPECT_EQ(det[i * (d + o) + d + 2], r[1] ^ r[2]);
    EXPECT_EQ(obs[i * o + 2], r[1] ^ r[2]);
    // Observable 0 is expected to read 0 in every shot.
    EXPECT_EQ(obs[i * o], 0);
  }
}

// The tree of core histories kept across batches and calls changes nothing: the same seed gives
// the same bits with no tree room at all, with room for a few vectors, and with the default room,
// on one thread and two, in a fresh call and in one that reuses the tree of the calls before.
TEST(CircuitSampler, KeptHistoriesNeverChangeTheShots) {
  // Counts the circuits that exercised the core, so that the test fails if every one was skipped.
  std::size_t checked = 0;
  for (std::uint32_t circuit_seed : {3u, 21u, 40u}) {
    DynamicCircuit c = random_circuit(5, 120, true, circuit_seed);
    for (std::size_t k = 0; k < 5; ++k) (void)c.measure({{k, 'X'}}, 0.0, true, false);
    auto s = CircuitSampler::compile(c);
    ASSERT_TRUE(s.has_value());
    // Skips circuits whose dense core stays narrower than two qubits.
    if (s->active_width() < 2) continue;
    ++checked;
    const std::size_t shots = 2500, m = s->num_records();
    pelmar::Seed seed{};
    seed[0] = static_cast<std::uint8_t>(circuit_seed);
    // The bound is set before the call because it applies from the next call on.
    const auto draw = [&](std::size_t bound, std::size_t threads) {
      s->set_history_bound(bound);
      parallel::set_thread_count(threads);
      std::vector<std::uint8_t> rec(shots * m);
      s->sample(shots, seed, {.records = rec});
      parallel::set_thread_count(0);
      return rec;
    };
    // With bound 0 no vectors are kept; this is the baseline.
    const std::vector<std::uint8_t> expected = draw(0, 1);
    EXPECT_EQ(draw(std::size_t{1} << 30, 1), expected);
    EXPECT_EQ(draw(std::size_t{1} << 30, 2), expected);  // the tree of the call before, reused
    // Room for only 48 amplitudes (768 bytes), so kept vectors must be dropped.
    EXPECT_EQ(draw(48 * sizeof(std::complex<double>), 2), expected);
    // Returns to a large bound after the small one.
    EXPECT_EQ(draw(std::size_t{1} << 30, 2), expected);
  }
  EXPECT_GT(checked, 0u);
}

TEST(CircuitSampler, RelativeSamplerXorsItsReferenceInEveryLayout) {
  DynamicCircuit c = random_circuit(3, 60, true, 11);
  const std::size_t m = c.num_records();
  (void)c.detector({m - 1});
  (void)c.detector({0, m - 2});
  (void)c.observable(1, {m - 3});
  auto s = CircuitSampler::compile(c);
  ASSERT_TRUE(s.has_value());
  const std::size_t d = s->num_detectors(), o = s->num_observables(), width = d + o, shots = 700;
  std::vector<bool> reference(width);
  // The reference runs true, false, true, true, false, true, and so on.
  for (std::size_t k = 0; k < width; ++k) reference[k] = k % 3 != 1;
  // A reference one longer than detectors plus observables is refused.
  EXPECT_FALSE(s->relative_to(std::vector<bool>(width + 1)).has_value());
  auto r = s->relative_to(reference);
  ASSERT_TRUE(r.has_value());
  pelmar::Seed seed{};
  seed[5] = 3;
  const auto packed_bytes = [](std::size_t bits) { return (bits + 7) / 8; };
  std::vector<std::uint8_t> plain(shots * width), both(shots * width), dets(shots * d), obs(shots * o),
      packed_both(shots * packed_bytes(width)), packed_dets(shots * packed_bytes(d)), packed_obs(shots * packed_bytes(o));
  // The plain sampler, run with the same seed, gives the unreferenced baseline.
  s->sample(shots, seed, {.detectors = plain, .append_observables = true});
  parallel::set_thread_count(1);
  r->sample(shots, seed, {.detectors = both, .append_observables = true});
  parallel::set_thread_count(2);
  r->sample(shots, seed, {.detectors = dets, .observables = obs});
  r->sample(shots, seed, {.bit_packed = true, .detectors = packed_both, .append_observables = true});
  r->sample(shots, seed, {.bit_packed = true, .detectors = packed_dets, .observables = packed_obs});
  parallel::set_thread_count(0);
  const auto packed_bit = [&](const std::vector<std::uint8_t>& rows, std::size_t bits, std::size_t i, std::size_t j) {
    return (rows[i * packed_bytes(bits) + j / 8] >> (j % 8)) & 1;
  };
  for (std::size_t i = 0; i < shots; ++i)
    for (std::size_t k = 0; k < width; ++k) {
      // Every layout of the relative sampler must equal the baseline XOR the reference.
      const std::uint8_t want = plain[i * width + k] ^ static_cast<std::uint8_t>(reference[k]);
      ASSERT_EQ(both[i * width + k], want) << "shot " << i << " column " << k;
      ASSERT_EQ(packed_bit(packed_both, width, i, k), want);
      // In the split layouts, columns below d are detectors and the rest are observables at k−d.
      ASSERT_EQ(k < d ? dets[i * d + k] : obs[i * o + k - d], want);
      ASSERT_EQ(k < d ? packed_bit(packed_dets, d, i, k) : packed_bit(packed_obs, o, i, k - d), want);
    }
}

// The empty product is the identity: its outcome is 0 (1 inverted) before the flip, whatever the
// state, in the samples, the probabilities and the reference values alike.
TEST(CircuitSampler, IdentityMeasurementHasAFixedOutcome) {
  DynamicCircuit c(2);
  (void)c.gate(pelmar::CliffordGate::H(0));
  (void)c.t(0, false);
  ASSERT_TRUE(c.measure({}, 0.0, true, false).has_value());
  ASSERT_TRUE(c.measure({}, 0.0, true, false, true).has_value());
  ASSERT_TRUE(c.measure({}, 0.0, false, false).has_value());
  (void)c.measure({{0, 'X'}, {1, 'Z'}}, 0.0, true, false);
  (void)c.detector({0});
  (void)c.detector({1});
  auto s = CircuitSampler::compile(c);
  ASSERT_TRUE(s.has_value());
  const Law law = DenseReference(c).law();
  // Three records in all, hence eight records to check.
  for (std::size_t r = 0; r < 8; ++r) {
    const Record rec{static_cast<std::uint8_t>(r & 1), static_cast<std::uint8_t>((r >> 1) & 1), static_cast<std::uint8_t>(r >> 2)};
    const auto it = law.find(rec);
    EXPECT_NEAR(*s->probability(rec), it == law.end() ? 0.0 : it->second, 1e-12) << "record " << r;
  }
  // After H and T on qubit 0, ⟨X₀Z₁⟩ = cos(π/4), so outcome 0 has probability (1 + 0.7071)/2 ≈
  // 0.8536 = cos²(π/8).
  EXPECT_NEAR(*s->probability(Record{0, 1, 0}), std::pow(std::cos(std::numbers::pi / 8), 2), 1e-12);
  const auto reference = reference_values(c);
  ASSERT_TRUE(reference.has_value());
  // Detector 0 reads the plain identity outcome (0); detector 1 reads the inverted one (1). Both
  // are fixed.
  EXPECT_EQ(reference->values, (std::vector<bool>{false, true}));
  EXPECT_EQ(reference->deterministic, (std::vector<bool>{true, true}));

  // An identity measurement on one qubit with 0.25 must read 1 about a quarter of the time. The
  // 0.01 tolerance is about 4.6 standard deviations at 40000 shots.
  DynamicCircuit flipped(1);
  (void)flipped.measure({}, 0.25, true, false);
  auto f = CircuitSampler::compile(flipped);
  ASSERT_TRUE(f.has_value());
  const Law got = sampled_law(*f, 40000, 5);
  EXPECT_NEAR(got.at(Record{1}), 0.25, 0.01);
}

TEST(CircuitSampler, RefusesWhatItCannotAnswer) {
  // Each of the 21 qubits gets an H, then a T with true on even qubits, so every qubit joins the
  // core.
  DynamicCircuit wide(CircuitSampler::kWidest + 1);
  for (std::size_t q = 0; q < wide.num_qubits(); ++q) {
    (void)wide.gate(pelmar::CliffordGate::H(q));
    (void)wide.t(q, q % 2 == 0);
  }
  const auto too_wide = CircuitSampler::compile(wide);
  ASSERT_FALSE(too_wide.has_value());
  // The T† on the last qubit is the operation that needs one qubit too many.
  EXPECT_EQ(too_wide.error().operation, 2 * CircuitSampler::kWidest + 1);
  EXPECT_NE(too_wide.error().message().find("(T_DAG on qubit " + std::to_string(CircuitSampler::kWidest) + ") at operation " +
                                            std::to_string(2 * CircuitSampler::kWidest + 1)),
            std::string::npos)
      << too_wide.error().message();

  DynamicCircuit noisy(1);
  (void)noisy.measure({{0, 'Z'}}, 0.25, true, false);
  auto s = CircuitSampler::compile(noisy);
  ASSERT_TRUE(s.has_value());
  // A noisy circuit has no exact record probability.
  EXPECT_FALSE(s->probability(Record{0}).has_value());

  DynamicCircuit clean(1);
  (void)clean.measure({{0, 'X'}}, 0.0, true, false);
  auto t = CircuitSampler::compile(clean);
  // An empty record is refused for a circuit with one record.
  EXPECT_FALSE(t->probability(Record{}).has_value());
  // Measuring X on |0⟩ gives each outcome with probability 0.5.
  EXPECT_DOUBLE_EQ(*t->probability(Record{1}), 0.5);
}

TEST(DynamicCircuit, RefusesBadOperations) {
  DynamicCircuit c(2);
  // A CX whose control and target are the same qubit.
  EXPECT_FALSE(c.gate(pelmar::CliffordGate::CX(1, 1)).has_value());
  // Qubit 2 does not exist in a two-qubit circuit.
  EXPECT_FALSE(c.t(2, false).has_value());
  EXPECT_FALSE(c.measure({}, 0.0, true, true).has_value());
  // Z and X on the same qubit in one product.
  EXPECT_FALSE(c.measure({{0, 'Z'}, {0, 'X'}}, 0.0, true, false).has_value());
  // 1.5 lies outside [0, 1].
  EXPECT_FALSE(c.measure({{0, 'Z'}}, 1.5, true, false).has_value());
  EXPECT_FALSE(c.measure({{0, 'Z'}, {1, 'Z'}}, 0.0, true, true).has_value());
  EXPECT_FALSE(c.feedback({{0, 'X'}}, {0}).has_value());
  // Probabilities that add up to 1.4.
  EXPECT_FALSE(c.noise({{0.7, {{0, 'X'}}}, {0.7, {{1, 'X'}}}}).has_value());
  EXPECT_FALSE(c.noise({{std::nan(""), {{0, 'X'}}}}).has_value());
  // A detector on record 0 before any record exists.
  EXPECT_FALSE(c.detector({0}).has_value());
  // No refused call may leave an operation behind.
  EXPECT_EQ(c.operations().size(), 0u);
}

}  // namespace
}  // namespace kelvra::dynamic
