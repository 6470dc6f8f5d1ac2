"""kelvra_qec's detector sampler side by side with Clifft (through the peers' runner) and stim, on the
same .stim files: the magic-state cultivation circuit with T gates (d = 3, and d = 5 with --d5) and
stim's rotated surface-code X memory circuits (Clifford only, rounds = d, every noise parameter p).

For every circuit it prints the compile time (reading the file included) and the shots per second of
N shots of detectors and observables for each sampler (stim only on the Clifford circuits: it has no
T gate), the ratios kelvra/Clifft and kelvra/stim of shots per second (above 1: kelvra is faster),
and the largest deviation of a detector's or observable's rate between kelvra and Clifft (and stim),
in standard errors of the difference, with the detector it is at. --rates prints every rate.

    python bench/qec_side_by_side.py --shots 100000 [--d5] [--distances 3 5 7 9 11] [--p 0.001]
        [--rates] [--timeout S] [--peer-python /tmp/peers312/bin/python]

Each kelvra case runs in its own process with a time limit, as the peers' runner runs Clifft's. Clifft
also returns the measurement records of every shot; kelvra and stim return detectors and observables
only. All run on this machine one after the other: compare the ratios, not the absolute times."""
import argparse
import json
import math
import multiprocessing as mp
import os
import re
import subprocess
import sys
import tempfile
import time

import numpy as np
import stim

PEERS = "/work/shared/peers"
PEER_RUNNER = f"{PEERS}/qec_side_by_side.py"
PEER_SETUP = (f"PYENV_VERSION=3.12.1 python3.12 -m venv /tmp/peers312 && "
              f"/tmp/peers312/bin/pip install clifft numpy   (see {PEERS}/README.md)")


def timed_detector_sampling(load, shots):
    """Compile (load() included), warm up on 1000 shots, then time `shots` shots of detectors and
    observables; the figures and every rate."""
    t0 = time.perf_counter()
    sampler = load().compile_detector_sampler(seed=2)
    row = {"compile_s": time.perf_counter() - t0}
    sampler.sample(min(shots, 1000))
    t0 = time.perf_counter()
    dets, obs = sampler.sample(shots, separate_observables=True)
    row["sample_s"] = time.perf_counter() - t0
    row["shots_per_s"] = shots / row["sample_s"]
    row["detector_rates"] = np.asarray(dets, dtype=float).mean(axis=0).tolist()
    row["observable_rates"] = np.asarray(obs, dtype=float).mean(axis=0).tolist()
    return row


def kelvra_case(path, shots, send):
    try:
        import kelvra_qec

        row = timed_detector_sampling(lambda: kelvra_qec.Circuit.from_file(path), shots)
    except Exception as e:  # a failure is a figure too
        row = {"error": f"{type(e).__name__}: {e}"}
    send.send(row)


def kelvra_row(path, shots, timeout):
    recv, send = mp.Pipe(duplex=False)
    p = mp.Process(target=kelvra_case, args=(path, shots, send))
    p.start()
    send.close()
    try:
        if recv.poll(timeout):
            row = recv.recv()
        else:
            row = {"error": f"timed out after {timeout:g} s"}
    except EOFError:
        row = None
    p.kill()
    p.join()
    return row if row is not None else {"error": f"exit code {p.exitcode}"}


def stim_form(text):
    """The circuit as stim reads it: T and T_DAG as tagged S and S_DAG (which stim runs as S and S_DAG,
    so such a circuit is only counted, never sampled, by stim)."""
    text = re.sub(r"^(\s*)T_DAG\b", r"\1S_DAG[T]", text, flags=re.M)
    return stim.Circuit(re.sub(r"^(\s*)T\b", r"\1S[T]", text, flags=re.M))


def peer_rows(args, paths):
    if not os.path.exists(args.peer_python):
        print(f"no Clifft: {args.peer_python} does not exist; set it up with\n  {PEER_SETUP}", file=sys.stderr)
        return {}
    done = subprocess.run([args.peer_python, PEER_RUNNER, *paths, "--shots", str(args.shots),
                           "--timeout", str(args.timeout)],
                          capture_output=True, text=True, timeout=args.timeout * (len(paths) + 1) + 60)
    rows = {}
    for line in done.stdout.splitlines():
        if line.startswith("{"):
            row = json.loads(line)
            rows[row["file"]] = row
    if len(rows) != len(paths):
        print(f"Clifft's runner gave {len(rows)} rows for {len(paths)} files: {done.stderr.strip()[-300:]}",
              file=sys.stderr)
    return rows


def deviation(a, b, shots):
    """The largest |difference| of two rows' rates (detectors then observables) in standard errors of
    the difference, and where: ("D12" or "L0")."""
    if not a or not b or "error" in a or "error" in b:
        return None, ""
    ra = np.array(a["detector_rates"] + a["observable_rates"])
    rb = np.array(b["detector_rates"] + b["observable_rates"])
    if ra.shape != rb.shape:
        return math.inf, f"{len(ra)} rates against {len(rb)}"
    se = np.sqrt((ra * (1 - ra) + rb * (1 - rb)) / shots)
    dev = np.where(se > 0, np.abs(ra - rb) / np.where(se > 0, se, 1), np.where(ra == rb, 0.0, math.inf))
    if dev.size == 0:
        return 0.0, ""
    k = int(np.argmax(dev))
    nd = len(a["detector_rates"])
    return float(dev[k]), f"D{k}" if k < nd else f"L{k - nd}"


def fmt(x, scale=1.0, form=".3g"):
    return "-" if x is None else format(x * scale, form)


def surface_code(d, p):
    return stim.Circuit.generated("surface_code:rotated_memory_x", distance=d, rounds=d,
                                  after_clifford_depolarization=p, before_round_data_depolarization=p,
                                  before_measure_flip_probability=p, after_reset_flip_probability=p)


def run(args, workdir):
    """Every circuit's row: its size, then kelvra's, stim's (Clifford circuits) and Clifft's figures."""
    cases = [(f"cultivation_d{d}", f"{PEERS}/qec/cultivation_d{d}_p0.001.stim", False)
             for d in [3] + ([5] if args.d5 else [])]
    for d in args.distances:
        path = os.path.join(workdir, f"surface_x_d{d}.stim")
        surface_code(d, args.p).to_file(path)
        cases.append((f"surface_x_d{d}", path, True))

    rows = []
    for name, path, clifford in cases:
        with open(path) as f:
            counted = stim_form(f.read())
        row = {"name": name, "path": path, "qubits": counted.num_qubits, "detectors": counted.num_detectors,
               "t": sum(len(op.targets_copy()) for op in counted.flattened() if op.tag == "T")}
        print(f"{name}: kelvra", file=sys.stderr, flush=True)
        row["kelvra"] = kelvra_row(path, args.shots, args.timeout)
        if clifford:
            print(f"{name}: stim", file=sys.stderr, flush=True)
            row["stim"] = timed_detector_sampling(lambda: stim.Circuit.from_file(path), args.shots)
        rows.append(row)
    print("Clifft: every circuit", file=sys.stderr, flush=True)
    peers = peer_rows(args, [path for _, path, _ in cases])
    for row in rows:
        row["clifft"] = peers.get(row["path"])
    return rows


def print_table(rows, shots):
    print(f"\n{shots} shots of detectors and observables; compile in ms (reading the file included), "
          f"shots/s in thousands; ratios of shots/s (above 1: kelvra faster); dev: the largest rate "
          f"deviation in standard errors, and where (D detector, L observable)\n")
    head = (f"{'circuit':<16} {'qubits':>6} {'T':>3} {'dets':>5} | {'compile kelvra':>14} {'Clifft':>8} {'stim':>8} | "
            f"{'k shots/s kelvra':>16} {'Clifft':>8} {'stim':>8} | {'kelvra/Clifft':>13} {'kelvra/stim':>11} | "
            f"{'dev vs Clifft':>16} {'dev vs stim':>16}")
    print(head)
    print("-" * len(head))
    for row in rows:
        k, c, s = row["kelvra"], row.get("clifft") or {}, row.get("stim") or {}
        kc, sc, ss = k.get("shots_per_s"), c.get("shots_per_s"), s.get("shots_per_s")
        dc, wc = deviation(k, c, shots)
        ds, ws = deviation(k, s, shots)
        print(f"{row['name']:<16} {row['qubits']:>6} {row['t']:>3} {row['detectors']:>5} | "
              f"{fmt(k.get('compile_s'), 1e3):>14} {fmt(c.get('compile_s'), 1e3):>8} {fmt(s.get('compile_s'), 1e3):>8} | "
              f"{fmt(kc, 1e-3):>16} {fmt(sc, 1e-3):>8} {fmt(ss, 1e-3):>8} | "
              f"{fmt(kc / sc if kc and sc else None):>13} {fmt(kc / ss if kc and ss else None):>11} | "
              f"{fmt(dc, form='.2f') + ' ' + wc:>16} {fmt(ds, form='.2f') + ' ' + ws:>16}")
    for row in rows:
        for who in ("kelvra", "clifft", "stim"):
            if row.get(who) and "error" in row[who]:
                print(f"{row['name']}: {who}: {row[who]['error']}")


def print_rates(rows, every):
    """Every circuit's observable rates by sampler; with `every`, each detector's rate too."""
    for row in rows:
        lists = [(who, r) for who, r in (("kelvra", row["kelvra"]), ("Clifft", row.get("clifft") or {}),
                                         ("stim", row.get("stim") or {})) if "detector_rates" in r]
        if not lists:
            continue
        print(f"\n{row['name']}: observable rates " + "; ".join(
            f"{who} " + " ".join(f"{x:.5f}" for x in r["observable_rates"]) for who, r in lists))
        if every:
            print(f"{'detector':>8} " + " ".join(f"{who:>9}" for who, _ in lists))
            for j in range(max(len(r["detector_rates"]) for _, r in lists)):
                print(f"{j:>8} " + " ".join(f"{r['detector_rates'][j]:>9.5f}" if j < len(r["detector_rates"])
                                            else f"{'-':>9}" for _, r in lists))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--shots", type=int, default=100_000)
    ap.add_argument("--d5", action="store_true", help="also the d = 5 cultivation circuit")
    ap.add_argument("--distances", type=int, nargs="*", default=[3, 5, 7, 9, 11])
    ap.add_argument("--p", type=float, default=0.001, help="noise of the surface-code circuits")
    ap.add_argument("--rates", action="store_true", help="print every detector's and observable's rate")
    ap.add_argument("--timeout", type=float, default=300.0, help="seconds for one case of one sampler")
    ap.add_argument("--peer-python", default="/tmp/peers312/bin/python")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="qec_side_by_side_") as workdir:
        rows = run(args, workdir)
    print_table(rows, args.shots)
    print_rates(rows, args.rates)


if __name__ == "__main__":
    main()
