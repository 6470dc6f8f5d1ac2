// Rebuilding a form from raw fields: every invariant of ch_form.h is checked before the form exists.

#include "pelmar/ch_form_fields.h"

#include <cmath>
#include <expected>
#include <string>
#include <utility>

namespace pelmar {

namespace {

std::unexpected<FieldsError> broken(std::string reason) { return std::unexpected(FieldsError{std::move(reason)}); }

/// True when every bit above n − 1 in the last word of each row is zero.
bool rows_are_packed(const BitMatrix& a, std::size_t n) {
  if (n == 0 || n % 64 == 0) return true;
  const std::uint64_t padding = ~last_word_mask(n);
  for (std::size_t r = 0; r < n; ++r)
    if (a.row(r)[a.stride() - 1] & padding) return false;
  return true;
}

bool vector_is_packed(const BitVector& x, std::size_t n) {
  if (n == 0 || n % 64 == 0) return true;
  return (x.words()[x.num_words() - 1] & ~last_word_mask(n)) == 0;
}

/// Entry (i, j) of A·Bᵀ over GF(2): the parity of row i of A and row j of B.
bool product_entry(const BitMatrix& a, std::size_t i, const BitMatrix& b, std::size_t j) {
  const std::uint64_t* x = a.row(i);
  const std::uint64_t* y = b.row(j);
  std::uint64_t acc = 0;
  for (std::size_t k = 0; k < a.stride(); ++k) acc ^= x[k] & y[k];
  return parity(acc);
}

}  // namespace

CHFormFields CHFormFields::of(const StabilizerCHForm& form) {
  CHFormFields f;
  f.num_qubits = form.num_qubits();
  f.g = form.mat_g();
  f.f = form.mat_f();
  f.m = form.mat_m();
  f.gamma = form.gamma();
  f.v = form.vec_v();
  f.s = form.vec_s();
  f.global_phase = form.global_phase();
  f.omega = form.omega();
  return f;
}

std::expected<StabilizerCHForm, FieldsError> StabilizerCHForm::from_fields(CHFormFields fields) {
  const std::size_t n = fields.num_qubits;

  // Shapes. A matrix made as BitMatrix(n) has ceil(n/64) words per row.
  if (fields.g.size() != n || fields.f.size() != n || fields.m.size() != n)
    return broken("the matrices G, F and M must be " + std::to_string(n) + " x " + std::to_string(n));
  if (fields.gamma.size() != n || fields.v.size() != n || fields.s.size() != n)
    return broken("gamma, v and s must have " + std::to_string(n) + " entries");

  // Packing.
  if (!rows_are_packed(fields.g, n) || !rows_are_packed(fields.f, n) || !rows_are_packed(fields.m, n) ||
      !vector_is_packed(fields.v, n) || !vector_is_packed(fields.s, n))
    return broken("bits set beyond the last qubit");

  // Phases.
  for (std::size_t p = 0; p < n; ++p)
    if (fields.gamma[p] >= 8 || fields.gamma[p] % 2 != 0)
      return broken("gamma[" + std::to_string(p) + "] = " + std::to_string(fields.gamma[p]) +
                    " is not an even eighth-turn exponent below 8");
  if (fields.omega >= 8) return broken("omega = " + std::to_string(fields.omega) + " is not below 8");

  // Tableau: F·Gᵀ = I makes G invertible (G⁻¹ = Fᵀ); F·Mᵀ symmetric is the remaining condition on
  // the X images. Each check is n² parities of ceil(n/64)-word rows.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      if (product_entry(fields.f, i, fields.g, j) != (i == j)) return broken("F times G transposed is not the identity");
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (product_entry(fields.f, i, fields.m, j) != product_entry(fields.f, j, fields.m, i))
        return broken("F times M transposed is not symmetric");

  // Global phase, with the tolerance of set_global_phase (a NaN fails the comparison).
  const double re = fields.global_phase.real(), im = fields.global_phase.imag();
  if (!(std::fabs(re * re + im * im - 1.0) <= 1e-8)) return broken("the global phase is not a unit complex number");

  StabilizerCHForm form;
  form.n_ = n;
  form.g_ = std::move(fields.g);
  form.f_ = std::move(fields.f);
  form.m_ = std::move(fields.m);
  form.gamma_ = std::move(fields.gamma);
  form.v_ = std::move(fields.v);
  form.s_ = std::move(fields.s);
  form.global_phase_ = fields.global_phase;
  form.omega_ = fields.omega;
  return form;
}

}  // namespace pelmar
