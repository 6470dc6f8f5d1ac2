"""Exact queries of a state: to_numpy, amplitude and probability at any width, their argument rules,
and the memory guard of the state-vector results."""

import cmath
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

from kelvra import QuantumCircuit, QuantumState
from python_process import run_python


def state(n, *gates):
    c = QuantumCircuit(n)
    for name, qubits in gates:
        getattr(c, "apply_" + name)(*qubits)
    return QuantumState.from_circuit(c)


def ghz_with_t(n, t_qubits):
    """(|0…0> + e^{iπt/4}|1…1>)/√2 with t = len(t_qubits), built with many terms."""
    return state(n, ("h", [0]), *[("cx", [q, q + 1]) for q in range(n - 1)], *[("t", [q]) for q in t_qubits])


# ---- to_numpy --------------------------------------------------------------------------------


def test_to_numpy_is_a_complex128_vector_equal_to_the_list():
    s = state(3, ("h", [0]), ("t", [0]), ("cx", [0, 2]), ("sqrt_x", [1]))
    v = s.to_numpy()
    assert type(v) is np.ndarray and v.dtype == np.complex128 and v.shape == (8,)
    assert v.flags.c_contiguous and v.flags.writeable and v.flags.owndata
    assert v.tolist() == s.to_statevector()
    v[:] = 0  # the array is the caller's: changing it changes nothing else
    assert s.to_numpy().tolist() == s.to_statevector()


@pytest.mark.parametrize("n", [0, 1, 14, 15, 16], ids=lambda n: f"{n}q")
def test_to_numpy_across_the_block_size(n):
    # The engine fills 2^14 entries per block: one block, several, and the 0-qubit scalar.
    s = state(1)
    if n == 0:
        s.discard(0)
    else:
        s = state(n, *[("h", [q]) for q in range(n)])
    v = s.to_numpy()
    assert v.shape == (1 << n,)
    np.testing.assert_allclose(v, np.full(1 << n, 2 ** (-n / 2)), rtol=0, atol=1e-15)


def test_to_numpy_limits_match_to_statevector():
    wide = QuantumState.from_circuit(QuantumCircuit(29))
    message = "^Calculating the statevector for a state with 29 qubits is not feasible.$"
    with pytest.raises(ValueError, match=message):
        wide.to_numpy()
    with pytest.raises(ValueError, match=message):
        wide.to_statevector()


def test_numpy_is_imported_only_by_to_numpy_and_its_absence_is_an_import_error():
    result = run_python(
        """
        import sys
        import kelvra
        print("numpy" in sys.modules, "qiskit" in sys.modules)
        sys.modules["numpy"] = None  # what an interpreter without numpy does on import
        s = kelvra.QuantumState.from_circuit(kelvra.QuantumCircuit(1))
        try:
            s.to_numpy()
        except ImportError as e:
            print(type(e).__name__, e, type(e.__cause__).__name__)
        print(s.to_statevector())
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "False False",
        "ImportError QuantumState.to_numpy() needs numpy, which is not installed: pip install numpy "
        "ModuleNotFoundError",
        "[(1+0j), 0j]",
    ]


@pytest.mark.skipif(not hasattr(signal, "SIGINT") or os.name != "posix", reason="needs POSIX signals")
def test_ctrl_c_stops_to_numpy_promptly_and_changes_nothing():
    # 24 qubits and thirty T gates: filling the array takes seconds by either path (terms or the
    # dense view), so the signal arrives mid-call on a fast machine too.
    child = subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(
            """
            import random, time
            from kelvra import QuantumCircuit, QuantumState
            rng = random.Random(1)
            c = QuantumCircuit(24)
            for q in range(24):
                c.apply_h(q)
            for _ in range(30):
                c.apply_t(rng.randrange(24))
                c.apply_cx(*rng.sample(range(24), 2))
                c.apply_h(rng.randrange(24))
            s = QuantumState.from_circuit(c)
            before = (s.stabilizer_rank, s.amplitude("01" * 12))
            print("ready", flush=True)
            try:
                s.to_numpy()
                print("returned", flush=True)
            except KeyboardInterrupt:
                print("raised", time.monotonic(), flush=True)
            print("unchanged" if (s.stabilizer_rank, s.amplitude("01" * 12)) == before else "changed", flush=True)
            """)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.3)
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err
    lines = out.split("\n")
    assert lines[0].startswith("raised "), out
    assert float(lines[0].split()[1]) - signalled < 0.5
    assert lines[1] == "unchanged"


# ---- The memory guard ------------------------------------------------------------------------------


def test_a_list_that_would_not_fit_is_refused_before_anything_is_built():
    # Under an address-space limit with room for the array but not for the list's Python objects
    # (about 56 bytes per amplitude), to_statevector raises MemoryError up front, with the figures.
    result = run_python(
        """
        import resource
        import numpy
        import kelvra
        c = kelvra.QuantumCircuit(23)
        for q in range(23):
            c.apply_h(q)
        s = kelvra.QuantumState.from_circuit(c)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (320 << 20), resource.RLIM_INFINITY))
        try:
            s.to_statevector()
        except MemoryError as e:
            print("MemoryError:", e)
        v = s.to_numpy()  # 128 MiB fits
        print(v.shape, abs(v[12345] - 2 ** -11.5) < 1e-15)
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith(
        "MemoryError: not enough memory for the state vector of a 23-qubit state as a list: it needs about 0.4 GiB, "
    ), lines
    assert lines[0].endswith(" GiB are available")
    assert lines[1] == "(8388608,) True"


# ---- amplitude -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "bits",
    ["101", [1, 0, 1], (True, False, True), [np.int64(1), 0, np.True_], bytes([1, 0, 1]), np.array([1, 0, 1])],
    ids=["str", "int list", "bool tuple", "numpy scalars", "bytes", "numpy array"],
)
def test_amplitude_accepts_texts_and_sequences(bits):
    # Qubit 0 first: qubit 0 = 1, qubit 1 = 0, qubit 2 = 1.
    s = state(3, ("x", [0]), ("h", [1]), ("x", [2]))
    assert s.amplitude(bits) == pytest.approx(2**-0.5)
    assert type(s.amplitude(bits)) is complex
    assert s.amplitude("011") == 0


@pytest.mark.parametrize(
    "bits, exc, message",
    [
        ("0", ValueError, r"^The length of the qubit state \(1\) does not match the number of qubits \(2\)\.$"),
        ("011", ValueError, r"^The length of the qubit state \(3\) does not match the number of qubits \(2\)\.$"),
        ([], ValueError, r"^The length of the qubit state \(0\) does not match the number of qubits \(2\)\.$"),
        ("0x", ValueError, r"^argument 'bits': character 'x' at position 1 is not '0' or '1'$"),
        (" 01", ValueError, r"^argument 'bits': character ' ' at position 0 is not '0' or '1'$"),
        ("0\u0661", ValueError, r"^argument 'bits': character '\u0661' at position 1 is not '0' or '1'$"),
        ([0, 2], ValueError, r"^argument 'bits': item 1 is 2, not 0 or 1$"),
        ([-1, 0], ValueError, r"^argument 'bits': item 0 is -1, not 0 or 1$"),
        ([0, 2**70], ValueError, rf"^argument 'bits': item 1 is {2**70}, not 0 or 1$"),
        ([0, 1.0], TypeError, r"^argument 'bits': 'float' object cannot be interpreted as an integer$"),
        ([0, "1"], TypeError, r"^argument 'bits': 'str' object cannot be interpreted as an integer$"),
        (5, TypeError, r"^argument 'bits': 'int' object cannot be converted to 'Sequence'$"),
        ({0, 1}, TypeError, r"^argument 'bits': 'set' object cannot be converted to 'Sequence'$"),
    ],
    ids=["short", "long", "empty", "letter", "space", "arabic digit", "two", "negative", "huge", "float", "str item",
         "int", "set"],
)
def test_amplitude_rejections(bits, exc, message):
    s = state(2, ("h", [0]))
    with pytest.raises(exc, match=message):
        s.amplitude(bits)


def test_amplitude_on_a_state_without_terms():
    s = state(2)
    s.project_unnormalized(1, True)
    assert s.stabilizer_rank == 0
    assert s.amplitude("01") == 0j
    with pytest.raises(ValueError, match="does not match"):
        s.amplitude("0")


@pytest.mark.parametrize("t_qubits", [[], [5], [0, 77, 150, 199], list(range(0, 200, 29))], ids=lambda t: f"{len(t)}T")
def test_amplitude_of_a_200_qubit_ghz_state_with_t_gates(t_qubits):
    s = ghz_with_t(200, t_qubits)
    phase = cmath.exp(1j * math.pi * len(t_qubits) / 4)
    assert s.amplitude("0" * 200) == pytest.approx(2**-0.5, abs=1e-12)
    assert s.amplitude("1" * 200) == pytest.approx(phase * 2**-0.5, abs=1e-12)
    for flipped in (0, 100, 199):
        bits = ["1"] * 200
        bits[flipped] = "0"
        assert s.amplitude("".join(bits)) == pytest.approx(0, abs=1e-12)


# ---- probability -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "qargs, outcomes, p",
    [
        ([0], "0", 0.5),
        ([199], [1], 0.5),
        ([0, 199], "11", 0.5),
        ((150, 3, 77), (True, True, True), 0.5),
        ([0, 199], "10", 0.0),
        (range(200), "1" * 200, 0.5),
    ],
    ids=["first", "last", "ends equal", "tuple of bools", "ends differ", "every qubit"],
)
def test_probability_of_a_200_qubit_ghz_state(qargs, outcomes, p):
    s = ghz_with_t(200, [0, 77, 150, 199])
    before = (s.stabilizer_rank, s.amplitude("1" * 200))
    assert s.probability(qargs, outcomes) == pytest.approx(p, abs=1e-12)
    assert (s.stabilizer_rank, s.amplitude("1" * 200)) == before


def test_probability_is_not_renormalised():
    s = state(2, ("h", [0]), ("h", [1]))
    s.project_unnormalized(0, True)  # norm² 1/2
    assert s.probability([1], "0") == pytest.approx(0.25)
    assert s.probability([0], "0") == 0.0


@pytest.mark.parametrize(
    "qargs, outcomes, exc, message",
    [
        ([], "", ValueError, r"^Qubit index list is empty\.$"),
        ([0, 3], "00", ValueError, r"^Qubit index 3 is out of bounds for 3 qubits\.$"),
        ([1, 1], "00", ValueError, r"^Duplicate qubit index found: 1\.$"),
        ([0, 1], "0", ValueError, r"^The length of the qubit state \(1\) does not match the number of qubits \(2\)\.$"),
        ([0], [0, 1], ValueError, r"^The length of the qubit state \(2\) does not match the number of qubits \(1\)\.$"),
        ([0], "2", ValueError, r"^argument 'outcomes': character '2' at position 0 is not '0' or '1'$"),
        ([0], [None], TypeError, r"^argument 'outcomes': 'NoneType' object cannot be interpreted as an integer$"),
        ("01", "01", TypeError, r"^argument 'qargs': 'str' object cannot be converted to a list$"),
        ([-1], "0", OverflowError, r"^can't convert negative int to unsigned$"),
    ],
    ids=["empty", "out of bounds", "duplicate", "short outcomes", "long outcomes", "bad outcome", "None outcome",
         "str qargs", "negative qubit"],
)
def test_probability_rejections(qargs, outcomes, exc, message):
    s = state(3, ("h", [0]))
    with pytest.raises(exc, match=message):
        s.probability(qargs, outcomes)
