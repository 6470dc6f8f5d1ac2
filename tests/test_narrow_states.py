"""Narrow circuits dense in T gates, where the group sums grow past any budget and the terms past any
memory: Toffoli-based arithmetic compiled to Clifford+T, random circuits with a T gate every few
gates, and a qubit pair under a hundred T gates.
Every query answers, from amplitudes computed from the gates, and agrees with Qiskit's own state
vector; shots follow its probabilities."""

import random

import numpy as np
import pytest

from kelvra import PauliString, QuantumCircuit, QuantumState
from test_copy_pickle import hundred_t_pair
from test_sample_array import assert_follows, outcome_index

qiskit = pytest.importorskip("qiskit")
from qiskit.quantum_info import SparsePauliOp, Statevector  # noqa: E402
from qiskit.synthesis import adder_ripple_c04, adder_ripple_v95  # noqa: E402

BASIS = ["h", "s", "sdg", "t", "tdg", "cx", "x"]


def arithmetic(library_circuit):
    """H on every input, then the circuit, compiled exactly to Clifford+T (its global phase dropped:
    no probability or expectation value sees it)."""
    qc = qiskit.QuantumCircuit(library_circuit.num_qubits)
    qc.h(range(qc.num_qubits))
    qc.compose(library_circuit, inplace=True)
    compiled = qiskit.transpile(qc, basis_gates=BASIS, optimization_level=0)
    compiled.global_phase = 0
    return compiled


@pytest.mark.parametrize(
    "library_circuit",
    [adder_ripple_c04(6, kind="full"), adder_ripple_v95(4, kind="full")],
    ids=["ripple-carry adder", "VBE adder"],
)
def test_arithmetic_circuits_answer_as_the_state_vector_does(library_circuit):
    compiled = arithmetic(library_circuit)
    n = compiled.num_qubits
    assert sum(compiled.count_ops().get(g, 0) for g in ("t", "tdg")) >= 80
    state = QuantumState.from_circuit(QuantumCircuit.from_qiskit(compiled))
    reference = Statevector(compiled)
    probabilities = reference.probabilities()  # index bit j is qubit j, as in kelvra

    for qubits, bits in (([0, 1, 2], "101"), ([n - 1, 3], "11"), (list(range(n)), "0" * n)):
        want = reference.probabilities(qubits)[int(bits[::-1], 2)]
        assert state.probability(qubits, bits) == pytest.approx(want, abs=1e-12)
    for text in ("Z" * n, "X" * n, "I" * (n - 2) + "ZZ", "Y" + "I" * (n - 2) + "X"):
        want = reference.expectation_value(SparsePauliOp(text)).real
        assert state.exp_value(PauliString.from_str(text)) == pytest.approx(want, abs=1e-12)
    assert state.norm() == pytest.approx(1.0, abs=1e-12)

    table = state.sample_array(list(range(n)), 4000, seed=5)
    assert_follows(table, probabilities, "sample_array")
    counts = state.sample(list(range(n)), 4000, seed=5)
    drawn = np.zeros(2**n)
    for key, count in counts.items():
        drawn[int(key[::-1], 2)] += count
    assert drawn[probabilities < 1e-12].sum() == 0

    measured = state.copy()
    outcome = measured.measure_all(seed=9)
    index = sum(int(b) << q for q, b in enumerate(outcome))
    assert probabilities[index] > 1e-12
    assert measured.probability(list(range(n)), "".join("1" if b else "0" for b in outcome)) == pytest.approx(1.0)


def test_measurement_leaves_the_projected_state():
    compiled = arithmetic(adder_ripple_c04(3, kind="full"))
    n = compiled.num_qubits
    state = QuantumState.from_circuit(QuantumCircuit.from_qiskit(compiled))
    first = state.measure([0, 4], seed=3)
    reference = Statevector(compiled).to_dict()
    # What is left: the reference vector projected onto the outcomes and renormalised.
    kept = {k: v for k, v in reference.items() if all(k[::-1][q] == ("1" if b else "0") for q, b in zip([0, 4], first))}
    total = sum(abs(v) ** 2 for v in kept.values())
    for k, v in kept.items():
        assert state.probability(list(range(n)), k[::-1]) == pytest.approx(abs(v) ** 2 / total, abs=1e-12)
    state.apply_h(2)
    assert state.norm() == pytest.approx(1.0, abs=1e-12)


def test_a_hundred_t_gates_on_two_qubits():
    c = hundred_t_pair()
    state = QuantumState.from_circuit(c)
    reference = Statevector(c.to_qiskit())
    assert state.exp_value(PauliString.from_str("XZ")) == pytest.approx(
        reference.expectation_value(SparsePauliOp("XZ")).real, abs=1e-12
    )
    table = state.sample_array([0, 1], 20000, seed=1)
    assert_follows(table, reference.probabilities(), "two qubits")
    assert outcome_index(table).shape == (20000,)
    with pytest.raises(MemoryError):
        state.stabilizer_rank  # noqa: B018 - the terms remain out of reach


def t_dense(n, t, seed):
    """H on every qubit, then t blocks of four random H, S and CX gates, each closed by H and T or T†
    on a random qubit."""
    rng = random.Random(seed)
    qc = qiskit.QuantumCircuit(n)
    qc.h(range(n))
    for _ in range(t):
        for _ in range(4):
            r = rng.random()
            if r < 0.5:
                qc.cx(*rng.sample(range(n), 2))
            else:
                (qc.h if r < 0.75 else qc.s)(rng.randrange(n))
        q = rng.randrange(n)
        qc.h(q)
        (qc.t if rng.random() < 0.5 else qc.tdg)(q)
    return qc


@pytest.mark.parametrize("n, t, seed", [(8, 30, 1), (12, 36, 2)])
def test_t_dense_rows_follow_the_state_vector(n, t, seed):
    qc = t_dense(n, t, seed)
    state = QuantumState.from_circuit(QuantumCircuit.from_qiskit(qc))
    reference = Statevector(qc)
    for qubits in (list(range(n)), [3, 0, n - 1, 5], [n // 2]):
        table = state.sample_array(qubits, 20000, seed=seed)
        assert_follows(table, reference.probabilities(qubits), f"qubits {qubits}")
        assert (state.sample_array(qubits, 20000, seed=seed) == table).all()
    # A changed state draws from its new vector, not from what the first calls kept.
    state.apply_x(0)
    qc.x(0)
    assert_follows(state.sample_array(list(range(n)), 20000, seed=seed), Statevector(qc).probabilities(), "after X")
