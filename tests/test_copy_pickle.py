"""Copies and pickles of the four classes: independent, exact, across processes, and safe against
corrupt bytes; comparison and hashing stay by identity. kelvra_qec's circuits and samplers: a
compiled circuit pickles as a fresh one, and a sampler's copy continues its stream."""

import copy
import multiprocessing
import pickle
import random
import struct
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pytest

import kelvra_qec
from kelvra import PauliString, QuantumCircuit, QuantumGate, QuantumState


def hundred_t_pair():
    """Two qubits under a hundred rounds of H, T and CX: far more terms than memory holds."""
    c = QuantumCircuit(2)
    for k in range(100):
        c.apply_h(k % 2)
        c.apply_t(k % 2)
        c.apply_cx(k % 2, 1 - k % 2)
    return c


def t_state(n=4, seed=3, t_count=6):
    """A state with several terms, a phase on its global factor and an odd norm."""
    rng = random.Random(seed)
    c = QuantumCircuit.random_clifford(n, seed=seed)
    for _ in range(t_count):
        c.apply_t(rng.randrange(n))
        c.apply_cx(*rng.sample(range(n), 2))
    s = QuantumState.from_circuit(c)
    s.apply_s(0)
    s.project_unnormalized(1, True)
    return s


def objects():
    c = QuantumCircuit(3)
    c.apply_h(0)
    c.apply_ccx(2, 0, 1)
    c.apply_t(2**64 - 1)  # indices are never checked while building
    return {
        "QuantumGate": QuantumGate.ccx(4, 0, 2),
        "QuantumCircuit": c,
        "QuantumState": t_state(),
        "PauliString": PauliString.from_str("x0 Y3 z12"),
    }


def fingerprint(obj):
    """Everything observable about an object's value."""
    if isinstance(obj, QuantumState):
        return (str(obj), obj.to_statevector())
    if isinstance(obj, QuantumGate):
        return (str(obj), obj.name, obj.qubits)
    return str(obj)


COPIERS = {
    "copy()": lambda o: o.copy(),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "pickle": lambda o: pickle.loads(pickle.dumps(o)),
    "pickle protocol 0": lambda o: pickle.loads(pickle.dumps(o, protocol=0)),
}


@pytest.mark.parametrize("how", COPIERS.values(), ids=COPIERS.keys())
@pytest.mark.parametrize("name", ["QuantumGate", "QuantumCircuit", "QuantumState", "PauliString"])
def test_copies_equal_the_original_but_are_new_objects(name, how):
    original = objects()[name]
    duplicate = how(original)
    assert type(duplicate) is type(original)
    assert duplicate is not original
    assert fingerprint(duplicate) == fingerprint(original)
    # Comparison and hashing stay by identity.
    assert duplicate != original and duplicate == duplicate
    assert hash(duplicate) == object.__hash__(duplicate)


def test_a_copied_state_answers_with_the_same_bits():
    s = t_state(n=6, seed=8, t_count=10)
    c = s.copy()
    assert (c.norm(), c.probability([0, 3], "10")) == (s.norm(), s.probability([0, 3], "10"))
    assert c.measure(range(6), seed=9) == s.measure(range(6), seed=9)
    assert c.to_numpy().tobytes() == s.to_numpy().tobytes()


def test_copies_are_independent():
    c = QuantumCircuit(2)
    c.apply_h(0)
    c2 = c.copy()
    c2.apply_cx(0, 1)
    assert (c.num_gates, c2.num_gates) == (1, 2)

    s = QuantumState.from_circuit(c)
    branch = copy.copy(s)
    assert branch.measure([0], seed=1) in ([False], [True])
    assert s.to_statevector() == pytest.approx([2**-0.5, 2**-0.5, 0, 0])


def test_deepcopy_inside_containers_keeps_sharing():
    s = t_state()
    pair = copy.deepcopy([s, s])
    assert pair[0] is pair[1] and pair[0] is not s


def test_a_pickled_state_restores_exactly():
    s = t_state(n=6, seed=8, t_count=10)
    data = pickle.dumps(s)
    back = pickle.loads(data)
    # The same bytes again: every term, coefficient, the global factor and the gadget form, bit for bit.
    assert pickle.dumps(back) == data
    assert (back.num_qubits, back.stabilizer_rank) == (s.num_qubits, s.stabilizer_rank)
    assert back.to_numpy().tobytes() == s.to_numpy().tobytes()
    assert back.amplitude("101100") == s.amplitude("101100")
    assert back.norm() == s.norm()
    z = PauliString.from_str("Z" * 6)
    assert back.exp_value(z) == s.exp_value(z)
    assert back.measure(range(6), seed=5) == s.copy().measure(range(6), seed=5)


@pytest.mark.parametrize("n", [1, 63, 64, 65, 130], ids=lambda n: f"{n}q")
def test_wide_states_round_trip(n):
    s = t_state(n=max(n, 2), seed=n, t_count=3) if n > 1 else QuantumState.from_circuit(QuantumCircuit(1))
    back = pickle.loads(pickle.dumps(s))
    assert pickle.dumps(back) == pickle.dumps(s)
    bits = "1" * back.num_qubits
    assert back.amplitude(bits) == s.amplitude(bits)


def test_states_without_terms_or_qubits_round_trip():
    empty = QuantumState.from_circuit(QuantumCircuit(3))
    empty.project_unnormalized(0, True)
    scalar = QuantumState.from_circuit(QuantumCircuit(1))
    scalar.discard(0)
    for s in (empty, scalar):
        back = pickle.loads(pickle.dumps(s))
        assert (str(back), back.to_statevector()) == (str(s), s.to_statevector())


def test_reduce_names_public_constructors():
    assert QuantumGate.cx(3, 1).__reduce__() == (QuantumGate.cx, (3, 1))
    assert PauliString.from_str("XIZ").__reduce__() == (PauliString.from_str, ("XIZ",))
    c = QuantumCircuit(2)
    c.apply_cx(1, 0)
    assert c.__reduce__() == (QuantumCircuit.from_qasm_str, (c.to_qasm_str("q"),))
    restore, (data,) = t_state().__reduce__()
    assert restore == QuantumState._from_bytes and type(data) is bytes


# ---- Across processes ----------------------------------------------------------------------------


def measure_in_worker(state, seed):
    """Runs in another process: measures the received state and sends it back with the outcomes."""
    outcomes = state.measure(range(state.num_qubits), seed=seed)
    return outcomes, state


def test_states_travel_to_worker_processes_and_back():
    s = t_state(n=5, seed=21, t_count=8)
    seeds = [1, 2, 3, 4]
    expected = [s.copy().measure(range(5), seed=k) for k in seeds]
    with ProcessPoolExecutor(max_workers=2, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = list(pool.map(measure_in_worker, [s] * len(seeds), seeds))
    assert [outcomes for outcomes, _ in results] == expected
    for (outcomes, collapsed), k in zip(results, seeds):
        local = s.copy()
        local.measure(range(5), seed=k)
        assert collapsed.to_numpy().tobytes() == local.to_numpy().tobytes()
    assert s.stabilizer_rank > 1  # the original is untouched


# ---- Untrusted bytes --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "data, message",
    [
        (b"", "Invalid serialized state: not a kelvra state"),
        (b"KVSD\x01" + bytes(20), "Invalid serialized state: only 25 bytes"),
        (b"\x80\x04not a state at all, just text.....", "Invalid serialized state: not a kelvra state"),
        (b"KVSD\x09" + bytes(40), "Invalid serialized state: unsupported version 9"),
    ],
    ids=["empty", "foreign", "cut short", "future version"],
)
def test_foreign_bytes_are_value_errors(data, message):
    with pytest.raises(ValueError) as info:
        QuantumState._from_bytes(data)
    assert str(info.value) == message


def test_from_bytes_takes_any_buffer_and_nothing_else():
    data = t_state().__reduce__()[1][0]
    for buffer in (bytearray(data), memoryview(data)):
        assert str(QuantumState._from_bytes(buffer)) == str(t_state())
    with pytest.raises(TypeError, match="^argument 'data': 'str' object cannot be converted to 'bytes'$"):
        QuantumState._from_bytes("KVSD")


def state_bytes(s):
    return s.__reduce__()[1][0]


def test_every_single_bit_flip_is_refused():
    # A state with terms, one compiled from a circuit and projected (its record), one measured.
    measured = t_state(n=3, seed=5, t_count=3)
    measured.measure([0], seed=1)
    with_terms = t_state(n=3, seed=2, t_count=4)
    assert with_terms.stabilizer_rank > 1
    for s in (with_terms, t_state(n=3, seed=2, t_count=4), measured):
        data = state_bytes(s)
        for bit in range(8 * len(data)):
            corrupt = bytearray(data)
            corrupt[bit // 8] ^= 1 << (bit % 8)
            with pytest.raises(ValueError, match="^Invalid serialized state: "):
                QuantumState._from_bytes(bytes(corrupt))


def first_version(data):
    """The same state with terms in the format's first version: no checksum, version byte 1."""
    old = bytearray(data[:-8])
    old[4] = 1
    return old


def test_bytes_of_the_first_version_still_read_and_non_finite_numbers_are_refused():
    s = t_state(n=3, seed=2, t_count=4)
    assert s.stabilizer_rank > 1
    old = first_version(state_bytes(s))
    assert state_bytes(QuantumState._from_bytes(bytes(old))) == state_bytes(s)
    for at in (13, 21):  # the global factor's real and imaginary parts
        for value in (float("nan"), float("inf")):
            bad = bytearray(old)
            bad[at : at + 8] = struct.pack("<d", value)
            with pytest.raises(ValueError, match="^Invalid serialized state: a global factor that is not a finite number$"):
                QuantumState._from_bytes(bytes(bad))


def test_a_state_without_terms_pickles_its_record():
    # 40 T gates on 10 qubits: tens of thousands of terms, none of them needed to pickle.
    s = t_state(n=10, seed=6, t_count=40)
    data = pickle.dumps(s)
    assert len(data) < 50_000  # the gadget form and the record
    z = PauliString.from_str("Z" * 10)
    for back in (pickle.loads(data), copy.deepcopy(s), s.copy()):
        assert pickle.dumps(back) == data
        assert back.exp_value(z) == s.exp_value(z)
        assert back.probability([0, 3], "10") == s.probability([0, 3], "10")
    # 100 T gates on 2 qubits: terms that could never be held.
    many = QuantumState.from_circuit(hundred_t_pair())
    assert pickle.dumps(pickle.loads(pickle.dumps(many))) == pickle.dumps(many)
    with pytest.raises(MemoryError):
        many.stabilizer_rank  # noqa: B018 - the terms are what cannot be held


def test_a_tampered_pickle_raises_value_error():
    data = bytearray(pickle.dumps(t_state()))
    data[data.index(b"KVSD") + 4] = 7  # the version byte
    with pytest.raises(ValueError, match="^Invalid serialized state: unsupported version 7$"):
        pickle.loads(bytes(data))


# ---- kelvra_qec: circuits and samplers ---------------------------------------------------------------

# A T-type GHZ state under noise: deterministic detectors, a random observable, an identity product.
QEC_TEXT = """
    H 0
    T 0
    CX 0 1 1 2
    X_ERROR(0.1) 0 1 2
    MPP(0.05) X0*X0
    M 0 1 2
    DETECTOR rec[-1] rec[-2]
    DETECTOR rec[-2] rec[-3]
    OBSERVABLE_INCLUDE(0) rec[-3]
"""

QEC_COPIERS = {name: how for name, how in COPIERS.items() if name != "copy()"}

SAMPLERS = {
    "measurements": lambda c: c.compile_sampler(seed=np.int64(11), threads=2),
    "detectors": lambda c: c.compile_detector_sampler(seed=12),
    "plain_parities": lambda c: c.compile_detector_sampler(seed=13, plain_parities=True, threads=1),
    "postselecting": lambda c: c.compile_detector_sampler(seed=14, postselection_mask=[True, False]),
    "unseeded": lambda c: c.compile_detector_sampler(postselection_mask=np.array([2], dtype=np.uint8)),
}


def draw(sampler, shots):
    """What the sampler gives for `shots`: its samples, and its survivors when it postselects."""
    out = [sampler.sample(shots, separate_observables=True) if hasattr(sampler, "sample_survivors") else sampler.sample(shots)]
    if getattr(sampler, "_mask", None) is not None:
        out.append(sampler.sample_survivors(shots))
    return out


def assert_same(a, b):
    """Equal arrays, in equally nested tuples and lists."""
    if isinstance(a, np.ndarray):
        np.testing.assert_array_equal(a, b)
        return
    assert len(a) == len(b)
    for x, y in zip(a, b):
        assert_same(x, y)


WARM_UPS = {
    "compile_sampler": lambda c: c.compile_sampler(),
    "compile_detector_sampler": lambda c: c.compile_detector_sampler(postselection_mask=[1, 1]),
    "reference_detector_values": lambda c: c.reference_detector_values(),
    "probability": lambda c: c.without_noise().probability([0, 0, 0, 0]),
}


@pytest.mark.parametrize("how", QEC_COPIERS.values(), ids=QEC_COPIERS.keys())
@pytest.mark.parametrize("warm", WARM_UPS.values(), ids=WARM_UPS.keys())
def test_a_compiled_circuit_copies_and_pickles_as_a_fresh_one(warm, how):
    fresh = kelvra_qec.Circuit(QEC_TEXT)
    c = kelvra_qec.Circuit(QEC_TEXT)
    quiet = c.without_noise()
    warm(c)
    warm(quiet)
    assert pickle.dumps(c) == pickle.dumps(fresh)
    assert pickle.dumps(quiet) == pickle.dumps(fresh.without_noise())
    back = how(c)
    assert back == c and str(back) == str(c)
    assert pickle.dumps(back) == pickle.dumps(fresh)
    assert_same(draw(back.compile_detector_sampler(seed=3), 50), draw(fresh.compile_detector_sampler(seed=3), 50))
    assert how(quiet).probability([1, 0, 1, 1]) == quiet.probability([1, 0, 1, 1])


# Arguments that stim's own text rounds (to six digits), tags with escapes, blocks within blocks.
DIGITS = """
    X_ERROR(0.123456789012345678) 0
    T 0
    REPEAT[round\\Cone] 2 {
        H[x\\Cy] 1
        DEPOLARIZE1(0.3333333333333333) 1
        MPP(0.01234567891) X0*!Z1 !Y2
        REPEAT 3 {
            M(1e-17) 0
        }
        DETECTOR(1.5, 2, 0.7777777777777) rec[-1]
    }
    PAULI_CHANNEL_1(1e-05, 2.5e-17, 0.1) 0
    OBSERVABLE_INCLUDE(3) rec[-2]
"""


@pytest.mark.parametrize("how", [*QEC_COPIERS.values(), *(lambda c, p=p: pickle.loads(pickle.dumps(c, protocol=p)) for p in (1, 5))],
                         ids=[*QEC_COPIERS.keys(), "pickle protocol 1", "pickle protocol 5"])
def test_a_circuit_copy_keeps_every_digit(how):
    c = kelvra_qec.Circuit(DIGITS)
    back = how(c)
    assert back == c
    assert back.to_stim()[0].gate_args_copy() == [0.123456789012345678]
    assert back.without_noise() == c.without_noise()


def test_a_circuit_pickled_by_an_earlier_version_loads():
    # Earlier versions pickled every slot, the empty caches included.
    c = kelvra_qec.Circuit(QEC_TEXT)
    old = kelvra_qec.Circuit.__new__(kelvra_qec.Circuit)
    old.__setstate__((None, {"_stim": c.to_stim(), "_lines": c._lines, "_sampler": None, "_relative": None,
                             "_reference": None, "_noisy": False}))
    assert old == c
    assert_same(draw(old.compile_sampler(seed=1), 20), draw(c.compile_sampler(seed=1), 20))


@pytest.mark.parametrize("how", QEC_COPIERS.values(), ids=QEC_COPIERS.keys())
@pytest.mark.parametrize("make", SAMPLERS.values(), ids=SAMPLERS.keys())
def test_a_sampler_copy_continues_its_stream(make, how):
    s = make(kelvra_qec.Circuit(QEC_TEXT))
    draw(s, 10)
    t = how(s)
    assert pickle.dumps(t) == pickle.dumps(s)  # the circuit, the options and the stream's state
    for shots in (100, 7):
        assert_same(draw(t, shots), draw(s, shots))
    assert (t.peak_active_width, t.dense_work_per_shot) == (s.peak_active_width, s.dense_work_per_shot)
    # The two are independent: drawing from one leaves the other's stream where it was.
    ahead = draw(s, 30)
    draw(s, 30)
    assert_same(draw(t, 30), ahead)


def draw_in_worker(circuit, sampler):
    return draw(circuit.compile_detector_sampler(seed=5), 40), draw(sampler, 40)


def test_circuits_and_samplers_travel_to_worker_processes():
    c = kelvra_qec.Circuit(QEC_TEXT)
    s = c.compile_detector_sampler(seed=6, postselection_mask=[True, True])
    draw(s, 10)
    with ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("spawn")) as pool:
        remote = pool.submit(draw_in_worker, c, s).result()
    assert_same(remote, (draw(c.compile_detector_sampler(seed=5), 40), draw(s, 40)))
