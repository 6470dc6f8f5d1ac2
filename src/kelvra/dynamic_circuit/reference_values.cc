#include "kelvra/dynamic_circuit/reference_values.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kelvra/circuit/quantum_gate.h"
#include "kelvra/gadget_form/gadget_form.h"
#include "kelvra/gadget_form/group_sum.h"
#include "kelvra/parallel/interruption.h"
#include "kelvra/resources/available_memory.h"
#include "pelmar/bits.h"
#include "pelmar/error.h"

namespace kelvra::dynamic {

namespace {

using pelmar::PauliTable;

/// Controlled-σ from `control` onto the factor's qubit.
void controlled(std::vector<QuantumGate>& out, std::size_t control, const PauliFactor& f) {
  switch (f.letter) {
    case 'X':
      out.push_back(QuantumGate::CX(control, f.qubit));
      return;
    case 'Z':
      out.push_back(QuantumGate::CZ(control, f.qubit));
      return;
    default:  // CY = S·CX·S†: S† first
      out.push_back(QuantumGate::Sdg(f.qubit));
      out.push_back(QuantumGate::CX(control, f.qubit));
      out.push_back(QuantumGate::S(f.qubit));
  }
}

/// The deferred-measurement unitary (reference_values.h) on the circuit's qubits and then one
/// ancilla per measurement, with the record sets of the detectors and then the observables, as
/// ancilla qubits.
struct Deferred {
  std::size_t width = 0;
  std::vector<QuantumGate> gates;
  std::vector<std::vector<std::size_t>> parities;
};

Deferred defer(const DynamicCircuit& circuit) {
  using Kind = DynamicCircuit::Operation::Kind;
  const std::size_t n = circuit.num_qubits();
  Deferred out;
  out.width = std::max<std::size_t>(1, pelmar::checked_add(n, circuit.num_measurements()));
  out.parities.resize(circuit.num_detectors() + circuit.num_observables());
  std::vector<std::size_t> record_qubit;  // the ancilla of each record
  std::size_t ancilla = n, detector = 0;
  for (std::size_t i = 0; i < circuit.operations().size(); ++i) {
    if (i % 1024 == 0) parallel::poll_interruption();
    const DynamicCircuit::Operation& op = circuit.operations()[i];
    switch (op.kind) {
      case Kind::Gate:
        out.gates.push_back(QuantumGate::from_clifford_gate(op.gate));
        break;
      case Kind::T:
        out.gates.push_back(op.dagger ? QuantumGate::Tdg(op.qubit) : QuantumGate::T(op.qubit));
        break;
      case Kind::Measure: {
        const std::size_t a = ancilla++;
        out.gates.push_back(QuantumGate::H(a));
        for (const PauliFactor& f : op.pauli) controlled(out.gates, a, f);
        out.gates.push_back(QuantumGate::H(a));
        if (op.reset) controlled(out.gates, a, {op.pauli[0].qubit, op.pauli[0].letter == 'X' ? 'Z' : 'X'});
        if (op.invert) out.gates.push_back(QuantumGate::X(a));
        if (op.recorded) record_qubit.push_back(a);
        break;
      }
      case Kind::Feedback:
        for (const std::size_t r : op.records)
          for (const PauliFactor& f : op.pauli) controlled(out.gates, record_qubit[r], f);
        break;
      case Kind::Noise:
        break;
      case Kind::Detector:
      case Kind::Observable: {
        auto& parity = out.parities[op.kind == Kind::Detector ? detector++ : circuit.num_detectors() + op.index];
        for (const std::size_t r : op.records) parity.push_back(record_qubit[r]);
        break;
      }
    }
  }
  return out;
}

enum class Decision { Zero, One, Random };

/// The group of the form's constraints grown by row 0 of `q`, reduced.
ReducedGroup grown(const GadgetForm& form, const PauliTable& q) {
  ConstraintGroup with = form.constraints();
  with.insert(q, 0);
  return with.split();
}

/// Decides the parity whose pulled-back Z product is row 0 of `z` (reference_values.h), taking the
/// steps of its group sums from `budget`. Null when they would exceed it.
std::optional<Decision> decide(const GadgetForm& form, const GroupSumShape& base, PauliTable& z, double& budget) {
  const PauliTable& constraints = form.constraints().rows();
  for (std::size_t i = 0; i < constraints.size(); ++i)
    if (z.anticommutes(0, constraints, i)) throw pelmar::InternalFault("A parity anticommutes with a T-gadget constraint.");
  z.add_phase(0, 2);  // −Z: the projection onto parity 1
  const ReducedGroup one = grown(form, z);
  const GroupSumShape& s = one.shape;
  if (s.zero) return Decision::Zero;
  // −Z is a +1 element of the group (times Z's on |0⟩): the parity is 1.
  if (s.rank == base.rank || s.k > base.k) return Decision::One;
  if (s.d == base.d) return Decision::Random;  // an X on a qubit that starts in |0⟩
  const std::size_t t = form.num_magic();
  // Two sums at most, each of 2^dx X-patterns with about 2^survivors steps each.
  const std::size_t bits = std::min<std::size_t>(s.dx + survivor_bits(one.x_rows, one.z_rows, t), 1000);
  const double steps = std::ldexp(2.0, static_cast<int>(bits));
  if (steps > budget) return std::nullopt;
  budget -= steps;
  if (form.value({one, form.halvings()}).is_zero()) return Decision::Zero;
  z.add_phase(0, 2);
  if (form.value({grown(form, z), form.halvings()}).is_zero()) return Decision::One;
  return Decision::Random;
}

}  // namespace

Built<ReferenceValues> reference_values(const DynamicCircuit& circuit, std::size_t budget_bits) {
  const std::size_t count = circuit.num_detectors() + circuit.num_observables();
  ReferenceValues out{std::vector<bool>(count, false), std::vector<bool>(count, false)};
  if (count == 0) return out;
  const Deferred deferred = defer(circuit);
  // The form's tableau holds 2N rows of 2⌈N/64⌉ words, N = width + T-type gates, and folding the
  // T phases builds a second one: refused before Linux grants pages it cannot back.
  const double qubits = static_cast<double>(deferred.width + circuit.num_t_gates());
  const double need = 2.0 * (2.0 * qubits) * (2.0 * std::ceil(qubits / 64.0)) * 8.0;
  if (const auto available = resources::available_memory(); available && need > static_cast<double>(*available))
    return std::unexpected(BuildError{"deciding exactly which detectors and observables are deterministic without noise needs " +
                                      std::to_string(static_cast<std::uint64_t>(need / 1e6)) + " MB for a tableau of " +
                                      std::to_string(static_cast<std::uint64_t>(qubits)) + " qubits (one per qubit, "
                                      "measurement and T-type gate), more than the memory available"});
  // Compiled through the last T-type gate; the Clifford gates after it are applied between polls.
  const std::span<const QuantumGate> gates = deferred.gates;
  std::size_t last_t = gates.size();
  while (last_t > 0 && !gates[last_t - 1].is_t_type()) --last_t;
  GadgetForm form = GadgetForm::compile(deferred.width, gates.first(last_t));
  for (std::size_t i = last_t; i < gates.size(); ++i) {
    if (i % 1024 == 0) parallel::poll_interruption();
    form.apply(gates[i].clifford());
  }
  const GroupSumShape base = form.reduce().shape;
  if (base.zero) throw pelmar::InternalFault("The deferred circuit's gadget form has no weight.");
  double budget = std::ldexp(1.0, static_cast<int>(budget_bits));
  for (std::size_t k = 0; k < count; ++k) {
    parallel::poll_interruption();
    PauliTable z(form.num_data() + form.num_magic(), 1);
    for (const std::size_t a : deferred.parities[k]) z.multiply_right(0, form.pulled_z(a, false), 0);
    std::optional<Decision> decision;
    try {
      decision = decide(form, base, z, budget);
    } catch (const GroupTooLarge&) {
    }
    if (!decision) {
      const bool detector = k < circuit.num_detectors();
      return std::unexpected(BuildError{
          "deciding exactly whether " + std::string(detector ? "detector " : "observable ") +
          std::to_string(detector ? k : k - circuit.num_detectors()) +
          " is deterministic without noise needs sums over a constraint group too large for their budget of 2^" +
          std::to_string(budget_bits) + " steps"});
    }
    out.deterministic[k] = *decision != Decision::Random;
    out.values[k] = *decision == Decision::One;
  }
  return out;
}

}  // namespace kelvra::dynamic
