"""A tour of every member of kelvra's four classes, one short use each. It runs as a script and is
type-checked with mypy --strict and pyright against the installed stubs."""

import copy
import pickle
import tempfile
from pathlib import Path

import kelvra
from kelvra import PauliString, QuantumCircuit, QuantumGate, QuantumState


def gates() -> list[QuantumGate]:
    made = [
        QuantumGate.h(0), QuantumGate.x(1), QuantumGate.y(2), QuantumGate.z(0), QuantumGate.s(1),
        QuantumGate.sdg(2), QuantumGate.sqrt_x(0), QuantumGate.sqrt_xdg(1), QuantumGate.cx(0, 1),
        QuantumGate.cz(1, 2), QuantumGate.swap(0, 2), QuantumGate.t(0), QuantumGate.tdg(1),
        QuantumGate.ccx(0, 1, 2),
    ]
    for gate in made:
        assert gate.name and gate.qubits and isinstance(gate.is_clifford(), bool) and isinstance(gate.is_t_type(), bool)
    again = [made[0].copy(), copy.copy(made[1]), copy.deepcopy(made[2]), pickle.loads(pickle.dumps(made[3]))]
    assert [str(g) for g in again] == [str(g) for g in made[:4]]
    assert made[8].__reduce__() == (QuantumGate.cx, (0, 1))
    return made


def circuits() -> QuantumCircuit:
    c = QuantumCircuit(3)
    c.apply_gate("h", [0])
    for apply in (c.apply_h, c.apply_x, c.apply_y, c.apply_z, c.apply_s, c.apply_sdg, c.apply_sqrt_x,
                  c.apply_sqrt_xdg, c.apply_t, c.apply_tdg):
        apply(1)
    c.apply_cx(0, 1)
    c.apply_cz(1, 2)
    c.apply_swap(0, 2)
    c.apply_ccx(0, 1, 2)
    c.append(QuantumCircuit.random_clifford(3, seed=1))
    wider = c.tensor(QuantumCircuit(1))
    print(wider.num_qubits, wider.num_gates, len(wider.gates))

    text = c.to_qasm_str("q")
    assert str(QuantumCircuit.from_qasm_str(text)) == str(c)
    with tempfile.TemporaryDirectory() as folder:
        path = str(Path(folder) / "c.qasm")
        c.to_qasm_file(path, "q")
        assert str(QuantumCircuit.from_qasm_file(path)) == str(c)

    back = QuantumCircuit.from_qiskit(c.to_qiskit())
    assert str(back) == str(c)
    restore, arguments = c.__reduce__()
    assert str(restore(*arguments)) == str(c.copy()) == str(copy.copy(c)) == str(copy.deepcopy(c))
    return c


def states() -> None:
    c = QuantumCircuit(3)
    c.apply_h(0)
    c.apply_t(0)
    c.apply_cx(0, 1)
    s = QuantumState.from_circuit(c)
    print(s.num_qubits, s.stabilizer_rank, s.norm())
    print(s.to_statevector()[3], s.to_numpy()[3], s.amplitude("110"), s.probability([0, 1], [1, 1]))
    print(s.sample([0, 1], 100, seed=3), s.exp_value(PauliString.from_str("ZZI")), s.inner_product(s))
    shots = s.sample_array([1, 0], 100, seed=3)  # a row per shot: column 0 is qubit 1, column 1 is qubit 0
    print(shots.shape, shots.mean(axis=0))

    t = s.copy()
    for apply in (t.apply_x, t.apply_y, t.apply_z, t.apply_h, t.apply_s, t.apply_sdg, t.apply_sqrt_x, t.apply_sqrt_xdg):
        apply(2)
    t.apply_cx(0, 1)
    t.apply_cz(1, 2)
    t.apply_swap(0, 1)
    t.apply_gate(QuantumGate.h(2))
    t.apply_gates([QuantumGate.x(2), QuantumGate.h(2)])
    print(t.measure([0], seed=1), t.measure_all(seed=2))

    u = copy.copy(s)
    u.project_unnormalized(2, False)
    u.project_normalized(1, True)
    u.discard(2)
    restore, arguments = u.__reduce__()
    v = restore(*arguments)
    w = QuantumState._from_bytes(arguments[0])
    print(v.num_qubits, w.norm(), copy.deepcopy(v).stabilizer_rank, pickle.loads(pickle.dumps(v)).num_qubits)


def pauli_strings() -> None:
    p = PauliString.from_str("X0 Z2")
    print(p, p.is_identity, p.copy(), p.__copy__(), p.__deepcopy__({}), pickle.loads(pickle.dumps(p)), p.__reduce__()[1])


def main() -> None:
    print("kelvra", kelvra.__version__)
    print(len(gates()), "gates")
    print(circuits())
    states()
    pauli_strings()


if __name__ == "__main__":
    main()
