"""kelvra_qec.sinter_sampler through sinter.collect and alone, and clifford_detector_error_model.

sinter.collect with two workers, on the T-type state of examples/qec_sinter.py (a small cultivation
circuit, whose Clifford approximation leaves its observable random) and on a surface-code memory:
discards and errors agree with kelvra_qec's own detector sampler decoded by the same decoder, and
on the surface code with sinter's stim-sampled path. One compiled sampler alone counts discards
and errors of small circuits whose laws are known: postselected detectors in either byte, detectors
and observables whose noiseless value is 1, postselected observables, and a decoder's own discards.
"""

import pickle

import numpy as np
import pytest
import sinter
import stim

import kelvra_qec
import qec_reference as ref
from python_process import run_python

SHOTS = 20_000


def packed_mask(count, chosen):
    bits = np.zeros(count, dtype=bool)
    bits[list(chosen)] = True
    return np.packbits(bits, bitorder="little")


def surface_code():
    return stim.Circuit.generated("surface_code:rotated_memory_z", distance=3, rounds=3,
                                  after_clifford_depolarization=0.01, before_measure_flip_probability=0.01,
                                  after_reset_flip_probability=0.01)


def direct_counts(circuit, dem, decoder, mask, shots, seed):
    """(discards, errors) of kelvra_qec's detector sampler decoded by sinter's named decoder."""
    dets, obs = kelvra_qec.Circuit.from_stim(circuit).compile_detector_sampler(seed=seed).sample(
        shots, separate_observables=True)
    kept = ~(dets & np.unpackbits(mask, count=dets.shape[1], bitorder="little").astype(bool)).any(axis=1)
    compiled = sinter.BUILT_IN_DECODERS[decoder].compile_decoder_for_dem(dem=dem)
    packed = np.packbits(dets[kept], axis=1, bitorder="little")
    predictions = np.unpackbits(compiled.decode_shots_bit_packed(bit_packed_detection_event_data=packed),
                                axis=1, count=obs.shape[1], bitorder="little").astype(bool)
    return int((~kept).sum()), int((predictions != obs[kept]).any(axis=1).sum())


def assert_rates_agree(a_hits, a_total, b_hits, b_total, sigmas=5):
    pa, pb = a_hits / a_total, b_hits / b_total
    pooled = (a_hits + b_hits) / (a_total + b_total)
    se = (pooled * (1 - pooled) * (1 / a_total + 1 / b_total)) ** 0.5
    assert abs(pa - pb) <= sigmas * se + 1e-12, (a_hits, a_total, b_hits, b_total)


# ---- sinter.collect with two workers ----------------------------------------------------------------

CULTIVATION = ref.example_cultivation(0.01).to_stim()
CULTIVATION_DEM = kelvra_qec.clifford_detector_error_model(CULTIVATION)
SURFACE = surface_code()
SURFACE_DEM = SURFACE.detector_error_model(decompose_errors=True)
ALL_CULTIVATION_DETECTORS = packed_mask(CULTIVATION.num_detectors, range(CULTIVATION.num_detectors))
NO_DETECTOR = packed_mask(CULTIVATION.num_detectors, ())

# (name, circuit, model, decoder named in the task, sinter decoder of the direct run, mask)
COLLECTED = [
    ("cultivation, every detector", CULTIVATION, CULTIVATION_DEM, "kelvra-vacuous", "vacuous", ALL_CULTIVATION_DETECTORS),
    ("cultivation, no detector", CULTIVATION, CULTIVATION_DEM, "kelvra-vacuous", "vacuous", NO_DETECTOR),
    ("cultivation, pymatching", CULTIVATION, CULTIVATION_DEM, "kelvra-pymatching", "pymatching", None),
    ("surface code", SURFACE, None, "kelvra-pymatching", "pymatching", None),
    ("surface code through stim", SURFACE, None, "pymatching", "pymatching", None),
]


@pytest.fixture(scope="module")
def collected():
    tasks = [sinter.Task(circuit=circuit, decoder=decoder, detector_error_model=dem, postselection_mask=mask,
                         json_metadata={"name": name})
             for name, circuit, dem, decoder, _, mask in COLLECTED]
    stats = sinter.collect(num_workers=2, tasks=tasks, max_shots=SHOTS, max_errors=10**9,
                           custom_decoders={"kelvra-vacuous": kelvra_qec.sinter_sampler("vacuous"),
                                            "kelvra-pymatching": kelvra_qec.sinter_sampler("pymatching")})
    return {s.json_metadata["name"]: s for s in stats}


@pytest.mark.parametrize("case", COLLECTED, ids=[c[0] for c in COLLECTED])
def test_collect_agrees_with_direct_sampling(collected, case):
    name, circuit, dem, _, decoder, mask = case
    s = collected[name]
    assert s.shots == SHOTS
    mask = NO_DETECTOR if mask is None else mask
    discards, errors = direct_counts(circuit, dem or SURFACE_DEM, decoder, mask, SHOTS, seed=11)
    assert_rates_agree(s.discards, s.shots, discards, SHOTS)
    assert_rates_agree(s.errors, s.shots - s.discards, errors, SHOTS - discards)


def test_collect_sees_the_laws_of_the_cultivation_circuit(collected):
    # Postselection discards about half the shots at p = 0.01 and removes nearly every logical
    # error; without it a quarter of the shots fail. Both rates are far from what a sampler that
    # read the T gates as S gates would give (a random observable: errors near one half).
    every, none = collected["cultivation, every detector"], collected["cultivation, no detector"]
    assert 0.4 < every.discards / every.shots < 0.6
    assert every.errors / (every.shots - every.discards) < 1e-3
    assert none.discards == 0
    assert 0.2 < none.errors / none.shots < 0.35
    surface, stim_path = collected["surface code"], collected["surface code through stim"]
    assert surface.discards == stim_path.discards == 0
    assert_rates_agree(surface.errors, surface.shots, stim_path.errors, stim_path.shots)


# ---- One compiled sampler ---------------------------------------------------------------------------

# Ten detectors, one a qubit: qubit 3 flips with probability 0.2 and qubit 9 (in the second byte of
# a packed row) with 0.5; qubit 5 reads 1 in every shot. Observable 0 is qubit 9, observable 1
# qubit 5: reported relative to its noiseless value, detector 5 never fires and observable 1 never
# flips.
KNOWN = stim.Circuit("""
    X 5
    X_ERROR(0.2) 3
    X_ERROR(0.5) 9
    M 0 1 2 3 4 5 6 7 8 9
""" + "".join(f"DETECTOR rec[{k - 10}]\n" for k in range(10)) + """
    OBSERVABLE_INCLUDE(0) rec[-1]
    OBSERVABLE_INCLUDE(1) rec[-5]
""")


class DiscardingDecoder(sinter.Decoder):
    """Predicts no flip and discards the shots where detector 3 fired (an extra byte of prediction)."""

    def compile_decoder_for_dem(self, *, dem):
        return DiscardingCompiledDecoder()


class DiscardingCompiledDecoder(sinter.CompiledDecoder):
    def decode_shots_bit_packed(self, *, bit_packed_detection_event_data):
        out = np.zeros((len(bit_packed_detection_event_data), 2), dtype=np.uint8)
        out[:, 1] = bit_packed_detection_event_data[:, 0] & 8
        return out


# (postselected detectors, postselected observables, decoder, discard probability, error probability)
KNOWN_CASES = {
    "no postselection": (None, None, "vacuous", 0.0, 0.5),
    "detector in the second byte": ({9}, None, "vacuous", 0.5, 0.0),
    "detector in the first byte": ({3}, None, "vacuous", 0.2, 0.5),
    "both": ({3, 9}, None, "vacuous", 0.6, 0.0),
    "detectors that never fire": ({0, 1, 2, 4, 5, 6, 7, 8}, None, "vacuous", 0.0, 0.5),
    "postselected observable": (None, {0}, "vacuous", 0.5, 0.0),
    "postselected observable that never flips": (None, {1}, "vacuous", 0.0, 0.5),
    "decoder's own discards": (None, None, DiscardingDecoder(), 0.2, 0.5),
    "decoder and detector": ({9}, None, DiscardingDecoder(), 0.6, 0.0),
}


@pytest.mark.parametrize("case", KNOWN_CASES.values(), ids=KNOWN_CASES.keys())
def test_discards_and_errors_of_known_laws(case):
    detectors, observables, decoder, discard_p, error_p = case
    task = sinter.Task(
        circuit=KNOWN, decoder="kelvra",
        postselection_mask=None if detectors is None else packed_mask(10, detectors),
        postselected_observables_mask=None if observables is None else packed_mask(2, observables))
    compiled = kelvra_qec.sinter_sampler(decoder).compiled_sampler_for_task(task)
    s = compiled.sample(SHOTS)
    assert isinstance(s, sinter.AnonTaskStats)
    assert s.shots == SHOTS
    for hits, total, p in ((s.discards, s.shots, discard_p), (s.errors, s.shots - s.discards, error_p)):
        if p in (0.0, 1.0):
            assert hits == p * total
        else:
            assert abs(hits / total - p) < 5 * (p * (1 - p) / total) ** 0.5


def test_batches_are_bounded_and_never_empty():
    compiled = kelvra_qec.sinter_sampler("vacuous").compiled_sampler_for_task(sinter.Task(circuit=KNOWN))
    assert compiled.sample(0).shots == 1
    assert compiled.sample(7).shots == 7
    assert compiled.sample(300_000).shots == 100_000


# ---- Detector error models --------------------------------------------------------------------------

def test_model_of_a_clifford_circuit_is_sinters():
    assert kelvra_qec.clifford_detector_error_model(SURFACE) == SURFACE.detector_error_model(
        decompose_errors=True, approximate_disjoint_errors=True)
    assert kelvra_qec.clifford_detector_error_model(kelvra_qec.Circuit.from_stim(SURFACE)) == SURFACE_DEM


def test_model_leaves_out_observables_the_approximation_makes_random():
    # Observable 1 reads Y after two T gates on |+> (S|+>: deterministic), which the approximation
    # reads as Z|+> (random), once in each repetition; observable 0 is a plain Z error on |+>.
    circuit = kelvra_qec.Circuit("""
        RX 1
        Z_ERROR(0.1) 1
        MX 1
        DETECTOR rec[-1]
        OBSERVABLE_INCLUDE(0) rec[-1]
        REPEAT 2 {
            RX 0
            T 0
            T 0
            MY 0
            OBSERVABLE_INCLUDE(1) rec[-1]
        }
    """)
    with pytest.raises(ValueError, match="non-deterministic observables"):
        circuit.to_stim().detector_error_model()
    dem = kelvra_qec.clifford_detector_error_model(circuit)
    assert (dem.num_detectors, dem.num_observables) == (1, 2)
    assert dem.flattened() == stim.DetectorErrorModel("error(0.1) D0 L0\nlogical_observable L1")
    s = kelvra_qec.sinter_sampler("pymatching").compiled_sampler_for_task(
        sinter.Task(circuit=circuit.to_stim(), detector_error_model=dem)).sample(SHOTS)
    assert s.errors == 0  # the decoder corrects observable 0, and observable 1 never flips
    s = kelvra_qec.sinter_sampler("vacuous").compiled_sampler_for_task(
        sinter.Task(circuit=circuit.to_stim())).sample(SHOTS)
    assert abs(s.errors / SHOTS - 0.1) < 5 * (0.09 / SHOTS) ** 0.5


def test_model_keeps_the_error_of_a_circuit_that_has_none():
    # A random detector in a Clifford circuit is the circuit's fault: the model refuses it.
    with pytest.raises(ValueError, match="non-deterministic detectors"):
        kelvra_qec.clifford_detector_error_model(stim.Circuit("H 0\nM 0\nDETECTOR rec[-1]"))


# ---- Arguments and the module -----------------------------------------------------------------------

@pytest.mark.parametrize("decoder, error, message", [
    ("no such decoder", ValueError, "no decoder named 'no such decoder'.*pymatching"),
    ("perfectionist", ValueError, "'perfectionist' is a sampler of its own"),
    (3, TypeError, "not int"),
], ids=["unknown name", "a sampler", "not a decoder"])
def test_refused_decoders(decoder, error, message):
    with pytest.raises(error, match=message):
        kelvra_qec.sinter_sampler(decoder)


def test_refused_tasks_and_predictions():
    sampler = kelvra_qec.sinter_sampler("vacuous")
    with pytest.raises(ValueError, match="1 detectors and 0 observables; the circuit has 10 and 2"):
        sampler.compiled_sampler_for_task(sinter.Task(circuit=KNOWN, skip_validation=True,
                                                      detector_error_model=stim.DetectorErrorModel("error(0.1) D0")))

    class Short(sinter.CompiledDecoder):
        def decode_shots_bit_packed(self, *, bit_packed_detection_event_data):
            return np.zeros((len(bit_packed_detection_event_data), 0), dtype=np.uint8)

    class ShortDecoder(sinter.Decoder):
        def compile_decoder_for_dem(self, *, dem):
            return Short()

    compiled = kelvra_qec.sinter_sampler(ShortDecoder()).compiled_sampler_for_task(sinter.Task(circuit=KNOWN))
    with pytest.raises(ValueError, match="not uint8 rows of 1 bytes"):
        compiled.sample(10)


def test_sampler_pickles_for_worker_processes():
    # sinter sends the sampler to its workers, pickled where processes are spawned.
    sampler = pickle.loads(pickle.dumps(kelvra_qec.sinter_sampler("pymatching")))
    assert repr(sampler) == "kelvra_qec.sinter_sampler('pymatching')"
    assert sampler.compiled_sampler_for_task(sinter.Task(circuit=SURFACE)).sample(100).shots == 100


def test_sinter_is_imported_on_first_use_only():
    result = run_python("""
        import sys
        import kelvra_qec
        from kelvra_qec import *
        print("sinter" in sys.modules, "sinter_sampler" in dir(kelvra_qec))
        print(repr(kelvra_qec.sinter_sampler("pymatching")), "sinter" in sys.modules)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "False True\nkelvra_qec.sinter_sampler('pymatching') True\n"
    result = run_python("""
        import sys
        sys.modules["sinter"] = None
        import kelvra_qec
        try:
            kelvra_qec.sinter_sampler
        except ImportError as e:
            print(e)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("kelvra_qec.sinter_sampler needs sinter: pip install sinter")
