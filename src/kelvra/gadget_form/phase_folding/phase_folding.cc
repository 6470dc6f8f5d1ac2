#include "kelvra/gadget_form/phase_folding/phase_folding.h"

#include "pelmar/bits.h"
#include "pelmar/clifford_tableau.h"
#include "pelmar/pauli_table.h"

namespace kelvra {

namespace {

/// How far back a new rotation looks for a partner: bounds the pass at O(t · kReach) row tests
/// while reaching every partner of the compute–uncompute pairs of compiled arithmetic.
constexpr std::size_t kReach = 4096;

using pelmar::PauliTable;

bool same_x(const PauliTable& a, std::size_t r, const PauliTable& b, std::size_t s) {
  for (std::size_t k = 0; k < a.words(); ++k)
    if (a.x(r)[k] != b.x(s)[k]) return false;
  return true;
}

bool x_free(const PauliTable& a, std::size_t r) {
  for (std::size_t k = 0; k < a.words(); ++k)
    if (a.x(r)[k] != 0) return false;
  return true;
}

/// Whether Z_S, S = z(a, r) ⊕ z(b, s), commutes with the axes 0 … last of `axes` whose power is
/// not 0 (the others are the identity).
bool stabilises(const PauliTable& a, std::size_t r, const PauliTable& b, std::size_t s, const PauliTable& axes,
                const std::vector<std::uint8_t>& power, std::size_t last) {
  for (std::size_t k = 0; k <= last; ++k) {
    if (power[k] == 0) continue;
    std::uint64_t overlap = 0;
    for (std::size_t w = 0; w < a.words(); ++w) overlap ^= (a.z(r)[w] ^ b.z(s)[w]) & axes.x(k)[w];
    if (pelmar::parity(overlap)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> fold_t_phases(std::size_t n, std::span<const QuantumGate> gates) {
  // Only the Clifford gates before the last T-type gate matter: none at all for a Clifford circuit.
  std::size_t last = gates.size();
  while (last > 0 && !gates[last - 1].is_t_type()) --last;
  gates = gates.first(last);
  if (gates.empty()) return {};
  pelmar::CliffordTableau w(n);
  PauliTable axes(n, 0), p(n, 1);
  std::vector<std::uint8_t> power;      // of each axis, mod 8
  std::vector<std::size_t> first_gate;  // the T-type gate that holds each axis's angle
  std::vector<std::uint8_t> result;
  for (const QuantumGate& g : gates) {
    if (!g.is_t_type()) {
      w.apply(g.clifford());
      continue;
    }
    const std::size_t index = result.size();
    result.push_back(0);
    const int m = g.kind() == GateKind::Tdg ? -1 : 1;
    p.assign(0, w.rows(), 2 * g.qubit(0) + 1);
    bool placed = false, blocked = false;
    const std::size_t reach = axes.size() < kReach ? axes.size() : kReach;
    for (std::size_t back = 1; back <= reach && !placed && !blocked; ++back) {
      const std::size_t i = axes.size() - back;
      if (power[i] == 0) continue;
      if (same_x(p, 0, axes, i) && stabilises(p, 0, axes, i, axes, power, i)) {
        // P = s·Z_S·P_i with Z_S commuting with P_i, so the phases differ by s ∈ {1, −1} alone.
        const int s = p.phase(0) == axes.phase(i) ? 1 : -1;
        power[i] = static_cast<std::uint8_t>((power[i] + 8 + s * m) & 7);
        placed = true;
      } else if (p.anticommutes(0, axes, i)) {
        blocked = true;
      }
    }
    if (placed) continue;
    // A Z-type axis that commutes with every rotation before it stabilises the state: a phase.
    if (!blocked && reach == axes.size() && x_free(p, 0)) continue;
    axes.append(p, 0);
    power.push_back(static_cast<std::uint8_t>(m & 7));
    first_gate.push_back(index);
  }
  for (std::size_t i = 0; i < axes.size(); ++i) result[first_gate[i]] = power[i];
  return result;
}

std::vector<QuantumGate> folded_gates(std::size_t n, std::span<const QuantumGate> gates) {
  const std::vector<std::uint8_t> powers = fold_t_phases(n, gates);
  std::vector<QuantumGate> out;
  out.reserve(gates.size());
  const auto append_s_power = [&](std::size_t q, unsigned k) {
    const std::size_t on[1] = {q};
    if (const auto s = s_power(q, k)) out.push_back(QuantumGate::of_kind(static_cast<GateKind>(s->kind), on));
  };
  std::size_t next = 0;
  for (const QuantumGate& g : gates) {
    if (!g.is_t_type()) {
      out.push_back(g);
      continue;
    }
    const std::size_t q = g.qubit(0);
    const unsigned m = powers[next++];
    if (m % 2 == 0) {
      append_s_power(q, m / 2);
      continue;
    }
    // T^m = T·S^((m − 1)/2), and T^7 = T†.
    out.push_back(m == 7 ? QuantumGate::Tdg(q) : QuantumGate::T(q));
    if (m != 7) append_s_power(q, (m - 1) / 2);
  }
  return out;
}

}  // namespace kelvra
