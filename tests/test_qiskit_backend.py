"""KelvraBackend: transpiling onto its target, counts and memory in Qiskit's conventions, seeds and
options, dynamic circuits, and refusals."""

import collections
import math
import random

import numpy as np
import pytest
import qiskit
from qiskit.circuit import ClassicalRegister, Parameter, QuantumRegister
from qiskit.circuit.library import QFTGate
from qiskit.primitives import StatevectorEstimator, StatevectorSampler
from qiskit.quantum_info import SparsePauliOp, random_clifford
from qiskit.result import Result

from kelvra_qiskit import KelvraBackend, KelvraEstimator, KelvraJob, KelvraSampler, UnsupportedInstructionError
from qiskit_circuits import assert_counts_agree, random_clifford_t, teleportation, x_on_bit

PI = math.pi


def rotations_circuit(seed, measured=True):
    """Gates outside the target, all exact at these angles (u, rx, ry, r, controlled phases and
    rotations, controlled H and √X, Fredkin, iSWAP, ECR, a 2-qubit QFT, ...) among random Clifford+T
    gates."""
    rng = random.Random(seed)
    qc = random_clifford_t(rng, 4, depth=20)
    qc.rz(PI / 4, 0)
    qc.u(PI / 2, PI / 4, -PI / 2, 1)
    qc.u(PI / 4, 0, PI, 2)
    qc.rx(3 * PI / 4, 3)
    qc.ry(-PI / 4, 0)
    qc.r(PI / 2, PI / 4, 2)
    qc.cp(PI / 2, 0, 1)
    qc.crz(PI / 2, 3, 0)
    qc.rzz(PI / 2, 1, 2)
    qc.ch(2, 3)
    qc.cs(0, 2)
    qc.csx(1, 3)
    qc.cswap(1, 2, 3)
    qc.iswap(0, 3)
    qc.ecr(1, 0)
    qc.csdg(3, 1)
    qc.dcx(2, 0)
    qc.rccx(0, 3, 1)
    qc.rxx(PI / 2, 2, 3)
    qc.append(QFTGate(2), [1, 3])
    qc.compose(random_clifford_t(rng, 4, depth=10), inplace=True)
    if measured:
        qc.measure_all()
    return qc


@pytest.mark.parametrize("level", [0, 1, 2, 3])
def test_transpiled_circuits_run_as_the_original_samples(level):
    backend = KelvraBackend()
    qc = rotations_circuit(level)
    transpiled = qiskit.transpile(qc, backend, optimization_level=level, seed_transpiler=level)
    assert set(transpiled.count_ops()) <= set(backend.target.operation_names) | {"barrier"}
    # Every angle the transpiler wrote is a multiple of π/4.
    angles = [p for i in transpiled.data if i.operation.name in ("rz", "p", "u1") for p in i.operation.params]
    assert angles and all(abs(a / (PI / 4) - round(a / (PI / 4))) < 1e-9 for a in angles)
    counts = backend.run(transpiled, shots=4000, seed_simulator=level).result().get_counts()
    reference = StatevectorSampler(seed=level).run([qc], shots=4000).result()[0].data.meas.get_counts()
    assert_counts_agree(counts, reference, 4000, 4000)


def test_untranspiled_circuits_run_through_their_gates_definitions():
    # The same gates as above, read through their definitions by the backend and both primitives.
    qc = rotations_circuit(7)
    reference = StatevectorSampler(seed=7).run([qc], shots=4000).result()[0].data.meas.get_counts()
    counts = KelvraBackend().run(qc, shots=4000, seed_simulator=7).result().get_counts()
    assert_counts_agree(counts, reference, 4000, 4000)
    sampled = KelvraSampler(seed=7).run([qc], shots=4000).result()[0].data.meas.get_counts()
    assert_counts_agree(sampled, reference, 4000, 4000)
    unmeasured = rotations_circuit(7, measured=False)
    observables = [SparsePauliOp(label) for label in ("ZIII", "IXYI", "XXXX", "YIZX", "IIZZ")]
    evs = KelvraEstimator().run([(unmeasured, observables)]).result()[0].data.evs
    want = StatevectorEstimator().run([(unmeasured, observables)]).result()[0].data.evs
    np.testing.assert_allclose(evs, want, rtol=0, atol=1e-9)
    assert np.abs(want).max() > 0.1


def test_counts_and_memory_follow_qiskits_conventions():
    qc = qiskit.QuantumCircuit(QuantumRegister(3), ClassicalRegister(2, "a"), ClassicalRegister(1, "b"))
    qc.x(0)
    qc.h(2)
    qc.measure(0, 0)  # a[0] = 1
    qc.measure(1, 1)  # a[1] = 0
    qc.measure(2, 2)  # b[0] a fair coin
    job = KelvraBackend().run(qc, shots=1000, memory=True, seed_simulator=3)
    assert isinstance(job, KelvraJob) and job.status().name == "DONE" and job.job_id()
    result = job.result()
    assert isinstance(result, Result) and result.success
    counts = result.get_counts()
    # Registers in reverse order, each with its bit 0 on the right.
    assert set(counts) == {"0 01", "1 01"} and sum(counts.values()) == 1000
    assert abs(counts["1 01"] - 500) <= 5 * math.sqrt(250)
    memory = result.get_memory()
    assert len(memory) == 1000 and collections.Counter(memory) == counts
    # The raw data keeps Qiskit's hexadecimal keys, clbit j as bit j.
    assert result.data()["counts"] == {"0x1": counts["0 01"], "0x5": counts["1 01"]}
    assert result.results[0].shots == 1000
    # Several circuits in one run, memory off by default.
    result = KelvraBackend().run([qc, qc.reverse_bits()], shots=10).result()
    assert len(result.get_counts()) == 2
    with pytest.raises(qiskit.QiskitError):
        result.get_memory(0)


def test_seeds_options_and_warnings():
    backend = KelvraBackend(shots=50, memory=True)
    qc = qiskit.transpile(rotations_circuit(9), backend)
    assert backend.options.shots == 50 and backend.max_circuits is None
    first = backend.run(qc, seed_simulator=5).result().get_memory()
    assert len(first) == 50
    assert backend.run(qc, seed_simulator=5).result().get_memory() == first
    assert backend.run(qc, seed_simulator=6).result().get_memory() != first
    backend.set_options(seed_simulator=5)
    assert backend.run(qc).result().get_memory() == first
    with pytest.warns(UserWarning, match="Option shot is not used by this backend"):
        backend.run(qc, shot=10)


def test_dynamic_circuits_transpile_and_run():
    # Teleportation of H T H|0> with a conditioned X and Z, transpiled with the if_else kept.
    qc = teleportation(x_on_bit)
    backend = KelvraBackend()
    transpiled = qiskit.transpile(qc, backend, optimization_level=1)
    assert transpiled.count_ops()["if_else"] == 2
    counts = backend.run(transpiled, shots=20000, seed_simulator=1).result().get_counts()
    ones = sum(c for key, c in counts.items() if key[0] == "1")
    p1 = math.sin(PI / 8) ** 2
    assert abs(ones / 20000 - p1) <= 5 * math.sqrt(p1 * (1 - p1) / 20000)


def test_refusals_name_the_instruction_before_anything_runs():
    backend = KelvraBackend()
    good = qiskit.QuantumCircuit(1, 1)
    good.measure(0, 0)
    bad = qiskit.QuantumCircuit(2)
    bad.h(0)
    bad.rz(0.1, 1)
    with pytest.raises(UnsupportedInstructionError, match="'rz' at position 1: angle 0.1 is not a multiple of π/4"):
        backend.run([good, qiskit.transpile(bad, backend)])
    unbound = qiskit.QuantumCircuit(1)
    unbound.p(Parameter("φ"), 0)
    with pytest.raises(UnsupportedInstructionError, match="'p' at position 0: its angle φ has unbound parameters"):
        backend.run(unbound)
    with pytest.raises(ValueError, match="shots must be non-negative"):
        backend.run(good, shots=-1)
    # An operation without a definition is refused, with the advice to transpile, which then works.
    clifford = qiskit.QuantumCircuit(2)
    clifford.append(random_clifford(2, seed=3), [0, 1])
    clifford.measure_all()
    with pytest.raises(UnsupportedInstructionError, match="'clifford' at position 0: .*transpile"):
        backend.run(clifford)
    counts = backend.run(qiskit.transpile(clifford, backend), shots=2000, seed_simulator=2).result().get_counts()
    reference = StatevectorSampler(seed=2).run([clifford], shots=2000).result()[0].data.meas.get_counts()
    assert_counts_agree(counts, reference, 2000, 2000)
