#pragma once
/// The constraints of a gadget form, kept as the reduced row-echelon basis of the group they
/// generate, in the column order of group_sum.h: x on data qubits, x on magic qubits, z on magic
/// qubits, z on data qubits. Over GF(2) that basis is unique for a group without −I (the sign of
/// each row is the sign of that element in the group), so a basis grown one row at a time equals
/// the one eliminated from scratch, and adding a row costs one pass over the basis, not a new
/// elimination. The split of group_sum.h is read off the pivots.

#include <cstddef>
#include <vector>

#include "kelvra/gadget_form/group_sum.h"
#include "pelmar/pauli_table.h"

namespace kelvra {

class ConstraintGroup {
 public:
  ConstraintGroup() = default;
  /// The trivial group on n data and t magic qubits.
  ConstraintGroup(std::size_t n, std::size_t t) : n_(n), t_(t), rows_(n + t, 0) {}

  /// The basis rows, one generator each.
  const pelmar::PauliTable& rows() const { return rows_; }
  /// True when −I is in the group (every value is then exactly 0).
  bool contains_minus_identity() const { return minus_identity_; }

  /// Adds row r of `table`, a Pauli on n + t qubits commuting with the group.
  void insert(const pelmar::PauliTable& table, std::size_t r);
  /// Marks −I as an element (a saved group that had it).
  void add_minus_identity() { minus_identity_ = true; }
  /// The split of group_sum.h.
  ReducedGroup split() const;

 private:
  /// The leading column of row r of `table` in the elimination order, or 2(n + t) for a scalar.
  std::size_t leading_column(const pelmar::PauliTable& table, std::size_t r) const;
  bool has(const pelmar::PauliTable& table, std::size_t r, std::size_t column) const;

  std::size_t n_ = 0, t_ = 0;
  pelmar::PauliTable rows_;
  std::vector<std::size_t> pivot_;  // the leading column of each basis row
  bool minus_identity_ = false;
};

}  // namespace kelvra
