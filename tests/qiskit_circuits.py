"""Seeded random Clifford+T circuits in Qiskit, a teleportation circuit with classical feedback, and a
bound on how far sampled counts may stray from a reference, for the tests of kelvra_qiskit."""

import math

import numpy as np
import qiskit
from qiskit.circuit import ClassicalRegister, Parameter, QuantumRegister

ONE_QUBIT = ["h", "x", "y", "z", "s", "sdg", "sx", "sxdg", "t", "tdg"]
TWO_QUBIT = ["cx", "cy", "cz", "swap"]
PHASES = ["rz", "p"]


def random_clifford_t(rng, n, depth, parameters=()):
    """A circuit of n qubits without measurements: H on every qubit, then `depth` random gates of
    the Clifford+T vocabulary, with rz / p at random multiples of π/4 and, where `parameters` are
    given, rz of each of them on a random qubit."""
    qc = qiskit.QuantumCircuit(n)
    qc.h(range(n))
    for _ in range(depth):
        roll = rng.random()
        if n >= 3 and roll < 0.08:
            qc.ccx(*rng.sample(range(n), 3))
        elif roll < 0.18:
            getattr(qc, rng.choice(PHASES))(rng.randrange(-8, 9) * math.pi / 4, rng.randrange(n))
        elif n >= 2 and roll < 0.5:
            getattr(qc, rng.choice(TWO_QUBIT))(*rng.sample(range(n), 2))
        else:
            getattr(qc, rng.choice(ONE_QUBIT))(rng.randrange(n))
    for p in parameters:
        qc.rz(p, rng.randrange(n))
        qc.h(rng.randrange(n))
    return qc


def parameters(count):
    return [Parameter(f"θ{i}") for i in range(count)]


def eighth_turns(rng, shape, count):
    """Parameter values at random multiples of π/4, of the given shape plus one axis of `count`."""
    return rng.integers(-8, 9, size=(*shape, count)) * (np.pi / 4)


def assert_counts_agree(counts, reference, shots, reference_shots):
    """Both samples come from one law: each outcome's frequencies differ by at most five standard
    deviations of the difference (with the pooled frequency as the law)."""
    for key in set(counts) | set(reference):
        a, b = counts.get(key, 0), reference.get(key, 0)
        p = (a + b) / (shots + reference_shots)
        sigma = math.sqrt(max(p * (1 - p), 1 / (shots + reference_shots)) * (1 / shots + 1 / reference_shots))
        assert abs(a / shots - b / reference_shots) <= 5 * sigma, (key, a, b)


def teleportation(condition):
    """Teleports H T H |0> from qubit 0 to qubit 2: the X correction is conditioned on the second
    measurement as `condition` says, the Z correction on the first."""
    qc = qiskit.QuantumCircuit(QuantumRegister(3, "q"), ClassicalRegister(1, "m0"), ClassicalRegister(1, "m1"),
                               ClassicalRegister(1, "out"))
    qc.h(0)
    qc.t(0)
    qc.h(0)
    qc.h(1)
    qc.cx(1, 2)
    qc.cx(0, 1)
    qc.h(0)
    qc.measure(0, 0)
    qc.measure(1, 1)
    condition(qc)
    with qc.if_test((qc.clbits[0], 1)):
        qc.z(2)
    qc.measure(2, 2)
    return qc


def x_on_bit(qc):
    with qc.if_test((qc.clbits[1], 1)):
        qc.x(2)
