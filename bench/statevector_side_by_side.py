"""State vectors, amplitudes and inner products of narrow circuits, kelvra beside qulacs, on the
seeded circuits of the peers' generator (../shared/peers/circuits.py, imported by path). One JSON
line a circuit; each case runs in its own process with a time limit.

    taskset -c 1 env OMP_NUM_THREADS=1 python bench/statevector_side_by_side.py \
        spread:10:40 spread:16:40 spread:20:44 spread:24:44 spread:4:60 [--timeout S] [--circuits PATH]

    kelvra_numpy_s          from_circuit, then to_numpy
    kelvra_statevector_s    from_circuit, then to_statevector (a list)
    kelvra_amplitude_s      from_circuit, then amplitude of |0…0⟩
    kelvra_inner_product_s  from_circuit twice, then the inner product of the two states
    qulacs_numpy_s          the circuit run on |0…0⟩, then get_vector
    qulacs_inner_product_s  the circuit run twice, then qulacs.state.inner_product

The circuit objects of both simulators are built once, outside the timings. Each figure is the best
of five runs (one when a run takes over a second). qulacs uses OpenMP: give it one thread with
OMP_NUM_THREADS=1 and pin both to one CPU with taskset to compare per core. ratio_numpy is kelvra's
to_numpy time over qulacs's state vector time."""
import importlib.util
import json
import multiprocessing as mp
import pathlib
import sys
import time

from methods_side_by_side import best  # the best of `reps` runs, one when a run takes over a second

DEFAULT_GENERATOR = pathlib.Path(__file__).resolve().parents[2] / "shared" / "peers" / "circuits.py"
DEFAULT_CASES = ["spread:4:60", "spread:10:40", "spread:16:40", "spread:20:44", "spread:24:44"]


def kelvra_figures(case, row, queue):
    from kelvra import QuantumCircuit, QuantumState

    n = case["n"]
    circuit = QuantumCircuit(n)
    for name, qubits in case["gates"]:
        circuit.apply_gate({"Tdg": "tdg", "Sdg": "sdg", "Swap": "swap"}.get(name, name.lower()), qubits)
    fresh = lambda: QuantumState.from_circuit(circuit)  # noqa: E731
    for key, call in (
        ("kelvra_numpy_s", lambda: fresh().to_numpy()),
        ("kelvra_statevector_s", lambda: fresh().to_statevector()),
        ("kelvra_amplitude_s", lambda: fresh().amplitude([0] * n)),
        ("kelvra_inner_product_s", lambda: fresh().inner_product(fresh())),
    ):
        try:
            row[key] = best(call, reps=5)
        except Exception as e:  # noqa: BLE001
            row[key] = f"{type(e).__name__}: {str(e)[:80]}"
        queue.put(dict(row))


def qulacs_figures(case, row, queue):
    import qulacs

    n = case["n"]
    circuit = qulacs.QuantumCircuit(n)
    add = {
        "H": circuit.add_H_gate,
        "S": circuit.add_S_gate,
        "T": circuit.add_T_gate,
        "Tdg": circuit.add_Tdag_gate,
        "CX": circuit.add_CNOT_gate,
    }
    for name, qubits in case["gates"]:
        add[name](*qubits)

    def run():
        state = qulacs.QuantumState(n)
        circuit.update_quantum_state(state)
        return state

    row["qulacs_numpy_s"] = best(lambda: run().get_vector(), reps=5)
    queue.put(dict(row))
    row["qulacs_inner_product_s"] = best(lambda: qulacs.state.inner_product(run(), run()), reps=5)
    queue.put(dict(row))


def in_process(figures, case, row, timeout):
    queue = mp.Queue()
    p = mp.Process(target=figures, args=(case, dict(row), queue))
    p.start()
    p.join(timeout)
    if p.is_alive():
        p.kill()
        p.join()
    while not queue.empty():
        row = queue.get()
    if p.exitcode != 0:
        row[f"{figures.__name__.split('_')[0]}_stopped"] = (
            f"after {timeout:g} s" if p.exitcode is None or p.exitcode < 0 else f"exit {p.exitcode}"
        )
    return row


def main():
    args = sys.argv[1:]
    timeout, generator = 60.0, DEFAULT_GENERATOR
    if "--timeout" in args:
        i = args.index("--timeout")
        timeout = float(args[i + 1])
        del args[i : i + 2]
    if "--circuits" in args:
        i = args.index("--circuits")
        generator = pathlib.Path(args[i + 1])
        del args[i : i + 2]
    spec = importlib.util.spec_from_file_location("peer_circuits", generator)
    circuits = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(circuits)
    for text in args or DEFAULT_CASES:
        family, n, t = text.split(":")
        n, t = int(n), int(t)
        case = {"family": family, "n": n, "t": t, "gates": circuits.FAMILIES[family](n, t, seed=1000 * n + t)}
        row = {"family": family, "n": n, "t": t}
        row = in_process(qulacs_figures, case, row, timeout)
        row = in_process(kelvra_figures, case, row, timeout)
        if isinstance(row.get("kelvra_numpy_s"), float) and isinstance(row.get("qulacs_numpy_s"), float):
            row["ratio_numpy"] = round(row["kelvra_numpy_s"] / row["qulacs_numpy_s"], 2)
        print(json.dumps(row), flush=True)


if __name__ == "__main__":
    main()
