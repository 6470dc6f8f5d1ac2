"""Clifford-only circuits, held as a bare tableau (no terms until asked), against Stim's tableau
simulator: every stabilizer of the state reads +1, deterministic qubits read what Stim reads, and
measurements and shots never contradict the stabilizers."""

import random

import numpy as np
import pytest

from kelvra import PauliString, QuantumCircuit, QuantumState

stim = pytest.importorskip("stim")


def random_clifford(n, gates, seed):
    rng = random.Random(seed)
    ours, theirs = QuantumCircuit(n), stim.Circuit()
    for _ in range(gates):
        r = rng.random()
        if r < 0.4 and n >= 2:
            a, b = rng.sample(range(n), 2)
            name, stim_name, qubits = ("cx", "CX", [a, b]) if r < 0.3 else ("cz", "CZ", [a, b])
        else:
            name, stim_name = rng.choice([("h", "H"), ("s", "S"), ("sdg", "S_DAG"), ("x", "X"), ("y", "Y"),
                                          ("sqrtx", "SQRT_X"), ("sqrtxdg", "SQRT_X_DAG")])
            qubits = [rng.randrange(n)]
        ours.apply_gate(name, qubits)
        theirs.append(stim_name, qubits)
    return ours, theirs


def as_ours(stabilizer, n):
    """A stim.PauliString as kelvra's dense text (qubit 0 last) and its sign."""
    letters = "".join("_XYZ"[stabilizer[q]] for q in range(n)).replace("_", "I")
    return PauliString.from_str(letters[::-1]), stabilizer.sign.real


@pytest.mark.parametrize("n, seed", [(1, 1), (5, 2), (63, 3), (64, 4), (130, 5)], ids=lambda v: str(v))
def test_stabilizers_and_deterministic_qubits_agree_with_stim(n, seed):
    ours, theirs = random_clifford(n, 10 * n + 5, seed)
    state = QuantumState.from_circuit(ours)
    sim = stim.TableauSimulator()
    sim.do_circuit(theirs)
    for stabilizer in sim.canonical_stabilizers():
        pauli, sign = as_ours(stabilizer, n)
        assert state.exp_value(pauli) == pytest.approx(sign, abs=1e-12)
    for q in range(n):
        z = sim.peek_z(q)  # +1, -1, or 0 for a uniform outcome
        assert state.probability([q], "0") == pytest.approx({1: 1.0, -1: 0.0, 0: 0.5}[z], abs=1e-12)

    # Outcomes of a measurement of every qubit, and of shots, satisfy every Z-type stabilizer.
    z_checks = [s for s in sim.canonical_stabilizers() if all(s[q] in (0, 3) for q in range(n))]
    outcomes = np.array(state.copy().measure_all(seed=seed))
    table = state.sample_array(list(range(n)), 200, seed=seed)
    for s in z_checks:
        support = [q for q in range(n) if s[q] == 3]
        want = 0 if s.sign.real > 0 else 1
        assert outcomes[support].sum() % 2 == want
        assert np.all(table[:, support].sum(axis=1) % 2 == want)


def test_terms_wait_until_asked():
    ours, _ = random_clifford(40, 400, 7)
    state = QuantumState.from_circuit(ours)
    copy = state.copy()
    assert state.stabilizer_rank == 1  # built now, the same state
    z = PauliString.from_str("Z" * 40)
    assert copy.exp_value(z) == state.exp_value(z)
    assert copy.amplitude("0" * 40) == pytest.approx(state.amplitude("0" * 40), abs=1e-12)
