"""Reading Qiskit circuits for kelvra_qiskit: every accepted instruction against Qiskit's own state
vector, the routes static and dynamic circuits take, and the instructions that are refused (by name
and position, before anything runs)."""

import math
import random

import numpy as np
import pytest
import qiskit
from qiskit.circuit import Gate, Parameter
from qiskit.circuit.classical import expr
from qiskit.circuit.library import PauliGate, QFTGate, UnitaryGate
from qiskit.quantum_info import Statevector, random_clifford

from kelvra import QuantumState
from kelvra_qiskit import KelvraSampler, UnsupportedInstructionError
from kelvra_qiskit.conversion import DynamicProgram, StaticProgram, convert, unitary_circuit
from kelvra_qiskit.single_qubit import MAX_T_COUNT, clifford_t_word
from qiskit_circuits import random_clifford_t

PI = math.pi

# (label, how to append the instruction to a 3-qubit circuit)
INSTRUCTIONS = [
    *[(f"rz({k}π/4)", lambda qc, k=k: qc.rz(k * PI / 4, 1)) for k in (-7, -1, 1, 2, 3, 4, 5, 6, 7, 9, 0)],
    ("rz(π/4 + rounding)", lambda qc: qc.rz(PI / 4 + 1e-14, 0)),
    ("p(3π/4)", lambda qc: qc.p(3 * PI / 4, 2)),
    ("u1(-π/4)", lambda qc: qc.append(qiskit.circuit.library.U1Gate(-PI / 4), [0])),
    ("rx(π/4)", lambda qc: qc.rx(PI / 4, 0)),
    ("rx(-3π/2)", lambda qc: qc.rx(-3 * PI / 2, 1)),
    ("ry(π/4)", lambda qc: qc.ry(PI / 4, 2)),
    ("ry(5π/4)", lambda qc: qc.ry(5 * PI / 4, 0)),
    ("u(π/4,π/2,-3π/4)", lambda qc: qc.u(PI / 4, PI / 2, -3 * PI / 4, 1)),
    ("u2(π/4,π)", lambda qc: qc.append(qiskit.circuit.library.U2Gate(PI / 4, PI), [2])),
    ("u3(3π/4,-π/4,π/2)", lambda qc: qc.append(qiskit.circuit.library.U3Gate(3 * PI / 4, -PI / 4, PI / 2), [0])),
    ("bound parameter", lambda qc: (qc.rz(Parameter("a"), 2), qc.assign_parameters([-3 * PI / 4], inplace=True))),
    ("cy", lambda qc: qc.cy(2, 0)),
    ("ccz", lambda qc: qc.ccz(1, 2, 0)),
    ("ccx", lambda qc: qc.ccx(2, 0, 1)),
    ("sx sxdg", lambda qc: (qc.sx(0), qc.sxdg(2))),
    ("swap", lambda qc: qc.swap(0, 2)),
    ("id barrier delay", lambda qc: (qc.id(0), qc.barrier(), qc.delay(10, 1))),
    ("global phase", lambda qc: setattr(qc, "global_phase", 0.3)),
    # Read through their definitions.
    ("ch", lambda qc: qc.ch(2, 0)),
    ("cs csdg", lambda qc: (qc.cs(0, 1), qc.csdg(2, 0))),
    ("csx", lambda qc: qc.csx(1, 2)),
    ("iswap", lambda qc: qc.iswap(0, 2)),
    ("ecr", lambda qc: qc.ecr(2, 1)),
    ("dcx", lambda qc: qc.dcx(1, 0)),
    ("cswap", lambda qc: qc.cswap(2, 0, 1)),
    ("rccx", lambda qc: qc.rccx(1, 2, 0)),
    ("cp(π/2)", lambda qc: qc.cp(PI / 2, 1, 0)),
    ("crz(π/2)", lambda qc: qc.crz(PI / 2, 0, 2)),
    ("crx(-π) cry(π/2)", lambda qc: (qc.crx(-PI, 2, 1), qc.cry(PI / 2, 0, 1))),
    ("cu(π/2,π/4,-π/4,π/4)", lambda qc: qc.cu(PI / 2, PI / 4, -PI / 4, PI / 4, 1, 2)),
    ("rzz(π/2)", lambda qc: qc.rzz(PI / 2, 0, 1)),
    ("rxx(π/2)", lambda qc: qc.rxx(PI / 2, 2, 0)),
    ("ryy(-π/4) rzx(3π/4)", lambda qc: (qc.ryy(-PI / 4, 0, 2), qc.rzx(3 * PI / 4, 1, 0))),
    ("xx_plus_yy(π/2,π/4)", lambda qc: qc.append(qiskit.circuit.library.XXPlusYYGate(PI / 2, PI / 4), [2, 1])),
    ("r(π/4,π/2)", lambda qc: qc.r(PI / 4, PI / 2, 1)),
    ("QFTGate(2)", lambda qc: qc.append(QFTGate(2), [2, 0])),
    ("PauliGate", lambda qc: qc.append(PauliGate("XYZ"), [0, 1, 2])),
    ("UnitaryGate of H T", lambda qc: qc.append(UnitaryGate(np.diag([1, np.exp(1j * PI / 4)]) @ GATES["h"]), [1])),
    ("custom gate", lambda qc: qc.append(Defined("h_cs"), [1, 0])),
    ("custom gate named h", lambda qc: qc.append(Defined("h"), [2, 1])),
]


class Defined(Gate):
    """A two-qubit gate of the user's, defined as H on its second qubit then CS."""

    def __init__(self, name):
        super().__init__(name, 2, [])

    def _define(self):
        definition = qiskit.QuantumCircuit(2)
        definition.h(1)
        definition.cs(1, 0)
        self.definition = definition


@pytest.mark.parametrize("append", [a for _, a in INSTRUCTIONS], ids=[label for label, _ in INSTRUCTIONS])
def test_accepted_instructions_act_as_in_qiskit(append):
    # A generic state first, so that every instruction acts on amplitudes of every phase.
    for seed in range(2):
        qc = random_clifford_t(random.Random(seed), 3, depth=12)
        append(qc)
        expected = Statevector(qc).data
        got = QuantumState.from_circuit(unitary_circuit(qc)).to_numpy()
        # Equal up to a global phase.
        assert abs(np.vdot(expected, got)) == pytest.approx(1.0, abs=1e-12)


GATES = {"h": np.array([[1, 1], [1, -1]]) / math.sqrt(2), "s": np.diag([1, 1j]),
         "t": np.diag([1, np.exp(1j * PI / 4)])}


def _product(word):
    matrix = np.eye(2, dtype=complex)
    for g in word:  # in time order
        matrix = GATES[g] @ matrix
    return matrix


def test_single_qubit_clifford_t_products_are_recognised_from_their_matrices():
    rng = random.Random(8)
    for _ in range(400):
        word = [rng.choice("hst") for _ in range(rng.randint(0, 40))]
        # A global phase and rounding as a transpiler leaves them.
        unitary = _product(word) * np.exp(1j * rng.uniform(0, 2 * PI)) + rng.uniform(-1e-12, 1e-12)
        found = clifford_t_word(unitary)
        if word.count("t") <= MAX_T_COUNT:
            assert found is not None and found.count("t") <= word.count("t")
        if found is not None:
            assert abs(np.vdot(_product(found), unitary)) == pytest.approx(2.0, abs=1e-9)
    rz = np.diag([1, np.exp(0.3j)])
    assert clifford_t_word(rz) is None and clifford_t_word(np.full((2, 2), np.nan)) is None


def test_circuits_transpiled_for_an_euler_basis_run_exactly():
    # Qiskit rewrites runs of single-qubit gates as rz · sx · rz · sx · rz with arbitrary angles.
    for seed in (0, 2):
        rng = random.Random(seed)
        qc = qiskit.QuantumCircuit(3)
        for layer in range(3):
            for q in range(3):
                for _ in range(5):
                    getattr(qc, rng.choice(["h", "t", "tdg", "s", "sx"]))(q)
            qc.cx(layer, (layer + 1) % 3)
        euler = qiskit.transpile(qc, basis_gates=["rz", "sx", "x", "cx"], optimization_level=1, seed_transpiler=0)
        angles = [i.operation.params[0] / (PI / 4) for i in euler.data if i.operation.name == "rz"]
        assert any(abs(a - round(a)) > 1e-6 for a in angles)
        got = QuantumState.from_circuit(unitary_circuit(euler)).to_numpy()
        assert abs(np.vdot(Statevector(qc).data, got)) == pytest.approx(1.0, abs=1e-9)


def _measured_then(qc_builder):
    qc = qiskit.QuantumCircuit(2, 2)
    qc.h(0)
    qc_builder(qc)
    return qc


ROUTES = [
    ("final measurements", lambda qc: qc.measure([0, 1], [0, 1]), StaticProgram),
    ("a gate on another qubit after a measurement", lambda qc: (qc.measure(0, 0), qc.h(1), qc.measure(1, 1)),
     StaticProgram),
    ("a qubit measured twice", lambda qc: (qc.measure(0, 0), qc.measure(0, 1)), StaticProgram),
    ("reset of an untouched qubit", lambda qc: (qc.reset(1), qc.cx(0, 1), qc.measure(1, 0)), StaticProgram),
    ("a gate after a measurement of its qubit", lambda qc: (qc.measure(0, 0), qc.h(0), qc.measure(0, 1)),
     DynamicProgram),
    ("reset after a gate", lambda qc: (qc.reset(0), qc.measure(0, 0)), DynamicProgram),
    ("if_test", lambda qc: (qc.measure(0, 0), qc.if_test((qc.clbits[0], 1)).__enter__(), qc.x(1),
                           qc.measure(1, 1)), None),
]


@pytest.mark.parametrize("build, route", [(b, r) for _, b, r in ROUTES], ids=[label for label, _, _ in ROUTES])
def test_measurements_only_at_the_end_take_the_static_route(build, route):
    if route is None:
        qc = qiskit.QuantumCircuit(2, 2)
        qc.h(0)
        qc.measure(0, 0)
        with qc.if_test((qc.clbits[0], 1)):
            qc.x(1)
        qc.measure(1, 1)
        route = DynamicProgram
    else:
        qc = _measured_then(build)
    assert type(convert(qc)) is route


class Custom(Gate):
    def __init__(self):
        super().__init__("h", 1, [])


class Misdefined(Gate):
    """A two-qubit gate whose definition has one qubit."""

    def __init__(self):
        super().__init__("misdefined", 2, [])

    def _define(self):
        self.definition = qiskit.QuantumCircuit(1)


class Recursive(Gate):
    """A gate whose definition holds itself."""

    def __init__(self):
        super().__init__("recursive", 1, [])

    def _define(self):
        definition = qiskit.QuantumCircuit(1)
        definition.append(self, [0])
        self.definition = definition


def _if_on(condition, body):
    def build(qc):
        qc.measure(0, 0)
        qc.measure(1, 1)
        with qc.if_test(condition(qc)):
            body(qc)
    return build


def _nested(qc):
    with qc.if_test((qc.clbits[1], 1)):
        qc.x(1)


def _loop(qc):
    qc.measure(0, 0)
    with qc.while_loop((qc.clbits[0], 1)):
        qc.x(0)
        qc.measure(0, 0)


def _for(qc):
    with qc.for_loop(range(2)):
        qc.x(0)


def _switch(qc):
    qc.measure(0, 0)
    with qc.switch(qc.clbits[0]) as case:
        with case(0):
            qc.x(1)


REFUSED = [
    ("rz(0.3)", lambda qc: qc.rz(0.3, 0), "rz", 1,
     "angle 0.3 is not a multiple of π/4, and the single-qubit gates on qubit 0 at positions 0 to 1 multiply to "
     "no Clifford\\+T unitary of T-count at most 10"),
    ("rx(π/8)", lambda qc: qc.rx(PI / 8, 0), "rx", 1, "not a multiple of π/4"),
    ("u(θ = 0.1)", lambda qc: qc.u(Parameter("t"), 0, 0, 0), "u", 1, "angle 0.1 is not"),
    ("rz(nan)", lambda qc: qc.rz(float("nan"), 0), "rz", 1, "not a multiple of π/4"),
    ("rxx(0.3)", lambda qc: qc.rxx(0.3, 0, 1), "rxx", 1,
     "rxx\\(0.3\\) decomposes through rz\\(0.3\\): angle 0.3 is not a multiple of π/4, and the single-qubit"),
    ("cp(π/4)", lambda qc: qc.cp(PI / 4, 0, 1), "cp", 1, "cp\\(π/4\\) decomposes through p\\(π/8\\): angle 0.39"),
    ("opaque gate", lambda qc: qc.append(Gate("oracle", 1, []), [1]), "oracle", 1,
     "no definition .*; transpile\\(circuit, KelvraBackend\\(\\)\\) rewrites it"),
    ("Clifford operation", lambda qc: qc.append(random_clifford(2, seed=1), [0, 1]), "clifford", 1,
     "no definition .*; transpile\\(circuit, KelvraBackend\\(\\)\\)"),
    ("definition of another width", lambda qc: qc.append(Misdefined(), [0, 1]), "misdefined", 1,
     "its definition's width \\(1 qubits, 0 clbits\\) differs from the instruction's \\(2, 0\\)"),
    ("self-defined gate", lambda qc: qc.append(Recursive(), [1]), "recursive", 1,
     "its definitions nest more than 64 levels deep"),
    ("custom gate named h", lambda qc: qc.append(Custom(), [0]), "h", 1, "not Qiskit's standard instruction"),
    ("while_loop", _loop, "while_loop", 2, "supported"),
    ("for_loop", _for, "for_loop", 1, "supported"),
    ("switch_case", _switch, "switch_case", 2, "supported"),
    ("if_test with h", _if_on(lambda qc: (qc.clbits[0], 1), lambda qc: qc.h(1)), "if_else", 3,
     "its body holds 'h'; only x, y and z"),
    ("if_test on a 2-bit register", _if_on(lambda qc: (qc.cregs[0], 3), lambda qc: qc.x(1)), "if_else", 3,
     "2-bit register 'c', a conjunction"),
    ("if_test on an expression of two bits",
     _if_on(lambda qc: expr.logic_and(qc.clbits[0], qc.clbits[1]), lambda qc: qc.x(1)), "if_else", 3,
     "not a test of one classical bit"),
    ("nested if_test", _if_on(lambda qc: (qc.clbits[0], 1), _nested), "if_else", 3, "body holds 'if_else'"),
    ("initialize", lambda qc: qc.initialize([math.cos(0.3), math.sin(0.3)], 1), "initialize", 1,
     "initialize decomposes through u\\(0.6, 0, 0\\): angle 0.6 is not"),
]


@pytest.mark.parametrize("build, name, position, why", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_unsupported_instructions_are_refused_by_name_and_position(build, name, position, why):
    qc = qiskit.QuantumCircuit(2, 2)
    qc.h(0)
    build(qc)
    good = qiskit.QuantumCircuit(1, 1)
    good.measure(0, 0)
    # The refusal comes from run() itself, before the good pub ahead of it is sampled.
    with pytest.raises(UnsupportedInstructionError,
                       match=f"^Unsupported instruction '{name}' at position {position}: .*{why}") as info:
        KelvraSampler().run([good, (qc, [] if not qc.parameters else [0.1])])
    assert isinstance(info.value, ValueError)
    assert (info.value.name, info.value.position) == (name, position)
