/*
 * Keeps generators of the Pauli symmetry group of the shot core's state, one Pauli per row of
 * group_, and updates them in place as gates, rotations, measurements and half-sum conjugations
 * arrive. Every public update except conjugate_by_half_sum's internals first calls charge, which
 * meters work against budget_ and, once the budget is exceeded, empties the table and turns every
 * later update into a no-op. Rotations and measurements both go through commuting_with, which
 * leaves at most one generator anticommuting with the axis; rotate then drops it and measure
 * replaces it by the measured Pauli.
 */
#include "kelvra/dynamic_circuit/core_symmetries.h"

#include <utility>

#include "pelmar/clifford_tableau.h"

namespace kelvra::dynamic {

using pelmar::PauliTable;

CoreSymmetries::CoreSymmetries(std::size_t n, double budget) : n_(n), group_(n, 0), budget_(budget) {
  for (std::size_t q = 0; q < n; ++q) group_.flip_z(group_.append_identity(), q);
}

bool CoreSymmetries::charge(std::size_t rows) {
  if (!tracking_) return false;
  // The cost per row is 2·words()+1 units, using the current table's word count; for example 4
  // rows at 1 word cost 12 units.
  spent_ += static_cast<double>(rows) * static_cast<double>(2 * group_.words() + 1);
  if (spent_ > budget_) {
    tracking_ = false;
    // Once dropped, generators() stays empty, because charge returns false from here on and no
    // update can refill the table.
    group_ = PauliTable(n_, 0);
  }
  return tracking_;
}

std::size_t CoreSymmetries::first_anticommuting(const PauliTable& p, std::size_t r, std::size_t from) const {
  for (std::size_t i = from; i < group_.size(); ++i)
    if (group_.anticommutes(i, p, r)) return i;
  return group_.size();
}

void CoreSymmetries::remove(std::size_t i) {
  const std::size_t last = group_.size() - 1;
  // Swapping with the last row keeps removal constant-time but changes the order of the remaining
  // generators.
  if (i != last) group_.swap_rows(i, last);
  group_.pop_back();
}

void CoreSymmetries::conjugate(const pelmar::CliffordGate& gate) {
  if (!charge(group_.size())) return;
  for (std::size_t i = 0; i < group_.size(); ++i) pelmar::conjugate_row(group_, i, gate);
}

void CoreSymmetries::conjugate_by_half_sum(const PauliTable& q, std::size_t qi, const PauliTable& g, std::size_t gi) {
  if (!charge(3 * group_.size())) return;
  // Up to phase, U·R·U is R when R anticommutes with both or with neither, else R·q·g.
  PauliTable qg(n_, 0);
  // qg holds the single product q·g, built once so that each affected generator needs only one
  // multiplication.
  const std::size_t p = qg.append(q, qi);
  qg.multiply_right(p, g, gi);
  for (std::size_t i = 0; i < group_.size(); ++i)
    if (group_.anticommutes(i, q, qi) != group_.anticommutes(i, g, gi)) group_.multiply_right(i, qg, p);
}

std::optional<PauliTable> CoreSymmetries::anticommuting(const PauliTable& p, std::size_t r) {
  if (!charge(group_.size())) return std::nullopt;
  const std::size_t i = first_anticommuting(p, r);
  if (i == group_.size()) return std::nullopt;
  PauliTable out(n_, 0);
  out.append(group_, i);
  return out;
}

// commuting_with does not charge for its own work; rotate and measure charge 2·size() for it
// beforehand.
std::size_t CoreSymmetries::commuting_with(const PauliTable& p, std::size_t r) {
  const std::size_t first = first_anticommuting(p, r);
  // Each later anticommuting generator is multiplied by the first one, and the product of two
  // Paulis that both anticommute with the row commutes with it, so afterwards only the first one
  // anticommutes.
  if (first == group_.size()) return first;
  for (std::size_t i = first_anticommuting(p, r, first + 1); i < group_.size(); i = first_anticommuting(p, r, i + 1))
    group_.multiply_right(i, group_, first);
  return first;
}

void CoreSymmetries::rotate(const PauliTable& p, std::size_t r) {
  if (!charge(2 * group_.size())) return;
  const std::size_t first = commuting_with(p, r);
  // The generator that anticommutes with P is not a symmetry for both signs of θ; the others
  // commute with P and stay.
  if (first != group_.size()) remove(first);
}

void CoreSymmetries::measure(const PauliTable& m, std::size_t r) {
  if (!charge(2 * group_.size())) return;
  const std::size_t first = commuting_with(m, r);
  if (first != group_.size()) {
    // The other generators already commute with M after commuting_with, and M is a symmetry of
    // every outcome's state, so M takes g₁'s row.
    group_.assign(first, m, r);
    return;
  }
  // Every symmetry commutes with M; M joins them.
  group_.append(m, r);
  // No more than n independent commuting Paulis exist, so past n rows some are products of others
  // and reduce drops them.
  if (group_.size() > n_) reduce();
}

void CoreSymmetries::reduce() {
  if (!charge(group_.size() * group_.size())) return;
  // Gaussian elimination on the 2n bits (x, then z) of each generator; a row that becomes the
  // identity was a product of the others.
  std::size_t rank = 0;
  // Elimination over two-element arithmetic: rows are swapped into pivot position, and multiplying
  // Paulis XORs their bits.
  for (std::size_t column = 0; column < 2 * n_ && rank < group_.size(); ++column) {
    const auto bit = [&](std::size_t i) { return column < n_ ? group_.x_bit(i, column) : group_.z_bit(i, column - n_); };
    std::size_t pivot = rank;
    while (pivot < group_.size() && !bit(pivot)) ++pivot;
    if (pivot == group_.size()) continue;
    group_.swap_rows(rank, pivot);
    for (std::size_t i = 0; i < group_.size(); ++i)
      if (i != rank && bit(i)) group_.multiply_right(i, group_, rank);
    ++rank;
  }
  while (group_.size() > rank) group_.pop_back();
}

}  // namespace kelvra::dynamic
