"""Qiskit's V2 primitives side by side: kelvra_qiskit's and Qiskit Aer's (statevector method), timed
in one run on the same seeded Clifford+T circuits, from `run` to the result.

    python bench/qiskit_primitives_bench.py [--repeats 3]

    estimator   100 random Pauli observables (each a Pauli string on all qubits) on one circuit,
                n = 26 with t = 16 T-type gates, and n = 100 with t = 40 (kelvra only: a state
                vector of 100 qubits is out of reach)
    sampler     10,000 shots of every qubit, n = 26 with t = 16

The circuits: H on every qubit, then t blocks of random H, S and CX gates (10 n Clifford gates in
all), each block closed by H and T or T† on a random qubit. Each figure is the best of the runs
(one when a run takes over 30 s); the last column is Aer's time over kelvra's. Needs qiskit-aer.
"""

import argparse
import random
import time

import numpy as np
from qiskit import QuantumCircuit
from qiskit.quantum_info import SparsePauliOp


def clifford_t_circuit(n, t, seed):
    rng = random.Random(seed)
    qc = QuantumCircuit(n)
    qc.h(range(n))
    per = max(2, 10 * n // (t + 1))
    for block in range(t + 1):
        for _ in range(per):
            roll = rng.random()
            if roll < 0.5:
                qc.cx(*rng.sample(range(n), 2))
            elif roll < 0.75:
                qc.h(rng.randrange(n))
            else:
                qc.s(rng.randrange(n))
        if block < t:
            q = rng.randrange(n)
            qc.h(q)
            (qc.t if rng.random() < 0.5 else qc.tdg)(q)
    return qc


def random_paulis(n, count, seed):
    rng = random.Random(seed)
    return [SparsePauliOp("".join(rng.choice("IXYZ") for _ in range(n))) for _ in range(count)]


def best(call, repeats):
    times, value = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        value = call()
        times.append(time.perf_counter() - start)
        if times[-1] > 30:
            break
    return min(times), value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    from qiskit_aer.primitives import EstimatorV2 as AerEstimator
    from qiskit_aer.primitives import SamplerV2 as AerSampler

    from kelvra_qiskit import KelvraEstimator, KelvraSampler

    aer_options = {"backend_options": {"method": "statevector"}}
    rows = []

    for n, t, with_aer in ((26, 16, True), (100, 40, False)):
        qc = clifford_t_circuit(n, t, seed=1000 * n + t)
        observables = random_paulis(n, 100, seed=n)
        pub = (qc, observables)
        kelvra_s, evs = best(lambda: KelvraEstimator().run([pub]).result()[0].data.evs, args.repeats)
        row = [f"estimator, 100 Paulis, n={n} t={t}", kelvra_s, None, None]
        if with_aer:
            aer_s, aer_evs = best(lambda: AerEstimator(options=aer_options).run([pub]).result()[0].data.evs,
                                  args.repeats)
            row[2:] = [aer_s, float(np.abs(evs - aer_evs).max())]
        rows.append(row)

    n, t = 26, 16
    qc = clifford_t_circuit(n, t, seed=1000 * n + t)
    qc.measure_all()
    kelvra_s, _ = best(lambda: KelvraSampler(seed=1).run([qc], shots=10_000).result(), args.repeats)
    aer_s, _ = best(lambda: AerSampler(seed=1, options=aer_options).run([qc], shots=10_000).result(), args.repeats)
    rows.append([f"sampler, 10,000 shots, n={n} t={t}", kelvra_s, aer_s, None])

    print(f"{'case':<38}{'kelvra s':>12}{'Aer s':>12}{'Aer/kelvra':>12}   max |Δ ev|")
    for name, kelvra_s, aer_s, delta in rows:
        aer_text = f"{aer_s:12.4f}{aer_s / kelvra_s:12.1f}" if aer_s is not None else f"{'-':>12}{'-':>12}"
        print(f"{name:<38}{kelvra_s:12.4f}{aer_text}   {'' if delta is None else f'{delta:.1e}'}")


if __name__ == "__main__":
    main()
