#include "kelvra/gadget_form/constraint_group.h"

#include <bit>

namespace kelvra {

using pelmar::PauliTable;

namespace {

/// Lowest set bit of `w` at positions first … last − 1, or `last`.
std::size_t lowest_in(const std::uint64_t* w, std::size_t first, std::size_t last) {
  for (std::size_t j = first; j < last;) {
    std::uint64_t word = w[j >> 6] >> (j & 63);
    if (word) {
      const std::size_t found = j + static_cast<std::size_t>(std::countr_zero(word));
      return found < last ? found : last;
    }
    j = (j | 63) + 1;
  }
  return last;
}

}  // namespace

bool ConstraintGroup::has(const PauliTable& table, std::size_t r, std::size_t c) const {
  const std::size_t N = n_ + t_;
  if (c < N) return table.x_bit(r, c);                 // x data, then x magic
  if (c < N + t_) return table.z_bit(r, n_ + c - N);   // z magic
  return table.z_bit(r, c - N - t_);                   // z data
}

std::size_t ConstraintGroup::leading_column(const PauliTable& table, std::size_t r) const {
  const std::size_t N = n_ + t_;
  if (const std::size_t j = lowest_in(table.x(r), 0, N); j < N) return j;
  if (const std::size_t j = lowest_in(table.z(r), n_, N); j < N) return N + j - n_;
  if (const std::size_t j = lowest_in(table.z(r), 0, n_); j < n_) return N + t_ + j;
  return 2 * N;
}

void ConstraintGroup::insert(const PauliTable& table, std::size_t r) {
  // Reduce against the basis: each basis row is the only one with a 1 in its pivot column.
  PauliTable row(n_ + t_, 0);
  row.append(table, r);
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (has(row, 0, pivot_[i])) row.multiply_right(0, rows_, i);
  const std::size_t lead = leading_column(row, 0);
  if (lead == 2 * (n_ + t_)) {
    if (row.phase(0) != 0) minus_identity_ = true;  // the group already held −row
    return;
  }
  // Clear the new pivot column from the other rows, then keep the row.
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (has(rows_, i, lead)) rows_.multiply_right(i, row, 0);
  rows_.append(row, 0);
  pivot_.push_back(lead);
}

ReducedGroup ConstraintGroup::split() const {
  const std::size_t N = n_ + t_;
  ReducedGroup out{{}, PauliTable(t_, 0), PauliTable(t_, 0)};
  out.shape.rank = rows_.size();
  out.shape.zero = minus_identity_;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::size_t p = pivot_[i];
    if (p < n_) continue;  // X on a data qubit: outside H
    if (p >= N + t_) {     // pure Z on data qubits: K
      ++out.shape.k;
      if (rows_.phase(i) != 0) out.shape.zero = true;
      continue;
    }
    PauliTable& into = p < N ? out.x_rows : out.z_rows;
    const std::size_t j = into.append_identity();
    for (std::size_t q = 0; q < t_; ++q) {
      if (rows_.x_bit(i, n_ + q)) into.flip_x(j, q);
      if (rows_.z_bit(i, n_ + q)) into.flip_z(j, q);
    }
    into.phase(j) = rows_.phase(i);
  }
  out.shape.dx = out.x_rows.size();
  out.shape.d = out.shape.dx + out.z_rows.size();
  return out;
}

}  // namespace kelvra
