"""Long calls release the interpreter lock: other Python threads run meanwhile, and states used
from several threads at once give what they give from one."""

import random
import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from kelvra import PauliString, QuantumCircuit, QuantumState


def t_dense_circuit(n, gates, seed):
    """H on every qubit, then random H, CX and T: narrow and dense in T gates, so a query builds the
    state's amplitudes from the gates, a long call."""
    rng = random.Random(seed)
    c = QuantumCircuit(n)
    for q in range(n):
        c.apply_h(q)
    for _ in range(gates):
        r = rng.random()
        if r < 0.4:
            c.apply_cx(*rng.sample(range(n), 2))
        elif r < 0.7:
            c.apply_h(rng.randrange(n))
        else:
            c.apply_t(rng.randrange(n))
    return c


def test_other_threads_run_during_a_long_call():
    state = QuantumState.from_circuit(t_dense_circuit(19, 300, 5))
    ticks = 0
    stop = threading.Event()

    def tick():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1
            time.sleep(0)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        time.sleep(0.02)
        before = ticks
        state.exp_value(PauliString.from_str("Z" * 19))
        during = ticks - before
    finally:
        stop.set()
        ticker.join()
    # Holding the lock, the call would let the ticker run only at its start and end.
    assert during > 100


def test_states_in_several_threads_answer_as_in_one():
    circuits = [t_dense_circuit(14, 200, seed) for seed in range(6)]
    z = PauliString.from_str("XZ" * 7)

    def answers(c):
        s = QuantumState.from_circuit(c)
        return s.exp_value(z), s.sample([0, 5, 13], 300, seed=2), s.measure_all(seed=3)

    alone = [answers(c) for c in circuits]
    with ThreadPoolExecutor(max_workers=3) as pool:
        together = list(pool.map(answers, circuits))
    assert together == alone

    # One state shared by threads that only query it.
    shared = QuantumState.from_circuit(circuits[0])
    with ThreadPoolExecutor(max_workers=3) as pool:
        values = list(pool.map(lambda _: shared.exp_value(z), range(6)))
    assert values == [alone[0][0]] * 6


def test_an_exit_with_daemon_threads_inside_long_calls_is_clean():
    # The interpreter finalizes while daemon threads are inside long calls of both modules (or
    # between two of them): the calls must stop and the threads wait, with no abort at exit and no
    # report of objects left alive.
    program = textwrap.dedent(
        """
        import sys, threading, time
        import kelvra, kelvra_qec
        sampler = kelvra_qec.Circuit("H 0\\nT 0\\nCX 0 1\\nM 0 1").compile_sampler(seed=1)
        c = kelvra.QuantumCircuit(20)
        for q in range(20):
            c.apply_h(q)
        for q in range(12):
            c.apply_t(q)
            c.apply_cx(q, q + 1)
        state = kelvra.QuantumState.from_circuit(c)

        def forever(call):
            while True:
                call()

        for call in (lambda: sampler.sample(200_000), state.to_numpy):
            threading.Thread(target=forever, args=(call,), daemon=True).start()
        time.sleep(float(sys.argv[1]))
        """)
    for delay in ("0", "0.05", "0.5"):
        result = subprocess.run([sys.executable, "-c", program, delay], capture_output=True, text=True, timeout=60)
        assert (result.returncode, result.stderr) == (0, ""), delay
