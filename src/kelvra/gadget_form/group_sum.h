#pragma once
/// Exact sums over the group of a gadget form's constraints.
///
/// For commuting signed Paulis g_1 … g_r on N = n + t qubits (n data qubits, then t magic ones)
/// of rank ρ, ∏(I + g_i)/2 = 2^(−ρ) Σ_{h ∈ G} h (and 0 when −I ∈ G), so on the input |0^n⟩|T^t⟩
///     V(G) = 2^t · 2^(−ρ) · 2^(−halvings) · Σ_{h ∈ G} ⟨0^n, T^t| h |0^n, T^t⟩.
/// An element contributes only without X on data qubits (Z's there read +1 on |0⟩), times
/// ∏_j ⟨T|σ_j|T⟩ over the magic qubits: ⟨T|I|T⟩ = 1, ⟨T|X|T⟩ = 1/√2, ⟨T|Z|T⟩ = 0,
/// ⟨T|XZ|T⟩ = −i/√2.
///
/// One Gaussian elimination of the generators in the column order (x data, x magic, z magic,
/// z data), to reduced row-echelon form, splits everything at once: rows left without a pivot are
/// scalars (one that is not +1 means −I ∈ G: V = 0); rows with an x-data pivot leave the subgroup H
/// without data X; rows with a z-data pivot form K, pure data Z's (one with sign −1 makes V = 0,
/// otherwise each coset of K counts |K| = 2^k times); the d rows with a magic pivot generate H/K.
/// Of those, the dx rows with an x-magic pivot carry X on magic qubits and the d − dx others are
/// pure Z on the magic qubits (and X-free everywhere).
///
/// Only X on magic qubits costs. For an X-pattern a (a product of the X rows), the Z combinations c
/// that survive leave no Z without X on a magic qubit: Σ c_i z_i = a_z off the support of a_x, an
/// affine set. Each survivor a·Π z_i^(c_i) contributes 2^(−w/2) · i^(p_a + Σ c_i p_i + 3|z ∧ a_x|),
/// w = |a_x| (the products of pure Z rows add no commutation sign). The X-patterns are walked with
/// a Gray code and the affine set of each by a Gray code over its kernel; the signs are counted
/// per weight w in integers, chunk by chunk on the thread pool, and added exactly, so every thread
/// count gives the same value. The plain walk over all 2^d elements is kept as the reference.

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "kelvra/gadget_form/exact_value.h"
#include "pelmar/pauli_table.h"

namespace kelvra {

/// The shape of one evaluation, for benchmarks and for choosing a method.
struct GroupSumShape {
  std::size_t rank = 0;   // ρ
  std::size_t d = 0;      // dimension of H/K
  std::size_t dx = 0;     // its directions with X on magic qubits
  std::size_t k = 0;      // dimension of K
  bool zero = false;      // −I in G, or −1 in K: the value is exactly 0
};

/// The generators split as above (group_sum.cc).
struct ReducedGroup {
  GroupSumShape shape;
  pelmar::PauliTable x_rows;  // on the t magic qubits: the dx X rows
  pelmar::PauliTable z_rows;  // on the t magic qubits: the d − dx pure-Z rows
};

/// An estimate of log2 of the pure-Z survivors the pattern walk sums for one X-pattern (the
/// largest kernel over a few patterns), for the walk's cost.
std::size_t survivor_bits(const pelmar::PauliTable& x_rows, const pelmar::PauliTable& z_rows, std::size_t t);

/// Eliminates `generators` (rows on n + t qubits, commuting) as described above.
ReducedGroup reduce_group(const pelmar::PauliTable& generators, std::size_t n, std::size_t t);

/// A walk of more than 2^61 steps, or counts that could exceed 64 bits: the caller takes another
/// method.
struct GroupTooLarge : std::runtime_error {
  GroupTooLarge() : std::runtime_error("Constraint group too large to enumerate.") {}
};

/// V(G) for the reduced group, by X-patterns (`by_patterns`) or by the plain walk over all 2^d
/// elements. Polls for interruption; GroupTooLarge when the walk cannot be done.
ExactValue group_value(const ReducedGroup& group, std::size_t t, std::uint64_t halvings, bool by_patterns = true);

}  // namespace kelvra
