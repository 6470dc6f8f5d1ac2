"""Conversion to and from Qiskit circuits: random round trips compared as operators, the instructions
that are left out, and the ones that are refused."""

import math
import random
import subprocess
import sys
import textwrap

import numpy as np
import pytest
import qiskit
from qiskit.circuit import Gate
from qiskit.circuit.library import RZGate
from qiskit.quantum_info import Operator, Statevector

from kelvra import QuantumCircuit, QuantumState

ONE_QUBIT = ["h", "x", "y", "z", "s", "sdg", "sx", "sxdg", "t", "tdg"]
TWO_QUBIT = ["cx", "cz", "swap"]
# Kelvra's appending method for each Qiskit gate name.
KELVRA_METHOD = {"sx": "sqrt_x", "sxdg": "sqrt_xdg"}


def random_qiskit_circuit(rng, n, depth, with_ccx=True, with_noops=True):
    qc = qiskit.QuantumCircuit(n)
    for _ in range(depth):
        roll = rng.random()
        if with_noops and roll < 0.05:
            qc.id(rng.randrange(n))
        elif with_noops and roll < 0.1:
            qc.barrier(*rng.sample(range(n), rng.randrange(1, n + 1)))
        elif with_ccx and n >= 3 and roll < 0.2:
            qc.ccx(*rng.sample(range(n), 3))
        elif n >= 2 and roll < 0.5:
            getattr(qc, rng.choice(TWO_QUBIT))(*rng.sample(range(n), 2))
        else:
            getattr(qc, rng.choice(ONE_QUBIT))(rng.randrange(n))
    return qc


def without_noops(qc):
    out = qiskit.QuantumCircuit(qc.num_qubits)
    for instruction in qc.data:
        if instruction.operation.name not in ("id", "barrier", "measure"):
            out.append(instruction)
    return out


@pytest.mark.parametrize("seed", range(12))
def test_qiskit_to_kelvra_to_qiskit_keeps_the_operator(seed):
    rng = random.Random(seed)
    n = 1 + seed % 4
    original = random_qiskit_circuit(rng, n, depth=30)
    circuit = QuantumCircuit.from_qiskit(original)
    assert circuit.num_qubits == n
    back = circuit.to_qiskit()
    assert type(back) is qiskit.QuantumCircuit and back.num_qubits == n
    assert Operator(back) == Operator(original)  # global phase included
    # The gates themselves, in order, without the instructions that change nothing.
    assert [(i.operation.name, [back.find_bit(q).index for q in i.qubits]) for i in back.data] == [
        (i.operation.name, [original.find_bit(q).index for q in i.qubits]) for i in without_noops(original).data
    ]


@pytest.mark.parametrize("seed", range(6))
def test_kelvra_to_qiskit_to_kelvra_is_the_same_circuit(seed):
    rng = random.Random(100 + seed)
    n = 2 + seed % 3
    c = QuantumCircuit(n)
    for _ in range(25):
        name = rng.choice(ONE_QUBIT + TWO_QUBIT + ["ccx"])
        arity = 3 if name == "ccx" else 2 if name in TWO_QUBIT else 1
        if arity <= n:
            getattr(c, "apply_" + KELVRA_METHOD.get(name, name))(*rng.sample(range(n), arity))
    assert str(QuantumCircuit.from_qiskit(c.to_qiskit())) == str(c)


@pytest.mark.parametrize("seed", range(6))
def test_states_agree_with_qiskit_statevectors(seed):
    rng = random.Random(200 + seed)
    n = 2 + seed % 4
    qc = random_qiskit_circuit(rng, n, depth=25, with_ccx=False)
    state = QuantumState.from_circuit(QuantumCircuit.from_qiskit(qc))
    # Both order basis states with qubit 0 as the lowest bit of the index.
    np.testing.assert_allclose(state.to_numpy(), Statevector(qc).data, atol=1e-9)


def test_final_measurements_are_left_out_and_registers_flatten_in_order():
    a, b = qiskit.QuantumRegister(2, "a"), qiskit.QuantumRegister(1, "b")
    qc = qiskit.QuantumCircuit(a, b, qiskit.ClassicalRegister(3, "c"))
    qc.h(a[0])
    qc.cx(a[0], b[0])
    qc.measure(a[0], 0)
    qc.t(a[1])  # another qubit: the measurement of a[0] stays final
    qc.barrier()
    qc.measure(b[0], 1)
    qc.measure(a[0], 2)
    assert str(QuantumCircuit.from_qiskit(qc)) == "QuantumCircuit(num_qubits=3) [H(0), CX(0, 2), T(1)]"
    qc.measure_all()
    assert QuantumCircuit.from_qiskit(qc).num_gates == 3


def custom_h():
    return Gate("h", 1, [])


@pytest.mark.parametrize(
    "build, message",
    [
        (lambda qc: qc.rz(0.5, 0), "Unsupported instruction 'rz' at position 1 (supported: "),
        (lambda qc: qc.reset(1), "Unsupported instruction 'reset' at position 1 "),
        (lambda qc: qc.u(0.1, 0.2, 0.3, 0), "Unsupported instruction 'u' at position 1 "),
        (lambda qc: qc.cy(0, 1), "Unsupported instruction 'cy' at position 1 "),
        (lambda qc: qc.append(qiskit.circuit.library.CXGate(ctrl_state=0), [0, 1]),
         "Unsupported instruction 'cx_o0' at position 1 "),
        (lambda qc: qc.append(custom_h(), [0]),
         "Unsupported instruction 'h' at position 1: it bears a standard name but is not Qiskit's standard instruction"),
        (lambda qc: (qc.measure(1, 0), qc.x(1)),
         "Unsupported instruction 'measure' at position 1: a later gate acts on its qubit 1 (only measurements at the "
         "end are left out)"),
    ],
    ids=["rz", "reset", "u", "cy", "open control", "custom gate named h", "measure before a gate"],
)
def test_unsupported_instructions_are_named_with_their_position(build, message):
    qc = qiskit.QuantumCircuit(2, 1)
    qc.h(0)
    build(qc)
    with pytest.raises(ValueError) as info:
        QuantumCircuit.from_qiskit(qc)
    assert str(info.value).startswith(message), str(info.value)


def test_a_global_phase_is_refused():
    qc = qiskit.QuantumCircuit(1, global_phase=math.pi / 4)
    qc.h(0)
    with pytest.raises(ValueError, match=r"^Cannot convert a circuit with global phase 0\.785398\d*: "):
        QuantumCircuit.from_qiskit(qc)
    qc.global_phase = 0
    assert QuantumCircuit.from_qiskit(qc).num_gates == 1


def test_other_arguments_are_type_errors():
    with pytest.raises(TypeError, match="^argument 'circuit': 'QuantumCircuit' object cannot be converted to "
                                        "'qiskit.QuantumCircuit'$"):
        QuantumCircuit.from_qiskit(QuantumCircuit(1))
    with pytest.raises(TypeError, match="^argument 'circuit': 'RZGate' object cannot be converted"):
        QuantumCircuit.from_qiskit(RZGate(0.1))


@pytest.mark.parametrize(
    "gates, message",
    [
        ([("h", (2,))], r"^Gate H\(2\) at position 0 acts on qubit 2, outside the circuit's 2 qubits$"),
        ([("x", (0,)), ("cx", (1, 1))], r"^Gate CX\(1, 1\) at position 1 acts twice on qubit 1$"),
        ([("ccx", (0, 1, 0))], r"^Gate CCX\(0, 1, 0\) at position 0 acts twice on qubit 0$"),
    ],
    ids=["index", "repeated pair", "repeated triple"],
)
def test_circuits_qiskit_cannot_hold_are_refused(gates, message):
    c = QuantumCircuit(2)
    for name, qubits in gates:
        getattr(c, "apply_" + name)(*qubits)
    with pytest.raises(ValueError, match=message):
        c.to_qiskit()


def test_empty_circuits_convert():
    assert QuantumCircuit(0).to_qiskit().num_qubits == 0
    assert str(QuantumCircuit.from_qiskit(qiskit.QuantumCircuit(3))) == "QuantumCircuit(num_qubits=3) []"


def test_without_qiskit_both_directions_raise_import_error():
    code = """
        import sys
        sys.modules["qiskit"] = None
        from kelvra import QuantumCircuit
        for call in (lambda: QuantumCircuit(1).to_qiskit(), lambda: QuantumCircuit.from_qiskit(None)):
            try:
                call()
            except ImportError as e:
                print(e)
        """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "QuantumCircuit.to_qiskit() needs qiskit, which is not installed: pip install qiskit",
        "QuantumCircuit.from_qiskit() needs qiskit, which is not installed: pip install qiskit",
    ]
