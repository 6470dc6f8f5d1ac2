"""The one exact Clifford+T decomposition of CCZ and CCX, and the front ends that use it: the Stim
format's CCZ/CCX of kelvra_qec and Qiskit's ccx through kelvra_qiskit."""

import itertools

import numpy as np
import pytest

import kelvra_qec
from kelvra_qec.toffoli import ccx_gates, ccz_gates

ONE = {
    "H": np.array([[1, 1], [1, -1]]) / np.sqrt(2),
    "T": np.diag([1, np.exp(1j * np.pi / 4)]),
    "T_DAG": np.diag([1, np.exp(-1j * np.pi / 4)]),
}


def unitary(gates, n=3):
    """The 2^n × 2^n matrix of the gates (qubit j is bit j of the index)."""
    u = np.eye(2**n, dtype=complex)
    for name, qubits in gates:
        g = np.zeros((2**n, 2**n), dtype=complex)
        for x in range(2**n):
            if name == "CX":
                c, t = qubits
                g[x ^ (((x >> c) & 1) << t), x] = 1
            else:
                q = qubits[0]
                bit = (x >> q) & 1
                for out in (0, 1):
                    g[(x & ~(1 << q)) | (out << q), x] = ONE[name][out, bit]
        u = g @ u
    return u


def toffoli_matrix(flip_target):
    """CCX (controls 0 and 1, target 2) or CCZ on qubits 0, 1, 2."""
    u = np.eye(8, dtype=complex)
    if flip_target:
        u[:, [3, 7]] = u[:, [7, 3]]
    else:
        u[7, 7] = -1
    return u


@pytest.mark.parametrize("qubits", list(itertools.permutations(range(3))), ids=str)
def test_decompositions_are_exact(qubits):
    # No global phase either: the entries match the gates' matrices exactly, to rounding.
    relabel = np.zeros((8, 8))
    for x in range(8):
        relabel[sum(((x >> i) & 1) << q for i, q in enumerate(qubits)), x] = 1
    assert np.allclose(unitary(ccz_gates(*qubits)), relabel @ toffoli_matrix(False) @ relabel.T, atol=1e-12)
    assert np.allclose(unitary(ccx_gates(*qubits)), relabel @ toffoli_matrix(True) @ relabel.T, atol=1e-12)


def test_front_ends_use_the_one_decomposition():
    expected = [(name, list(q)) for name, q in ccx_gates(2, 0, 1)]
    ops = kelvra_qec.Circuit("CCX 2 0 1")._dynamic_circuit().operations()
    assert ops == expected
    ccz = kelvra_qec.Circuit("CCZ 2 0 1")._dynamic_circuit().operations()
    assert ccz == [(name, list(q)) for name, q in ccz_gates(2, 0, 1)]

    pytest.importorskip("qiskit")
    from kelvra_qiskit.conversion import kelvra_circuit

    kelvra_names = {"H": "H", "CX": "CX", "T": "T", "T_DAG": "Tdg"}
    gates = kelvra_circuit(3, [("ccx", (2, 0, 1))]).gates
    assert [(g.name, g.qubits) for g in gates] == [(kelvra_names[n], q) for n, q in expected]
