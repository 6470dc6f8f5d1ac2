#pragma once
/// The reference inner product: the reduction of the bra applied gate by gate through the public
/// left multiplications and replayed on the ket from a record. Slow; kept as what the fast kernel
/// (`StabilizerCHForm::inner_product`, `BraReduction`) is compared against, bit for bit.

#include <complex>

#include "pelmar/ch_form.h"

namespace pelmar {

/// ⟨bra|ket⟩, or QubitCountMismatch("calculating inner product", ...).
Result<std::complex<double>> reference_inner_product(const StabilizerCHForm& bra, const StabilizerCHForm& ket);

}  // namespace pelmar
