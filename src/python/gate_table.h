/*
 * A constexpr table holds one GateDef per gate kind, and gate_def finds a kind's entry by using
 * its enumerator value as the index, so kGateDefs must list the kinds in GateKind's order. The
 * eight one-qubit kinds that have a QuantumState method come from KELVRA_GATE1, which derives
 * every string from the Python name; the other six are written out because their parameter names
 * differ or they have no state method. gate.cc reads the method name, the documented signature and
 * params to build QuantumGate's static constructors.
 */
#pragma once
/// The Python names of the gate kinds: the static constructor of QuantumGate, the appending method
/// of QuantumCircuit and (for the Clifford kinds) the gate method of QuantumState, each with its
/// parameter names and its documented signature.

#include <array>
#include <cstddef>
#include <span>

#include "kelvra/circuit/quantum_gate.h"

namespace kelvra::python {

struct GateDef {
  const char* method;        // "h": QuantumGate.h
  const char* gate_full;     // "QuantumGate.h()"
  const char* gate_doc;      // "h(target)\n--\n\n"
  // Its size is the kind's qubit count, one to three; binding and index conversion iterate over
  // it.
  std::span<const char* const> params;
  const char* circuit_method;  // "apply_h"
  const char* circuit_full;    // "QuantumCircuit.apply_h()"
  const char* circuit_doc;     // "apply_h($self, target)\n--\n\n"
  // Null, with state_doc null and state_params empty, for t, tdg and ccx.
  const char* state_full;      // "QuantumState.apply_h()" (Clifford kinds only)
  const char* state_doc;       // "apply_h($self, qubit)\n--\n\n"
  std::span<const char* const> state_params;
};

// Static-storage arrays, so the spans stored in every GateDef stay valid for the program's life.
inline constexpr const char* kTarget[] = {"target"};
inline constexpr const char* kControlTarget[] = {"control", "target"};
inline constexpr const char* kQargs[] = {"qarg1", "qarg2"};
inline constexpr const char* kControls[] = {"control1", "control2", "target"};
inline constexpr const char* kQubit[] = {"qubit"};

// Stringizing and literal concatenation build every string from the one name: KELVRA_GATE1(h)
// gives "h", "QuantumGate.h()", "apply_h", "QuantumCircuit.apply_h()" and the matching docs; a
// signature line followed by -- and a blank line is CPython's text-signature form.
#define KELVRA_GATE1(py)                                                                              \
  GateDef {                                                                                                 \
    #py, "QuantumGate." #py "()", #py "(target)\n--\n\n", kTarget, "apply_" #py,                            \
        "QuantumCircuit.apply_" #py "()", "apply_" #py "($self, target)\n--\n\n", "QuantumState.apply_" #py "()", \
        "apply_" #py "($self, qubit)\n--\n\n", kQubit                                                       \
  }

// The size is fixed at 14; a shorter list would leave the trailing entries zero-filled, with null
// names.
inline constexpr std::array<GateDef, 14> kGateDefs = {
    KELVRA_GATE1(h),
    KELVRA_GATE1(x),
    KELVRA_GATE1(y),
    KELVRA_GATE1(z),
    KELVRA_GATE1(s),
    KELVRA_GATE1(sdg),
    KELVRA_GATE1(sqrt_x),
    KELVRA_GATE1(sqrt_xdg),
    GateDef{"cx", "QuantumGate.cx()", "cx(control, target)\n--\n\n", kControlTarget, "apply_cx",
            "QuantumCircuit.apply_cx()", "apply_cx($self, control, target)\n--\n\n", "QuantumState.apply_cx()",
            "apply_cx($self, control, target)\n--\n\n", kControlTarget},
    GateDef{"cz", "QuantumGate.cz()", "cz(qarg1, qarg2)\n--\n\n", kQargs, "apply_cz", "QuantumCircuit.apply_cz()",
            "apply_cz($self, qarg1, qarg2)\n--\n\n", "QuantumState.apply_cz()", "apply_cz($self, qarg1, qarg2)\n--\n\n",
            kQargs},
    GateDef{"swap", "QuantumGate.swap()", "swap(qarg1, qarg2)\n--\n\n", kQargs, "apply_swap",
            "QuantumCircuit.apply_swap()", "apply_swap($self, qarg1, qarg2)\n--\n\n", "QuantumState.apply_swap()",
            "apply_swap($self, qarg1, qarg2)\n--\n\n", kQargs},
    GateDef{"t", "QuantumGate.t()", "t(target)\n--\n\n", kTarget, "apply_t", "QuantumCircuit.apply_t()",
            "apply_t($self, target)\n--\n\n", nullptr, nullptr, {}},
    GateDef{"tdg", "QuantumGate.tdg()", "tdg(target)\n--\n\n", kTarget, "apply_tdg", "QuantumCircuit.apply_tdg()",
            "apply_tdg($self, target)\n--\n\n", nullptr, nullptr, {}},
    GateDef{"ccx", "QuantumGate.ccx()", "ccx(control1, control2, target)\n--\n\n", kControls, "apply_ccx",
            "QuantumCircuit.apply_ccx()", "apply_ccx($self, control1, control2, target)\n--\n\n", nullptr, nullptr, {}},
};

#undef KELVRA_GATE1

// Unchecked index: the kind's value must be below 14.
constexpr const GateDef& gate_def(kelvra::GateKind kind) { return kGateDefs[static_cast<std::size_t>(kind)]; }

/// The gate of `kind` on the first one, two or three entries of `q`.
inline kelvra::QuantumGate make_gate(kelvra::GateKind kind, const std::size_t* q) {
  return kelvra::QuantumGate::of_kind(kind, q);
}

}  // namespace kelvra::python
