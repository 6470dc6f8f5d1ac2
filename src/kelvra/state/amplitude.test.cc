/*
 * Tests StabilizerDecomposedState::amplitude and write_statevector against compiled and hand-built
 * decompositions. Seeded circuits are compiled, and every amplitude is compared bit for bit with
 * the state vector's entry. Other cases cover a hand-computed sum, refusal of a wrong bit-string
 * length, a 200-qubit GHZ state far past any state vector, equal results on one thread and on
 * four, and refusal of wide states or short buffers by write_statevector.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::QuantumCircuit;
using kelvra::Scalar;
using pelmar::CliffordGate;
using testing_support::Amp;

// Compares raw bit patterns rather than values, so any rounding difference fails the check, and so
// does 0.0 against −0.0.
bool same_bits(Amp x, Amp y) {
  return std::bit_cast<std::uint64_t>(x.real()) == std::bit_cast<std::uint64_t>(y.real()) &&
         std::bit_cast<std::uint64_t>(x.imag()) == std::bit_cast<std::uint64_t>(y.imag());
}

// Bit j of index goes to qubit j: index 6 with n = 3 gives {0, 1, 1}, the same order vector_of
// uses for its entries.
std::vector<std::uint8_t> bits_of(std::size_t index, std::size_t n) {
  std::vector<std::uint8_t> bits(n);
  for (std::size_t j = 0; j < n; ++j) bits[j] = (index >> j) & 1;
  return bits;
}

class AmplitudeOfCompiledCircuit : public ::testing::TestWithParam<std::uint64_t> {};

// Every amplitude has the bits of the state vector's entry (same terms, same order of addition),
// and the state vector written into a caller's buffer has the bits of to_statevector.
TEST_P(AmplitudeOfCompiledCircuit, EqualsTheStateVectorBitForBit) {
  const auto c = testing_support::seeded_case(GetParam());
  SCOPED_TRACE(c.circuit.to_string());
  const auto state = testing_support::compile(c.circuit);
  const auto& s = state.decomposition();
  const auto v = testing_support::vector_of(s);
  // Checks the decomposition against the dense simulation, to a tolerance, before the exact
  // comparisons below.
  EXPECT_LT(testing_support::max_abs_diff(v, c.dense.amps()), 1e-9);
  // Prefilled with 7 + 7i so that any entry write_statevector skipped would fail the bit
  // comparison below.
  std::vector<Amp> written(v.size(), Amp{7.0, 7.0});
  ASSERT_TRUE(s.write_statevector(written).has_value());
  for (std::size_t k = 0; k < v.size(); ++k) {
    const auto a = s.amplitude(bits_of(k, s.num_qubits()));
    ASSERT_TRUE(a.has_value()) << a.error().message();
    ASSERT_TRUE(same_bits(*a, v[k])) << "index " << k << ": " << *a << " vs " << v[k];
    ASSERT_TRUE(same_bits(written[k], v[k])) << "index " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, AmplitudeOfCompiledCircuit, ::testing::Range<std::uint64_t>(0, 40));

TEST(Amplitude, SumsCoefficientsTimesTermsTimesGlobalFactor) {
  // g · (i/√2 · |0⟩ + (1 − i) · |1⟩ + 0 · |+⟩), g = 2i.
  const auto s = testing_support::decomposition(
      1, {testing_support::ch_form(1), testing_support::ch_form(1, {CliffordGate::X(0)}),
          testing_support::ch_form(1, {CliffordGate::H(0)})},
      {Scalar::make(2, 1), Scalar::make(7, -1), Scalar::zero()}, {0.0, 2.0});
  // The |+⟩ term has coefficient zero, so for x = 0 only the first term contributes and for x = 1
  // only the second.
  EXPECT_LT(std::abs(*s.amplitude(std::vector<std::uint8_t>{0}) - Amp{0.0, 2.0} * Amp{0.0, 1.0 / std::sqrt(2.0)}),
            1e-12);
  EXPECT_LT(std::abs(*s.amplitude(std::vector<std::uint8_t>{1}) - Amp{0.0, 2.0} * Amp{1.0, -1.0}), 1e-12);
}

TEST(Amplitude, WrongLengthIsRefusedEvenWithoutTerms) {
  for (const auto& s : {testing_support::compile(QuantumCircuit(3)).decomposition(),
                        testing_support::decomposition(3, {}, {})}) {
    // Lengths on both sides of 3, plus the empty bit string.
    for (const std::size_t length : {0, 2, 4}) {
      const auto a = s.amplitude(std::vector<std::uint8_t>(length, 0));
      ASSERT_FALSE(a.has_value());
      EXPECT_EQ(a.error().kind, kelvra::ErrorKind::ChForm);
      EXPECT_EQ(a.error().message(), "The length of the qubit state (" + std::to_string(length) +
                                         ") does not match the number of qubits (3).");
    }
  }
  // With no terms and the right length, the sum is exactly zero rather than an error.
  EXPECT_EQ(*testing_support::decomposition(3, {}, {}).amplitude(std::vector<std::uint8_t>(3, 1)), Amp(0.0, 0.0));
}

// A GHZ state of 200 qubits with T gates spread over its qubits: (|0…0⟩ + e^(iπt/4)|1…1⟩)/√2, with
// many terms and far beyond any state vector.
TEST(Amplitude, GhzWithTGatesAtTwoHundredQubits) {
  constexpr std::size_t n = 200;
  constexpr std::size_t t = 5;
  QuantumCircuit circuit(n);
  circuit.apply_h(0);
  for (std::size_t q = 0; q + 1 < n; ++q) circuit.apply_cx(q, q + 1);
  // The T gates land on qubits 11, 48, 85, 122 and 159, all distinct and inside the register. Each
  // adds e^(iπ/4) to the |1…1⟩ branch only, so five give the phase of 5π/4 checked below.
  for (std::size_t k = 0; k < t; ++k) circuit.apply_t(37 * k + 11);
  const auto state = testing_support::compile(circuit);
  const auto& s = state.decomposition();
  ASSERT_GT(s.stabilizer_rank(), 1u);
  const double h = 1.0 / std::sqrt(2.0);
  const Amp phase = std::polar(1.0, M_PI * static_cast<double>(t) / 4.0);
  std::vector<std::uint8_t> x(n, 0);
  EXPECT_LT(std::abs(*s.amplitude(x) - h), 1e-12);
  x.assign(n, 1);
  EXPECT_LT(std::abs(*s.amplitude(x) - h * phase), 1e-12);
  // One flipped qubit gives a string outside the GHZ support, so its amplitude must vanish.
  x[150] = 0;
  EXPECT_LT(std::abs(*s.amplitude(x)), 1e-12);
}

TEST(Amplitude, SameBitsOnOneThreadAndOnThePool) {
  // 600 random 12-qubit terms with random coefficients: enough for the pool.
  constexpr std::size_t n = 12;
  std::mt19937_64 rng(9);
  std::vector<pelmar::StabilizerCHForm> terms;
  std::vector<Scalar> coefficients;
  for (int i = 0; i < 600; ++i) {
    std::vector<CliffordGate> gates;
    for (int g = 0; g < 40; ++g) {
      // b = (a + 1 + r) mod n with r in 0..n−2 never equals a, so two-qubit gates never repeat a
      // qubit.
      const std::size_t a = rng() % n, b = (a + 1 + rng() % (n - 1)) % n;
      gates.push_back({static_cast<pelmar::CliffordGateKind>(rng() % 11), a, b});
      if (gates.back().kind < pelmar::CliffordGateKind::CX) gates.back().q1 = 0;
    }
    terms.push_back(testing_support::ch_form(n, gates));
    coefficients.push_back(Scalar::make(static_cast<std::uint8_t>(rng() % 8), static_cast<std::int64_t>(rng() % 9) - 4));
  }
  const auto s = testing_support::decomposition(n, std::move(terms), std::move(coefficients), {0.3, -0.7});
  // The same index is used for bits_of here and for vector_of below, so both name one entry.
  const auto x = bits_of(0b101100111010, n);
  kelvra::parallel::set_thread_count(1);
  const Amp alone = *s.amplitude(x);
  kelvra::parallel::set_thread_count(4);
  // Same decomposition and input, only the thread count differs; the term-order sum must give
  // identical bits.
  const Amp pooled = *s.amplitude(x);
  kelvra::parallel::set_thread_count(0);
  EXPECT_TRUE(same_bits(alone, pooled)) << alone << " vs " << pooled;
  EXPECT_TRUE(same_bits(pooled, testing_support::vector_of(s)[0b101100111010]));
}

TEST(WriteStatevector, RefusesTwentyNineQubitsAndAWrongBuffer) {
  const auto wide_state = testing_support::compile(QuantumCircuit(29));
  const auto& wide = wide_state.decomposition();
  std::vector<Amp> none;
  const auto r = wide.write_statevector(none);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, kelvra::ErrorKind::StatevectorTooLarge);
  std::vector<Amp> short_buffer(4);
  const auto narrow = testing_support::compile(QuantumCircuit(3));
  // A 3-qubit state needs 8 entries; a short buffer throws rather than returning an error value.
  EXPECT_THROW((void)narrow.decomposition().write_statevector(short_buffer), pelmar::InternalFault);
}

}  // namespace
