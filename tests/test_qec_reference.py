"""The dense reference of the record-law tests, checked on its own: small laws worked out by hand
(T-type phases, each noise channel's alternatives, flipped, inverted and resetting measurements,
Pauli products, feedback), and random Clifford circuits against stim's own sampler, whose laws it
must reproduce exactly when noiseless and within sampling error when noisy."""

import numpy as np
import pytest
import stim

import qec_reference as ref


@pytest.mark.parametrize("text,expected", [c[1:] for c in ref.SMALL_LAWS], ids=[c[0] for c in ref.SMALL_LAWS])
def test_small_laws_by_hand(text, expected):
    law = ref.record_law(stim.Circuit(text))
    assert set(law) == set(expected)
    for rec, p in expected.items():
        assert law[rec] == pytest.approx(p, abs=1e-12)


@pytest.mark.parametrize("text,expected", [c[1:] for c in ref.SMALL_LAWS if "[T]" not in c[1]],
                         ids=[c[0] for c in ref.SMALL_LAWS if "[T]" not in c[1]])
def test_small_laws_by_hand_agree_with_stim(text, expected):
    rows = stim.Circuit(text).compile_sampler(seed=7).sample(20_000)
    assert ref.law_mismatch(rows, expected) is None


@pytest.mark.parametrize("seed", range(16))
def test_random_clifford_circuits_against_stim(seed):
    _, circuit = ref.random_circuit(seed, clifford_only=True)
    law = ref.record_law(circuit)
    assert sum(law.values()) == pytest.approx(1, abs=1e-12)
    rows = circuit.compile_sampler(seed=seed).sample(50_000)
    assert ref.law_mismatch(rows, law) is None

    detectors, observables = ref.parity_sets(circuit)
    assert len(detectors) == circuit.num_detectors and len(observables) == circuit.num_observables
    events = ref.parities(rows, detectors + observables)
    assert ref.law_mismatch(events, ref.detector_law(circuit)) is None

    # Without noise a Clifford circuit's law is uniform over the records it can give: the draws
    # must hit exactly the reference's support.
    quiet = circuit.without_noise()
    law = ref.record_law(quiet)
    seen = {tuple(int(b) for b in row) for row in quiet.compile_sampler(seed=seed).sample(20_000)}
    assert set(law) == seen
    assert np.allclose(list(law.values()), 1 / len(seen), rtol=0, atol=1e-12)


@pytest.mark.parametrize("seed", range(8))
def test_two_t_gates_then_s_dag_are_the_identity(seed):
    """T·T·S† written before every gate and measurement of a random Clifford circuit leaves its law
    as it was, to rounding: the reference's T squares to stim's S."""
    _, circuit = ref.random_circuit(seed, clifford_only=True)
    padded = stim.Circuit()
    for op in circuit.flattened():
        qubits = [t for t in op.targets_copy() if t.is_qubit_target or t.is_x_target or t.is_y_target or t.is_z_target]
        if stim.gate_data(op.name).is_unitary or stim.gate_data(op.name).produces_measurements:
            for t in qubits:
                padded.append(stim.CircuitInstruction("S", [t.value, t.value], tag="T"))
                padded.append("S_DAG", [t.value])
        padded.append(op)
    law, expected = ref.record_law(padded), ref.record_law(circuit)
    assert set(law) == set(expected)
    assert all(law[r] == pytest.approx(p, abs=1e-12) for r, p in expected.items())


def test_parities():
    rows = np.array([[1, 0, 1], [0, 1, 1]], dtype=bool)
    np.testing.assert_array_equal(ref.parities(rows, [[0, 2], [], [1]]), [[0, 0, 0], [1, 0, 1]])
    circuit = stim.Circuit("M 0 1\nDETECTOR rec[-1]\nREPEAT 2 {\n  M 2\n  DETECTOR rec[-1] rec[-3]\n}\n"
                           "OBSERVABLE_INCLUDE(2) rec[-1]\nOBSERVABLE_INCLUDE(2) rec[-4]")
    assert ref.parity_sets(circuit) == ([[1], [2, 0], [3, 1]], [[], [], [3, 0]])
