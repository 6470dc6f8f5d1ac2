#pragma once
/// T-type gates merged as π/4 rotations about Paulis of the input frame (phase folding).
///
/// A circuit is W_k … applied to |0^n⟩ with Clifford gates and T-type gates between them. Pulled
/// back through the Clifford gates before it, the i-th T-type gate on qubit q is, up to a global
/// phase, the rotation R(P_i, m_i) = exp(−i·m_i·π/8·P_i) about the signed Pauli P_i = W†Z_qW of
/// the input frame (m = 1 for T, −1 for T†), and the circuit is (W · R_t ⋯ R_1)|0^n⟩. So, exactly:
///   * R(P_j) commutes past every rotation about a Pauli that commutes with P_j;
///   * R(P, a)·R(±P, b) = R(P, a ± b), and R(P, 8) = −I;
///   * on the state σ = R_i ⋯ R_1|0^n⟩ a product of Z's, Z_S, that commutes with P_1 … P_i is a
///     stabiliser (Z_S|0^n⟩ = |0^n⟩), so P and Z_S·P act alike on σ: a rotation about P_j = ±Z_S·P_i
///     moved back next to R_i merges with it; and a rotation about ±Z_S that commutes with every
///     rotation before it is a global phase.
/// Scanning back from each new rotation to the first that anticommutes with it (at most a fixed
/// number of places back), the first merge partner found takes its angle. Each merged class keeps
/// the place of its first gate; its total angle is a power of T there, T^m with m mod 8 (an even
/// m a Clifford gate, 0 nothing), up to a global phase.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvra/circuit/quantum_gate.h"
#include "pelmar/clifford_circuit.h"

namespace kelvra {

/// For each T-type gate of `gates` (n qubits, Clifford and T-type gates only, indices valid), in
/// order: the power m (0 … 7) of T = diag(1, e^(iπ/4)) that replaces it on its qubit. The circuit
/// with every T-type gate so replaced is the same state up to a global phase.
std::vector<std::uint8_t> fold_t_phases(std::size_t n, std::span<const QuantumGate> gates);

/// The gates with every T-type gate replaced by its power from fold_t_phases: T or T† (for an odd
/// power, followed by the S power that completes it) or an S power alone. The same state up to a
/// global phase, with at most as many T-type gates.
std::vector<QuantumGate> folded_gates(std::size_t n, std::span<const QuantumGate> gates);

/// S^k on qubit q (k mod 4) as one gate: S, Z or S†; none for k = 0. The Clifford part of a power
/// of T: T^m = S^(m/2) for even m.
inline std::optional<pelmar::CliffordGate> s_power(std::size_t q, unsigned k) {
  switch (k & 3) {
    case 1: return pelmar::CliffordGate::S(q);
    case 2: return pelmar::CliffordGate::Z(q);
    case 3: return pelmar::CliffordGate::Sdg(q);
    default: return std::nullopt;
  }
}

}  // namespace kelvra
