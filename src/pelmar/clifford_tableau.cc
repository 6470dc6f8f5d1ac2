/*
 * Updates a Clifford tableau held as row pull-backs. It builds the identity and restores saved
 * rows after checking them. Left application of a gate rewrites only rows 2j and 2j + 1 of the
 * qubits it touches, through row products and phase additions. pull_back multiplies rows together
 * to form the image of any Pauli. Right multiplications instead visit all 2n rows. conjugate_row
 * serves right_multiply_inverse, and it calls itself for √X and √X†.
 */
#include "pelmar/clifford_tableau.h"

#include <bit>

#include "pelmar/error.h"

namespace pelmar {

// Identity: row 2j holds X_j and row 2j + 1 holds Z_j, all with phase 0.
CliffordTableau::CliffordTableau(std::size_t n) : n_(n), rows_(n, checked_mul(n, 2)) {
  for (std::size_t j = 0; j < n; ++j) {
    rows_.flip_x(2 * j, j);
    rows_.flip_z(2 * j + 1, j);
  }
}

std::optional<CliffordTableau> CliffordTableau::from_rows(PauliTable rows) {
  // A tableau has exactly two rows per qubit, so any other count is refused.
  if (rows.size() != checked_mul(rows.num_qubits(), 2)) return std::nullopt;
  for (std::size_t a = 0; a < rows.size(); ++a) {
    // i^p X^x Z^z is Hermitian exactly when p ≡ |x ∧ z| (mod 2).
    std::uint64_t overlap = 0;
    for (std::size_t k = 0; k < rows.words(); ++k) overlap ^= rows.x(a)[k] & rows.z(a)[k];
    // Example: Y = i·X·Z has x = z = 1, so the overlap parity is 1 and the phase must be odd (1 or
    // 3).
    if ((rows.phase(a) & 1) != (parity(overlap) ? 1 : 0)) return std::nullopt;
    // Each unordered pair is checked once. Only the pair (2j, 2j + 1) with even a may anticommute.
    for (std::size_t b = a + 1; b < rows.size(); ++b)
      if (rows.anticommutes(a, rows, b) != (b == a + 1 && a % 2 == 0)) return std::nullopt;
  }
  CliffordTableau w;
  w.n_ = rows.num_qubits();
  w.rows_ = std::move(rows);
  return w;
}

// H exchanges X_j and Z_j with no sign, so swapping the two rows is the whole update.
void CliffordTableau::h(std::size_t j) { rows_.swap_rows(2 * j, 2 * j + 1); }

void CliffordTableau::s(std::size_t j, unsigned phase) {
  // X → i^phase · X·Z: the row of X_j times the row of Z_j, in that order.
  rows_.multiply_right(2 * j, rows_, 2 * j + 1);
  rows_.add_phase(2 * j, phase);
}

void CliffordTableau::apply(const CliffordGate& gate) {
  const std::size_t a = gate.q0, b = gate.q1;
  switch (gate.kind) {
    case CliffordGateKind::H: h(a); break;
    case CliffordGateKind::S: s(a, 3); break;
    case CliffordGateKind::Sdg: s(a, 1); break;
    // Phase 2 is a factor −1. X·Z·X = −Z, so only the row of Z_a changes sign.
    case CliffordGateKind::X: rows_.add_phase(2 * a + 1, 2); break;
    case CliffordGateKind::Z: rows_.add_phase(2 * a, 2); break;
    case CliffordGateKind::Y:
      rows_.add_phase(2 * a, 2);
      rows_.add_phase(2 * a + 1, 2);
      break;
    case CliffordGateKind::SqrtX:
      h(a);
      s(a, 3);
      h(a);
      break;
    case CliffordGateKind::SqrtXdg:
      h(a);
      s(a, 1);
      h(a);
      break;
    case CliffordGateKind::CX:
      // Each of the two products reads a row the other leaves unchanged, so the two lines can run
      // in either order.
      rows_.multiply_right(2 * a, rows_, 2 * b);
      rows_.multiply_right(2 * b + 1, rows_, 2 * a + 1);
      break;
    case CliffordGateKind::CZ:
      rows_.multiply_right(2 * a, rows_, 2 * b + 1);
      rows_.multiply_right(2 * b, rows_, 2 * a + 1);
      break;
    case CliffordGateKind::Swap:
      rows_.swap_rows(2 * a, 2 * b);
      rows_.swap_rows(2 * a + 1, 2 * b + 1);
      break;
  }
}

std::size_t CliffordTableau::pull_back(const PauliTable& p, std::size_t s, PauliTable& out) const {
  // The new row starts as the identity with the phase of p's row. Factors are then multiplied on
  // the right, X_j before Z_j for each qubit. Interleaving qubits keeps the product equal to
  // X^x·Z^z, because X_k commutes with Z_j for k ≠ j.
  const std::size_t r = out.append_identity();
  out.phase(r) = p.phase(s);
  const std::uint64_t* px = p.x(s);
  const std::uint64_t* pz = p.z(s);
  for (std::size_t k = 0; k < p.words(); ++k) {
    // w &= w − 1 clears the lowest set bit, so only qubits carrying X or Z are visited.
    for (std::uint64_t w = px[k] | pz[k]; w; w &= w - 1) {
      const std::size_t j = 64 * k + static_cast<std::size_t>(std::countr_zero(w));
      if ((px[k] >> (j & 63)) & 1) out.multiply_right(r, rows_, 2 * j);
      if ((pz[k] >> (j & 63)) & 1) out.multiply_right(r, rows_, 2 * j + 1);
    }
  }
  return r;
}

void CliffordTableau::right_multiply_cx(std::size_t c, std::size_t t) {
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    if (rows_.x_bit(r, c)) rows_.flip_x(r, t);
    if (rows_.z_bit(r, t)) rows_.flip_z(r, c);
  }
}

void CliffordTableau::conjugate_by_half_sum(const PauliTable& q, std::size_t qi, const PauliTable& g,
                                            std::size_t gi) {
  // U is Hermitian and unitary (U² = (Q² + g² + Qg + gQ)/2 = I), and U†RU = (QRQ + QRg + gRQ + gRg)/2:
  // R commuting with both gives R, anticommuting with both −R, with Q alone (−R + R − 2RQg)/2 =
  // −RQg, with g alone (R − R + 2RQg)/2 = RQg.
  PauliTable qg(n_, 0);
  // The product Q·g is formed once in its own table, so each affected row needs a single
  // multiplication.
  const std::size_t p = qg.append(q, qi);
  qg.multiply_right(p, g, gi);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const bool a = rows_.anticommutes(r, q, qi);
    const bool b = rows_.anticommutes(r, g, gi);
    if (a && b) {
      // Anticommuting with both gives −R, as derived above.
      rows_.add_phase(r, 2);
    } else if (a) {
      rows_.multiply_right(r, qg, p);
      rows_.add_phase(r, 2);
    } else if (b) {
      rows_.multiply_right(r, qg, p);
    }
  }
}

void CliffordTableau::right_multiply_inverse(const CliffordGate& gate) {
  for (std::size_t r = 0; r < rows_.size(); ++r) conjugate_row(rows_, r, gate);
}

void conjugate_row(PauliTable& table, std::size_t r, const CliffordGate& gate) {
  const std::size_t a = gate.q0, b = gate.q1;
  const bool xa = table.x_bit(r, a), za = table.z_bit(r, a);
  switch (gate.kind) {
    case CliffordGateKind::H:
      // If exactly one of x and z is set, flipping both swaps them. If both are set, H·XZ·H = −XZ,
      // so the phase gains 2.
      if (xa != za) {
        table.flip_x(r, a);
        table.flip_z(r, a);
      } else if (xa) {
        table.add_phase(r, 2);
      }
      return;
    case CliffordGateKind::S:
    case CliffordGateKind::Sdg:
      if (xa) {
        table.flip_z(r, a);
        // S adds 1 to the phase and S† adds 3, which is −1 mod 4.
        table.add_phase(r, gate.kind == CliffordGateKind::S ? 1 : 3);
      }
      return;
    case CliffordGateKind::CX:
      if (xa) table.flip_x(r, b);
      if (table.z_bit(r, b)) table.flip_z(r, a);
      return;
    case CliffordGateKind::CZ: {
      const bool xb = table.x_bit(r, b);
      if (xb) table.flip_z(r, a);
      if (xa) table.flip_z(r, b);
      if (xa && xb) table.add_phase(r, 2);
      return;
    }
    case CliffordGateKind::X:
      if (za) table.add_phase(r, 2);
      return;
    case CliffordGateKind::Z:
      if (xa) table.add_phase(r, 2);
      return;
    case CliffordGateKind::Y:
      if (xa != za) table.add_phase(r, 2);
      return;
    case CliffordGateKind::SqrtX:
    case CliffordGateKind::SqrtXdg: {
      // √X = H·S·H and √X† = H·S†·H.
      const CliffordGate h = CliffordGate::H(a);
      conjugate_row(table, r, h);
      // H·S·H reads the same in either order, so this sequence conjugates by √X or √X† directly.
      conjugate_row(table, r, {gate.kind == CliffordGateKind::SqrtX ? CliffordGateKind::S : CliffordGateKind::Sdg, a, 0});
      conjugate_row(table, r, h);
      return;
    }
    case CliffordGateKind::Swap: {
      const bool xb = table.x_bit(r, b), zb = table.z_bit(r, b);
      // Flipping both bits when they differ is the same as swapping them.
      if (xa != xb) {
        table.flip_x(r, a);
        table.flip_x(r, b);
      }
      if (za != zb) {
        table.flip_z(r, a);
        table.flip_z(r, b);
      }
      return;
    }
  }
  // Reached only for a kind that matches none of the cases above.
  throw InternalFault("conjugate_row of a gate of an unknown kind.");
}

}  // namespace pelmar
