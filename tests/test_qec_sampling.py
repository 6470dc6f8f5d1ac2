"""kelvra_qec's samplers and exact probabilities against exact laws and against stim.

Random dynamic, noisy Clifford+T circuits (qec_reference.random_circuit): the exact probability of
every record of the noiseless circuit equals the dense reference's, the noiseless values of the
detectors and observables (and which are deterministic) are the reference's, and sampled records,
detection events and observables pass a χ² test against the reference's laws, with plain parities
the parities of the records drawn from the same seed. Hand-made circuits where T-type gates make a
check random or leave it deterministic, and a small magic-state cultivation circuit. Stim's
generated memory circuits (Clifford, noisy, far wider than a dense reference): every detector's and
observable's rate and the joint rates of pairs of detectors agree with stim's detector sampler. The
same seed gives the same arrays: twice in one process, in a fresh interpreter, and from two threads
at once.
"""

import functools
import hashlib
import importlib.util
import itertools
import pathlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import stim

import kelvra_qec
import qec_reference as ref
from python_process import run_python

REPO = pathlib.Path(__file__).resolve().parent.parent
SEEDS = range(30)
SHOTS = 10_000


@functools.cache
def case(seed):
    text, circuit = ref.random_circuit(seed)
    return text, circuit, kelvra_qec.Circuit(text)


@functools.cache
def laws(seed):
    """The reference's laws of the records, of the noiseless circuit's records, and of the detectors
    then the observables (plain parities)."""
    circuit = case(seed)[1]
    law = ref.record_law(circuit)
    detectors, observables = ref.parity_sets(circuit)
    return law, ref.record_law(circuit.without_noise()), ref.parity_law(law, detectors + observables)


def shifted(law, flips):
    """The law of the rows XOR `flips`."""
    return {tuple(b ^ int(f) for b, f in zip(row, flips)): p for row, p in law.items()}


def t_type_count(circuit: stim.Circuit) -> int:
    return sum(len(op.targets_copy()) for op in circuit.flattened() if op.tag == "T")


def every_record(m):
    return np.array(list(itertools.product((0, 1), repeat=m)), dtype=bool).reshape(-1, m)


def law_vector(law, records):
    return np.array([law.get(tuple(int(b) for b in r), 0.0) for r in records])


@pytest.mark.parametrize("text,expected", [c[1:] for c in ref.SMALL_LAWS], ids=[c[0] for c in ref.SMALL_LAWS])
def test_one_behaviour_at_a_time(text, expected):
    """One behaviour at a time (a T phase, a noise channel, a kind of measurement, feedback), with
    enough shots to see small errors of its probabilities."""
    c = kelvra_qec.Circuit.from_stim(stim.Circuit(text))
    assert ref.law_mismatch(c.compile_sampler(seed=1).sample(50_000), expected) is None
    quiet = stim.Circuit(text).without_noise()
    if quiet == stim.Circuit(text):
        records = every_record(c.num_measurements)
        np.testing.assert_allclose([c.probability(r) for r in records], law_vector(expected, records), rtol=0, atol=1e-12)


@pytest.mark.parametrize("seed", SEEDS)
def test_probability_of_every_record_is_exact(seed):
    text, circuit, c = case(seed)
    assert (c.num_qubits, c.num_measurements, c.num_detectors, c.num_observables, c.num_t_gates) == (
        circuit.num_qubits, circuit.num_measurements, circuit.num_detectors, circuit.num_observables,
        t_type_count(circuit))
    quiet = c.without_noise()
    records = every_record(c.num_measurements)
    want = law_vector(laws(seed)[1], records)
    got = np.array([quiet.probability(r) for r in records])
    np.testing.assert_allclose(got, want, rtol=0, atol=1e-9)


# Resets nobody records: each may go both ways, but the states they leave merge when equal, so
# twenty of them cost no more than one; a reset of an entangled qubit leaves states that must stay
# apart (merged, "different_states" would give its records the wrong law).
HIDDEN_RESETS = [
    ("after_entangling", "H 0\nCX 0 1\n" + "H 0\nR 0\n" * 20 + "M 1"),
    ("in_the_core", "H 0\nT 0\nRX 0\n" * 20 + "H 1\nT 1\nH 1\nM 1"),
    ("every_basis", "H 0\nT 0\nCX 0 1\nRY 1\nS_DAG 0\nRX 0\n" * 10 + "H 1\nT 1\nM 0 1"),
    ("different_states", "H 0\nT 0\nCX 0 1\nCX 0 2\nR 0\nH 1\nT 1\nH 1\nM 1 2"),
]


@pytest.mark.parametrize("text", [c[1] for c in HIDDEN_RESETS], ids=[c[0] for c in HIDDEN_RESETS])
def test_hidden_resets_merge_equal_states_only(text):
    c = kelvra_qec.Circuit(text)
    records = every_record(c.num_measurements)
    want = law_vector(ref.record_law(c.to_stim()), records)
    np.testing.assert_allclose([c.probability(r) for r in records], want, rtol=0, atol=1e-12)


def test_probability_names_the_limit_of_distinct_hidden_states():
    # Seventeen qubits copied onto partners and reset: 2^17 different states of the partners.
    text = "".join(f"H {q}\nCX {q} {q + 17}\nR {q}\n" for q in range(17)) + "M 17"
    with pytest.raises(ValueError, match="more than 65536 distinct hidden branches"):
        kelvra_qec.Circuit(text).probability([0])


@pytest.mark.parametrize("seed", range(0, 30, 3))
def test_text_file_and_stim_forms_keep_the_circuit(seed, tmp_path):
    text, circuit, c = case(seed)
    records = every_record(c.num_measurements)
    want = law_vector(laws(seed)[1], records)
    (tmp_path / "c.stim").write_text(text)
    forms = (kelvra_qec.Circuit(str(c)), kelvra_qec.Circuit.from_file(str(tmp_path / "c.stim")),
             kelvra_qec.Circuit.from_stim(circuit), kelvra_qec.Circuit.from_stim(c.to_stim()))
    for other in forms:
        quiet = other.without_noise()
        np.testing.assert_allclose([quiet.probability(r) for r in records], want, rtol=0, atol=1e-9)
    # The stim form keeps the noise too: its reference law is the original's.
    back = ref.record_law(c.to_stim())
    expected = laws(seed)[0]
    assert set(back) == set(expected)
    assert all(back[r] == pytest.approx(p, abs=1e-9) for r, p in expected.items())


@pytest.mark.parametrize("seed", SEEDS)
def test_sampled_records_follow_the_law(seed):
    _, circuit, c = case(seed)
    rows = c.compile_sampler(seed=seed).sample(SHOTS)
    assert rows.dtype == np.bool_ and rows.shape == (SHOTS, circuit.num_measurements)
    assert ref.law_mismatch(rows, laws(seed)[0]) is None
    packed = c.compile_sampler(seed=seed).sample(SHOTS, bit_packed=True)
    np.testing.assert_array_equal(packed, np.packbits(rows, axis=1, bitorder="little"))


@pytest.mark.parametrize("seed", SEEDS)
def test_reference_values_are_the_dense_references(seed):
    _, circuit, c = case(seed)
    values, deterministic = c.reference_detector_values()
    assert values.dtype == deterministic.dtype == np.bool_
    assert values.shape == deterministic.shape == (circuit.num_detectors + circuit.num_observables,)
    want_values, want_deterministic = ref.reference_values(circuit)
    np.testing.assert_array_equal(deterministic, want_deterministic)
    np.testing.assert_array_equal(values, want_values)


# (name, text, values, deterministic): detectors, then observables.
REFERENCE_CASES = [
    ("t_then_t_dag_around_a_check", """
        RX 0
        R 1
        CX 0 1
        MPP X0*X1
        T 0
        MZZ 0 1
        T_DAG 0
        MPP X0*X1
        DETECTOR rec[-3]
        DETECTOR rec[-2]
        DETECTOR rec[-1] rec[-3]
     """, [0, 0, 0], [1, 1, 1]),
    ("t_makes_a_record_random", """
        RX 0
        T 0
        MX 0 0
        DETECTOR rec[-2]
        DETECTOR rec[-1] rec[-2]
        OBSERVABLE_INCLUDE(0) rec[-1]
     """, [0, 0, 0], [0, 1, 0]),
    ("checks_of_a_t_state", """
        RX 0
        T 0
        T_DAG 0
        MX !0
        T 0
        T_DAG 0
        MX 0
        T 0
        MY 0
        DETECTOR rec[-3]
        DETECTOR rec[-2] rec[-3]
        DETECTOR rec[-1]
        OBSERVABLE_INCLUDE(1) rec[-3]
     """, [1, 1, 0, 0, 1], [1, 1, 0, 1, 1]),
    ("encoded_t_state", """
        RX 0
        R 1 2
        T 0
        CX 0 1 0 2
        T_DAG 0
        MPP !X0*X1*X2
        T 0
        MZZ 0 1 1 2
        CX 0 2 0 1
        MRX 1
        DETECTOR rec[-4]
        DETECTOR rec[-3] rec[-2]
        DETECTOR rec[-1]
     """, [1, 0, 0], [1, 1, 0]),
    ("toffoli_phase_kickback", """
        RX 0 1
        R 2
        X 2
        H 2
        CCX 0 1 2
        H 2
        M 2
        MPP X0*Z1 Z0*X1
        MX 0
        DETECTOR rec[-4]
        DETECTOR rec[-3]
        DETECTOR rec[-2] rec[-3]
        DETECTOR rec[-1]
     """, [1, 0, 0, 0], [1, 1, 1, 0]),
]


@pytest.mark.parametrize("text,values,deterministic", [c[1:] for c in REFERENCE_CASES], ids=[c[0] for c in REFERENCE_CASES])
def test_reference_values_where_t_gates_decide(text, values, deterministic):
    c = kelvra_qec.Circuit(text)
    for got, want in zip(c.reference_detector_values(), (values, deterministic)):
        np.testing.assert_array_equal(got, np.array(want, dtype=bool))
    for got, want in zip(ref.reference_values(c.to_stim()), (values, deterministic)):
        np.testing.assert_array_equal(got, np.array(want, dtype=bool))
    # Without noise the default sampler reads 0 on every deterministic column, in every shot.
    relative = c.compile_detector_sampler(seed=1).sample(2000, append_observables=True)
    assert not relative[:, np.array(deterministic, dtype=bool)].any()


def test_reference_values_are_copies_of_one_decision():
    c = kelvra_qec.Circuit(REFERENCE_CASES[2][1])
    values, deterministic = c.reference_detector_values()
    values[:] = deterministic[:] = False
    again = c.reference_detector_values()
    np.testing.assert_array_equal(again[0], REFERENCE_CASES[2][2])
    np.testing.assert_array_equal(again[1], REFERENCE_CASES[2][3])


# Circuits whose reference cannot be decided here: a group sum of 2^33 X-patterns, and a deferred
# circuit of half a million measurements, whose tableau would take some 250 GB.
TOO_LARGE = {
    "group_sum": (ref.t_layers(16, 3), r"detector 0 .* too large"),
    "tableau": ("REPEAT 500000 {\n    M 0\n}\nDETECTOR rec[-1]", r"MB for a tableau of 500001 qubits .* more than the memory available"),
}


@pytest.mark.parametrize("text,message", TOO_LARGE.values(), ids=TOO_LARGE.keys())
def test_a_reference_too_large_to_decide_is_refused_at_once(text, message):
    c = kelvra_qec.Circuit(text)
    for call in (c.reference_detector_values, c.compile_detector_sampler):
        with pytest.raises(ValueError, match=message + r".*; compile_detector_sampler\(plain_parities=True\)"):
            call()
    assert c.compile_detector_sampler(plain_parities=True, seed=1).sample(5).shape == (5, 1)


def cultivation(p):
    spec = importlib.util.spec_from_file_location("qec_sinter_example", REPO / "examples" / "qec_sinter.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.cultivation(p)


def test_a_cultivation_circuit_is_deterministic_where_its_clifford_approximation_is_not():
    c = cultivation(0.01)
    values, deterministic = c.reference_detector_values()
    assert deterministic.all()
    for got, want in zip((values, deterministic), ref.reference_values(c.to_stim())):
        np.testing.assert_array_equal(got, want)
    # stim reads each T as S, which leaves the last check (the observable) random.
    assert c.to_stim().compile_detector_sampler(seed=1).sample(2000, separate_observables=True)[1].mean() > 0.3
    quiet = c.without_noise().compile_detector_sampler(seed=2).sample(2000, append_observables=True)
    assert not quiet.any()


@pytest.mark.parametrize("seed", SEEDS)
def test_detection_events_and_observables_follow_the_law(seed):
    _, circuit, c = case(seed)
    nd, no = circuit.num_detectors, circuit.num_observables
    plain = c.compile_detector_sampler(seed=seed, plain_parities=True).sample(SHOTS, append_observables=True)
    assert plain.dtype == np.bool_ and plain.shape == (SHOTS, nd + no)
    assert ref.law_mismatch(plain, laws(seed)[2]) is None
    # The default sampler: the same shots, each deterministic column XORed with its noiseless value.
    values, deterministic = ref.reference_values(circuit)
    both = c.compile_detector_sampler(seed=seed).sample(SHOTS, append_observables=True)
    np.testing.assert_array_equal(both, plain ^ (values & deterministic))
    assert ref.law_mismatch(both, shifted(laws(seed)[2], values & deterministic)) is None
    # Plain parities are the parities of the records of the same seed's shots.
    records = c.compile_sampler(seed=seed).sample(SHOTS)
    np.testing.assert_array_equal(plain, ref.parities(records, sum(ref.parity_sets(circuit), [])))

    # Every form of the output holds the same draws.
    np.testing.assert_array_equal(c.compile_detector_sampler(seed=seed).sample(SHOTS), both[:, :nd])
    dets, obs = c.compile_detector_sampler(seed=seed).sample(SHOTS, separate_observables=True)
    np.testing.assert_array_equal(dets, both[:, :nd])
    np.testing.assert_array_equal(obs, both[:, nd:])
    packed = c.compile_detector_sampler(seed=seed).sample(SHOTS, append_observables=True, bit_packed=True)
    np.testing.assert_array_equal(packed, np.packbits(both, axis=1, bitorder="little"))


# (id, task, distance, rounds, p, whether the final data measurements are inverted): the colour
# codes of d = 5 and the inverted circuits have detectors and observables whose noiseless value is 1.
GENERATED = [
    ("surface_x_d3_r3", "surface_code:rotated_memory_x", 3, 3, 0.02, False),
    ("surface_z_d3_r2", "surface_code:rotated_memory_z", 3, 2, 0.03, False),
    ("surface_x_d5_r2", "surface_code:rotated_memory_x", 5, 2, 0.01, False),
    ("surface_z_d3_r3_inverted", "surface_code:rotated_memory_z", 3, 3, 0.02, True),
    ("repetition_d5_r3", "repetition_code:memory", 5, 3, 0.05, False),
    ("repetition_d5_r3_inverted", "repetition_code:memory", 5, 3, 0.05, True),
    ("color_d3_r3", "color_code:memory_xyz", 3, 3, 0.02, False),
    ("color_d5_r3", "color_code:memory_xyz", 5, 3, 0.01, False),
    ("color_d5_r10", "color_code:memory_xyz", 5, 10, 0.001, False),
]


def generated(task, d, rounds, p, inverted=False):
    circuit = stim.Circuit.generated(task, distance=d, rounds=rounds, after_clifford_depolarization=p,
                                     before_round_data_depolarization=p, before_measure_flip_probability=p,
                                     after_reset_flip_probability=p)
    if not inverted:
        return circuit
    items = list(circuit)
    last = max(i for i, item in enumerate(items) if isinstance(item, stim.CircuitInstruction) and item.name in ("M", "MX"))
    out = stim.Circuit()
    for i, item in enumerate(items):
        if i == last:
            out.append(item.name, [stim.target_inv(t.value) for t in item.targets_copy()], item.gate_args_copy())
        else:
            out.append(item)
    return out


def assert_rates_agree(a, b, what):
    """Rates of two independent batches (each of its own number of shots) agree within 5 standard
    errors of their difference."""
    ra, rb = a.mean(axis=0), b.mean(axis=0)
    se = np.sqrt(ra * (1 - ra) / len(a) + rb * (1 - rb) / len(b))
    bad = np.abs(ra - rb) > 5 * se + 1e-12
    assert not bad.any(), f"{what} {np.flatnonzero(bad).tolist()}: {ra[bad]} against {rb[bad]}"


@pytest.mark.parametrize("task,d,rounds,p,inverted", [g[1:] for g in GENERATED], ids=[g[0] for g in GENERATED])
def test_generated_memory_circuits_against_stim(task, d, rounds, p, inverted):
    circuit = generated(task, d, rounds, p, inverted)
    c = kelvra_qec.Circuit(str(circuit))
    assert c.reference_detector_values()[1].all()
    assert (c.num_detectors, c.num_observables, c.num_t_gates) == (circuit.num_detectors, circuit.num_observables, 0)
    shots = 20_000
    k_dets, k_obs = c.compile_detector_sampler(seed=3).sample(shots, separate_observables=True)
    s_dets, s_obs = circuit.compile_detector_sampler(seed=3).sample(shots, separate_observables=True)
    assert_rates_agree(k_dets, s_dets, "detectors")
    assert_rates_agree(k_obs, s_obs, "observables")

    # Joint rates of pairs: the most correlated pairs in stim's draws, and some at random.
    nd = circuit.num_detectors
    joint = (s_dets.T.astype(np.int64) @ s_dets.astype(np.int64)) / shots
    pairs = [(i, j) for i in range(nd) for j in range(i + 1, nd)]
    pairs.sort(key=lambda ij: -joint[ij])
    rng = np.random.default_rng(d * 100 + rounds)
    picked = pairs[:20] + [pairs[k] for k in rng.choice(len(pairs), size=min(20, len(pairs)), replace=False)]
    assert_rates_agree(np.stack([k_dets[:, i] & k_dets[:, j] for i, j in picked], axis=1),
                       np.stack([s_dets[:, i] & s_dets[:, j] for i, j in picked], axis=1), "pairs")

    # Records too: the rate of every measurement.
    assert_rates_agree(c.compile_sampler(seed=4).sample(shots), circuit.compile_sampler(seed=4).sample(shots),
                       "measurements")


# Products that reduce to ±1 (a Pauli times itself, times its sign flipped by ! or by the order of
# the factors): stim records +1 as 0 and -1 as 1, then flips the record with MPP's probability.
IDENTITY_PRODUCTS = """
    H 0
    CX 0 1
    MPP X0*X0 !Z1*Z1 Z0*X0*Z0*X0 !X2*Z2*X2*Z2 Y0*Y0*Z1
    X_ERROR(0.1) 0
    MPP(0.2) X0*X0 !Y1*Y1 Z0*Z1*Z1
    M 1
    DETECTOR rec[-2] rec[-1]
    DETECTOR rec[-3]
    DETECTOR rec[-9] rec[-4]
    OBSERVABLE_INCLUDE(0) rec[-1] rec[-5]
"""


def test_identity_products_are_measured_as_stim_measures_them():
    circuit = stim.Circuit(IDENTITY_PRODUCTS)
    c = kelvra_qec.Circuit(IDENTITY_PRODUCTS)
    assert c.to_stim() == circuit and kelvra_qec.Circuit(str(c)) == c
    shots = 20_000
    assert_rates_agree(c.compile_sampler(seed=1).sample(shots), circuit.compile_sampler(seed=1).sample(shots), "measurements")
    k_dets, k_obs = c.compile_detector_sampler(seed=2).sample(shots, separate_observables=True)
    s_dets, s_obs = circuit.compile_detector_sampler(seed=2).sample(shots, separate_observables=True)
    assert_rates_agree(k_dets, s_dets, "detectors")
    assert_rates_agree(k_obs, s_obs, "observables")
    # Without noise, exact: the records of the identities are fixed, the Bell pair's are 00 or 11.
    quiet = c.without_noise()
    fixed = [0, 1, 1, 0, None, 0, 1, None, None]  # None: Z0 or Z1 of the Bell pair
    for bell in (0, 1):
        record = [bell if r is None else r for r in fixed]
        assert quiet.probability(record) == pytest.approx(0.5, abs=1e-12)
        record[1] ^= 1
        assert quiet.probability(record) == 0
    values, deterministic = c.reference_detector_values()
    assert deterministic.all()
    assert values.tolist() == [False, True, False, False]


def digest(*arrays):
    h = hashlib.sha256()
    for a in arrays:
        h.update(np.ascontiguousarray(a).tobytes())
    return h.hexdigest()


DETERMINISM_SCRIPT = """
import hashlib
import numpy as np
import kelvra_qec
c = kelvra_qec.Circuit({text!r})
h = hashlib.sha256()
for a in (c.compile_sampler(seed=9).sample(20_000),
          *c.compile_detector_sampler(seed=9).sample(20_000, separate_observables=True)):
    h.update(np.ascontiguousarray(a).tobytes())
print(h.hexdigest())
"""


@pytest.mark.parametrize("which", ["random_t_circuit", "surface_code"])
def test_same_seed_same_arrays(which):
    text = case(0)[0] if which == "random_t_circuit" else str(generated("surface_code:rotated_memory_x", 3, 3, 0.02))
    c = kelvra_qec.Circuit(text)

    def draw(seed):
        return (c.compile_sampler(seed=seed).sample(20_000),
                *c.compile_detector_sampler(seed=seed).sample(20_000, separate_observables=True))

    first = draw(9)
    assert digest(*first) == digest(*draw(9))
    assert digest(*first) != digest(*draw(10))
    # A sampler's later calls go on with its stream; unseeded samplers differ.
    sampler = c.compile_sampler(seed=9)
    assert not np.array_equal(sampler.sample(3000), sampler.sample(3000))
    assert not np.array_equal(c.compile_sampler().sample(3000), c.compile_sampler().sample(3000))

    # From two threads at once, and in a fresh interpreter.
    with ThreadPoolExecutor(max_workers=2) as pool:
        assert list(pool.map(lambda s: digest(*draw(s)), [9, 10, 9, 10])) == [digest(*first), digest(*draw(10))] * 2
    done = run_python(DETERMINISM_SCRIPT.format(text=text))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == digest(*first)


PROBABILITY_REFUSED = [
    ("noisy", "H 0\nX_ERROR(0.1) 0\nM 0", [0]),
    ("flipped_measurement", "H 0\nM(0.1) 0", [0]),
    ("short_record", "H 0\nT 0\nM 0 0", [0]),
    ("long_record", "H 0\nT 0\nM 0 0", [0, 0, 0]),
]


@pytest.mark.parametrize("text,record", [e[1:] for e in PROBABILITY_REFUSED], ids=[e[0] for e in PROBABILITY_REFUSED])
def test_probability_refuses_what_it_cannot_answer(text, record):
    c = kelvra_qec.Circuit(text)
    with pytest.raises(ValueError):
        c.probability(np.array(record, dtype=bool))


BAD_TEXT = [
    ("unknown_gate", "FOO 0"),
    ("probability_above_one", "M(1.5) 0"),
    ("channel_above_one", "PAULI_CHANNEL_1(0.5, 0.5, 0.5) 0"),
    ("dangling_combiner", "MPP X0*"),
    ("same_qubit_twice", "CX 0 0"),
    ("open_block", "REPEAT 2 {\nH 0\n"),
]


@pytest.mark.parametrize("text", [b[1] for b in BAD_TEXT], ids=[b[0] for b in BAD_TEXT])
def test_bad_text_is_refused(text):
    with pytest.raises(ValueError):
        kelvra_qec.Circuit(text)


def test_a_record_before_the_first_measurement_is_refused_before_sampling():
    # Stim reads such text and refuses it when it runs; either way nothing is drawn.
    with pytest.raises((ValueError, IndexError)):
        kelvra_qec.Circuit("CX rec[-1] 0\nM 0").compile_sampler(seed=1).sample(1)
