#pragma once
/// The inner product kernel and the reduction of a bra kept for many kets.
///
/// For a form |φ_A⟩, a Clifford W made of left multiplications reduces it to a multiple of |0…0⟩,
///     W|φ_A⟩ = global_phase_A · e^(iπ·ω_A/4) · |0…0⟩,
/// so for every ket  ⟨φ_A|φ_B⟩ = conj(global_phase_A · e^(iπ·ω_A/4)) · ⟨0…0|W|φ_B⟩,  and the last
/// factor is the amplitude at 0…0 of W|φ_B⟩. W is built in five layers, each read off A as the
/// layers before it leave A:
///   1. CX gates that make G the identity, column by column: when the diagonal bit is 0, the
///      lowest lower row r with a 1 is exchanged with row w by CX(r, w) CX(w, r) CX(r, w); then
///      CX(w, r) for every other row r with a 1 in column w (a fan of CX gates sharing the control);
///   2. CZ(x, y) for every x < y with M[x][y] = 1 (a fan per row; G = I, so the CZs clear M off
///      the diagonal pair by pair);
///   3. S† on every w with M[w][w] = 1 (U_C of A is then a product of Z's);
///   4. H on every Hadamard qubit of A;
///   5. X on every one of A's s.
/// The gates of a fan commute, so a fan is applied in one pass; the phase parities of its CX gates
/// accumulate in one word (parity(a) ⊕ parity(b) = parity(a ⊕ b)).
///
/// The value is exact before it is evaluated: ⟨φ_A|φ_B⟩ is 0 or conj(global_phase_A)·global_phase_B
/// · 2^(−w/2) · e^(iπk/4), with w and k fixed by the two vectors alone, and it is evaluated by
/// `scaled_phase` as every amplitude is. Any valid W therefore gives the same bits.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pelmar/ch_form.h"

namespace pelmar {

/// W for one bra, recorded layer by layer so that it can be applied to many kets.
class BraReduction {
 public:
  /// Reduces a copy of `bra`.
  explicit BraReduction(const StabilizerCHForm& bra);

  std::size_t num_qubits() const { return n_; }

  /// ⟨bra|ket⟩, the same bits as bra.inner_product(ket); QubitCountMismatch as there. The ket is
  /// copied into a scratch form of this thread, which allocates only when it must grow.
  Result<std::complex<double>> inner_product(const StabilizerCHForm& ket) const;

 private:
  friend class StabilizerCHForm;
  template <std::size_t W>
  friend struct ReductionKernel;

  std::size_t n_ = 0, stride_ = 0;
  std::vector<std::uint32_t> exchange_;  // per column: the row exchanged with it, or n
  std::vector<std::uint64_t> cx_fans_;   // per column: the targets of its CX fan (stride words)
  std::vector<std::uint64_t> cz_fans_;   // per row: the partners of its CZ fan (stride words)
  std::vector<std::uint64_t> sdg_, h_, x_;
  std::uint8_t omega_ = 0;               // ω_A after the reduction
  std::complex<double> global_phase_;    // global_phase_A
};

}  // namespace pelmar
