/*
 * Builds the early-measurement dynamic circuit in two passes. A backward pass over the gates
 * starts from Z on each listed qubit, conjugates the still-open Paulis through each Clifford's
 * inverse, and closes each one at the latest T-type gate on whose qubit it has an X, saving a copy
 * in rows and its slot in placed. A forward pass re-emits the gates, emitting the measurements
 * saved for each slot before the gate at that index, and then adds one detector per listed qubit.
 */
#include "kelvra/dynamic_circuit/early_measurement.h"

#include <utility>
#include <vector>

#include "pelmar/clifford_tableau.h"
#include "pelmar/error.h"
#include "pelmar/pauli_table.h"

namespace kelvra::dynamic {

namespace {

pelmar::CliffordGate inverse(pelmar::CliffordGate g) {
  using K = pelmar::CliffordGateKind;
  // Kinds other than S, Sdg, SqrtX and SqrtXdg are returned unchanged as their own inverse.
  if (g.kind == K::S) g.kind = K::Sdg; else if (g.kind == K::Sdg) g.kind = K::S;
  else if (g.kind == K::SqrtX) g.kind = K::SqrtXdg; else if (g.kind == K::SqrtXdg) g.kind = K::SqrtX;
  return g;
}

}  // namespace

DynamicCircuit measure_early(std::size_t n, std::span<const QuantumGate> gates, std::span<const std::size_t> qubits) {
  // Backwards: the measured Paulis conjugated gate by gate, each placed after the last T-type gate
  // it anticommutes with. placed[i] lists (row, listed index) measured just before gate i.
  pelmar::PauliTable pending(n, 0);
  std::vector<std::size_t> listed;
  for (std::size_t k = 0; k < qubits.size(); ++k) {
    const std::size_t r = pending.append_identity();
    pending.flip_z(r, qubits[k]);
    listed.push_back(k);
  }
  pelmar::PauliTable rows(n, 0);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> placed(gates.size() + 1);
  // open[r] is cleared once row r is placed, so gates earlier in the circuit no longer conjugate
  // it.
  std::vector<bool> open(qubits.size(), true);
  for (std::size_t i = gates.size(); i-- > 0;) {
    const QuantumGate& g = gates[i];
    if (!g.is_t_type()) {
      const pelmar::CliffordGate back = inverse(g.clifford());
      for (std::size_t r = 0; r < pending.size(); ++r)
        if (open[r]) pelmar::conjugate_row(pending, r, back);
      continue;
    }
    for (std::size_t r = 0; r < pending.size(); ++r)
      if (open[r] && pending.x_bit(r, g.qubit(0))) {
        // Slot i+1 means right after T-type gate i; the gates before it never reach this row.
        placed[i + 1].emplace_back(rows.append(pending, r), listed[r]);
        open[r] = false;
      }
  }
  // Rows that met no T-type gate with an X on its qubit are measured before the first gate.
  for (std::size_t r = 0; r < pending.size(); ++r)
    if (open[r]) placed[0].emplace_back(rows.append(pending, r), listed[r]);

  DynamicCircuit out(n);
  std::vector<std::size_t> record_of(qubits.size());
  const auto place = [&](std::size_t i) {
    for (const auto& [r, k] : placed[i]) {
      // i^p·X^x·Z^z = ±(product of letters) with Y = i·X·Z.
      std::vector<PauliFactor> product;
      unsigned ys = 0;
      for (std::size_t q = 0; q < n; ++q) {
        const bool x = rows.x_bit(r, q), z = rows.z_bit(r, q);
        if (!x && !z) continue;
        product.push_back({q, x && z ? 'Y' : x ? 'X' : 'Z'});
        ys += x && z;
      }
      // For example, phase 1 with one Y gives (1+4−1)&3 = 0, the product itself; phase 3 with one
      // Y gives 2, the product's negative, which is recorded inverted.
      const unsigned sign = (rows.phase(r) + 4 - (ys & 3)) & 3;
      if (sign & 1) throw pelmar::InternalFault("A measured Pauli conjugated to a non-Hermitian one.");
      // The next recorded measurement takes index num_records(), since each one raises the count
      // by one.
      record_of[k] = out.num_records();
      if (!out.measure(std::move(product), 0.0, true, false, sign == 2))
        throw pelmar::InternalFault("An early measurement the circuit refused.");
    }
  };
  for (std::size_t i = 0; i < gates.size(); ++i) {
    place(i);
    const QuantumGate& g = gates[i];
    const bool ok = g.is_t_type() ? out.t(g.qubit(0), g.kind() == GateKind::Tdg).has_value() : out.gate(g.clifford()).has_value();
    if (!ok) throw pelmar::InternalFault("A gate the dynamic circuit refused.");
  }
  place(gates.size());
  // Detector k reads qubits[k]'s record whatever order the measurements were placed in.
  for (std::size_t k = 0; k < qubits.size(); ++k)
    if (!out.detector({record_of[k]})) throw pelmar::InternalFault("A detector the dynamic circuit refused.");
  return out;
}

}  // namespace kelvra::dynamic
