"""The process-wide thread count (kelvra.set_num_threads, KELVRA_NUM_THREADS) and a sampler's own
(threads=): bad values are refused naming them, and no count changes a result."""

import os

import numpy as np
import pytest

import kelvra
import kelvra_qec
from python_process import run_python


@pytest.fixture
def restore_count():
    before = kelvra.get_num_threads()
    yield
    kelvra.set_num_threads(before)


def t_dense_state(n=14, gates=160, seed=3):
    rng = np.random.default_rng(seed)
    c = kelvra.QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for _ in range(gates):
        r = rng.random()
        if r < 0.4:
            a, b = rng.choice(n, 2, replace=False)
            c.apply_cx(int(a), int(b))
        elif r < 0.7:
            c.apply_h(int(rng.integers(n)))
        else:
            c.apply_t(int(rng.integers(n)))
    return kelvra.QuantumState.from_circuit(c)


QEC_TEXT = """
H 0 1 2
T 0
CX 0 1 1 2
T_DAG 2
DEPOLARIZE1(0.05) 0 1 2
M 0 1 2
DETECTOR rec[-1] rec[-2]
OBSERVABLE_INCLUDE(0) rec[-3]
"""


def test_set_and_get(restore_count):
    kelvra.set_num_threads(3)
    assert kelvra.get_num_threads() == 3
    kelvra.set_num_threads(n=np.int64(1))
    assert kelvra.get_num_threads() == 1


BAD_COUNTS = [
    ("zero", 0, ValueError, "not 0"),
    ("negative", -2, ValueError, "not -2"),
    ("too_many", 10**6, ValueError, "not 1000000"),
    ("float", 2.0, TypeError, "float 2.0"),
    ("bool", True, TypeError, "bool True"),
    ("text", "2", TypeError, "str '2'"),
    ("none", None, TypeError, "NoneType None"),
]


@pytest.mark.parametrize("value,error,named", [c[1:] for c in BAD_COUNTS], ids=[c[0] for c in BAD_COUNTS])
def test_bad_counts_are_refused_naming_the_value(restore_count, value, error, named):
    kelvra.set_num_threads(2)
    with pytest.raises(error, match=named):
        kelvra.set_num_threads(value)
    # A sampler's own count takes the same values (None there means the process-wide count).
    if value is not None:
        with pytest.raises(error, match=named.split()[-1].strip("'")):
            kelvra_qec.Circuit(QEC_TEXT).compile_detector_sampler(threads=value)
    assert kelvra.get_num_threads() == 2


ENVIRONMENT = [
    ("valid", "3", "3"),
    ("padded", " 2 ", "2"),
    ("empty_is_unset", "", str(os.cpu_count())),
]


@pytest.mark.parametrize("module", ["kelvra", "kelvra_qec"])
@pytest.mark.parametrize("value,expected", [c[1:] for c in ENVIRONMENT], ids=[c[0] for c in ENVIRONMENT])
def test_environment_variable_sets_the_count_at_import(module, value, expected):
    done = run_python(f"""
        import os
        os.environ["KELVRA_NUM_THREADS"] = {value!r}
        import {module}, kelvra
        print(kelvra.get_num_threads())
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected


@pytest.mark.parametrize("module", ["kelvra", "kelvra_qec"])
@pytest.mark.parametrize("value", ["0", "-1", "two", "1.5", "99999999999999999999999"])
def test_malformed_environment_variable_is_reported_at_import(module, value):
    done = run_python(f"""
        import os
        os.environ["KELVRA_NUM_THREADS"] = {value!r}
        import {module}
    """)
    assert done.returncode != 0
    assert "ValueError" in done.stderr
    assert f"KELVRA_NUM_THREADS must be a number of threads from 1 to 1024, not '{value}'" in done.stderr


def test_state_results_do_not_depend_on_the_count(restore_count):
    answers = []
    for n in (1, 2, 5):
        kelvra.set_num_threads(n)
        s = t_dense_state()
        answers.append((s.exp_value(kelvra.PauliString.from_str("XZ" * 7)),
                        s.sample_array(list(range(14)), 3000, seed=5).tobytes()))
    assert answers[0] == answers[1] == answers[2]


def test_sampler_results_do_not_depend_on_the_count(restore_count):
    c = kelvra_qec.Circuit(QEC_TEXT)

    def draw(**kwargs):
        det, obs = c.compile_detector_sampler(seed=11, **kwargs).sample(50_000, separate_observables=True)
        return det.tobytes() + obs.tobytes() + c.compile_sampler(seed=11, **kwargs).sample(50_000).tobytes()

    reference = draw(threads=1)
    assert draw(threads=2) == reference
    assert draw(threads=7) == reference
    for n in (1, 3):
        kelvra.set_num_threads(n)
        assert draw() == reference


def test_sinter_sampler_runs_one_thread_per_worker_unless_told():
    pytest.importorskip("sinter")
    assert kelvra_qec.sinter_sampler("vacuous").threads == 1
    assert kelvra_qec.sinter_sampler("vacuous", threads=None).threads is None
    assert repr(kelvra_qec.sinter_sampler("vacuous", threads=2)) == "kelvra_qec.sinter_sampler('vacuous', threads=2)"
    with pytest.raises(ValueError, match="not 0"):
        kelvra_qec.sinter_sampler("vacuous", threads=0)
