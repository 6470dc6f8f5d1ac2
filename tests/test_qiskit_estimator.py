"""KelvraEstimator against Qiskit's StatevectorEstimator: exact values on random Clifford+T circuits up
to 10 qubits, broadcasting of observables against parameter values, projector terms, the one state
per bound circuit, and the circuits it refuses."""

import random

import numpy as np
import pytest
import qiskit
from qiskit.primitives import StatevectorEstimator
from qiskit.quantum_info import SparseObservable, SparsePauliOp, Statevector

import kelvra
import kelvra_qiskit.estimator
from kelvra_qiskit import KelvraEstimator, UnsupportedInstructionError
from qiskit_circuits import eighth_turns, parameters, random_clifford_t


def random_observable(rng, n):
    """A sum of up to four random Pauli strings (the identity among them now and then) with real
    coefficients."""
    labels = ["".join(rng.choice("IXYZ") for _ in range(n)) for _ in range(rng.randint(1, 4))]
    return SparsePauliOp(labels, [rng.uniform(-2, 2) for _ in labels])


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8, 10])
def test_random_circuits_give_the_values_of_statevector_estimator(n):
    rng = random.Random(n)
    qc = random_clifford_t(rng, n, depth=8 * n)
    observables = [random_observable(rng, n) for _ in range(12)]
    # and Z on each qubit.
    observables += [SparsePauliOp("I" * (n - 1 - q) + "Z" + "I" * q) for q in range(n)]
    got = KelvraEstimator().run([(qc, observables)]).result()
    want = StatevectorEstimator().run([(qc, observables)]).result()
    assert got[0].data.evs.shape == (len(observables),)
    np.testing.assert_allclose(got[0].data.evs, want[0].data.evs, rtol=0, atol=1e-9)
    assert not got[0].data.stds.any()
    assert got.metadata == {"version": 2}
    # Not all zero: the comparison means something.
    assert np.abs(want[0].data.evs).max() > 0.1


SHAPES = [
    ((), ()),
    ((3,), ()),
    ((), (4,)),
    ((3, 1), (4,)),
    ((2, 1), (1, 3)),
    ((2, 3), (2, 3)),
    ((2, 3), (3,)),
]


@pytest.mark.parametrize("observables_shape, values_shape", SHAPES, ids=[f"{a}x{b}" for a, b in SHAPES])
def test_observables_broadcast_against_parameter_values(observables_shape, values_shape):
    rng = random.Random(len(observables_shape) * 10 + len(values_shape))
    thetas = parameters(3)
    qc = random_clifford_t(rng, 4, depth=24, parameters=thetas)
    observables = np.empty(observables_shape, dtype=object)
    for index in np.ndindex(observables_shape):
        observables[index] = random_observable(rng, 4)
    values = eighth_turns(np.random.default_rng(3), values_shape, 3)
    pub = (qc, observables.tolist() if observables_shape else observables[()], values)
    got = KelvraEstimator().run([pub]).result()[0]
    want = StatevectorEstimator().run([pub]).result()[0]
    assert got.data.evs.shape == got.data.stds.shape == want.data.evs.shape
    np.testing.assert_allclose(got.data.evs, want.data.evs, rtol=0, atol=1e-9)


def test_observables_of_every_kind_qiskit_coerces():
    rng = random.Random(4)
    qc = random_clifford_t(rng, 3, depth=30)
    state = Statevector(qc)
    # A SparseObservable with projector terms: |+><+| ⊗ |0><0| ⊗ Z and (I - X)/2 on qubit 1.
    projectors = SparseObservable.from_list([("+0Z", 1.5), ("I-I", -0.5)])
    cases = [
        (projectors, SparsePauliOp.from_sparse_observable(projectors.as_paulis())),
        ("XYZ", SparsePauliOp("XYZ")),
        (qiskit.quantum_info.Pauli("-iXZY"), None),  # a Pauli with a phase is not Hermitian
        ({"ZZI": 0.5, "IXX": 2.0}, SparsePauliOp(["ZZI", "IXX"], [0.5, 2.0])),
        (SparsePauliOp(["XXI", "XXI"], [1 + 0j, 1 + 0j]), SparsePauliOp("XXI", 2)),
    ]
    for observable, expanded in cases:
        if expanded is None:
            with pytest.raises(ValueError, match="Non-Hermitian"):
                KelvraEstimator().run([(qc, observable)])
            continue
        value = KelvraEstimator().run([(qc, observable)]).result()[0].data.evs
        assert value == pytest.approx(state.expectation_value(expanded).real, abs=1e-9)
    # Each projector doubles the Pauli terms: 2^15 of them are refused before anything runs.
    with pytest.raises(ValueError, match="term '0{15}' expands into more than 16384 Pauli operators"):
        KelvraEstimator().run([(qiskit.QuantumCircuit(15), "0" * 15)])
    assert KelvraEstimator().run([(qiskit.QuantumCircuit(10), "0" * 10)]).result()[0].data.evs == 1.0


def test_one_state_per_bound_circuit_serves_every_observable(monkeypatch):
    built = []

    class CountingState:
        @staticmethod
        def from_circuit(circuit):
            built.append(circuit)
            return kelvra.QuantumState.from_circuit(circuit)

    class Shim:
        QuantumState = CountingState
        PauliString = kelvra.PauliString

    monkeypatch.setattr(kelvra_qiskit.estimator, "kelvra", Shim)
    rng = random.Random(5)
    qc = random_clifford_t(rng, 3, depth=20, parameters=parameters(1))
    observables = [[random_observable(rng, 3)] for _ in range(5)]
    values = eighth_turns(np.random.default_rng(5), (4,), 1)
    evs = KelvraEstimator().run([(qc, observables, values)]).result()[0].data.evs
    assert evs.shape == (5, 4)
    assert len(built) == 4


def test_precision_is_met_exactly():
    rng = random.Random(6)
    qc = random_clifford_t(rng, 3, depth=20)
    observable = random_observable(rng, 3)
    exact = KelvraEstimator().run([(qc, observable)]).result()[0]
    assert exact.metadata["target_precision"] == 0.0
    coarse = KelvraEstimator(default_precision=0.25).run([(qc, observable), (qc, observable, None, 0.5)]).result()
    assert [r.metadata["target_precision"] for r in coarse] == [0.25, 0.5]
    assert all(r.data.evs == exact.data.evs and r.data.stds == 0 for r in coarse)
    with pytest.raises(ValueError, match="precision must be non-negative"):
        KelvraEstimator().run([(qc, observable)], precision=-1)


def _measured(qc):
    qc.measure_all()


def _mid_measured(qc):
    qc.measure_all()
    qc.h(0)


def _reset(qc):
    qc.reset(0)


def _if_test(qc):
    c = qiskit.ClassicalRegister(1)
    qc.add_register(c)
    qc.measure(0, c[0])
    with qc.if_test((c[0], 1)):
        qc.x(1)


@pytest.mark.parametrize("build, name, position", [(_measured, "measure", 16), (_mid_measured, "measure", 16),
                                                   (_reset, "reset", 15), (_if_test, "measure", 15)],
                         ids=["final measurements", "mid-circuit measurement", "reset", "if_test"])
def test_measurements_resets_and_feedback_are_refused(build, name, position):
    qc = random_clifford_t(random.Random(7), 2, depth=12)
    assert len(qc.data) == 14
    qc.barrier()
    build(qc)
    with pytest.raises(UnsupportedInstructionError,
                       match=f"'{name}' at position {position}: expectation values are taken of a circuit's final "
                             "state, without measurements"):
        KelvraEstimator().run([(qc, "ZZ")])
