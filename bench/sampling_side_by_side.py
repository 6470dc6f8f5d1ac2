"""Kelvra's sampling benchmark beside the peer sampler's runner, on one circuits file.

Runs build/bench/sampling_bench once per circuit (each in its own process with a time limit), then,
when the peer's Python can import it, the peers' runner clifft_side_by_side.py on the same file,
and prints, per circuit, both times for compile, 1000 shots, 100,000 shots (all qubits) and the
exact probability of the all-zero bitstring, with the ratio peer/kelvra (above 1: kelvra is
faster); then kelvra's own figures and two checks: the p_zero values agree (relative 1e-6) and the
two qubit-0 marginals of 100,000 shots agree within statistical error (|difference| ≤ 5 standard
deviations of the difference; kelvra's against its exact value likewise).

    python3 ../shared/peers/circuits.py /tmp/circuits.json layered:40:16 spread:60:24 layered:1000:8
    python3 bench/sampling_side_by_side.py /tmp/circuits.json --kelvra build/bench/sampling_bench \
        [--peer-python /tmp/peers312/bin/python] [--timeout S] [--threads N]

Both run on the same machine one after the other; compare the ratios, not the absolute times."""
import argparse
import json
import math
import os
import subprocess
import sys

PEER_RUNNER = "/work/shared/peers/clifft_side_by_side.py"


def kelvra_rows(args, cases):
    rows = []
    for k, case in enumerate(cases):
        cmd = [args.kelvra, args.circuits, "--case", str(k)]
        if args.threads:
            cmd += ["--threads", str(args.threads)]
        head = {"family": case["family"], "n": case["n"], "t": case["t"]}
        try:
            done = subprocess.run(cmd, capture_output=True, text=True, timeout=args.timeout)
        except subprocess.TimeoutExpired as e:
            # The figures it had written before it was stopped.
            row = dict(head)
            err = e.stderr.decode() if isinstance(e.stderr, bytes) else (e.stderr or "")
            for line in err.splitlines():
                key, _, value = line.partition(" ")
                try:
                    row[key] = float(value)
                except ValueError:
                    pass
            row["error"] = f"timeout after {args.timeout:g} s"
            rows.append(row)
            print(f"kelvra  {label(row)}: timeout", file=sys.stderr, flush=True)
            continue
        lines = [ln for ln in done.stdout.splitlines() if ln.startswith("{")]
        row = json.loads(lines[-1]) if lines else dict(head, error=f"exit {done.returncode}: {done.stderr.strip()[-200:]}")
        rows.append(row)
        print(f"kelvra  {label(row)}: done", file=sys.stderr, flush=True)
    return rows


def peer_rows(args, cases):
    if not os.path.exists(args.peer_python):
        print(f"no peer: {args.peer_python} does not exist", file=sys.stderr)
        return None
    probe = subprocess.run([args.peer_python, "-c", "import clifft, numpy"], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"no peer: {args.peer_python} cannot import clifft and numpy", file=sys.stderr)
        return None
    # The runner limits every case itself; this bound only guards against a stuck runner.
    done = subprocess.run([args.peer_python, PEER_RUNNER, args.circuits, "--timeout", str(args.timeout)],
                          capture_output=True, text=True, timeout=args.timeout * (len(cases) + 1) + 60)
    rows = [json.loads(ln) for ln in done.stdout.splitlines() if ln.startswith("{")]
    if len(rows) != len(cases):
        print(f"peer runner gave {len(rows)} rows for {len(cases)} circuits: {done.stderr.strip()[-300:]}",
              file=sys.stderr)
    return rows


def label(row):
    return f"{row['family']}:{row['n']}:{row['t']}"


def ms(s):
    return "-" if s is None else f"{s * 1e3:.3f}"


def ratio(peer, kelvra):
    if peer is None or kelvra is None or kelvra <= 0:
        return "-"
    return f"{peer / kelvra:.2f}"


def p_zero_check(peer, kelvra):
    a, b = peer.get("p_zero"), kelvra.get("p_zero")
    if a is None or b is None:
        return "-"
    return "agree" if abs(a - b) <= 1e-6 * max(abs(a), abs(b)) else "DIFFER"


def marginal_check(peer, kelvra, shots=100000):
    """z-scores of the two sampled marginals' difference, and of kelvra's against its exact value."""
    a, b, exact = peer.get("marginal_q0"), kelvra.get("marginal_q0"), kelvra.get("marginal_q0_exact")
    p = exact if exact is not None else (b if b is not None else a)
    if p is None:
        return "-"
    sd = math.sqrt(max(p * (1 - p), 1.0 / shots) / shots)
    parts, ok = [], True
    if a is not None and b is not None:
        z = abs(a - b) / (sd * math.sqrt(2))
        parts.append(f"z={z:.1f}")
        ok = ok and z <= 5
    if b is not None and exact is not None:
        z = abs(b - exact) / sd
        parts.append(f"z_exact={z:.1f}")
        ok = ok and z <= 5
    return ("agree " if ok else "DIFFER ") + " ".join(parts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("circuits")
    ap.add_argument("--kelvra", required=True, help="the sampling_bench binary")
    ap.add_argument("--peer-python", default="/tmp/peers312/bin/python")
    ap.add_argument("--timeout", type=float, default=120.0, help="seconds per circuit and program")
    ap.add_argument("--threads", type=int, default=0, help="kelvra's threads (default: all)")
    args = ap.parse_args()
    cases = json.load(open(args.circuits))

    ours = kelvra_rows(args, cases)
    theirs = peer_rows(args, cases)
    if theirs is None:
        theirs = []
    peer_by = {label(r): r for r in theirs}

    print(f"kelvra threads: {ours[0].get('threads', '?') if ours else '?'}; times in ms; x = peer / kelvra")
    figures = [("compile", "compile_s"), ("1000 shots", "shots_1000_s"), ("100000 shots", "shots_100000_s"),
               ("p_zero", "p_zero_s")]
    head = f"{'circuit':<18}" + "".join(f" | {name:^29}" for name, _ in figures)
    sub = f"{'':<18}" + "".join(f" | {'peer':>10} {'kelvra':>10} {'x':>7}" for _ in figures)
    print(head)
    print(sub)
    print("-" * len(sub))
    for row in ours:
        peer = peer_by.get(label(row), {})
        line = f"{label(row):<18}"
        for _, key in figures:
            line += f" | {ms(peer.get(key)):>10} {ms(row.get(key)):>10} {ratio(peer.get(key), row.get(key)):>7}"
        print(line)
    print()
    print(f"{'circuit':<18} {'rank':>6} {'dict 1000':>10} {'comp+10000':>11} {'p_zero peer':>13} {'p_zero kelvra':>13}"
          f" {'p_zero':>7} {'q0 peer':>8} {'q0 kelvra':>9} {'q0 exact':>8}  marginal")
    for row in ours:
        peer = peer_by.get(label(row), {})

        def num(x, fmt):
            return "-" if x is None else format(x, fmt)

        print(f"{label(row):<18} {num(row.get('rank'), '.0f'):>6} {ms(row.get('sample_dict_1000_s')):>10}"
              f" {ms(row.get('compile_and_10000_s')):>11} {num(peer.get('p_zero'), '.6g'):>13}"
              f" {num(row.get('p_zero'), '.6g'):>13} {p_zero_check(peer, row):>7}"
              f" {num(peer.get('marginal_q0'), '.5f'):>8} {num(row.get('marginal_q0'), '.5f'):>9}"
              f" {num(row.get('marginal_q0_exact'), '.5f'):>8}  {marginal_check(peer, row)}")
    errors = [(who, r) for who, rs in (("kelvra", ours), ("peer", theirs)) for r in rs if "error" in r]
    if errors:
        print()
        for who, r in errors:
            print(f"{who} {label(r)}: {r['error']}")


if __name__ == "__main__":
    main()
