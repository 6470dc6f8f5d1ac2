#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kelvra/state/crc64.h"
#include "kelvra/state/quantum_state.h"
#include "kelvra/state/serialization.h"
#include "testing/engine_fixtures.h"

namespace {

using kelvra::DecodeError;
using kelvra::QuantumCircuit;
using kelvra::Scalar;
using kelvra::StabilizerDecomposedState;
using pelmar::CliffordGate;
using Bytes = std::vector<std::byte>;

/// Equal in every field the format carries, doubles compared by their bits.
void expect_identical(const StabilizerDecomposedState& a, const StabilizerDecomposedState& b) {
  EXPECT_EQ(a.num_qubits(), b.num_qubits());
  EXPECT_EQ(a.terms(), b.terms());
  EXPECT_EQ(a.coefficients(), b.coefficients());
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.global_factor().real()), std::bit_cast<std::uint64_t>(b.global_factor().real()));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.global_factor().imag()), std::bit_cast<std::uint64_t>(b.global_factor().imag()));
}

void expect_round_trip(const StabilizerDecomposedState& s) {
  const Bytes bytes = kelvra::serialize(s);
  ASSERT_EQ(bytes.size(), kelvra::serialized_size(s));
  const auto back = kelvra::deserialize(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  expect_identical(back->decomposition, s);
  EXPECT_FALSE(back->gadget.has_value());
  EXPECT_EQ(kelvra::serialize(*back), bytes);
}

class RoundTripOfCompiledCircuit : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RoundTripOfCompiledCircuit, RestoresEveryField) {
  const auto c = testing_support::seeded_case(GetParam());
  expect_round_trip(testing_support::compile(c.circuit).decomposition());
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoundTripOfCompiledCircuit, ::testing::Range<std::uint64_t>(0, 24));

// Widths that cross the 64-bit word boundaries of the packed rows.
class RoundTripOfWidth : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTripOfWidth, RandomCliffordWithTGates) {
  const std::size_t n = GetParam();
  QuantumCircuit circuit = QuantumCircuit::random_clifford(n, testing_support::seed_bytes(n));
  for (std::size_t k = 0; k < 3; ++k) circuit.apply_t((k * 29) % n);
  circuit.append(QuantumCircuit::random_clifford(n, testing_support::seed_bytes(n + 1)));
  expect_round_trip(testing_support::compile(circuit).decomposition());
}

INSTANTIATE_TEST_SUITE_P(Widths, RoundTripOfWidth, ::testing::Values(1, 63, 64, 65, 130));

TEST(RoundTrip, ZeroCoefficientsOddGlobalFactorsAndEmptyStates) {
  using testing_support::ch_form;
  using testing_support::decomposition;
  expect_round_trip(decomposition(2, {ch_form(2, {CliffordGate::H(0)}), ch_form(2), ch_form(2, {CliffordGate::X(1)})},
                                  {Scalar::zero(), Scalar::make(5, -7), Scalar::make(3, std::numeric_limits<std::int64_t>::min())},
                                  {-0.0, 1e-300}));
  // A global factor that is no finite number describes no vector: it is written, but refused.
  const auto not_finite = kelvra::deserialize(
      kelvra::serialize(decomposition(4, {}, {}, {std::nan(""), -std::numeric_limits<double>::infinity()})));
  ASSERT_FALSE(not_finite.has_value());
  EXPECT_EQ(not_finite.error().message(), "Invalid serialized state: a global factor that is not a finite number");
  expect_round_trip(decomposition(std::numeric_limits<std::size_t>::max(), {}, {}));

  // Forms of no qubit: what discarding the last qubit leaves.
  auto s = testing_support::compile(QuantumCircuit(1)).decomposition();
  ASSERT_TRUE(s.discard(0).has_value());
  ASSERT_EQ(s.num_qubits(), 0u);
  ASSERT_EQ(s.stabilizer_rank(), 1u);
  expect_round_trip(s);
}

// ---------------------------------------------------------------------------------------------
// Refused bytes. Offsets into the bytes of a 3-qubit, one-term state (layout in serialization.h).
// Each corruption changes the bytes before the checksum and seals them again, so that it reaches
// the check behind the checksum that it is meant for.

constexpr std::size_t kHeader = 37;            // magic, version, n, g, m
constexpr std::size_t kTerm = kHeader;         // the only term
constexpr std::size_t kG = kTerm + 10;         // after the coefficient; one word per row
constexpr std::size_t kF = kG + 3 * 8;
constexpr std::size_t kM = kF + 3 * 8;
constexpr std::size_t kGamma = kM + 3 * 8;
constexpr std::size_t kV = kGamma + 3;
constexpr std::size_t kOmega = kV + 2 * 8;
constexpr std::size_t kPhase = kOmega + 1;
constexpr std::size_t kEnd = kPhase + 16;

constexpr std::size_t kChecksum = 8;

/// The bytes without their checksum.
Bytes unsealed(Bytes b) {
  b.resize(b.size() - kChecksum);
  return b;
}

void put_u64(Bytes& b, std::size_t at, std::uint64_t x) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::byte>(x >> (8 * i));
}

/// The bytes with a fresh checksum after them.
Bytes sealed(Bytes b) {
  const std::uint64_t sum = kelvra::crc64(b);
  b.resize(b.size() + kChecksum);
  put_u64(b, b.size() - kChecksum, sum);
  return b;
}

/// The same state in the format's first version: no checksum, version byte 1, and the gadget form
/// written before a record.
Bytes as_version_one(const Bytes& b) {
  Bytes old = unsealed(b);
  auto saved = kelvra::deserialize(b);
  EXPECT_TRUE(saved.has_value());
  if (saved && saved->record) {
    const auto state = kelvra::QuantumState::deserialize(b);
    old = unsealed(kelvra::serialize(saved->decomposition, state->gadget_form(), &*saved->record));
  }
  old[4] = std::byte{1};
  return old;
}

Bytes three_qubit_bytes() {
  auto s = testing_support::compile(QuantumCircuit(3)).decomposition();
  Bytes b = unsealed(kelvra::serialize(s));
  EXPECT_EQ(b.size(), kEnd + 1);
  return b;
}

struct Corruption {
  const char* id;
  void (*change)(Bytes&);
  std::string reason;
};

const Corruption kCorruptions[] = {
    {"empty", [](Bytes& b) { b.clear(); }, "not a kelvra state"},
    {"header_cut_short", [](Bytes& b) { b.resize(20); }, "only 28 bytes"},
    {"magic", [](Bytes& b) { b[0] = std::byte{'X'}; }, "not a kelvra state"},
    {"version", [](Bytes& b) { b[4] = std::byte{3}; }, "unsupported version 3"},
    {"global_factor_nan", [](Bytes& b) { put_u64(b, 13, std::bit_cast<std::uint64_t>(std::nan(""))); },
     "a global factor that is not a finite number"},
    {"global_factor_infinite",
     [](Bytes& b) { put_u64(b, 21, std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity())); },
     "a global factor that is not a finite number"},
    {"terms_beyond_the_bytes", [](Bytes& b) { put_u64(b, 29, std::uint64_t{1} << 60); },
     "1152921504606846976 terms of 3 qubits do not fit in 156 bytes"},
    {"width_beyond_any_memory", [](Bytes& b) { put_u64(b, 5, std::uint64_t{1} << 62); },
     "qubit count 4611686018427387904 is too large"},
    {"width_of_another_size", [](Bytes& b) { put_u64(b, 5, 4); }, "1 terms of 4 qubits do not fit in 156 bytes"},
    {"end_tag_missing", [](Bytes& b) { b.pop_back(); }, "the end tag is missing"},
    {"unknown_section", [](Bytes& b) { b[kEnd] = std::byte{7}; }, "unknown section tag 7"},
    {"trailing_bytes", [](Bytes& b) { b.push_back(std::byte{0}); }, "1 bytes after the end tag"},
    {"coefficient_flag", [](Bytes& b) { b[kTerm] = std::byte{2}; }, "term 0: coefficient flag 2 is neither 0 nor 1"},
    {"zero_with_phase", [](Bytes& b) { b[kTerm] = std::byte{0}; b[kTerm + 1] = std::byte{3}; }, "term 0: a zero coefficient with a phase or an exponent"},
    {"coefficient_phase", [](Bytes& b) { b[kTerm + 1] = std::byte{8}; }, "term 0: coefficient phase 8 is not below 8"},
    {"padding_bit", [](Bytes& b) { b[kG] |= std::byte{0x10}; }, "term 0: invalid CH form: bits set beyond the last qubit"},
    {"odd_gamma", [](Bytes& b) { b[kGamma + 1] = std::byte{3}; },
     "term 0: invalid CH form: gamma[1] = 3 is not an even eighth-turn exponent below 8"},
    {"omega", [](Bytes& b) { b[kOmega] = std::byte{8}; }, "term 0: invalid CH form: omega = 8 is not below 8"},
    {"singular_g", [](Bytes& b) { b[kG + 8] = std::byte{0}; },
     "term 0: invalid CH form: F times G transposed is not the identity"},
    {"asymmetric_fm", [](Bytes& b) { b[kM] = std::byte{0x02}; },
     "term 0: invalid CH form: F times M transposed is not symmetric"},
    {"phase_not_unit", [](Bytes& b) { put_u64(b, kPhase, std::bit_cast<std::uint64_t>(0.5)); },
     "term 0: invalid CH form: the global phase is not a unit complex number"},
    {"phase_nan", [](Bytes& b) { put_u64(b, kPhase + 8, std::bit_cast<std::uint64_t>(std::nan(""))); },
     "term 0: invalid CH form: the global phase is not a unit complex number"},
};

class Refused : public ::testing::TestWithParam<Corruption> {};

TEST_P(Refused, WithTheReason) {
  Bytes b = three_qubit_bytes();
  GetParam().change(b);
  const auto r = kelvra::deserialize(sealed(b));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message().starts_with("Invalid serialized state: " + GetParam().reason)) << r.error().message();
}

INSTANTIATE_TEST_SUITE_P(Bytes, Refused, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(Refused, EveryTruncation) {
  const auto s = testing_support::compile(testing_support::seeded_case(5).circuit);
  const Bytes b = kelvra::serialize(s.decomposition());
  for (std::size_t len = 0; len < b.size(); ++len)
    ASSERT_FALSE(kelvra::deserialize(std::span(b.data(), len)).has_value()) << len;
}

/// The bytes of a state whose terms are not built: header, gadget form and record sections.
Bytes recorded_state_bytes() {
  std::mt19937_64 rng(8);
  kelvra::QuantumState s = testing_support::compile(testing_support::random_clifford_t_circuit(rng, 3, 3, 12).circuit);
  EXPECT_TRUE(s.apply_h(1).has_value());
  EXPECT_TRUE(s.project_normalized(1, false).has_value());
  EXPECT_FALSE(s.has_terms());
  Bytes b(s.serialized_size());
  s.serialize_into(b);
  return b;
}

// Every single-bit flip, in every section and in the checksum itself, is refused: many would
// otherwise describe another valid state (a flipped exponent, global factor or gadget scale).
TEST(Checksum, EverySingleBitFlipIsRefused) {
  for (const Bytes& original : {kelvra::serialize(testing_support::compile(QuantumCircuit(3)).decomposition()),
                                recorded_state_bytes()}) {
    ASSERT_TRUE(kelvra::QuantumState::deserialize(original).has_value());
    for (std::size_t bit = 0; bit < 8 * original.size(); ++bit) {
      Bytes b = original;
      b[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
      const auto r = kelvra::QuantumState::deserialize(b);
      ASSERT_FALSE(r.has_value()) << bit;
      if (bit / 8 >= 5) {
        EXPECT_EQ(r.error().message(), "Invalid serialized state: the checksum does not match the bytes");
      }
    }
  }
}

// Bytes of the first version, without a checksum, still read as the same state; a non-finite
// recorded global factor is refused there too.
TEST(Checksum, VersionOneBytesStillRead) {
  for (const Bytes& current : {kelvra::serialize(testing_support::compile(testing_support::seeded_case(5).circuit).decomposition()),
                               recorded_state_bytes()}) {
    const auto back = kelvra::QuantumState::deserialize(as_version_one(current));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    Bytes again(back->serialized_size());
    back->serialize_into(again);
    EXPECT_EQ(again, current);
  }
  Bytes old = as_version_one(recorded_state_bytes());
  // The last step of the record is the normalisation: its imaginary part just before the tags.
  put_u64(old, old.size() - 1 - 8, std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN()));
  const auto r = kelvra::QuantumState::deserialize(old);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Invalid serialized state: a recorded global factor that is not a finite number");
}

// A record is replayed on reading: the global factor it replays to must be the one saved.
TEST(Checksum, ARecordMustReplayToTheSavedGlobalFactor) {
  Bytes b = unsealed(recorded_state_bytes());
  b[13] ^= std::byte{1};  // the lowest bit of the real part
  const auto r = kelvra::QuantumState::deserialize(sealed(b));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "Invalid serialized state: a record that does not replay to the saved global factor");
}

// Behind the checksum: flipped bits in first-version bytes are refused, or describe a valid state
// that writes the same bytes again (a flip in a coefficient's exponent or a global factor, say).
// Run under the sanitizers, this is also the check that no corruption reads or allocates out of
// bounds.
TEST(Refused, RandomBitFlipsNeverBuildAnInvalidState) {
  const auto s = testing_support::compile(testing_support::seeded_case(11).circuit);
  const Bytes original = as_version_one(kelvra::serialize(s.decomposition()));
  std::mt19937_64 rng(3);
  int accepted = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    Bytes b = original;
    for (int flips = 1 + static_cast<int>(rng() % 3); flips > 0; --flips)
      b[5 + rng() % (b.size() - 5)] ^= static_cast<std::byte>(1u << (rng() % 8));
    const auto r = kelvra::deserialize(b);
    if (!r) continue;
    ++accepted;
    ASSERT_EQ(as_version_one(kelvra::serialize(*r)), b) << trial;
  }
  EXPECT_LT(accepted, 2000);
}

}  // namespace

namespace {

// A state's gadget form travels with it: after projections (one anticommuting with a constraint),
// a measurement and a discard, the restored form has every field of the original and answers
// alike.
TEST(GadgetSection, RestoresTheGadgetFormExactly) {
  std::mt19937_64 rng(3);
  auto c = testing_support::random_clifford_t_circuit(rng, 5, 7, 30);
  kelvra::QuantumState s = testing_support::compile(c.circuit);
  ASSERT_TRUE(s.project_unnormalized(1, true).has_value());
  ASSERT_TRUE(s.apply_h(1).has_value());
  ASSERT_TRUE(s.project_unnormalized(1, false).has_value());
  const std::size_t q[] = {2};
  auto m = s.measure(q, testing_support::seed_bytes(1));
  ASSERT_TRUE(m.has_value());
  if ((*m)[0]) {
    ASSERT_TRUE(s.apply_x(2).has_value());
  }
  ASSERT_TRUE(s.discard(2).has_value());

  Bytes bytes(s.serialized_size());
  s.serialize_into(bytes);
  const auto back = kelvra::QuantumState::deserialize(bytes);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  ASSERT_NE(back->gadget_form(), nullptr);
  const auto a = s.gadget_form()->fields(), b = back->gadget_form()->fields();
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.magic, b.magic);
  EXPECT_EQ(a.halvings, b.halvings);
  EXPECT_EQ(a.visible, b.visible);
  EXPECT_EQ(a.tableau, b.tableau);
  EXPECT_EQ(a.constraints, b.constraints);
  EXPECT_EQ(a.minus_identity, b.minus_identity);
  // The same norm, to the rounding of a dense view kept in step against one read from the terms.
  EXPECT_NEAR(*s.norm(), *back->norm(), 1e-14);
  Bytes again(back->serialized_size());
  back->serialize_into(again);
  EXPECT_EQ(again, bytes);

  // Damaged sections are refused behind the checksum: a flipped constraint bit (no longer reduced,
  // or not commuting), a phase above 3, a section cut short.
  const Bytes payload = unsealed(bytes);
  const std::size_t section = unsealed(kelvra::serialize(s.decomposition())).size() - 1;  // where tag 1 starts
  ASSERT_EQ(static_cast<std::uint8_t>(payload[section]), 1);
  for (const std::size_t offset : {payload.size() - 2, payload.size() - 10, section + 9 + 8}) {
    Bytes bad = payload;
    bad[offset] ^= std::byte{0x5};
    EXPECT_FALSE(kelvra::QuantumState::deserialize(sealed(bad)).has_value()) << offset;
  }
  Bytes cut(payload.begin(), payload.end() - 3);
  cut.push_back(std::byte{0});
  EXPECT_FALSE(kelvra::QuantumState::deserialize(sealed(cut)).has_value());
}

}  // namespace
