"""kelvra_qec's survivors: shots drawn with postselected detectors, each attempt stopping at its first
postselected detector that fires.

Random dynamic, noisy Clifford+T circuits (qec_reference.random_circuit): the survivors pass a χ²
test against the reference's law of detectors and observables conditioned on the postselected
detectors, for plain parities and detection events, and the survival fraction is the reference's.
A small magic-state cultivation circuit and a stim-generated surface-code circuit: the survivors'
rates and the survival fraction agree with those of a full sample filtered on the same detectors.
Every accepted form of a mask gives the same survivors, bad masks are refused, and the same seed
gives the same survivors on one thread and on two.
"""


import numpy as np
import pytest
import stim

import kelvra_qec
import qec_reference as ref

SHOTS = 20_000


def fired(detectors, mask):
    return (detectors & np.asarray(mask, dtype=bool)).any(axis=1)


def assert_rates_agree(a, b, what):
    """Column rates of two independent batches agree within 5 standard errors of their difference."""
    ra, rb = a.mean(axis=0), b.mean(axis=0)
    se = np.sqrt(ra * (1 - ra) / len(a) + rb * (1 - rb) / len(b))
    bad = np.abs(ra - rb) > 5 * se + 1e-12
    assert not bad.any(), f"{what} {np.flatnonzero(bad).tolist()}: {ra[bad]} against {rb[bad]}"


def assert_fraction(hits, total, p):
    assert abs(hits / total - p) <= 5 * (p * (1 - p) / total) ** 0.5 + 1e-12, (hits, total, p)


def has_t_gates_and_detectors(seed):
    text, circuit = ref.random_circuit(seed)
    return circuit.num_detectors >= 2 and kelvra_qec.Circuit(text).num_t_gates > 0


RANDOM_SEEDS = [s for s in range(60) if has_t_gates_and_detectors(s)][:8]


@pytest.mark.parametrize("plain_parities", [True, False], ids=["plain parities", "detection events"])
@pytest.mark.parametrize("seed", RANDOM_SEEDS)
def test_survivors_follow_the_conditioned_law(seed, plain_parities):
    text, circuit = ref.random_circuit(seed)
    nd = circuit.num_detectors
    detectors, observables = ref.parity_sets(circuit)
    law = ref.parity_law(ref.record_law(circuit), detectors + observables)
    if not plain_parities:
        values, deterministic = ref.reference_values(circuit)
        flips = values & deterministic
        law = {tuple(b ^ int(f) for b, f in zip(row, flips)): p for row, p in law.items()}
    mask = np.arange(nd) % 2 == seed % 2
    mask[-1] = True
    passing = sum(p for row, p in law.items() if not any(row[k] for k in np.flatnonzero(mask)))
    conditioned = {row: p / passing for row, p in law.items() if not any(row[k] for k in np.flatnonzero(mask))}
    sampler = kelvra_qec.Circuit(text).compile_detector_sampler(seed=seed, plain_parities=plain_parities,
                                                               postselection_mask=mask)
    dets, obs = sampler.sample_survivors(SHOTS)
    assert dets.dtype == obs.dtype == np.bool_ and dets.shape[1] == nd and len(obs) == len(dets)
    assert not fired(dets, mask).any()
    assert_fraction(len(dets), SHOTS, passing)
    assert ref.law_mismatch(np.hstack([dets, obs]), conditioned) is None


def circuit_cases():
    surface = stim.Circuit.generated("surface_code:rotated_memory_z", distance=3, rounds=3,
                                     after_clifford_depolarization=0.02, before_measure_flip_probability=0.02,
                                     after_reset_flip_probability=0.02)
    half = np.arange(surface.num_detectors) % 2 == 0
    c = ref.example_cultivation(0.01)
    return {
        "cultivation, every detector": (c, np.ones(c.num_detectors, dtype=bool)),
        "surface code, every other detector": (kelvra_qec.Circuit.from_stim(surface), half),
    }


CASES = circuit_cases()


@pytest.mark.parametrize("name", CASES)
def test_survivors_agree_with_a_filtered_full_sample(name):
    circuit, mask = CASES[name]
    dets, obs = circuit.compile_detector_sampler(seed=1).sample(SHOTS, separate_observables=True)
    kept = ~fired(dets, mask)
    s_dets, s_obs = circuit.compile_detector_sampler(seed=2, postselection_mask=mask).sample_survivors(SHOTS)
    assert not fired(s_dets, mask).any()
    assert_fraction(len(s_dets), SHOTS, kept.mean())
    assert_rates_agree(s_dets, dets[kept], "detectors")
    assert_rates_agree(s_obs, obs[kept], "observables")


def test_masks_of_every_form_threads_and_layouts_give_the_same_survivors():
    circuit, mask = CASES["cultivation, every detector"]
    mask = mask.copy()
    mask[3] = False
    n = circuit.num_detectors
    forms = [mask, mask.tolist(), mask.astype(np.uint8), mask.astype(np.int64), [int(b) for b in mask],
             np.packbits(mask, bitorder="little")]
    runs = [circuit.compile_detector_sampler(seed=5, postselection_mask=m, threads=t).sample_survivors(3000)
            for m in forms for t in (1, 2)]
    for dets, obs in runs[1:]:
        np.testing.assert_array_equal(dets, runs[0][0])
        np.testing.assert_array_equal(obs, runs[0][1])
    packed = circuit.compile_detector_sampler(seed=5, postselection_mask=mask).sample_survivors(3000, bit_packed=True)
    assert packed[0].dtype == np.uint8 and packed[0].shape == (len(runs[0][0]), (n + 7) // 8)
    np.testing.assert_array_equal(packed[0], np.packbits(runs[0][0], axis=1, bitorder="little"))
    np.testing.assert_array_equal(packed[1], np.packbits(runs[0][1], axis=1, bitorder="little"))
    # The mask does not touch the plain sample, and an empty call is empty.
    masked = circuit.compile_detector_sampler(seed=5, postselection_mask=mask)
    np.testing.assert_array_equal(masked.sample(500), circuit.compile_detector_sampler(seed=5).sample(500))
    dets, obs = masked.sample_survivors(0)
    assert dets.shape == (0, n) and obs.shape == (0, circuit.num_observables)


def test_a_one_detector_circuit_reads_a_one_byte_mask_either_way():
    c = kelvra_qec.Circuit("X_ERROR(0.5) 0\nM 0\nDETECTOR rec[-1]")
    for mask in ([True], np.array([1], dtype=np.uint8), np.array([True])):
        dets, _ = c.compile_detector_sampler(seed=3, postselection_mask=mask).sample_survivors(4000)
        assert not dets.any()
        assert_fraction(len(dets), 4000, 0.5)
    assert len(c.compile_detector_sampler(postselection_mask=[0]).sample_survivors(100)[0]) == 100


BAD_MASKS = [
    ("too short", [True] * 5, ValueError, r"one bool per detector \(\d+\).*got shape \(5,\)"),
    ("packed, too long", np.zeros(9, dtype=np.uint8), ValueError, r"uint8 array of \d+ bytes; got shape \(9,\)"),
    ("packed, bits past the end", np.full(2, 255, dtype=np.uint8), ValueError, "bits set past its"),
    ("two dimensions", np.ones((2, 7), dtype=bool), ValueError, r"got shape \(2, 7\)"),
    ("values other than 0 and 1", [2] * 14, ValueError, "other values"),
    ("floats", [1.0] * 14, TypeError, "not float64 values"),
    ("a string", "1" * 14, TypeError, "not str"),
    ("a number", 7, TypeError, "not int"),
]


@pytest.mark.parametrize("mask,error,message", [b[1:] for b in BAD_MASKS], ids=[b[0] for b in BAD_MASKS])
def test_bad_masks_are_refused(mask, error, message):
    c = kelvra_qec.Circuit("X_ERROR(0.5) 0\nM 0\n" + "DETECTOR rec[-1]\n" * 14)
    with pytest.raises(error, match=message):
        c.compile_detector_sampler(postselection_mask=mask)


def test_survivors_need_a_mask():
    with pytest.raises(ValueError, match="sample_survivors needs a sampler compiled with a postselection_mask"):
        kelvra_qec.Circuit("M 0\nDETECTOR rec[-1]").compile_detector_sampler().sample_survivors(10)
