/*
 * Checks measure_early on random circuits of 2 to 5 qubits. For every outcome of the listed
 * qubits, the compiled sampler's probability of the matching records must equal the probability
 * summed from a dense simulation of the same gates without measurements.
 */
#include "kelvra/dynamic_circuit/early_measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kelvra/dynamic_circuit/circuit_sampler.h"
#include "testing/dense_state.h"

namespace kelvra::dynamic {
namespace {

std::vector<QuantumGate> random_gates(std::size_t n, std::size_t count, std::mt19937& rng) {
  std::vector<QuantumGate> gates;
  for (std::size_t i = 0; i < count; ++i) {
    // b is drawn from the n−1 qubits other than a; for n=3, a=2 and rng()%2 = 1, b = (2+1+1)%3 =
    // 1.
    const std::size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
    const auto kind = static_cast<GateKind>(rng() % 13);
    const std::size_t q[3] = {a, b, 0};
    gates.push_back(QuantumGate::of_kind(kind, q));
  }
  return gates;
}

TEST(EarlyMeasurement, KeepsTheJointLawOfTheMeasuredQubits) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t n = 2 + trial % 4;
    const auto gates = random_gates(n, 12 * n, rng);
    testing_support::DenseState dense(n);
    for (const QuantumGate& g : gates) g.is_t_type() ? (g.kind() == GateKind::T ? dense.t(g.qubit(0)) : dense.tdg(g.qubit(0))) : dense.apply(g.clifford());
    // Listed qubits in a shuffled order, one left out when there are several.
    std::vector<std::size_t> qubits(n);
    for (std::size_t q = 0; q < n; ++q) qubits[q] = q;
    std::shuffle(qubits.begin(), qubits.end(), rng);
    // Leaving a qubit out when n > 2 also tests marginal probabilities, not only the full joint
    // law.
    if (n > 2) qubits.pop_back();
    const DynamicCircuit early = measure_early(n, gates, qubits);
    std::vector<std::size_t> record_of;
    for (const auto& op : early.operations())
      if (op.kind == DynamicCircuit::Operation::Kind::Detector) record_of.push_back(op.records.at(0));
    ASSERT_EQ(record_of.size(), qubits.size());
    const auto sampler = CircuitSampler::compile(early);
    ASSERT_TRUE(sampler.has_value());
    for (std::size_t outcome = 0; outcome < (std::size_t{1} << qubits.size()); ++outcome) {
      double expected = 0.0;
      for (std::size_t y = 0; y < dense.amps().size(); ++y) {
        bool match = true;
        // Basis index y matches when its bit qubits[k] equals bit k of outcome for every listed k.
        for (std::size_t k = 0; k < qubits.size(); ++k) match = match && ((y >> qubits[k]) & 1) == ((outcome >> k) & 1);
        if (match) expected += std::norm(dense.amps()[y]);
      }
      std::vector<std::uint8_t> record(qubits.size());
      // Records follow placement order, so the bit for qubits[k] goes to the record that detector
      // k reads.
      for (std::size_t k = 0; k < qubits.size(); ++k) record[record_of[k]] = (outcome >> k) & 1;
      // The sampler's probability is compared with the summed squared amplitudes to within 1e-9.
      EXPECT_NEAR(*sampler->probability(record), expected, 1e-9) << "trial " << trial << " outcome " << outcome;
    }
  }
}

}  // namespace
}  // namespace kelvra::dynamic
