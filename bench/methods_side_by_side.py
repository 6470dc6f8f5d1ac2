"""The Python-level figures of every exact method's rows: from the circuit object to the answer, on a
fresh state each time, for the circuits of a peers' circuits file. One JSON line a circuit.

    python3 ../shared/peers/circuits.py /tmp/c.json spread:16:36 spread:24:40 spread:60:24
    python3 bench/methods_side_by_side.py /tmp/c.json [--timeout S]

    sample_array_s   from_circuit, then 1000 shots of all qubits as an array
    probability_s    from_circuit, then P(qubit 0 reads 0)
    exp_value_s      from_circuit, then <Z…Z>
    measure_all_s    from_circuit, then measure_all

Each figure is the best of three runs (one when a run takes over a second), each case in its own
process with a time limit. Run it with two installs side by side (an older build in another
environment) to compare builds; the peers' runner gives the peer's figures for the same file."""
import json
import multiprocessing as mp
import sys
import time


def best(f, reps=3):
    times = []
    for _ in range(reps):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
        if times[-1] > 1:
            break
    return min(times)


def run(case, queue):
    from kelvra import PauliString, QuantumCircuit, QuantumState

    n = case["n"]
    circuit = QuantumCircuit(n)
    for name, qubits in case["gates"]:
        circuit.apply_gate({"Tdg": "tdg", "Sdg": "sdg", "Swap": "swap"}.get(name, name.lower()), qubits)
    everything, z = list(range(n)), PauliString.from_str("Z" * n)
    row = {"family": case["family"], "n": n, "t": case["t"]}
    fresh = lambda: QuantumState.from_circuit(circuit)  # noqa: E731
    for key, call in (
        ("sample_array_s", lambda: fresh().sample_array(everything, 1000, seed=1)),
        ("probability_s", lambda: fresh().probability([0], "0")),
        ("exp_value_s", lambda: fresh().exp_value(z)),
        ("measure_all_s", lambda: fresh().measure_all(seed=1)),
    ):
        try:
            row[key] = best(call)
        except Exception as e:  # noqa: BLE001
            row[key] = f"{type(e).__name__}: {str(e)[:80]}"
        queue.put(dict(row))


def main():
    cases = json.load(open(sys.argv[1]))
    timeout = float(sys.argv[sys.argv.index("--timeout") + 1]) if "--timeout" in sys.argv else 120.0
    for case in cases:
        queue = mp.Queue()
        p = mp.Process(target=run, args=(case, queue))
        p.start()
        p.join(timeout)
        if p.is_alive():
            p.kill()
        row = {"family": case["family"], "n": case["n"], "t": case["t"]}
        while not queue.empty():
            row = queue.get()
        if p.exitcode != 0:
            row["stopped"] = f"after {timeout:g} s" if p.exitcode is None or p.exitcode < 0 else f"exit {p.exitcode}"
        print(json.dumps(row), flush=True)


if __name__ == "__main__":
    main()
