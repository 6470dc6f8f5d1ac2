#include "kelvra/dynamic_circuit/shot_program.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "kelvra/dynamic_circuit/core_symmetries.h"
#include "kelvra/parallel/interruption.h"
#include "pelmar/clifford_tableau.h"
#include "pelmar/error.h"
#include "pelmar/pauli_table.h"

namespace kelvra::dynamic {

namespace {

using pelmar::CliffordGate;
using pelmar::CliffordGateKind;
using pelmar::PauliTable;

constexpr std::size_t kNone = SIZE_MAX;

/// The Pauli product as a signed row (Y = i·X·Z).
void append_product(PauliTable& table, const std::vector<PauliFactor>& pauli) {
  const std::size_t r = table.append_identity();
  for (const PauliFactor& f : pauli) {
    if (f.letter != 'Z') table.flip_x(r, f.qubit);
    if (f.letter != 'X') table.flip_z(r, f.qubit);
    if (f.letter == 'Y') table.add_phase(r, 1);
  }
}

/// The frame bits of V·σ·V† up to phase, read from column `column` of the rows: it anticommutes
/// with X_j exactly when V†X_jV anticommutes with σ. `sigma_is_x`: σ = X_column, else Z_column.
std::vector<FrameBits> push_forward(const pelmar::CliffordTableau& v, std::size_t column, bool sigma_is_x) {
  const PauliTable& rows = v.rows();
  std::vector<FrameBits> out;
  for (std::size_t j = 0; j < v.num_qubits(); ++j) {
    // σ = X_c anticommutes with a row that has Z on c; σ = Z_c with one that has X on c.
    const auto hits = [&](std::size_t r) { return sigma_is_x ? rows.z_bit(r, column) : rows.x_bit(r, column); };
    const bool z = hits(2 * j), x = hits(2 * j + 1);
    if (x || z) out.push_back({j, x, z});
  }
  return out;
}

/// The frame bits of V·g·V† up to phase for row r of `g`: it anticommutes with X_j exactly when g
/// anticommutes with V†X_jV, and with Z_j when g anticommutes with V†Z_jV.
std::vector<FrameBits> push_forward(const pelmar::CliffordTableau& v, const PauliTable& g, std::size_t r) {
  std::vector<FrameBits> out;
  for (std::size_t j = 0; j < v.num_qubits(); ++j) {
    const bool z = v.rows().anticommutes(2 * j, g, r), x = v.rows().anticommutes(2 * j + 1, g, r);
    if (x || z) out.push_back({j, x, z});
  }
  return out;
}

}  // namespace

Built<std::shared_ptr<const ShotProgram>> compile_shot_program(const DynamicCircuit& circuit, std::size_t widest) {
  using Program = ShotProgram;
  using Op = Program::Op;
  using Step = Program::Step;
  auto program = std::make_shared<Program>();
  const std::size_t n = circuit.num_qubits();
  program->n = n;
  program->records = circuit.num_records();
  program->detectors = circuit.num_detectors();
  program->observables = circuit.num_observables();
  program->noisy = circuit.has_noise();
  pelmar::CliffordTableau v(n);
  std::vector<std::size_t> active;  // core bit c is qubit active[c] of V's input
  std::vector<bool> is_active(n, false);
  std::size_t next_record = 0, position = 0;  // position: the index of the operation being compiled
  // The symmetries of the core state, from the first rotation on (before it, V's input state is
  // |0…0⟩ in every history, and they are every Z_q).
  std::optional<CoreSymmetries> symmetries;
  const auto core_bits = [&](const std::uint64_t* bits) {
    std::uint64_t out = 0;
    for (std::size_t c = 0; c < active.size(); ++c)
      if ((bits[active[c] >> 6] >> (active[c] & 63)) & 1) out |= std::uint64_t{1} << c;
    return out;
  };
  const auto too_wide = [&] {
    const DynamicCircuit::Operation& t = circuit.operations()[position];
    return BuildError{"the circuit needs more than " + std::to_string(widest) + " qubits outside a stabilizer state at once (" +
                          (t.dagger ? "T_DAG" : "T") + " on qubit " + std::to_string(t.qubit) + ")",
                      position};
  };
  // X's of a pulled-back row on dormant qubits, fanned out onto the first one, which joins the
  // core (V ← V·CX fixes |0⟩ on the dormant side). Returns whether a qubit joined.
  const auto activate = [&](PauliTable& row) -> Built<bool> {
    std::size_t first = kNone;
    for (std::size_t q = 0; q < n; ++q) {
      if (is_active[q] || !row.x_bit(0, q)) continue;
      if (first == kNone) {
        first = q;
        continue;
      }
      v.right_multiply_cx(first, q);
      pelmar::conjugate_row(row, 0, CliffordGate::CX(first, q));
      if (symmetries) symmetries->conjugate(CliffordGate::CX(first, q));
    }
    if (first == kNone) return false;
    if (active.size() == widest) return std::unexpected(too_wide());
    active.push_back(first);
    is_active[first] = true;
    program->widest = std::max(program->widest, active.size());
    return true;
  };

  // Whether the two outcomes of a hidden measurement with a reset (`op`, V already past it) leave
  // frames that differ by a stabilizer of every state V(φ ⊗ |0⟩_D): correction·reset pulled back
  // through V has no X and no Z on an active qubit.
  const auto outcomes_share_frame = [&](const Op& op) {
    if (op.record != kNoRecord || op.reset.empty()) return false;
    PauliTable ratio(n, 1);
    for (const std::vector<FrameBits>* bits : {&op.correction, &op.reset})
      for (const FrameBits& f : *bits) {
        if (f.x) ratio.flip_x(0, f.qubit);
        if (f.z) ratio.flip_z(0, f.qubit);
      }
    PauliTable row(n, 0);
    v.pull_back(ratio, 0, row);
    for (std::size_t q = 0; q < n; ++q)
      if (row.x_bit(0, q) || (is_active[q] && row.z_bit(0, q))) return false;
    return true;
  };

  for (; position < circuit.operations().size(); ++position) {
    parallel::poll_interruption();
    const DynamicCircuit::Operation& source = circuit.operations()[position];
    Op op;
    switch (source.kind) {
      case DynamicCircuit::Operation::Kind::Gate: {
        v.apply(source.gate);
        const CliffordGateKind k = source.gate.kind;
        if (k == CliffordGateKind::X || k == CliffordGateKind::Y || k == CliffordGateKind::Z) continue;  // signs only
        op.step = Step::Gate;
        op.gate = source.gate;
        break;
      }
      case DynamicCircuit::Operation::Kind::T: {
        PauliTable z_q(n, 0);
        append_product(z_q, {{source.qubit, 'Z'}});
        PauliTable row(n, 0);
        v.pull_back(z_q, 0, row);
        auto grew = activate(row);
        if (!grew) return std::unexpected(grew.error());
        op.step = Step::Rotate;
        op.grows = *grew;
        op.x = core_bits(row.x(0));
        op.z = core_bits(row.z(0));
        if (op.x == 0 && op.z == 0) continue;  // ±1 on the reference: a global phase
        if (!symmetries) symmetries.emplace(n);
        // A symmetry g that anticommutes with P′ turns the rotation's inverse into the rotation
        // itself times a Pauli: the shots whose frame would flip this rotation's sign take
        // F ← F·V·g·V† instead, and every shot turns the same way (their histories stay one).
        if (auto g = symmetries->anticommuting(row, 0)) {
          Op gauge;
          gauge.step = Step::Gauge;
          gauge.deviation = anticommutation_test({{source.qubit, 'Z'}});
          gauge.pauli = push_forward(v, *g, 0);
          program->ops.push_back(std::move(gauge));
        }
        symmetries->rotate(row, 0);
        op.phase = row.phase(0);
        op.dagger = source.dagger;
        op.sign_qubit = source.qubit;
        break;
      }
      case DynamicCircuit::Operation::Kind::Measure: {
        op.step = Step::Measure;
        op.deviation = anticommutation_test(source.pauli);
        op.record = source.recorded ? next_record++ : kNoRecord;
        op.invert = source.invert;
        op.flip = source.flip;
        op.log_unflipped = std::log1p(-std::min(op.flip, 1.0));
        if (source.reset) {
          const PauliFactor& f = source.pauli[0];
          op.reset = as_frame_pauli({{f.qubit, f.letter == 'X' ? 'Z' : 'X'}});
        }
        PauliTable m(n, 0);
        append_product(m, source.pauli);
        PauliTable row(n, 0);
        v.pull_back(m, 0, row);
        std::size_t dormant = kNone;
        for (std::size_t q = 0; q < n && dormant == kNone; ++q)
          if (!is_active[q] && row.x_bit(0, q)) dormant = q;
        if (dormant != kNone) {
          // A fair coin: S = V·Z_d·V† stabilizes the reference and anticommutes with M.
          op.reference = Program::Reference::Coin;
          op.correction = push_forward(v, dormant, false);
          PauliTable z_d(n, 0);
          append_product(z_d, {{dormant, 'Z'}});
          v.conjugate_by_half_sum(row, 0, z_d, 0);
          if (symmetries) {
            symmetries->measure(row, 0);
            symmetries->conjugate_by_half_sum(row, 0, z_d, 0);
          }
          op.outcomes_share_frame = outcomes_share_frame(op);
          break;
        }
        std::uint64_t x = core_bits(row.x(0)), z = core_bits(row.z(0));
        if (x == 0 && z == 0) {
          if (row.phase(0) & 1) throw pelmar::InternalFault("A measured Pauli pulled back to ±i.");
          op.reference = Program::Reference::Fixed;
          op.reference_flip = row.phase(0) == 2;
          break;
        }
        // A Clifford C on the core makes M′ = ±Z_c: φ ← C·φ, V ← V·C†; its gates are applied
        // here to V gate by gate, and to φ in one pass (a Reduce step).
        CoreReduction reduction;
        bool reduces = false;
        const auto apply_core = [&](CliffordGate g) {
          CliffordGate on_qubits = g;
          on_qubits.q0 = active[g.q0];
          on_qubits.q1 = active[g.q1];
          pelmar::conjugate_row(row, 0, on_qubits);
          v.right_multiply_inverse(on_qubits);
          if (symmetries) symmetries->conjugate(on_qubits);
          reduces = true;
          switch (g.kind) {
            case CliffordGateKind::CX: reduction.cx |= std::uint64_t{1} << (g.q0 == reduction.c ? g.q1 : g.q0); break;
            case CliffordGateKind::CZ: reduction.cz |= std::uint64_t{1} << g.q1; break;
            case CliffordGateKind::S: reduction.s = true; break;
            default: reduction.h = true;
          }
          x = core_bits(row.x(0));
          z = core_bits(row.z(0));
        };
        std::size_t c = 0;
        if (x != 0) {
          // The highest bit as c: the pairs of the one-pass reduction then lie vectors apart.
          c = static_cast<std::size_t>(std::bit_width(x) - 1);
          reduction.c = c;
          for (std::uint64_t t = x & ~(std::uint64_t{1} << c); t; t &= t - 1) apply_core(CliffordGate::CX(c, static_cast<std::size_t>(std::countr_zero(t))));
          for (std::uint64_t w = z & ~(std::uint64_t{1} << c); w; w &= w - 1)
            apply_core(CliffordGate::CZ(c, static_cast<std::size_t>(std::countr_zero(w))));
          if ((z >> c) & 1) apply_core(CliffordGate::S(c));
          apply_core(CliffordGate::H(c));
        } else {
          c = static_cast<std::size_t>(std::bit_width(z) - 1);
          reduction.c = c;
          for (std::uint64_t w = z & ~(std::uint64_t{1} << c); w; w &= w - 1) apply_core(CliffordGate::CX(static_cast<std::size_t>(std::countr_zero(w)), c));
        }
        if (x != 0 || z != (std::uint64_t{1} << c) || (row.phase(0) & 1))
          throw pelmar::InternalFault("A measured Pauli on the core did not reduce to ±Z.");
        if (reduces) {
          Op reduce;
          reduce.step = Step::Reduce;
          reduce.reduction = reduction;
          program->ops.push_back(std::move(reduce));
        }
        op.reference = Program::Reference::Core;
        op.core_bit = c;
        op.reference_flip = row.phase(0) == 2;
        op.correction = push_forward(v, active[c], true);
        if (symmetries) symmetries->measure(row, 0);
        is_active[active[c]] = false;
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(c));
        op.outcomes_share_frame = outcomes_share_frame(op);
        break;
      }
      case DynamicCircuit::Operation::Kind::Feedback:
        op.step = Step::Feedback;
        op.pauli = as_frame_pauli(source.pauli);
        op.records = source.records;
        break;
      case DynamicCircuit::Operation::Kind::Noise:
        op.step = Step::Noise;
        for (const NoiseAlternative& a : source.noise) {
          if (a.probability <= 0.0 || a.pauli.empty()) continue;
          op.alternatives.emplace_back(a.probability, as_frame_pauli(a.pauli));
          op.total += a.probability;
        }
        if (op.alternatives.empty()) continue;
        op.total = std::min(op.total, 1.0);
        op.log_quiet = std::log1p(-op.total);
        break;
      case DynamicCircuit::Operation::Kind::Detector:
        op.step = Step::Detector;
        op.records = source.records;
        break;
      case DynamicCircuit::Operation::Kind::Observable:
        op.step = Step::Observable;
        op.index = source.index;
        op.records = source.records;
        break;
    }
    program->ops.push_back(std::move(op));
  }
  std::size_t width = 0;
  for (const Op& op : program->ops) {
    if (op.step == Step::Rotate && op.grows) ++width;
    if (op.step == Step::Rotate || op.step == Step::Reduce || (op.step == Step::Measure && op.reference == Program::Reference::Core))
      program->updates += std::ldexp(1.0, static_cast<int>(width));
    if (op.step == Step::Measure && op.reference == Program::Reference::Core) --width;
  }
  return program;
}

}  // namespace kelvra::dynamic
