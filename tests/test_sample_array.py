"""QuantumState.sample_array: shots as rows of a boolean array. Layout, seeds, agreement with the exact
law (chi-squared against the state vector, marginals against exact probabilities at any width),
row order, thread independence, argument errors shared with sample, the size guard and the numpy
import. Ctrl-C during a long call is tested with the other interruptions."""

import math
import pickle
import random
import signal
import time

import numpy as np
import pytest

from kelvra import QuantumCircuit, QuantumState
from python_process import run_python

CLIFFORD_T = ["h", "s", "sdg", "x", "sqrtx", "sqrtxdg", "t", "tdg", "t", "cx", "cz", "swap"]


def state(n, *gates):
    c = QuantumCircuit(n)
    for name, qubits in gates:
        c.apply_gate(name, qubits)
    return QuantumState.from_circuit(c)


def random_circuit(n, depth, seed):
    """H on every qubit, then `depth` gates drawn from the Clifford+T set (T weighted double)."""
    rng = random.Random(seed)
    c = QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for _ in range(depth):
        name = rng.choice(CLIFFORD_T)
        arity = 2 if name in ("cx", "cz", "swap") else 1
        if arity > n:
            continue
        c.apply_gate(name, rng.sample(range(n), arity))
    return c


def ghz(n, t_qubits=(), h_qubits=()):
    """A GHZ chain of n qubits, T on `t_qubits`, then H on `h_qubits`."""
    c = QuantumCircuit(n)
    c.apply_h(0)
    for q in range(n - 1):
        c.apply_cx(q, q + 1)
    for q in t_qubits:
        c.apply_t(q)
    for q in h_qubits:
        c.apply_h(q)
    return QuantumState.from_circuit(c)


def exact_law(s, qargs):
    """P(outcome) for the listed qubits from the state vector, indexed by Σ_j b_j 2^j (b_j for qargs[j])."""
    n = s.num_qubits
    p = np.abs(s.to_numpy()) ** 2
    p /= p.sum()
    # Index bit q is qubit q; after the reshape axis k is qubit n-1-k, so reverse to axis q = qubit q.
    by_qubit = p.reshape([2] * n).transpose(list(range(n - 1, -1, -1)))
    rest = tuple(q for q in range(n) if q not in qargs)
    marginal = by_qubit.sum(axis=rest)  # axes left in increasing qubit order
    kept = sorted(qargs)
    joint = marginal.transpose([kept.index(q) for q in qargs])  # axis j = qargs[j]
    # Flatten so that qargs[0] is the least significant bit.
    return joint.transpose(list(range(len(qargs) - 1, -1, -1))).reshape(-1)


def outcome_index(table):
    return table.astype(np.int64) @ (1 << np.arange(table.shape[1], dtype=np.int64))


def chi2_tail(stat, k):
    """P(X > stat) for X chi-squared with k degrees of freedom, by the Wilson–Hilferty normal
    approximation (accurate far enough into the tail for thresholds like 1e-4)."""
    if k < 1:
        return 1.0
    z = ((stat / k) ** (1 / 3) - (1 - 2 / (9 * k))) / math.sqrt(2 / (9 * k))
    return 0.5 * math.erfc(z / math.sqrt(2))


def chi2_p_value(observed, expected):
    """Upper-tail p-value of Pearson's statistic, cells with expected count below 5 pooled."""
    small = expected < 5
    obs = np.append(observed[~small], observed[small].sum())
    exp = np.append(expected[~small], expected[small].sum())
    keep = exp > 0
    obs, exp = obs[keep], exp[keep]
    return chi2_tail(float(((obs - exp) ** 2 / exp).sum()), len(obs) - 1)


def assert_follows(table, law, what=""):
    """Rows follow `law`: no outcome of probability zero, and a chi-squared p-value above 1e-4."""
    counts = np.bincount(outcome_index(table), minlength=len(law))
    impossible = law < 1e-12
    assert counts[impossible].sum() == 0, f"{what}: outcomes of probability zero drawn"
    p = chi2_p_value(counts, law * len(table))
    assert p > 1e-4, f"{what}: chi-squared p-value {p:.2e}"


def assert_bytes_are_booleans(table):
    # numpy assumes every byte of a bool array is 0 or 1; anything else breaks its arithmetic.
    assert set(np.unique(table.view(np.uint8)).tolist()) <= {0, 1}


# ---- The array ------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "qargs, row",
    [
        ([0, 1, 2, 3], [1, 0, 1, 0]),
        ([3, 2, 1, 0], [0, 1, 0, 1]),
        ((2,), [1]),
        (range(1, 4), [0, 1, 0]),
        (np.array([3, 0]), [0, 1]),
    ],
    ids=["in order", "reversed", "one qubit", "range", "numpy indices"],
)
def test_columns_follow_the_qubit_list(qargs, row):
    s = state(4, ("x", [0]), ("x", [2]))
    table = s.sample_array(qargs, 7)
    assert type(table) is np.ndarray and table.dtype == np.bool_ and table.shape == (7, len(row))
    assert table.flags.c_contiguous and table.flags.writeable and table.flags.owndata
    assert_bytes_are_booleans(table)
    assert (table == np.array(row, dtype=bool)).all()


def test_keywords_and_a_mixed_state():
    # Qubit 1 is uniform, qubit 0 copies it, qubit 2 is 1: each row is (b, 1, b) for qargs [1, 2, 0].
    s = state(3, ("h", [1]), ("cx", [1, 0]), ("x", [2]))
    table = s.sample_array(qargs=[1, 2, 0], shots=2000, seed=5)
    assert_bytes_are_booleans(table)
    assert (table[:, 0] == table[:, 2]).all() and table[:, 1].all()
    assert 800 < table[:, 0].sum() < 1200
    table[:] = False  # the array is the caller's
    assert s.sample_array([1, 2, 0], 2000, seed=5)[:, 1].all()


@pytest.mark.parametrize("n, m", [(2, 1), (2, 2), (1000, 1000)], ids=["1 of 2", "2 of 2", "1000 of 1000"])
def test_zero_shots_give_an_empty_table(n, m):
    table = QuantumState.from_circuit(QuantumCircuit(n)).sample_array(range(m), 0, seed=1)
    assert table.shape == (0, m) and table.dtype == np.bool_


def test_seeds_reproduce_and_distinguish_tables_and_leave_the_state_alone():
    s = QuantumState.from_circuit(random_circuit(8, 40, seed=1))
    before = (s.stabilizer_rank, s.to_statevector())
    qargs = [5, 0, 7, 2, 1, 6, 3, 4]
    a = s.sample_array(qargs, 500, seed=42)
    assert np.array_equal(a, s.sample_array(qargs, 500, seed=42))
    assert np.array_equal(a, s.sample_array(qargs, 500, seed=(42).to_bytes(8, "little") + bytes(24)))
    assert np.array_equal(a, s.copy().sample_array(qargs, 500, seed=42))
    assert not np.array_equal(a, s.sample_array(qargs, 500, seed=43))
    assert not np.array_equal(s.sample_array(qargs, 500), s.sample_array(qargs, 500))
    # A prefix of shots is not promised to match a shorter call, but a seeded call is a function of
    # its arguments alone: a fresh process gives the same table.
    child = run_python(
        f"""
        import pickle, sys
        s = pickle.loads({pickle.dumps(s)!r})
        sys.stdout.write(s.sample_array({qargs}, 500, seed=42).tobytes().hex())
        """
    )
    assert child.returncode == 0, child.stderr
    assert bytes.fromhex(child.stdout) == a.tobytes()
    assert (s.stabilizer_rank, s.to_statevector()) == before


# ---- The law --------------------------------------------------------------------------------------


def project_likely(s, q):
    s.project_normalized(q, s.probability([q], [1]) > 0.5)


LAW_CASES = [
    # (qubits, depth, circuit seed, what happens to the state after compilation)
    (3, 20, 1, []),
    (4, 30, 2, []),
    (5, 40, 3, []),
    (6, 60, 4, []),
    (6, 60, 5, [("project", 2), ("gate", ("h", [2]))]),
    (5, 50, 6, [("measure", [1, 3]), ("gate", ("cx", [1, 0]))]),
    (6, 50, 7, [("project", 0), ("project", 4), ("gate", ("h", [0])), ("gate", ("s", [4]))]),
    (5, 40, 8, [("measure", [2]), ("discard", 2), ("gate", ("h", [0]))]),
]


def prepared(n, depth, seed, steps):
    s = QuantumState.from_circuit(random_circuit(n, depth, seed))
    for kind, arg in steps:
        if kind == "project":
            project_likely(s, arg)
        elif kind == "measure":
            s.measure(arg, seed=seed)
        elif kind == "discard":
            s.discard(arg)
        else:
            name, qubits = arg
            getattr(s, "apply_" + name)(*qubits)
    return s


@pytest.mark.parametrize("n, depth, seed, steps", LAW_CASES, ids=[f"{c[0]}q-seed{c[2]}" for c in LAW_CASES])
def test_rows_follow_the_exact_law(n, depth, seed, steps):
    s = prepared(n, depth, seed, steps)
    rng = random.Random(seed)
    m = s.num_qubits
    for qargs in (list(range(m)), rng.sample(range(m), m), rng.sample(range(m), max(1, m // 2))):
        law = exact_law(s, qargs)
        table = s.sample_array(qargs, 20000, seed=seed)
        assert_bytes_are_booleans(table)
        assert_follows(table, law, f"qargs {qargs}")


@pytest.mark.parametrize("n, depth, seed, steps", LAW_CASES[3:6], ids=[f"{c[0]}q-seed{c[2]}" for c in LAW_CASES[3:6]])
def test_rows_and_counts_of_sample_draw_from_one_law(n, depth, seed, steps):
    # Not draw for draw: the two samplers may spend their random numbers differently. A chi-squared
    # test of homogeneity between the two count vectors.
    s = prepared(n, depth, seed, steps)
    qargs = list(range(s.num_qubits))[::-1]
    shots = 20000
    rows = np.bincount(outcome_index(s.sample_array(qargs, shots, seed=1)), minlength=1 << len(qargs))
    counts = np.zeros(1 << len(qargs), dtype=np.int64)
    for key, count in s.sample(qargs, shots, seed=2).items():
        counts[int(key[::-1], 2)] = count
    # Homogeneity of two samples of equal size: each cell's pooled count split evenly.
    seen = (rows + counts) > 0
    pooled = (rows + counts)[seen] / 2
    stat = float((((rows[seen] - pooled) ** 2 + (counts[seen] - pooled) ** 2) / pooled).sum())
    assert chi2_tail(stat, int(seen.sum()) - 1) > 1e-4


def total_variation(p, q):
    return 0.5 * float(np.abs(p - q).sum())


CHANGES = [
    ("apply_h", 0),
    ("apply_cx", 0, 2),
    ("apply_sqrt_x", 3),
    ("apply_swap", 1, 2),
    ("project_normalized", 1, None),
    ("measure", [3]),
    ("apply_gate", "h3"),
    ("apply_gates", "h1 s1 h1"),
]


def change(s, name, *args):
    from kelvra import QuantumGate

    if name == "project_normalized":
        s.project_normalized(args[0], s.probability([args[0]], [1]) > 0.5)
    elif name == "measure":
        s.measure(args[0], seed=9)
    elif name in ("apply_gate", "apply_gates"):
        gates = [getattr(QuantumGate, g[:-1])(int(g[-1])) for g in args[0].split()]
        s.apply_gate(gates[0]) if name == "apply_gate" else s.apply_gates(gates)
    else:
        getattr(s, name)(*args)


def test_a_changed_state_is_sampled_afresh():
    # Sampling may keep what it learnt about a state between calls; every change of the state must
    # show in the next table on the same qubit list, and a copy's changes must not reach the original.
    s = QuantumState.from_circuit(random_circuit(4, 30, seed=31))
    qargs = [2, 0, 3, 1]
    moved = 0
    for step in CHANGES:
        law = exact_law(s, qargs)
        assert_follows(s.sample_array(qargs, 4000, seed=1), law, f"before {step}")
        twin = s.copy()
        change(s, *step)
        new_law = exact_law(s, qargs)
        moved += total_variation(law, new_law) > 0.1
        assert_follows(s.sample_array(qargs, 20000, seed=2), new_law, f"after {step}")
        assert_follows(twin.sample_array(qargs, 20000, seed=3), law, f"copy before {step}")
    assert moved >= 5, "the changes should move the law"
    # Discarding qubit 0 (once it is |0>) moves every later qubit down by one: the same list [1, 0]
    # then names other qubits.
    if s.measure([0], seed=4)[0]:
        s.apply_x(0)
    assert_follows(s.sample_array([1, 0], 4000, seed=5), exact_law(s, [1, 0]), "before discard")
    s.discard(0)
    assert_follows(s.sample_array([1, 0], 20000, seed=6), exact_law(s, [1, 0]), "after discard")


def wide_state(n=200, seed=11):
    """n qubits: H on all, a CX ladder, a few T gates between Cliffords, then a second mixing layer."""
    rng = random.Random(seed)
    c = QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for q in range(0, n - 1, 2):
        c.apply_cx(q, q + 1)
    for _ in range(8):
        q = rng.randrange(n)
        c.apply_t(q)
        c.apply_h(q)
        c.apply_cx(q, rng.randrange(n) if q == 0 else q - 1)
        c.apply_t(rng.randrange(n))
        c.apply_h(rng.randrange(n))
    for q in range(1, n - 1, 3):
        c.apply_cz(q, q + 1)
    for q in range(0, n, 5):
        c.apply_x(q)
    return QuantumState.from_circuit(c)


def assert_mean_near(got, p, shots, what):
    # Five standard deviations, and exact for outcomes that are certain.
    if p < 1e-12 or p > 1 - 1e-12:
        assert got == round(p), f"{what}: {got} for a certain outcome {p}"
    else:
        assert abs(got - p) <= 5 * math.sqrt(p * (1 - p) / shots), f"{what}: {got} against {p}"


def test_marginals_of_a_200_qubit_state_match_exact_probabilities():
    s = wide_state()
    qargs = random.Random(3).sample(range(200), 200)
    shots = 20000
    table = s.sample_array(qargs, shots, seed=8)
    assert_bytes_are_booleans(table)
    means = table.mean(axis=0)
    weighted = 0
    for j, q in enumerate(qargs):
        p = s.probability([q], [1])
        weighted += 0.02 < p < 0.48 or 0.52 < p < 0.98
        assert_mean_near(means[j], p, shots, f"qubit {q}")
    assert weighted >= 2, "the T gates should leave some qubits neither uniform nor certain"
    # Joint outcomes of a few pairs, including columns far apart in the list.
    rng = random.Random(4)
    for _ in range(12):
        i, j = rng.sample(range(200), 2)
        both = (table[:, i] & table[:, j]).mean()
        assert_mean_near(both, s.probability([qargs[i], qargs[j]], [1, 1]), shots, f"qubits {qargs[i]}, {qargs[j]}")


@pytest.mark.parametrize("n", [129, 1000])
def test_more_than_128_qubits(n):
    # A GHZ state with T gates (phases only): every row is all zeros or all ones, each half the time.
    s = ghz(n, t_qubits=(1, n // 2, n - 1))
    table = s.sample_array(range(n), 4000, seed=n)
    assert table.shape == (4000, n)
    first = table[:, :1]
    assert (table == first).all()
    assert_mean_near(first.mean(), 0.5, 4000, "GHZ")
    if n > 128:
        with pytest.raises(ValueError, match=r"^Sampling more than 128 qubits is not supported\.$"):
            s.sample(range(n), 1)


def test_any_run_of_rows_is_an_unbiased_sample():
    # A law with unequal outcomes whose weights are not powers of two (outcomes that a sampler
    # naturally splits shots over by weight, and could lay out grouped): every tenth of the table,
    # and pairs of neighbouring rows, must look like independent draws.
    s = QuantumState.from_circuit(random_circuit(4, 30, seed=27))
    qargs = [3, 1, 0, 2]
    law = exact_law(s, qargs)
    assert (law > 0.01).sum() >= 4 and np.abs(law * 64 - np.round(law * 64)).max() > 1e-3
    shots = 50000
    table = s.sample_array(qargs, shots, seed=13)
    tenth = shots // 10
    for part in range(10):
        assert_follows(table[part * tenth:(part + 1) * tenth], law, f"tenth {part}")
    # Neighbours are independent: row s and row s+1 agree with probability Σ p², and the pair
    # (row 2i, row 2i+1) follows the product law.
    idx = outcome_index(table)
    assert_mean_near((idx[1:] == idx[:-1]).mean(), float((law**2).sum()), shots - 1, "equal neighbours")
    pairs = np.bincount(idx[0::2] * len(law) + idx[1::2], minlength=len(law) ** 2)
    p = chi2_p_value(pairs, np.outer(law, law).reshape(-1) * (shots // 2))
    assert p > 1e-4


def test_one_thread_and_the_pool_give_the_same_table():
    # The engine runs a loop started from its interruption check on the calling thread alone. The
    # check runs Python's signal handlers while the caller waits on the pool, so a table drawn by a
    # handler during a long pooled call is the single-threaded table, to compare with the one drawn
    # normally (on the pool when the machine has more than one hardware thread).
    s = wide_state()
    qargs = list(range(199, -1, -1))
    pooled = s.sample_array(qargs, 40000, seed=77)
    c = QuantumCircuit(21)
    rng = random.Random(1)
    for q in range(21):
        c.apply_h(q)
    for _ in range(14):
        c.apply_t(rng.randrange(21))
        c.apply_cx(*rng.sample(range(21), 2))
        c.apply_h(rng.randrange(21))
    # A fresh state each time: a state keeps the amplitudes its first state vector was computed in.
    start = time.monotonic()
    QuantumState.from_circuit(c).to_numpy()
    duration = time.monotonic() - start

    inner = {}
    inside = False

    def draw(signum, frame):
        inner["inside"] = inside
        inner["table"] = s.sample_array(qargs, 40000, seed=77)

    previous = signal.signal(signal.SIGALRM, draw)
    try:
        signal.setitimer(signal.ITIMER_REAL, duration / 4)
        long_call = QuantumState.from_circuit(c)
        inside = True
        long_call.to_numpy()
        inside = False
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert inner.get("inside") is True, "the handler did not run during the long call"
    assert np.array_equal(inner["table"], pooled)


# ---- Errors, sizes, numpy, Ctrl-C -------------------------------------------------------------------


def outcome(call):
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the exception is what is compared
        return type(e), str(e)
    return None


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (([], 5), {}),
        (([1, 1], 5), {}),
        (([2, 0, 2], 5), {}),
        (([0, 7], 5), {}),
        (([0, 0, 9], 5), {}),
        (([0, 0], 2**62), {}),
        (([-1], 5), {}),
        (("01", 5), {}),
        ((5, 5), {}),
        (([0.0], 5), {}),
        (([0], -1), {}),
        (([0], 2**64), {}),
        (([0], 1.5), {}),
        (([0], 5), {"seed": b"short"}),
        (([0], 5), {"seed": 1.0}),
        (([0], 5), {"seed": -1}),
        (([0],), {}),
        (([0], 5), {"sed": 1}),
        (([0], 5, None, None), {}),
    ],
    ids=["empty", "duplicate", "duplicate later", "out of range", "range after duplicate", "duplicate huge shots",
         "negative index", "str qargs", "int qargs", "float index", "negative shots", "shots 2**64", "float shots",
         "short seed", "float seed", "negative seed", "missing shots", "unknown keyword", "too many"],
)
def test_argument_errors_are_those_of_sample(args, kwargs):
    s = state(3, ("h", [0]), ("t", [0]))
    want = outcome(lambda: s.sample(*args, **kwargs))
    assert want is not None
    kind, text = want
    got = outcome(lambda: s.sample_array(*args, **kwargs))
    assert got == (kind, text.replace("QuantumState.sample()", "QuantumState.sample_array()"))


ZERO_NORM = (ValueError, "Not implemented: Sampling a zero-norm state is not possible: the state has norm zero.")


@pytest.mark.parametrize(
    "gates, built",
    [
        ((), False),
        ((("h", [1]), ("t", [1]), ("cx", [1, 0])), False),
        ((("h", [1]), ("t", [1]), ("cx", [1, 0])), True),
    ],
    ids=["Clifford", "T state without terms", "T state with terms"],
)
def test_the_zero_vector_says_it_has_norm_zero(gates, built):
    s = state(2, *gates)
    s.project_unnormalized(0, True)
    s.project_unnormalized(0, False)
    if built:
        assert s.stabilizer_rank >= 0
    assert outcome(lambda: s.sample([0, 1], 3)) == ZERO_NORM
    assert outcome(lambda: s.sample_array([1, 0], 3)) == ZERO_NORM
    assert s.sample_array([0], 0).shape == (0, 1)


@pytest.mark.parametrize(
    "n, shots, text",
    [
        (1000, 2**62, f"not enough memory for {2**62} shots of 1000 qubits as an array"),
        (1000, 2**64 - 1, f"not enough memory for {2**64 - 1} shots of 1000 qubits as an array"),
        (1, 2**61, f"not enough memory for {2**61} shots of 1 qubit as an array"),
        (1, 2**40, f"not enough memory for {2**40} shots of 1 qubit as an array: it needs about 5120.0 GiB, "),
    ],
    ids=["product overflows", "largest shots", "beyond an index", "beyond memory"],
)
def test_tables_that_cannot_exist_are_refused_at_once(n, shots, text):
    s = ghz(n, t_qubits=(0,))
    start = time.monotonic()
    with pytest.raises(MemoryError) as info:
        s.sample_array(range(n), shots, seed=1)
    assert time.monotonic() - start < 1.0
    assert str(info.value).startswith(text)


def test_a_table_that_would_not_fit_is_refused_before_anything_is_built():
    # Under an address-space limit with 320 MiB of room, 400 million one-qubit shots (0.4 GB of table
    # and the sampler's 1.6 GB) are refused with the figures; 10 million fit.
    result = run_python(
        """
        import resource
        import numpy
        import kelvra
        c = kelvra.QuantumCircuit(2)
        c.apply_h(0)
        c.apply_t(0)
        c.apply_h(0)
        s = kelvra.QuantumState.from_circuit(c)
        with open("/proc/self/statm") as f:
            size = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (size + (320 << 20), resource.RLIM_INFINITY))
        try:
            s.sample_array([0], 400_000_000)
        except MemoryError as e:
            print("MemoryError:", e)
        t = s.sample_array([0], 10_000_000, seed=1)
        print(t.shape, round(float(t.mean()), 2))
        """
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith(
        "MemoryError: not enough memory for 400000000 shots of 1 qubit as an array: it needs about 1.9 GiB, "
    ), lines
    assert lines[0].endswith(" GiB are available")
    assert lines[1] == "(10000000, 1) 0.15"


def test_numpy_is_imported_on_call_and_its_absence_is_an_import_error():
    result = run_python(
        """
        import sys
        import kelvra
        sys.modules["numpy"] = None  # what an interpreter without numpy does on import
        s = kelvra.QuantumState.from_circuit(kelvra.QuantumCircuit(2))
        try:
            s.sample_array([0, 0], 5)
        except ValueError as e:
            print("ValueError", e)
        try:
            s.sample_array([0, 1], 5)
        except ImportError as e:
            print(type(e).__name__, e, type(e.__cause__).__name__)
        print(s.sample([0, 1], 5))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "ValueError Duplicate qubit index found: 0.",
        "ImportError QuantumState.sample_array() needs numpy, which is not installed: pip install numpy "
        "ModuleNotFoundError",
        "{'00': 5}",
    ]


def test_text_signature():
    assert QuantumState.sample_array.__text_signature__ == "($self, qargs, shots, seed=None)"
    assert QuantumState.sample_array.__doc__ in ("", None)
