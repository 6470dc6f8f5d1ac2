"""kelvra behind Qiskit's interfaces: exact expectation values from KelvraEstimator, shots from
KelvraSampler, and a teleportation circuit with classical feedback transpiled onto KelvraBackend."""

import math

from qiskit import QuantumCircuit, transpile  # type: ignore[import-untyped]
from qiskit.circuit import Parameter  # type: ignore[import-untyped]
from qiskit.quantum_info import SparsePauliOp  # type: ignore[import-untyped]

from kelvra_qiskit import KelvraBackend, KelvraEstimator, KelvraSampler


def main() -> None:
    # A parameterised Clifford+T circuit; rotations are exact at multiples of π/4.
    theta = Parameter("θ")
    circuit = QuantumCircuit(3)
    circuit.h(0)
    circuit.t(0)
    circuit.cx(0, 1)
    circuit.rz(theta, 1)
    circuit.h(1)
    circuit.ccx(0, 1, 2)

    # Two observables (shape (2, 1)) against three values of θ (shape (3, 1)): a (2, 3) array of
    # exact expectation values, with standard deviations 0.
    observables = [[SparsePauliOp.from_list([("ZZI", 1.0), ("XIX", 0.5)])], [SparsePauliOp("IXY")]]
    values = [[0.0], [math.pi / 4], [math.pi / 2]]
    evs = KelvraEstimator().run([(circuit, observables, values)]).result()[0].data.evs
    print("expectation values:\n", evs.round(6))

    # Shots of every qubit for each θ, one BitArray per classical register.
    measured = circuit.measure_all(inplace=False)
    result = KelvraSampler(seed=7).run([(measured, values, 1000)]).result()[0]
    for i, value in enumerate(values):
        print(f"θ = {value[0]:.4f}:", dict(sorted(result.data.meas.get_counts(i).items())))

    # The width is no obstacle: <Z0 Z99> and <X0...X99> on a 100-qubit GHZ state with T gates.
    wide = QuantumCircuit(100)
    wide.h(0)
    for q in range(99):
        wide.cx(q, q + 1)
    for q in (5, 50, 95):
        wide.t(q)
    wide_observables = [SparsePauliOp.from_sparse_list([("ZZ", [0, 99], 1.0)], 100),
                        SparsePauliOp("X" * 100)]
    print("100 qubits:", KelvraEstimator().run([(wide, wide_observables)]).result()[0].data.evs.round(6))

    # Teleportation of H T H|0> with corrections conditioned on the two measurements, transpiled
    # onto the backend and run: the last bit is 1 with probability sin²(π/8) ≈ 0.146.
    teleport = QuantumCircuit(3, 3)
    teleport.h(0)
    teleport.t(0)
    teleport.h(0)
    teleport.h(1)
    teleport.cx(1, 2)
    teleport.cx(0, 1)
    teleport.h(0)
    teleport.measure([0, 1], [0, 1])
    with teleport.if_test((teleport.clbits[1], 1)):
        teleport.x(2)
    with teleport.if_test((teleport.clbits[0], 1)):
        teleport.z(2)
    teleport.measure(2, 2)
    backend = KelvraBackend()
    counts = backend.run(transpile(teleport, backend), shots=4000, seed_simulator=1).result().get_counts()
    assert isinstance(counts, dict)  # one circuit, one dictionary of counts
    ones = sum(count for bits, count in counts.items() if bits[0] == "1")
    print(f"teleported qubit: P(1) ≈ {ones / 4000:.3f}, exactly {math.sin(math.pi / 8) ** 2:.3f}")


if __name__ == "__main__":
    main()
