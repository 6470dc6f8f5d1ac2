/*
 * Checks that StabilizerCHForm::from_fields rebuilds forms made by seeded random Clifford circuits
 * exactly, including the 0-qubit form left by discarding the only qubit. It also checks that
 * from_fields refuses fields with one invariant broken, reporting the message of that invariant.
 * Each refusal case starts from the fields of a fresh |0…0⟩ form and changes a single field, so
 * the other invariants still hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <string>

#include "pelmar/ch_form_fields.h"

namespace {

using pelmar::CHFormFields;
using pelmar::CliffordGateKind;
using pelmar::StabilizerCHForm;

// Seeding makes every form reproducible; there are 6n + 10 random gates, and gate kinds above 7
// are drawn only when n ≥ 2.
StabilizerCHForm random_form(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  auto f = *StabilizerCHForm::create(n);
  std::uniform_int_distribution<int> kind(0, n >= 2 ? 10 : 7);
  std::uniform_int_distribution<std::size_t> qubit(0, n - 1);
  for (std::size_t i = 0; i < 6 * n + 10; ++i) {
    const std::size_t a = qubit(rng);
    // t = qubit(rng) % (n − 1) lies in 0..n−2, so b = (a + 1 + t) % n never equals a; for example
    // n = 3, a = 2, t = 1 gives b = 1. With one qubit b is simply a.
    const std::size_t b = n >= 2 ? (a + 1 + qubit(rng) % (n - 1)) % n : a;
    EXPECT_TRUE(f.apply_gate({static_cast<CliffordGateKind>(kind(rng)), a, b}).has_value());
  }
  // A phase of 0.3·seed radians makes the comparison cover global_phase too; seed 0 keeps it at 1.
  f.set_global_phase(std::polar(1.0, 0.3 * seed));
  return f;
}

// Widths on both sides of the 64-bit word boundaries.
class FieldsRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FieldsRoundTrip, RebuildsTheSameForm) {
  for (unsigned seed = 0; seed < 4; ++seed) {
    const StabilizerCHForm form = random_form(GetParam(), seed);
    const auto back = StabilizerCHForm::from_fields(CHFormFields::of(form));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, form);
  }
}

// When n % 64 == 0 the padding check is skipped, so 64 is tested beside 63, 65 and 129.
INSTANTIATE_TEST_SUITE_P(Widths, FieldsRoundTrip, ::testing::Values(1, 2, 63, 64, 65, 129));

// Discarding the only qubit leaves n = 0 with empty fields, which must still round-trip.
TEST(Fields, FormOfNoQubit) {
  auto form = *StabilizerCHForm::create(1);
  ASSERT_TRUE(form.discard(0).has_value());
  const auto back = StabilizerCHForm::from_fields(CHFormFields::of(form));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, form);
}

struct Broken {
  const char* id;
  std::size_t n;
  std::function<void(CHFormFields&)> change;
  std::string message;
};

// For example, row_padding sets bit 5 of word 1 in row 64 with n = 65, where only bit 0 of that
// word is a qubit. vector_padding sets bit 3 with n = 3.
const Broken kBroken[] = {
    {"matrix_size", 3, [](CHFormFields& f) { f.m = pelmar::BitMatrix(2); },
     "invalid CH form: the matrices G, F and M must be 3 x 3"},
    {"gamma_length", 3, [](CHFormFields& f) { f.gamma.push_back(0); }, "invalid CH form: gamma, v and s must have 3 entries"},
    {"vector_length", 3, [](CHFormFields& f) { f.s = pelmar::BitVector(64); },
     "invalid CH form: gamma, v and s must have 3 entries"},
    {"row_padding", 65, [](CHFormFields& f) { f.f.row(64)[1] |= std::uint64_t{1} << 5; },
     "invalid CH form: bits set beyond the last qubit"},
    {"vector_padding", 3, [](CHFormFields& f) { f.v.words()[0] |= 8; }, "invalid CH form: bits set beyond the last qubit"},
    {"odd_gamma", 3, [](CHFormFields& f) { f.gamma[2] = 1; },
     "invalid CH form: gamma[2] = 1 is not an even eighth-turn exponent below 8"},
    {"gamma_too_large", 3, [](CHFormFields& f) { f.gamma[0] = 10; },
     "invalid CH form: gamma[0] = 10 is not an even eighth-turn exponent below 8"},
    {"omega", 3, [](CHFormFields& f) { f.omega = 9; }, "invalid CH form: omega = 9 is not below 8"},
    {"g_not_inverse_of_f_transposed", 64, [](CHFormFields& f) { f.g.flip(10, 63); },
     "invalid CH form: F times G transposed is not the identity"},
    {"g_singular", 3, [](CHFormFields& f) { f.g.xor_row(2, 2); },
     "invalid CH form: F times G transposed is not the identity"},
    {"fm_not_symmetric", 65, [](CHFormFields& f) { f.m.set(0, 64, true); },
     "invalid CH form: F times M transposed is not symmetric"},
    {"phase_not_unit", 3, [](CHFormFields& f) { f.global_phase = {1.0, 1e-3}; },
     "invalid CH form: the global phase is not a unit complex number"},
    {"phase_infinite", 3, [](CHFormFields& f) { f.global_phase = {INFINITY, 0.0}; },
     "invalid CH form: the global phase is not a unit complex number"},
};

class FieldsRefused : public ::testing::TestWithParam<Broken> {};

TEST_P(FieldsRefused, WithTheFirstBrokenInvariant) {
  const Broken& c = GetParam();
  CHFormFields fields = CHFormFields::of(*StabilizerCHForm::create(c.n));
  c.change(fields);
  const auto r = StabilizerCHForm::from_fields(std::move(fields));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), c.message);
}

// The generator names each instance by its id, so a failing case shows which invariant it covers.
INSTANTIATE_TEST_SUITE_P(Invariants, FieldsRefused, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
