"""kelvra_qec.Circuit: the Stim format with T-type gates, its lowering to the engine's operations
(checked against stim's own tableaux and a dense unitary), input the engine cannot run, the
samplers' arguments, seeds and bit packing, and exact record probabilities."""

import math
import os
import pathlib
import re
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
import stim

import kelvra_qec
from kelvra_qec import Circuit


def operations(text):
    return Circuit(text)._dynamic_circuit().operations()


# ---- Text, round trips, properties ----------------------------------------------------------------

ROUND_TRIPS = {
    "t_gates": "t 0 1\nT_DAG 2  # a comment\nT[tag] 3",
    "toffolis": "CCZ 0 1 2\nCCX 3 1 0",
    "repeat": "REPEAT 3 {\n    T 0\n    REPEAT 2 {\n        M(0.01) !0\n        DETECTOR(1, 2) rec[-1]\n    }\n}",
    "dynamic": "H[note] 0\nMPP X0*Z1\nCX rec[-1] 2\nE(0.1) X0 Y1\nELSE_CORRELATED_ERROR(0.2) Z2\nOBSERVABLE_INCLUDE(0) rec[-1]",
    "identity_products": "MPP(0.1) X0*X0 !Z1*Z1 X0*Z0*X0*Z0\nDETECTOR rec[-2]",
    "empty": "",
}


@pytest.mark.parametrize("text", ROUND_TRIPS.values(), ids=ROUND_TRIPS.keys())
def test_round_trips_through_text_stim_and_repr(text):
    c = Circuit(text)
    assert Circuit(str(c)) == c
    assert Circuit.from_stim(c.to_stim()) == c
    assert eval(repr(c), {"kelvra_qec": kelvra_qec}) == c
    assert "S[T]" not in str(c) and "S_DAG[T]" not in str(c)


def test_t_gates_are_tagged_s_gates_in_stim():
    c = Circuit("t 0 1\n  T_DAG 2  # a comment\nREPEAT 2 {\n    T 0\n}")
    assert c.to_stim() == stim.Circuit("S[T] 0 1\nS_DAG[T] 2\nREPEAT 2 {\n    S[T] 0\n}")
    assert str(c) == "T 0 1\nT_DAG 2\nREPEAT 2 {\n    T 0\n}"
    # The copy is the caller's: changing it leaves the circuit alone.
    s = c.to_stim()
    s.append("H", [0])
    assert c.to_stim() != s
    assert (repr(Circuit()), str(Circuit())) == ("kelvra_qec.Circuit()", "")


def test_from_file(tmp_path):
    path = tmp_path / "circuit.stim"
    path.write_text("T 0\nCCZ 0 1 2\nM 0 1 2\n", encoding="utf-8")
    assert Circuit.from_file(path) == Circuit.from_file(str(path)) == Circuit(path.read_text())


PROPERTIES = [
    # text, qubits, measurements, detectors, observables, T-type gates
    ("", 0, 0, 0, 0, 0),
    ("CCZ 0 1 2\nCCX 3 4 5 0 1 2", 6, 0, 0, 0, 21),
    ("S[T] 0\nS_DAG[T] 1\nS[note] 2\nS 3\nSQRT_X[T] 4", 5, 0, 0, 0, 2),
    ("REPEAT 1000 {\n T 0\n REPEAT 3 {\n  T_DAG 1\n  M 0\n  DETECTOR rec[-1]\n }\n}\nOBSERVABLE_INCLUDE(4) rec[-1]",
     2, 3000, 3000, 5, 4000),
    ("REPEAT 1000000000000 {\n T 7\n MPP X0*Z1\n}", 8, 10**12, 0, 0, 10**12),
]


@pytest.mark.parametrize("text, qubits, measurements, detectors, observables, t_gates", PROPERTIES,
                         ids=["empty", "toffolis", "tags", "repeat", "huge_repeat"])
def test_properties(text, qubits, measurements, detectors, observables, t_gates):
    c = Circuit(text)
    assert (c.num_qubits, c.num_measurements, c.num_detectors, c.num_observables, c.num_t_gates) == (
        qubits, measurements, detectors, observables, t_gates)


def test_without_noise_keeps_t_gates_and_leaves_the_original():
    text = "T 0\nX_ERROR(0.1) 0\nDEPOLARIZE2(0.1) 0 1\nM(0.2) 0\nREPEAT 2 {\n  T_DAG 1\n  Z_ERROR(0.3) 1\n}"
    c = Circuit(text)
    assert c.without_noise() == Circuit("T 0\nM 0\nREPEAT 2 {\n  T_DAG 1\n}")
    assert c == Circuit(text)
    assert c.without_noise().num_t_gates == c.num_t_gates == 3


def test_equality_and_argument_types():
    assert Circuit("H 0") == Circuit("H 0\n")
    assert Circuit("H 0") != Circuit("H 1")
    assert Circuit("T 0") != Circuit("S 0")
    assert Circuit("H 0") != "H 0"
    with pytest.raises(TypeError):
        hash(Circuit())
    with pytest.raises(TypeError, match="text of a circuit"):
        Circuit(stim.Circuit("H 0"))
    with pytest.raises(TypeError, match="stim.Circuit"):
        Circuit.from_stim("H 0")


PARSE_ERRORS = {
    "malformed": "H 0 (",
    "unknown_gate": "FOO 1",
    "probability_above_one": "X_ERROR(1.5) 0",
    "channel_above_one": "PAULI_CHANNEL_1(0.5, 0.5, 0.5) 0",
    "huge_qubit": "H 1000000000",
    "toffoli_two_targets": "CCZ 0 1",
    "toffoli_repeated_qubit": "CCX 0 0 1",
    "toffoli_record_target": "M 0\nCCZ rec[-1] 0 1",
    "toffoli_arguments": "CCZ(0.1) 0 1 2",
    "t_argument": "T(0.1) 0",
    "unopened_block": "}",
}


@pytest.mark.parametrize("text", PARSE_ERRORS.values(), ids=PARSE_ERRORS.keys())
def test_malformed_text_is_a_value_error(text):
    with pytest.raises(ValueError):
        Circuit(text)


# ---- Lowering: Clifford gates against stim's tableaux, Toffolis against a dense unitary -----------

def rebuilt_clifford(ops, num_qubits):
    """A stim circuit of the lowered gates (on at least num_qubits qubits)."""
    out = stim.Circuit(f"I {num_qubits - 1}")
    for name, qubits in ops:
        out.append(name, qubits)
    return out


CLIFFORD_TEXTS = [
    f"{name} 2 0 1 2" if g.is_two_qubit_gate else f"{name} 2 0"
    for name, g in sorted(stim.gate_data().items())
    if g.is_unitary and name not in ("SPP", "SPP_DAG")
] + [
    # Pauli-product phases: a basis change to Z, the parity gathered by CX's, S or S†, undone.
    "SPP X0", "SPP_DAG Y1", "SPP X0*Y1*Z2", "SPP_DAG Y2*X0 Z1", "SPP !X0*Z2",
    "SPP X0*Y0*X0*Z1",  # X·Y·X = -Y: the sign turns S into S†
    "SPP X0*X0 Y1",  # the identity is a global phase
]


@pytest.mark.parametrize("text", CLIFFORD_TEXTS, ids=CLIFFORD_TEXTS)
def test_clifford_gates_lower_to_stims_tableau(text):
    c = Circuit(text)
    ops = c._dynamic_circuit().operations()
    assert all(name in ("H", "X", "Y", "Z", "S", "S_DAG", "SQRT_X", "SQRT_X_DAG", "CX", "CZ", "SWAP") for name, _ in ops)
    expected = c.to_stim()
    assert rebuilt_clifford(ops, 3).to_tableau() == (stim.Circuit("I 2") + expected).to_tableau()


def dense_unitary(ops, n):
    """The unitary of H, CX, T and T† gates on n qubits; qubit q is bit q of a basis index."""
    index = np.arange(2**n)
    u = np.eye(2**n, dtype=complex)
    for name, qubits in ops:
        q = qubits[0]
        bit = (index >> q) & 1
        if name == "H":
            u = (u[index ^ (1 << q)] + np.where(bit, -1, 1)[:, None] * u) / math.sqrt(2)
        elif name in ("T", "T_DAG"):
            u = np.where(bit, np.exp((1j if name == "T" else -1j) * math.pi / 4), 1)[:, None] * u
        else:
            assert name == "CX"
            u = u[np.where(bit, index ^ (1 << qubits[1]), index)]
    return u


@pytest.mark.parametrize("text", ["CCZ 0 1 2", "CCZ 2 0 1", "CCX 0 1 2", "CCX 2 0 1"])
def test_toffolis_are_exact_with_seven_t_gates(text):
    name, *targets = text.split()
    a, b, c = map(int, targets)
    index = np.arange(8)
    controls = ((index >> a) & 1) & ((index >> b) & 1)
    if name == "CCZ":
        expected = np.diag(np.where(controls & (index >> c) & 1, -1, 1)).astype(complex)
    else:
        expected = np.eye(8)[:, index ^ (controls << c)]
    ops = operations(text)
    assert sum(op[0] in ("T", "T_DAG") for op in ops) == 7
    np.testing.assert_allclose(dense_unitary(ops, 3), expected, atol=1e-12)


# ---- Lowering: measurements, feedback, noise, records --------------------------------------------

def measure(product, flip=0.0, recorded=True, reset=False, invert=False):
    return ("MEASURE", product, flip, recorded, reset, invert)


LOWERINGS = {
    "measurements": ("M(0.25) 0 !1\nMX 2\nMY !0",
                     [measure("Z0", 0.25), measure("Z1", 0.25, invert=True), measure("X2"), measure("Y0", invert=True)]),
    "resets": ("R 0\nRX 1\nRY 2\nMR 0\nMRX(0.5) !1\nMRY 2",
               [measure("Z0", recorded=False, reset=True), measure("X1", recorded=False, reset=True),
                measure("Y2", recorded=False, reset=True), measure("Z0", reset=True),
                measure("X1", 0.5, reset=True, invert=True), measure("Y2", reset=True)]),
    "products": ("MPP(0.125) !X0*Z1 Y2\nMPP X0*Z1*X0\nMPP Z0*X0*Z0\nMXX !0 1\nMYY 0 2\nMZZ !2 !3",
                 [measure("X0*Z1", 0.125, invert=True), measure("Y2", 0.125), measure("Z1"),
                  measure("X0", invert=True),  # Z·X·Z = -X
                  measure("X0*X1", invert=True), measure("Y0*Y2"), measure("Z2*Z3")]),
    "feedback": ("M 0 1\nCX rec[-1] 1 2 3\nCY rec[-2] 2\nCZ 3 rec[-1]\nCZ rec[-1] 4\nXCZ 5 rec[-2]\nYCZ 6 rec[-1]\n"
                 "CZ rec[-1] rec[-2]",
                 [measure("Z0"), measure("Z1"), ("FEEDBACK", "X1", [1]), ("CX", [2, 3]), ("FEEDBACK", "Y2", [0]),
                  ("FEEDBACK", "Z3", [1]), ("FEEDBACK", "Z4", [1]), ("FEEDBACK", "X5", [0]), ("FEEDBACK", "Y6", [1])]),
    "pauli_errors": ("X_ERROR(0.25) 0 1\nY_ERROR(0.5) 2\nZ_ERROR(0) 3\nDEPOLARIZE1(0.75) 4",
                     [("NOISE", [(0.25, "X0")]), ("NOISE", [(0.25, "X1")]), ("NOISE", [(0.5, "Y2")]),
                      ("NOISE", [(0.25, "X4"), (0.25, "Y4"), (0.25, "Z4")])]),
    "correlated_chain": ("E(0.5) X0 Z1\nELSE_CORRELATED_ERROR(0.5) Y2\nELSE_CORRELATED_ERROR(0.5) X0 X0\n"
                         "ELSE_CORRELATED_ERROR(0.5) Z0\nH 0\nCORRELATED_ERROR(0.25) Z0",
                         [("NOISE", [(0.5, "X0*Z1"), (0.25, "Y2"), (0.0625, "Z0")]), ("H", [0]),
                          ("NOISE", [(0.25, "Z0")])]),
    "repeat_records": ("M 0\nREPEAT 2 {\n  M 1\n  DETECTOR rec[-1] rec[-2]\n}\nOBSERVABLE_INCLUDE(2) rec[-3] rec[-1]",
                       [measure("Z0"), measure("Z1"), ("DETECTOR", [1, 0]), measure("Z1"), ("DETECTOR", [2, 1]),
                        ("OBSERVABLE", 2, [0, 2])]),
    "identity_products": ("MPP(0.5) X0*X0 !Z1*Z1 X0*Z0*X0*Z0",
                          [measure("", 0.5), measure("", 0.5, invert=True), measure("", 0.5, invert=True)]),
    "ignored": ("QUBIT_COORDS(1, 2) 0\nTICK\nSHIFT_COORDS(1)\nI_ERROR(0.1) 0\nII_ERROR 0 1\nREPEAT 5 {\n  TICK\n}\n"
                "I 0\nII 0 1\nH 0", [("H", [0])]),
}


@pytest.mark.parametrize("text, expected", LOWERINGS.values(), ids=LOWERINGS.keys())
def test_lowering(text, expected):
    assert operations(text) == expected


def test_each_operation_maps_back_to_its_instruction():
    # Blocks within blocks, instructions that make no operation or several, a block of nothing.
    text = ("H 0\nTICK\nREPEAT 3 {\n  T 0\n  REPEAT 2 {\n    CX 0 1\n    M 1\n  }\n  X_ERROR(0.1) 0 1\n}\n"
            "REPEAT 4 {\n  TICK\n}\nE(0.1) X0\nELSE_CORRELATED_ERROR(0.2) Z1\nM 0 1")
    pass_of_2 = [(2, 0)] + 2 * [(2, 1, 0), (2, 1, 1)] + 2 * [(2, 2)]
    expected = [(0,)] + 3 * pass_of_2 + [(4,)] + 2 * [(6,)]
    c = Circuit(text)
    lowering = kelvra_qec._lowering.lower(c._stim, c._line_of)
    assert lowering.operations == len(expected) == len(operations(text))
    assert [lowering.operation_path(i) for i in range(len(expected))] == expected


def letters_stim_applies(channel):
    """The Pauli a channel with one certain alternative applies to qubits 0 and 1, as stim runs it:
    X parts flip Z-basis outcomes of |00>, Z parts flip X-basis outcomes of |++>."""
    x = stim.Circuit(f"R 0 1\n{channel} 0 1\nM 0 1").compile_sampler().sample(1)[0]
    z = stim.Circuit(f"RX 0 1\n{channel} 0 1\nMX 0 1").compile_sampler().sample(1)[0]
    letters = {(1, 0): "X", (1, 1): "Y", (0, 1): "Z"}
    return "*".join(f"{letters[(x[q], z[q])]}{q}" for q in (0, 1) if x[q] or z[q])


def one_hot(k, size):
    return ", ".join("1" if i == k else "0" for i in range(size))


CHANNELS = [f"PAULI_CHANNEL_1({one_hot(k, 3)})" for k in range(3)] + [f"PAULI_CHANNEL_2({one_hot(k, 15)})" for k in range(15)]


@pytest.mark.parametrize("channel", CHANNELS, ids=[f"{c[:15]}_{i}" for i, c in enumerate(CHANNELS)])
def test_pauli_channel_arguments_follow_stims_order(channel):
    applied = [alternatives for _, alternatives in operations(f"{channel} 0 1")]
    if channel.startswith("PAULI_CHANNEL_1"):
        (alt0,), (alt1,) = applied  # one channel a qubit, each with its single certain alternative
        assert f"{alt0[1]}*{alt1[1]}" == letters_stim_applies(channel)
    else:
        ((p, product),) = applied[0]
        assert (p, product) == (1.0, letters_stim_applies(channel))


def test_depolarizing_channel_of_two_qubits():
    ((_, alternatives),) = operations("DEPOLARIZE2(0.75) 3 1")
    products = [product for _, product in alternatives]
    assert len(set(products)) == 15
    assert {p.split("*")[0][1:] for p in products if "*" in p} == {"3"}
    assert all(p == pytest.approx(0.05) for p, _ in alternatives)


# ---- Input the engine cannot run -----------------------------------------------------------------

UNSUPPORTED = {
    "heralded_erase": ("HERALDED_ERASE(0.1) 0", r"^unsupported instruction HERALDED_ERASE at instruction 0 \(line 1\)$"),
    "heralded_channel": ("M 0\nHERALDED_PAULI_CHANNEL_1(0.1, 0, 0, 0) 0",
                         r"unsupported instruction HERALDED_PAULI_CHANNEL_1 at instruction 1 \(line 2\)"),
    "mpad": ("MPAD 0", "unsupported instruction MPAD"),
    "tagged_s": ("H 0\nS[X] 0", r"S\[X\] is not supported .*exactly T.* at instruction 1 \(line 2\)"),
    "tagged_s_dag_lowercase": ("S_DAG[t] 0", r"S_DAG\[t\] is not supported"),
    "record_before_first": ("H 0\nH 1\nCX rec[-1] 0", r"rec\[-1\] refers to a measurement before the first one .*"
                                                     r"at instruction 1 \(line 3\)"),
    "record_in_first_pass": ("M 0\nREPEAT 3 {\n  M 0\n  DETECTOR rec[-3]\n}",
                             r"rec\[-3\] .* at instruction 1 of the REPEAT block at instruction 1 \(line 4\)"),
    "sweep_bit": ("M 0\nCX sweep[0] 1", "sweep bit"),
    "record_as_target": ("M 0\nCX 1 rec[-1]", "a record target can only control the Pauli"),
    "observable_of_paulis": ("M 0\nOBSERVABLE_INCLUDE(0) rec[-1] X0", "Pauli targets"),
    "lone_else": ("ELSE_CORRELATED_ERROR(0.1) X0", "must directly follow"),
    "else_after_gate": ("E(0.1) X0\nH 0\nELSE_CORRELATED_ERROR(0.1) X0", r"must directly follow.* instruction 2 \(line 3\)"),
    "anti_hermitian": ("MPP X0*Y0", "anti-Hermitian"),
    "anti_hermitian_phase": ("SPP X0*Z0", "anti-Hermitian"),
    "huge_repeat": ("REPEAT 1000000000000 {\n  H 0\n}", "more than 10,000,000 operations"),
    "nested_repeats": ("H 0\nREPEAT 100000 {\n  REPEAT 100000 {\n    T 0\n  }\n}",
                       r"more than 10,000,000 operations .*\(10,000,000,001 .* at instruction 1 \(line 2\)$"),
    "operations_added_up": ("REPEAT 6000000 {\n  H 0\n}\nREPEAT 6000000 {\n  H 0\n}",
                            r"more than 10,000,000 operations .* at instruction 1 \(line 4\)"),
    "where_lines_join": ("CCZ 0 1 2\nH 0\nH 1\nM 0\nREPEAT 2 {\n  H 0\n\n  HERALDED_ERASE(0.1) 0\n}",
                         r"HERALDED_ERASE at instruction 1 of the REPEAT block at instruction 14 \(line 8\)$"),
    "observable_index_refused_by_the_builder": ("M 0\nREPEAT 2 {\n  H 0\n  OBSERVABLE_INCLUDE(16777216) rec[-1]\n}",
                                                r"observable index 16777216 is too large at instruction 1 of the REPEAT"
                                                r" block at instruction 1 \(line 4\)$"),
    # The width names the T gate that needs one qubit too many, its instruction and line, and the
    # instruction's text (cut short when long).
    "too_wide": ("H " + " ".join(map(str, range(30))) + "\nT " + " ".join(map(str, range(30))),
                 r"^the circuit needs more than 20 qubits outside a stabilizer state at once \(T on qubit 20\)"
                 r" at instruction 1 \(line 2\): T 0 1 2 3 .* 2\d \.\.\.$"),
    "too_wide_in_a_later_pass": ("M 5\nREPEAT 30 {\n  H 0 1 2 3\n  T 0\n  CX " + " ".join(f"{q} {q + 1}" for q in range(26))
                                 + "\n  M 40\n}",
                                 r"at once \(T on qubit 0\) at instruction 1 of the REPEAT block at instruction 1 \(line 4\): T 0$"),
    "too_wide_from_toffolis": ("H " + " ".join(map(str, range(30))) + "\nCCZ " + " ".join(map(str, range(30))),
                               r"at once \(T_DAG on qubit 20\) at instruction 72 \(line 2\): T_DAG 20$"),
}


@pytest.mark.parametrize("text, message", UNSUPPORTED.values(), ids=UNSUPPORTED.keys())
def test_unsupported_input_is_a_value_error_that_says_where(text, message):
    c = Circuit(text)
    start = time.monotonic()
    with pytest.raises(ValueError, match=message):
        c.compile_sampler()
    with pytest.raises(ValueError, match=message):
        c.compile_detector_sampler()
    assert time.monotonic() - start < 5


def test_the_active_width_limit_is_the_one_the_guide_states():
    readme = open(os.path.join(os.path.dirname(__file__), "..", "docs", "dynamic_circuits.md"), encoding="utf-8").read()
    stated = re.search(r"more than (\d+) qubits\s+outside a stabilizer state at once", readme)
    assert stated is not None
    limit = int(stated.group(1))

    def spread(n):  # n qubits in T|+>: n active at once until they are measured
        qubits = " ".join(map(str, range(n)))
        return Circuit(f"H {qubits}\nT {qubits}\nM {qubits}")

    assert spread(limit).compile_sampler(seed=1).sample(2).shape == (2, limit)
    with pytest.raises(ValueError, match=f"more than {limit} qubits outside a stabilizer state at once"):
        spread(limit + 1).compile_sampler()


DENSE_CORE = [
    ("clifford", "H 0\nCX 0 1\nM 0 1", 0, 0.0),
    # A pass over the core's 2^w amplitudes for each rotation, for the core gate that turns a
    # measured X into Z (H), and for the measurement.
    ("one_t", "H 0\nT 0\nM 0", 1, 2 + 2 + 2),
    ("three_apart", "H 0 1 2\nT 0 1 2\nM 0 1 2", 3, 2 + 4 + 8 + (8 + 8) + (4 + 4) + (2 + 2)),
    ("measured_between", "H 0\nT 0\nM 0\nH 1\nT 1\nM 1", 1, 2 * (2 + 2 + 2)),
]


@pytest.mark.parametrize("text, width, work", [c[1:] for c in DENSE_CORE], ids=[c[0] for c in DENSE_CORE])
def test_samplers_report_the_dense_core(text, width, work):
    c = Circuit(text)
    for sampler in (c.compile_sampler(), c.compile_detector_sampler()):
        assert sampler.peak_active_width == width
        assert sampler.dense_work_per_shot == work


def test_too_many_qubits_is_a_quick_memory_error():
    # The largest qubit index stim reads: the sampler's tableau would need 2^48 bits.
    start = time.monotonic()
    with pytest.raises(MemoryError, match="not enough memory"):
        Circuit("H 16777215\nM 0").compile_sampler()
    assert time.monotonic() - start < 5


# ---- Samplers --------------------------------------------------------------------------------------

# 10 records, 3 detectors, 2 observables; every record a fair coin.
NOISY = Circuit("X_ERROR(0.5) " + " ".join(map(str, range(10))) + "\nM " + " ".join(map(str, range(10))) +
                "\nDETECTOR rec[-1]\nDETECTOR rec[-2] rec[-3]\nDETECTOR rec[-10]\nOBSERVABLE_INCLUDE(1) rec[-4]")

SHAPES = {
    "records": ("compile_sampler", {}, [((7, 10), np.bool_)]),
    "records_packed": ("compile_sampler", {"bit_packed": True}, [((7, 2), np.uint8)]),
    "detectors": ("compile_detector_sampler", {}, [((7, 3), np.bool_)]),
    "appended": ("compile_detector_sampler", {"append_observables": True}, [((7, 5), np.bool_)]),
    "separate": ("compile_detector_sampler", {"separate_observables": True}, [((7, 3), np.bool_), ((7, 2), np.bool_)]),
    "appended_packed": ("compile_detector_sampler", {"append_observables": True, "bit_packed": True}, [((7, 1), np.uint8)]),
    "separate_packed": ("compile_detector_sampler", {"separate_observables": True, "bit_packed": True},
                        [((7, 1), np.uint8), ((7, 1), np.uint8)]),
}


@pytest.mark.parametrize("compile, kwargs, expected", SHAPES.values(), ids=SHAPES.keys())
def test_sample_shapes_and_bit_packing(compile, kwargs, expected):
    packed = getattr(NOISY, compile)(seed=11).sample(7, **kwargs)
    plain = getattr(NOISY, compile)(seed=11).sample(7, **{**kwargs, "bit_packed": False})
    arrays = packed if isinstance(packed, tuple) else (packed,)
    assert [(a.shape, a.dtype) for a in arrays] == [(shape, np.dtype(dtype)) for shape, dtype in expected]
    if kwargs.get("bit_packed"):
        plain = plain if isinstance(plain, tuple) else (plain,)
        for p, a in zip(plain, arrays):
            np.testing.assert_array_equal(a, np.packbits(p, axis=1, bitorder="little"))


def test_bit_packing_across_byte_boundaries():
    # 17 records: three bytes a row, the last holding one bit.
    c = Circuit("X_ERROR(0.5) " + " ".join(map(str, range(17))) + "\nM " + " ".join(map(str, range(17))))
    plain = c.compile_sampler(seed=3).sample(200)
    packed = c.compile_sampler(seed=3).sample(200, bit_packed=True)
    assert 0.3 < plain.mean() < 0.7
    np.testing.assert_array_equal(packed, np.packbits(plain, axis=1, bitorder="little"))


def test_detectors_and_observables_are_parities_of_records():
    records = NOISY.compile_sampler(seed=5).sample(300)
    detectors, observables = NOISY.compile_detector_sampler(seed=5).sample(300, separate_observables=True)
    np.testing.assert_array_equal(detectors, np.stack([records[:, 9], records[:, 8] ^ records[:, 7], records[:, 0]], axis=1))
    np.testing.assert_array_equal(observables, np.stack([np.zeros(300, bool), records[:, 6]], axis=1))


@pytest.mark.parametrize("compile", ["compile_sampler", "compile_detector_sampler"])
def test_seeds_repeat_the_stream_of_calls(compile):
    first, second = getattr(NOISY, compile)(seed=2024), getattr(NOISY, compile)(seed=2024)
    a = [first.sample(50) for _ in range(3)]
    b = [second.sample(50) for _ in range(3)]
    for x, y in zip(a, b):
        np.testing.assert_array_equal(x, y)
    # Successive calls continue the stream; other seeds and fresh randomness give other bits.
    assert not np.array_equal(a[0], a[1])
    assert not np.array_equal(a[0], getattr(NOISY, compile)(seed=2025).sample(50))
    assert not np.array_equal(getattr(NOISY, compile)().sample(50), getattr(NOISY, compile)().sample(50))


class Index:
    """An integer only through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


@pytest.mark.parametrize("compile", ["compile_sampler", "compile_detector_sampler"])
@pytest.mark.parametrize("seed", [np.int64(2024), np.uint16(2024), np.int32(1012) * 2, Index(2024)],
                         ids=["int64", "uint16", "int32_arithmetic", "__index__"])
def test_integer_like_seeds_give_the_stream_of_the_equal_int(compile, seed):
    expected = getattr(NOISY, compile)(seed=2024)
    got = getattr(NOISY, compile)(seed=seed)
    for _ in range(2):
        np.testing.assert_array_equal(got.sample(50), expected.sample(50))


@pytest.mark.parametrize("seed, error", [(-1, ValueError), (1.5, TypeError), ("1", TypeError), (True, TypeError),
                                         (np.bool_(True), TypeError), (np.float64(1.0), TypeError),
                                         (np.int64(-1), ValueError), (Index(-3), ValueError)],
                         ids=["negative", "float", "str", "bool", "numpy_bool", "numpy_float", "numpy_negative",
                              "index_negative"])
def test_bad_seeds(seed, error):
    with pytest.raises(error, match="seed"):
        NOISY.compile_sampler(seed=seed)
    with pytest.raises(error, match="seed"):
        NOISY.compile_detector_sampler(seed=seed)


@pytest.mark.parametrize("value", [1, 0, None, "False"])
def test_plain_parities_is_a_bool(value):
    with pytest.raises(TypeError, match="plain_parities must be a bool"):
        NOISY.compile_detector_sampler(plain_parities=value)


@pytest.mark.parametrize("shots, error", [(-1, ValueError), (2.0, TypeError), ("3", TypeError)])
def test_bad_shots(shots, error):
    with pytest.raises(error):
        NOISY.compile_sampler().sample(shots)
    with pytest.raises(error):
        NOISY.compile_detector_sampler().sample(shots)


def test_edge_shot_counts():
    assert NOISY.compile_sampler().sample(np.int64(0)).shape == (0, 10)
    assert NOISY.compile_detector_sampler().sample(0, bit_packed=True).shape == (0, 1)
    # Rows too many to hold: MemoryError before any work.
    with pytest.raises(MemoryError):
        NOISY.compile_sampler().sample(10**15)
    # A circuit without records has empty rows, however many.
    assert Circuit("H 0\nT 0").compile_sampler().sample(10**12).shape == (10**12, 0)
    with pytest.raises(ValueError, match="cannot both"):
        NOISY.compile_detector_sampler().sample(1, separate_observables=True, append_observables=True)


# ---- Probabilities -------------------------------------------------------------------------------

PROBABILITIES = [
    ("X 0\nM 0 1", [1, 0], 1.0),
    ("X 0\nM 0 1", [False, False], 0.0),
    ("H 0\nT 0\nH 0\nM 0", np.array([0], dtype=np.uint8), math.cos(math.pi / 8) ** 2),
    ("H 0\nCX 0 1\nM 0 !1", np.array([True, False]), 0.5),
    ("H 0\nT 0\nH 0\nR 0\nM 0", (0,), 1.0),
]


@pytest.mark.parametrize("text, records, expected", PROBABILITIES, ids=["certain", "impossible", "t_gate", "inverted", "reset"])
def test_probability_of_a_record(text, records, expected):
    assert Circuit(text).probability(records) == pytest.approx(expected, abs=1e-12)


def test_probability_refuses_noise_and_bad_records():
    c = Circuit("H 0\nX_ERROR(0.1) 0\nM 0 1")
    with pytest.raises(ValueError, match=r"without_noise\(\)"):
        c.probability([0, 0])
    assert c.without_noise().probability([1, 0]) == pytest.approx(0.5)
    for bad in ([0], [0, 0, 0], [0, 2], [0.0, 1.0], [[0, 1]]):
        with pytest.raises(ValueError, match="records"):
            c.without_noise().probability(bad)


# ---- Module ---------------------------------------------------------------------------------------

def test_import_is_silent_with_warnings_as_errors():
    for module in ("kelvra", "kelvra_qec"):
        result = subprocess.run([sys.executable, "-W", "error", "-c", f"import {module}"],
                                capture_output=True, text=True, timeout=60)
        assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


def test_kelvra_imports_without_stim_and_numpy():
    code = "import sys; sys.modules['stim'] = sys.modules['numpy'] = None; import kelvra; print(kelvra.QuantumCircuit(1))"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr


def test_type_checker_finds_the_annotations(tmp_path):
    (tmp_path / "use.py").write_text(textwrap.dedent("""
        import kelvra_qec
        c = kelvra_qec.Circuit("H 0\\nT 0\\nM 0")
        n: int = c.num_t_gates
        p: float = c.probability([0])
        dets, obs = c.compile_detector_sampler(seed=1).sample(3, separate_observables=True)
        x: str = c.num_qubits
    """))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / ".mypy_cache"), "use.py"],
        capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert result.stdout.count("error:") == 1, result.stdout
    assert 'use.py:7: error: Incompatible types in assignment (expression has type "int", variable has type "str")' in result.stdout


# Work that takes many seconds: 10^7 shots of a circuit with a wide core, the noiseless value of a
# detector of 42 T gates in layers (qec_reference.t_layers), a group sum of 2^29 patterns, and the
# compilation of rounds of measurements of a thousand entangled qubits (each a pass over the
# compiler's tableau), as many rounds as take this machine about five seconds. `after` (when set)
# checks what the interrupted call left behind.
LONG_CALLS = {
    "compile": """
        qubits = " ".join(map(str, range(1000)))
        def rounds(n):
            return kelvra_qec.Circuit(f"REPEAT {n} {{\\n H {qubits}\\n CX 0 1 1 2 2 3\\n M {qubits}\\n}}")
        start = time.monotonic()
        rounds(4).compile_sampler()
        circuit = rounds(max(4, int(4 * 5 / (time.monotonic() - start))))
        text = str(circuit)
        call = circuit.compile_sampler
        def after():
            # Untouched, and it compiles and samples (all of the work, now).
            assert str(circuit) == text and circuit._sampler is None
            assert circuit.compile_sampler(seed=1).sample(2).shape == (2, circuit.num_measurements)
    """,
    "sample": """
        rng = random.Random(1)
        lines = ["H " + " ".join(map(str, range(16)))]
        for _ in range(60):
            a, b = rng.sample(range(16), 2)
            lines += [f"CX {a} {b}", f"T {rng.randrange(16)}", f"H {rng.randrange(16)}"]
        lines.append("M " + " ".join(map(str, range(16))))
        sampler = kelvra_qec.Circuit("\\n".join(lines)).compile_sampler(seed=1)
        call = lambda: sampler.sample(10**7)
    """,
    "reference": """
        from qec_reference import t_layers
        circuit = kelvra_qec.Circuit(t_layers(14, 3))
        call = circuit.compile_detector_sampler
    """,
}


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
@pytest.mark.parametrize("setup", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_ctrl_c_interrupts_a_long_call(setup):
    child = textwrap.dedent("""
        import random, sys, time
        import kelvra_qec
    """) + textwrap.dedent(setup) + textwrap.dedent("""
        print("ready", flush=True)
        try:
            call()
        except KeyboardInterrupt:
            print("interrupted", time.monotonic(), flush=True)
            if "after" in globals():
                after()
    """)
    proc = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            cwd=pathlib.Path(__file__).parent)
    try:
        assert proc.stdout.readline().strip() == "ready"
        time.sleep(0.5)
        sent = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
    finally:
        proc.kill()
    assert proc.returncode == 0, err
    word, when = out.split()
    assert word == "interrupted", err
    assert float(when) - sent < 1.0
