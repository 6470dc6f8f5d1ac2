#pragma once
/// The raw fields of a CH form, for code that stores forms outside the process (serialisation) and
/// rebuilds them. `StabilizerCHForm::from_fields` accepts a set of fields only when it satisfies every
/// invariant of ch_form.h, so a rebuilt form is indistinguishable from one the library made:
///
///   * shapes: G, F, M are n × n, γ has n entries, v and s have n bits;
///   * packing: the padding bits above bit n − 1 of every row and vector word are zero (bits.h);
///   * phases: every γ[p] is even and below 8, omega is below 8;
///   * tableau: F·Gᵀ = I over GF(2) (so G is invertible with G⁻¹ = Fᵀ) and F·Mᵀ is symmetric;
///   * global phase: finite, with |Re² + Im² − 1| ≤ 1e-8 (the bound `set_global_phase` enforces).
///
/// A form of 0 qubits (what discarding the last qubit leaves) has empty fields and is accepted.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pelmar/bits.h"
#include "pelmar/ch_form.h"

namespace pelmar {

struct CHFormFields {
  std::size_t num_qubits = 0;
  BitMatrix g, f, m;
  std::vector<std::uint8_t> gamma;
  BitVector v, s;
  std::complex<double> global_phase{1.0, 0.0};
  std::uint8_t omega = 0;

  /// The fields of an existing form (copies).
  static CHFormFields of(const StabilizerCHForm& form);
};

/// Why a set of fields is not a CH form: the first invariant found broken, in the order listed above.
struct FieldsError {
  std::string reason;
  /// "invalid CH form: " + reason.
  std::string message() const { return "invalid CH form: " + reason; }
  bool operator==(const FieldsError&) const = default;
};

}  // namespace pelmar
