"""State vectors, amplitudes and inner products of narrow states dense in T gates: read from
amplitudes computed from the gates, they answer where the terms could never be held, equal the
dense reference (global phase included) and stay equal after later operations. A MemoryError says
what did not fit: the terms, or the state vector."""

import random

import numpy as np
import pytest

import dense_reference as ref
from python_process import run_python
from test_dense_reference import METHOD, compiled


def t_dense(n, t, seed):
    """H on every qubit, then t rounds of a random CX and H and T or T† on a random qubit."""
    rng = random.Random(seed)
    gates = [("H", [q]) for q in range(n)]
    for _ in range(t):
        gates.append(("CX", rng.sample(range(n), 2)))
        q = rng.randrange(n)
        gates += [("H", [q]), (rng.choice(("T", "Tdg")), [q])]
    return gates


def bits_of(index, n):
    return [(index >> q) & 1 for q in range(n)]


@pytest.mark.parametrize("n, t", [(4, 64), (4, 400), (7, 90)], ids=["4q-64T", "4q-400T", "7q-90T"])
def test_vectors_amplitudes_and_overlaps_of_many_t_gates(n, t):
    gates, other_gates = t_dense(n, t, seed=t), t_dense(n, t, seed=t + 1)
    psi, phi = ref.run(n, gates), ref.run(n, other_gates)
    s, other = compiled(n, gates), compiled(n, other_gates)
    np.testing.assert_allclose(s.to_numpy(), psi, rtol=0, atol=1e-12)
    np.testing.assert_allclose(s.to_statevector(), psi, rtol=0, atol=1e-12)
    for index in (0, 5, 2**n - 1):
        assert s.amplitude(bits_of(index, n)) == pytest.approx(psi[index], abs=1e-12)
    assert s.inner_product(other) == pytest.approx(np.vdot(psi, phi), abs=1e-12)
    assert other.inner_product(s) == pytest.approx(np.vdot(phi, psi), abs=1e-12)
    # A fresh state's amplitude and overlap, before any state vector was asked for.
    fresh = compiled(n, gates)
    assert fresh.amplitude(bits_of(3, n)) == pytest.approx(psi[3], abs=1e-12)
    assert compiled(n, other_gates).inner_product(fresh) == pytest.approx(np.vdot(phi, psi), abs=1e-12)


def test_later_operations_keep_the_vector_in_step():
    n, gates = 5, t_dense(5, 60, seed=9)
    s, psi = compiled(n, gates), ref.run(n, gates)
    np.testing.assert_allclose(s.to_numpy(), psi, rtol=0, atol=1e-12)
    for name, qubits in (("H", [2]), ("CX", [0, 3]), ("S", [4]), ("Swap", [1, 4])):
        getattr(s, "apply_" + METHOD[name])(*qubits)
        psi = ref.apply_gate(psi, n, name, qubits)
    outcome = s.measure([1], seed=4)[0]
    psi = ref.project(psi, 1, outcome)
    psi /= np.linalg.norm(psi)
    outcome = bool(np.linalg.norm(ref.project(psi, 3, True)) > 1e-6)
    s.project_normalized(3, outcome)
    psi = ref.project(psi, 3, outcome)
    psi /= np.linalg.norm(psi)
    s.apply_h(3)
    psi = ref.apply_gate(psi, n, "H", [3])
    np.testing.assert_allclose(s.to_numpy(), psi, rtol=0, atol=1e-12)
    assert s.amplitude(bits_of(6, n)) == pytest.approx(psi[6], abs=1e-12)
    fresh = compiled(n, gates)
    assert fresh.inner_product(s) == pytest.approx(np.vdot(ref.run(n, gates), psi), abs=1e-12)


def test_memory_errors_name_what_did_not_fit():
    # Under an address-space limit with 600 MiB of room: the terms of 48 T gates on 40 qubits (some
    # 2 GB) are refused before any is allocated; a 24-qubit state vector fits as the array (256 MiB)
    # but not beside the amplitudes it is computed from.
    result = run_python(
        """
        import resource
        from kelvra import QuantumCircuit, QuantumState

        def circuit(n, t):
            c = QuantumCircuit(n)
            for q in range(n):
                c.apply_h(q)
            for i in range(t):
                c.apply_cx(i % n, (i + 1) % n)
                c.apply_h(i % n)
                c.apply_t(i % n)
            return c

        wide, narrow = QuantumState.from_circuit(circuit(40, 48)), QuantumState.from_circuit(circuit(24, 60))
        import numpy  # imported, and the thread pool started, before the limit
        wide.norm()
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        resource.setrlimit(resource.RLIMIT_AS, (size + (600 << 20), resource.RLIM_INFINITY))
        for call in (lambda: wide.amplitude([0] * 40), lambda: wide.inner_product(wide), narrow.to_numpy):
            try:
                call()
            except MemoryError as e:
                print("MemoryError:", e)
        print("grew", (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) >> 10, "MiB")
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[:3] == [
        "MemoryError: not enough memory for the terms of a 40-qubit circuit with 48 T-type gates",
        "MemoryError: not enough memory for the terms of a 40-qubit circuit with 48 T-type gates",
        "MemoryError: not enough memory for the state vector of a 24-qubit state",
    ]
    assert int(lines[3].split()[1]) < 64
