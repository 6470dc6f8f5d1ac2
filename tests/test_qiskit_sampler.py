"""KelvraSampler against Qiskit's StatevectorSampler: random Clifford+T circuits up to 10 qubits with
several registers, parameter sweeps and their broadcast shapes, seeds, and dynamic circuits
(mid-circuit measurements, resets, Pauli feedback from classical bits) against their
deferred-measurement equivalents."""

import math
import random

import numpy as np
import pytest
import qiskit
from qiskit.circuit import ClassicalRegister, QuantumRegister
from qiskit.circuit.classical import expr
from qiskit.primitives import StatevectorSampler

from kelvra_qiskit import KelvraSampler
from qiskit_circuits import assert_counts_agree, eighth_turns, parameters, random_clifford_t, teleportation, x_on_bit

SHOTS = 3000


def with_registers(rng, qc):
    """The circuit with two classical registers, some of whose bits measure random qubits (in random
    order, some twice) and some of which stay unwritten."""
    n = qc.num_qubits
    a, b = ClassicalRegister(rng.randint(1, n), "a"), ClassicalRegister(rng.randint(1, 3), "b")
    out = qiskit.QuantumCircuit(qc.qubits, a, b)
    out.compose(qc, inplace=True)
    for clbit in rng.sample(out.clbits, rng.randint(1, len(out.clbits))):
        out.measure(rng.randrange(n), clbit)
    return out


def assert_pub_results_agree(result, reference, shots, reference_shots):
    assert result.data.keys() == reference.data.keys()
    assert result.data.shape == reference.data.shape
    assert result.metadata["shots"] == shots
    for name in reference.data:
        got, want = result.data[name], reference.data[name]
        assert (got.shape, got.num_bits, got.num_shots) == (want.shape, want.num_bits, reference_shots * 0 + shots)
        for index in np.ndindex(got.shape):
            assert_counts_agree(got.get_counts(index), want.get_counts(index), shots, reference_shots)
    for index in np.ndindex(result.data.shape):
        assert_counts_agree(result.join_data().get_counts(index), reference.join_data().get_counts(index),
                            shots, reference_shots)


@pytest.mark.parametrize("seed", range(8))
def test_random_circuits_sample_as_statevector_sampler(seed):
    rng = random.Random(seed)
    n = [1, 2, 3, 5, 7, 8, 10, 10][seed]
    qc = with_registers(rng, random_clifford_t(rng, n, depth=6 * n))
    got = KelvraSampler(seed=seed).run([qc], shots=SHOTS).result()
    want = StatevectorSampler(seed=seed).run([qc], shots=SHOTS).result()
    assert len(got) == 1 and got.metadata == {"version": 2}
    assert_pub_results_agree(got[0], want[0], SHOTS, SHOTS)


@pytest.mark.parametrize("shape", [(), (1,), (4,), (2, 3)], ids=str)
def test_parameter_values_broadcast_into_the_result_shape(shape):
    rng = random.Random(len(shape))
    thetas = parameters(2)
    qc = with_registers(rng, random_clifford_t(rng, 4, depth=20, parameters=thetas))
    values = eighth_turns(np.random.default_rng(len(shape)), shape, 2)
    got = KelvraSampler(seed=1).run([(qc, values, 800)]).result()[0]
    want = StatevectorSampler(seed=1).run([(qc, values, 800)]).result()[0]
    assert got.data.shape == shape
    assert_pub_results_agree(got, want, 800, 800)


def test_shots_come_from_the_pub_then_run_then_default():
    qc = qiskit.QuantumCircuit(1, 1)
    qc.h(0)
    qc.measure(0, 0)
    sampler = KelvraSampler(default_shots=7)
    assert sampler.default_shots == 7
    result = sampler.run([qc, (qc, None, 5)]).result()
    assert [r.data.c.num_shots for r in result] == [7, 5]
    result = sampler.run([qc, (qc, None, 5)], shots=9).result()
    assert [r.data.c.num_shots for r in result] == [9, 5]


def test_seeds_repeat_and_differ():
    rng = random.Random(3)
    qc = with_registers(rng, random_clifford_t(rng, 6, depth=40))
    pubs = [qc, (qc, None, 300)]

    def arrays(sampler):
        return [r.data[name].array for r in sampler.run(pubs, shots=200).result() for name in ("a", "b")]

    first, again = arrays(KelvraSampler(seed=11)), arrays(KelvraSampler(seed=11))
    assert all(np.array_equal(x, y) for x, y in zip(first, again))
    # The same sampler repeats itself from run to run.
    sampler = KelvraSampler(seed=11)
    assert all(np.array_equal(x, y) for x, y in zip(arrays(sampler), arrays(sampler)))
    other = arrays(KelvraSampler(seed=12))
    assert not all(np.array_equal(x, y) for x, y in zip(first, other))
    # A numpy Generator is drawn from: equal generators give equal bits, and the next run moves on.
    sampler = KelvraSampler(seed=np.random.default_rng(5))
    once = arrays(sampler)
    assert all(np.array_equal(x, y) for x, y in zip(once, arrays(KelvraSampler(seed=np.random.default_rng(5)))))
    assert not all(np.array_equal(x, y) for x, y in zip(once, arrays(sampler)))
    with pytest.raises(TypeError, match="seed must be an int, a numpy Generator or None"):
        KelvraSampler(seed=1.5)


def test_circuits_without_registers_or_measurements():
    bare = qiskit.QuantumCircuit(2)
    bare.h(0)
    with pytest.warns(UserWarning, match="no output classical registers"):
        result = KelvraSampler().run([bare], shots=4).result()
    assert list(result[0].data) == []
    unmeasured = qiskit.QuantumCircuit(2, 3)
    unmeasured.x(0)
    bits = KelvraSampler().run([unmeasured], shots=4).result()[0].data.c
    assert bits.num_bits == 3 and bits.get_counts() == {"000": 4}


def random_dynamic(rng, n, events):
    """A circuit of n qubits with `events` mid-circuit measurements, resets and Pauli feedback among
    random Clifford+T gates, and its deferred-measurement equivalent on n + ancillas qubits: a
    measurement copies its qubit onto a fresh ancilla (CX), which the clbit reads at the end; a
    reset swaps that copy back out (CX, then CX from the ancilla); feedback is the Pauli controlled
    by the ancilla that holds the clbit."""
    qubits = QuantumRegister(n, "q")
    ancillas = QuantumRegister(events, "anc")
    creg = ClassicalRegister(3, "m")
    out = ClassicalRegister(n, "out")
    dynamic = qiskit.QuantumCircuit(qubits, creg, out)
    deferred = qiskit.QuantumCircuit(qubits, ancillas, creg, out)
    holder = {}  # clbit index in creg -> the ancilla holding its value
    used = 0

    def both(gates):
        dynamic.compose(gates, qubits, inplace=True)
        deferred.compose(gates, qubits, inplace=True)

    both(random_clifford_t(rng, n, depth=4))
    for event in range(events):
        kind = "measure" if event == 0 else rng.choice(["measure", "measure", "reset", "feedback", "feedback"])
        q = rng.randrange(n)
        if kind == "measure":
            c = rng.randrange(3)
            dynamic.measure(q, creg[c])
            deferred.cx(q, ancillas[used])
            holder[c] = ancillas[used]
            used += 1
        elif kind == "reset":
            dynamic.reset(q)
            deferred.cx(q, ancillas[used])
            deferred.cx(ancillas[used], q)
            used += 1
        else:
            # Mostly a clbit some measurement has written.
            c = rng.choice(sorted(holder)) if rng.random() < 0.8 else rng.randrange(3)
            value = rng.randrange(2)
            pauli, other = rng.choice("xyz"), rng.choice("xyz")
            with dynamic.if_test((creg[c], value)) as otherwise:
                getattr(dynamic, pauli)(q)
            with otherwise:
                getattr(dynamic, other)((q + 1) % n)
            if c in holder:
                # The true body when the ancilla holds `value`, else the other one.
                if value == 0:
                    deferred.x(holder[c])
                getattr(deferred, "c" + pauli)(holder[c], q)
                deferred.x(holder[c])
                getattr(deferred, "c" + other)(holder[c], (q + 1) % n)
                if value == 1:
                    deferred.x(holder[c])
            else:
                # A clbit nothing has written holds 0.
                getattr(deferred, pauli if value == 0 else other)(q if value == 0 else (q + 1) % n)
        both(random_clifford_t(rng, n, depth=4))
    dynamic.measure(qubits, out)
    for c, ancilla in holder.items():
        deferred.measure(ancilla, creg[c])
    deferred.measure(qubits, out)
    return dynamic, deferred


@pytest.mark.parametrize("seed", range(6))
def test_dynamic_circuits_sample_as_their_deferred_measurement_equivalents(seed):
    rng = random.Random(100 + seed)
    dynamic, deferred = random_dynamic(rng, n=3 + seed % 2, events=7 - seed % 2)
    got = KelvraSampler(seed=seed).run([dynamic], shots=SHOTS).result()[0]
    want = StatevectorSampler(seed=seed).run([deferred], shots=SHOTS).result()[0]
    assert_pub_results_agree(got, want, SHOTS, SHOTS)


def _on_register(qc):
    with qc.if_test((qc.cregs[1], 1)):
        qc.x(2)


def _on_expression(qc):
    with qc.if_test(expr.lift(qc.clbits[1])):
        qc.x(2)


def _else_of_zero(qc):
    with qc.if_test(expr.logic_not(qc.clbits[1])) as otherwise:
        qc.id(2)
    with otherwise:
        qc.x(2)


def _y_then_z(qc):
    # Y = iXZ: the same correction up to a phase, with the Z undone.
    with qc.if_test((qc.clbits[1], 0)) as otherwise:
        qc.barrier()
    with otherwise:
        qc.y(2)
        qc.z(2)


@pytest.mark.parametrize("condition", [x_on_bit, _on_register, _on_expression, _else_of_zero, _y_then_z],
                         ids=["bit", "1-bit register", "expression", "else of not", "else with y z"])
def test_teleportation_delivers_the_state(condition):
    qc = teleportation(condition)
    result = KelvraSampler(seed=7).run([qc], shots=20000).result()[0]
    p1 = math.sin(math.pi / 8) ** 2
    ones = result.data.out.bitcount().sum()
    assert abs(ones / 20000 - p1) <= 5 * math.sqrt(p1 * (1 - p1) / 20000)
    # The two measurements are fair coins, whatever was teleported.
    joined = result.join_data(["m0", "m1"]).get_counts()
    assert_counts_agree(joined, {k: 5000 for k in ("00", "01", "10", "11")}, 20000, 20000)


def test_a_clbit_keeps_its_last_measurement():
    qc = qiskit.QuantumCircuit(2, 2)
    qc.h(0)
    qc.measure(0, 0)
    qc.reset(0)
    qc.x(0)
    qc.measure(0, 1)
    qc.x(1)
    qc.measure(1, 0)  # overwrites the coin in clbit 0 with a certain 1
    assert KelvraSampler(seed=2).run([qc], shots=100).result()[0].data.c.get_counts() == {"11": 100}
