#include "kelvra/dynamic_circuit/circuit_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "kelvra/parallel/thread_pool.h"
#include "testing/dense_state.h"

namespace kelvra::dynamic {
namespace {

using testing_support::Amp;
using testing_support::DenseState;
using Record = std::vector<std::uint8_t>;
using Law = std::map<Record, double>;

/// The law of the records by dense simulation: every measurement branches, every noise channel
/// branches over its alternatives and none.
class DenseReference {
 public:
  explicit DenseReference(const DynamicCircuit& c) : c_(c) {}
  Law law() {
    Law law;
    walk(0, DenseState(c_.num_qubits()), {}, 1.0, law);
    return law;
  }

 private:
  static DenseState times_pauli(DenseState s, const std::vector<PauliFactor>& p, std::size_t n) {
    std::vector<char> letters(n, 'I');
    for (const PauliFactor& f : p) letters[f.qubit] = f.letter;
    s.apply_pauli(letters);
    return s;
  }

  void walk(std::size_t i, DenseState s, Record rec, double weight, Law& law) {
    const std::size_t n = c_.num_qubits();
    for (; i < c_.operations().size(); ++i) {
      const auto& op = c_.operations()[i];
      using K = DynamicCircuit::Operation::Kind;
      switch (op.kind) {
        case K::Gate:
          s.apply(op.gate);
          break;
        case K::T:
          op.dagger ? s.tdg(op.qubit) : s.t(op.qubit);
          break;
        case K::Feedback: {
          bool parity = false;
          for (std::size_t r : op.records) parity ^= rec[r] != 0;
          if (parity) s = times_pauli(s, op.pauli, n);
          break;
        }
        case K::Noise: {
          double rest = 1.0;
          for (const NoiseAlternative& a : op.noise) {
            rest -= a.probability;
            if (a.probability > 0) walk(i + 1, times_pauli(s, a.pauli, n), rec, weight * a.probability, law);
          }
          weight *= rest;
          if (weight <= 0) return;
          break;
        }
        case K::Detector:
        case K::Observable:
          break;
        case K::Measure: {
          const DenseState ps = times_pauli(s, op.pauli, n);
          for (int outcome = 0; outcome < 2; ++outcome) {
            DenseState branch = s;
            for (std::size_t k = 0; k < branch.amps().size(); ++k)
              branch.amps()[k] = (s.amps()[k] + (outcome ? -1.0 : 1.0) * ps.amps()[k]) * 0.5;
            const double p = branch.norm_squared() / s.norm_squared();
            if (p < 1e-14) continue;
            if (op.reset && outcome) {
              const char flip = op.pauli[0].letter == 'X' ? 'Z' : 'X';
              branch = times_pauli(branch, {{op.pauli[0].qubit, flip}}, n);
            }
            for (int f = 0; f < 2; ++f) {
              const double pf = f ? op.flip : 1.0 - op.flip;
              if (pf <= 0) continue;
              Record r = rec;
              if (op.recorded) r.push_back(static_cast<std::uint8_t>((outcome != f) != op.invert));
              walk(i + 1, branch, r, weight * p * pf, law);
            }
          }
          return;
        }
      }
    }
    law[rec] += weight;
  }

  const DynamicCircuit& c_;
};

/// A random dynamic circuit on n qubits: Clifford and T-type gates, measurements of products
/// (some hidden with reset, some with flips), feedback, noise and detectors.
DynamicCircuit random_circuit(std::size_t n, std::size_t length, bool noisy, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](std::size_t k) { return static_cast<std::size_t>(rng() % k); };
  DynamicCircuit c(n);
  using G = pelmar::CliffordGate;
  const char letters[3] = {'X', 'Y', 'Z'};
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t a = pick(n), b = (a + 1 + pick(n - 1)) % n;
    switch (pick(noisy ? 12 : 10)) {
      case 0: (void)c.gate(G::H(a)); break;
      case 1: (void)c.gate(pick(2) ? G::S(a) : G::SqrtX(a)); break;
      case 2: (void)c.gate(pick(2) ? G::CX(a, b) : G::CZ(a, b)); break;
      case 3:
      case 4: (void)c.t(a, pick(2)); break;
      case 5: (void)c.gate(pick(2) ? G::Y(a) : G::Sdg(a)); break;
      case 6:
      case 7: {
        std::vector<PauliFactor> m{{a, letters[pick(3)]}};
        if (pick(3) == 0) m.push_back({b, letters[pick(3)]});
        const bool hidden = m.size() == 1 && pick(4) == 0;
        (void)c.measure(m, noisy && pick(3) == 0 ? 0.1 : 0.0, !hidden, hidden || (m.size() == 1 && pick(4) == 0), pick(5) == 0);
        break;
      }
      case 8:
        if (c.num_records() > 0) (void)c.feedback({{a, letters[pick(3)]}}, {pick(c.num_records())});
        break;
      case 9:
        if (c.num_records() > 1) (void)c.detector({c.num_records() - 1, pick(c.num_records() - 1)});
        break;
      default:
        (void)c.noise({{0.2, {{a, letters[pick(3)]}}}, {0.15, {{a, 'X'}, {b, 'Z'}}}});
        break;
    }
  }
  (void)c.measure({{0, 'Z'}}, 0.0, true, false);
  return c;
}

Law sampled_law(const CircuitSampler& s, std::size_t shots, std::uint8_t seed_byte) {
  std::vector<std::uint8_t> rows(shots * s.num_records());
  pelmar::Seed seed{};
  seed[0] = seed_byte;
  s.sample(shots, seed, {.records = rows});
  Law law;
  for (std::size_t i = 0; i < shots; ++i)
    law[Record(rows.begin() + static_cast<std::ptrdiff_t>(i * s.num_records()),
               rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * s.num_records()))] += 1.0 / static_cast<double>(shots);
  return law;
}

TEST(CircuitSampler, ProbabilityOfEveryRecordMatchesDenseBranching) {
  for (std::uint32_t seed = 0; seed < 60; ++seed) {
    const DynamicCircuit c = random_circuit(2 + seed % 3, 30, false, seed);
    const Law law = DenseReference(c).law();
    auto s = CircuitSampler::compile(c);
    ASSERT_TRUE(s.has_value());
    double total = 0.0;
    for (std::size_t r = 0; r < (std::size_t{1} << c.num_records()); ++r) {
      Record rec(c.num_records());
      for (std::size_t k = 0; k < rec.size(); ++k) rec[k] = (r >> k) & 1;
      const auto p = s->probability(rec);
      ASSERT_TRUE(p.has_value());
      const auto it = law.find(rec);
      EXPECT_NEAR(*p, it == law.end() ? 0.0 : it->second, 1e-9) << "seed " << seed << " record " << r;
      total += *p;
    }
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
    for (const auto& [rec, p] : got) EXPECT_TRUE(law.contains(rec)) << "seed " << seed << ": a record of probability 0";
    for (const auto& [rec, p] : law) {
      const auto it = got.find(rec);
      const double f = it == got.end() ? 0.0 : it->second;
      EXPECT_NEAR(f, p, 6.0 * std::sqrt(p * (1 - p) / kShots) + 1e-12) << "seed " << seed;
    }
  }
}

TEST(CircuitSampler, OutputsAgreeAcrossLayoutsAndThreadCounts) {
  DynamicCircuit c = random_circuit(4, 80, true, 7);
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
  parallel::set_thread_count(1);
  s->sample(shots, seed, {.records = rec, .detectors = det, .observables = obs, .append_observables = true});
  std::vector<std::uint8_t> rec2(shots * m), packed(shots * ((m + 7) / 8));
  parallel::set_thread_count(2);
  s->sample(shots, seed, {.records = rec2});
  s->sample(shots, seed, {.bit_packed = true, .records = packed});
  parallel::set_thread_count(0);
  EXPECT_EQ(rec, rec2);
  for (std::size_t i = 0; i < shots; ++i) {
    const std::uint8_t* r = rec.data() + i * m;
    for (std::size_t j = 0; j < m; ++j) ASSERT_EQ((packed[i * ((m + 7) / 8) + j / 8] >> (j % 8)) & 1, r[j]);
    EXPECT_EQ(det[i * (d + o) + d - 2], r[0] ^ r[3] ^ r[5]);
    EXPECT_EQ(det[i * (d + o) + d - 1], r[m - 1]);
    EXPECT_EQ(det[i * (d + o) + d + 2], r[1] ^ r[2]);
    EXPECT_EQ(obs[i * o + 2], r[1] ^ r[2]);
    EXPECT_EQ(obs[i * o], 0);
  }
}

TEST(CircuitSampler, RefusesWhatItCannotAnswer) {
  DynamicCircuit wide(CircuitSampler::kWidest + 1);
  for (std::size_t q = 0; q < wide.num_qubits(); ++q) {
    (void)wide.gate(pelmar::CliffordGate::H(q));
    (void)wide.t(q, false);
  }
  EXPECT_FALSE(CircuitSampler::compile(wide).has_value());

  DynamicCircuit noisy(1);
  (void)noisy.measure({{0, 'Z'}}, 0.25, true, false);
  auto s = CircuitSampler::compile(noisy);
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->probability(Record{0}).has_value());

  DynamicCircuit clean(1);
  (void)clean.measure({{0, 'X'}}, 0.0, true, false);
  auto t = CircuitSampler::compile(clean);
  EXPECT_FALSE(t->probability(Record{}).has_value());
  EXPECT_DOUBLE_EQ(*t->probability(Record{1}), 0.5);
}

TEST(DynamicCircuit, RefusesBadOperations) {
  DynamicCircuit c(2);
  EXPECT_FALSE(c.gate(pelmar::CliffordGate::CX(1, 1)).has_value());
  EXPECT_FALSE(c.t(2, false).has_value());
  EXPECT_FALSE(c.measure({}, 0.0, true, false).has_value());
  EXPECT_FALSE(c.measure({{0, 'Z'}, {0, 'X'}}, 0.0, true, false).has_value());
  EXPECT_FALSE(c.measure({{0, 'Z'}}, 1.5, true, false).has_value());
  EXPECT_FALSE(c.measure({{0, 'Z'}, {1, 'Z'}}, 0.0, true, true).has_value());
  EXPECT_FALSE(c.feedback({{0, 'X'}}, {0}).has_value());
  EXPECT_FALSE(c.noise({{0.7, {{0, 'X'}}}, {0.7, {{1, 'X'}}}}).has_value());
  EXPECT_FALSE(c.noise({{std::nan(""), {{0, 'X'}}}}).has_value());
  EXPECT_FALSE(c.detector({0}).has_value());
  EXPECT_EQ(c.operations().size(), 0u);
}

}  // namespace
}  // namespace kelvra::dynamic
