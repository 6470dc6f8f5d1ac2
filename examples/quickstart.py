"""A first kelvra session: build a small Clifford+T circuit, sample it, read an expectation value,
amplitudes and the state vector of its exact output state, then meet Qiskit and a wide state."""

import kelvra


def main() -> None:
    # A GHZ-like circuit with a T gate on qubit 0: |000> + e^{iπ/4}|111>, up to normalisation.
    circuit = kelvra.QuantumCircuit(3)
    circuit.apply_h(0)
    circuit.apply_t(0)
    circuit.apply_cx(0, 1)
    circuit.apply_cx(1, 2)
    print(circuit)

    state = kelvra.QuantumState.from_circuit(circuit)
    print(state)

    # Outcome keys list the qubits in the order asked for: "010" means qubit 0 = 0, 1 = 1, 2 = 0.
    counts = state.sample([0, 1, 2], 1000, seed=2024)
    print("counts:", counts)

    zz = kelvra.PauliString.from_str("ZZI")  # Z on qubits 1 and 2 (qubit 0 is the last letter)
    print("<Z1 Z2> =", state.exp_value(zz))
    x_all = kelvra.PauliString.from_str("X0 X1 X2")
    print("<X0 X1 X2> =", round(state.exp_value(x_all), 6))

    # Exact amplitudes: bits are given qubit 0 first; no state vector is built.
    print("<111|psi> =", state.amplitude("111"))
    print("P(qubit 0 = 1, qubit 2 = 1) =", round(state.probability([0, 2], "11"), 6))

    # The whole state vector as a numpy array (index bit j is qubit j).
    vector = state.to_numpy()
    print("state vector:", vector.round(6))

    # To Qiskit and back, qubit i to qubit i.
    qiskit_circuit = circuit.to_qiskit()
    qiskit_circuit.measure_all()  # final measurements are left out on the way back
    print("from Qiskit:", kelvra.QuantumCircuit.from_qiskit(qiskit_circuit))

    # Amplitudes at any width: a 200-qubit GHZ state with three T gates.
    wide = kelvra.QuantumCircuit(200)
    wide.apply_h(0)
    for q in range(199):
        wide.apply_cx(q, q + 1)
    for q in (3, 90, 150):
        wide.apply_t(q)
    ghz = kelvra.QuantumState.from_circuit(wide)
    print("200 qubits, <1...1|psi> =", ghz.amplitude("1" * 200))


if __name__ == "__main__":
    main()
