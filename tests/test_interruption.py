"""Ctrl-C during a long or blocked call: the signal's exception arrives promptly, the object is untouched.

Each case runs in a child process, which prints "ready" just before the call; the parent lets the call
start, sends SIGINT and notes the time. The child reports what the call raised or returned and the
time.monotonic() of its except clause; the clock is system-wide, so the two times compare directly.
"""

import os
import signal
import subprocess
import sys
import time

import pytest

pytestmark = pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs POSIX FIFOs and signals")

# How long after the signal the child may still be in the call.
PROMPT = 0.5
# How long the parent waits after "ready" before it signals, so that the child is inside the call.
INTO_THE_CALL = 0.3

CHILD = r"""
import random, signal, sys, time
from kelvra import PauliString, QuantumCircuit, QuantumState

scenario, handler, path = sys.argv[1:]
signals = []


def raise_lookup_error(signum, frame):
    raise LookupError("raised by the handler")


def count_and_return(signum, frame):
    signals.append(signum)


# Set explicitly: a process started with SIGINT ignored would otherwise keep ignoring it.
signal.signal(signal.SIGINT, {
    "default": signal.default_int_handler,
    "raise": raise_lookup_error,
    "return": count_and_return,
}[handler])


def wide_t_state():
    # 3000 qubits: H on every qubit, a CX chain, six rounds of H, CX and T, a second layer of CX.
    # Measuring every qubit projects six terms of 3000 qubits 3000 times: seconds, far longer than
    # the parent waits before it signals.
    n = 3000
    rng = random.Random(7)
    c = QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for q in range(n - 1):
        c.apply_cx(q, q + 1)
    for _ in range(6):
        a = rng.randrange(n)
        c.apply_h(a)
        c.apply_cx(a, (a + 7) % n)
        c.apply_t(rng.randrange(n))
    for q in range(0, n - 1, 2):
        c.apply_cx(q + 1, q)
    return c


def spread_t_state():
    # 100 qubits, 40 T gates spread through random Clifford blocks: the joint law of all 100
    # outcomes sums over thousands of group elements found among millions of X-patterns, seconds
    # of work before the first shot.
    n, t = 100, 40
    rng = random.Random(1)
    c = QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for i in range(t + 1):
        for _ in range(10 * n // (t + 1)):
            r = rng.random()
            if r < 0.5:
                c.apply_cx(*rng.sample(range(n), 2))
            else:
                (c.apply_h if r < 0.75 else c.apply_s)(rng.randrange(n))
        if i < t:
            q = rng.randrange(n)
            c.apply_h(q)
            (c.apply_t if rng.random() < 0.5 else c.apply_tdg)(q)
    return c


def probes(state, circuit):
    # A completed measurement would make <Z_0> = +-1 and the overlap with the prepared state tiny.
    z0 = PauliString.from_str("Z" + "I" * (state.num_qubits - 1))
    return (state.stabilizer_rank, state.exp_value(z0), state.inner_product(QuantumState.from_circuit(circuit)))


if scenario == "read":
    call = lambda: QuantumCircuit.from_qasm_file(path)
elif scenario == "write":
    big = QuantumCircuit(4)  # a text several times a pipe's capacity
    for i in range(30000):
        big.apply_cx(i % 4, (i + 1) % 4)
    call = lambda: big.to_qasm_file(path, "q")
elif scenario == "sample_array":
    state = QuantumState.from_circuit(spread_t_state())
    # Cheap questions only: the terms of 40 T gates would take a minute to build.
    small_law = lambda: (state.exp_value(PauliString.from_str("Z" * 100)), state.sample_array([0, 1], 8, seed=2).tolist())
    before = small_law()
    call = lambda: state.sample_array(range(100), 1000, seed=1)
else:
    circuit = wide_t_state()
    state = QuantumState.from_circuit(circuit)
    before = probes(state, circuit)
    call = lambda: state.measure_all(seed=1)

print("ready", flush=True)
try:
    result = call()
except BaseException as e:
    print("raised", type(e).__name__, repr(time.monotonic()), flush=True)
else:
    print("returned", result, flush=True)
print("signals", len(signals), flush=True)
if scenario in ("measure_all", "sample_array"):
    after = probes(state, circuit) if scenario == "measure_all" else small_law()
    print("state", "unchanged" if after == before else f"changed from {before} to {after}", flush=True)
"""


def run_child(scenario, handler, path, after_signal=lambda: None):
    """Starts the child, signals it once it is in the call; returns (time signalled, {first word: rest})."""
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, scenario, handler, str(path)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        ready = child.stdout.readline()
        if ready != "ready\n":
            child.kill()
            pytest.fail(f"child did not get ready: {ready!r}\n{child.communicate()[1]}")
        time.sleep(INTO_THE_CALL)
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        after_signal()
        out, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err
    return signalled, dict(line.split(" ", 1) for line in out.splitlines())


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "fifo"
    os.mkfifo(path)
    return path


@pytest.fixture
def idle_reader(fifo):
    """A reader that never reads: the child's open for writing succeeds and its writes fill the pipe."""
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    yield fifo
    os.close(fd)


@pytest.mark.parametrize(
    "scenario, handler, path_fixture, raised",
    [
        ("read", "default", "fifo", "KeyboardInterrupt"),
        ("write", "default", "idle_reader", "KeyboardInterrupt"),
        ("read", "raise", "fifo", "LookupError"),
        ("measure_all", "default", "tmp_path", "KeyboardInterrupt"),
        ("sample_array", "default", "tmp_path", "KeyboardInterrupt"),
    ],
    ids=[
        "from_qasm_file-fifo-without-writer",
        "to_qasm_file-fifo-nobody-reads",
        "handler-raising-its-own-exception",
        "measure_all-wide-t-state",
        "sample_array-law-of-a-spread-t-state",
    ],
)
def test_sigint_ends_the_call_promptly(scenario, handler, path_fixture, raised, request):
    signalled, report = run_child(scenario, handler, request.getfixturevalue(path_fixture))
    assert "raised" in report, f"the call was not interrupted: {report}"
    name, when = report["raised"].split()
    assert name == raised
    assert float(when) - signalled < PROMPT
    if scenario in ("measure_all", "sample_array"):
        assert report["state"] == "unchanged"


def test_a_handler_that_returns_lets_the_call_go_on(fifo):
    def write_the_file_late():
        time.sleep(0.2)
        with open(fifo, "w") as f:
            f.write('OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\ncx q[0], q[1];')

    _, report = run_child("read", "return", fifo, after_signal=write_the_file_late)
    assert report["returned"] == "QuantumCircuit(num_qubits=2) [H(0), CX(0, 1)]"
    assert report["signals"] == "1"
