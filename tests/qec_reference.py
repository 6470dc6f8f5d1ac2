"""Exact laws of the measurement records of small dynamic, noisy Clifford+T circuits in the Stim
circuit format, for the tests: a dense reference that shares nothing with the sampler.

The state is held as one unnormalised density matrix per record prefix. A recorded measurement of a
Pauli product P splits every branch into its two outcomes, Π± ρ Π± with Π± = (I ± P)/2 (outcome 1 is
the −1 eigenvalue); a hidden one (a reset) adds the two halves back after mapping the −1 half to the +1
eigenstate. A noise channel is the sum of its alternatives, "none" included, Σ p_k P_k ρ P_k, so
every alternative is enumerated without a branch of its own. The trace of a branch is the probability
of its record. Clifford unitaries and Pauli matrices come from stim; a T-type gate is written
`S[T]` (T = diag(1, e^{iπ/4})) or `S_DAG[T]` (T†), as stim parses them. Qubit q is bit q of a
basis-state index (stim's little-endian matrices).
"""

from __future__ import annotations

import cmath
import importlib.util
import itertools
import math
import pathlib
import random
from collections import Counter
from collections.abc import Iterable, Sequence

import numpy as np
import stim

Record = tuple[int, ...]

_T = np.diag([1, cmath.exp(1j * math.pi / 4)])
# The Pauli that maps a one-qubit basis's −1 eigenstate to its +1 eigenstate.
_FLIPPER = {"X": "Z", "Y": "X", "Z": "X"}
_MEASURE = {"M": ("Z", False), "MX": ("X", False), "MY": ("Y", False),
            "MR": ("Z", True), "MRX": ("X", True), "MRY": ("Y", True)}
_RESET = {"R": "Z", "RX": "X", "RY": "Y"}
# Feedback: (gate, position of the record target) → the Pauli applied to the other target.
_FEEDBACK = {("CX", 0): "X", ("CY", 0): "Y", ("CZ", 0): "Z", ("CZ", 1): "Z", ("XCZ", 1): "X", ("YCZ", 1): "Y"}
_PAIRS = ["".join(p) for p in itertools.product("IXYZ", repeat=2)][1:]  # IX, IY, …, ZZ: first target first


def _exact_clifford(u: np.ndarray) -> np.ndarray:
    """stim's Clifford matrices are single precision. Every column of a Clifford unitary is a Pauli
    times the first, a stabilizer state: up to one global phase, each entry is 0 or 2^(-k/2)·e^{iπj/4},
    which is restored exactly."""
    u = np.asarray(u, dtype=complex)
    nz = abs(u) > 0.5 / math.sqrt(len(u))  # the smallest nonzero magnitude is 1/√dim
    first = u[np.argmax(nz[:, 0]), 0]
    u = u * abs(first) / first
    exact = np.zeros_like(u)
    exact[nz] = 2 ** (np.round(2 * np.log2(abs(u[nz]))) / 2) * np.exp(1j * np.pi / 4 * np.round(np.angle(u[nz]) * 4 / np.pi))
    assert np.allclose(exact, u, atol=1e-5)
    return exact


class _Branches:
    def __init__(self, n: int) -> None:
        self.n = n
        rho = np.zeros((1, 1 << n, 1 << n), dtype=complex)
        rho[0, 0, 0] = 1
        self.rho = rho
        self.records: list[Record] = [()]

    def pauli(self, factors: Iterable[tuple[int, str]]) -> np.ndarray:
        m = np.eye(1 << self.n, dtype=complex)
        for q, letter in factors:
            s = stim.PauliString(self.n)
            s[q] = letter
            m = m @ s.to_unitary_matrix(endian="little").astype(complex)  # entries 0, ±1, ±i
        if not np.allclose(m, m.conj().T):
            raise ValueError("a Pauli product must be Hermitian as written")
        return m

    def unitary(self, u: np.ndarray) -> None:
        self.rho = u @ self.rho @ u.conj().T

    def clifford(self, name: str, targets: list[stim.GateTarget]) -> None:
        if stim.gate_data(name).takes_pauli_targets:  # one Pauli product: put its combiners back
            targets = [x for t in targets for x in (stim.target_combiner(), t)][1:]
        one = stim.Circuit()
        one.append(name, targets)
        gate = one.to_tableau()  # on qubits 0 … the largest target
        t = stim.Tableau(self.n)
        t.append(gate, range(len(gate)))
        self.unitary(_exact_clifford(t.to_unitary_matrix(endian="little")))

    def t(self, q: int, dagger: bool) -> None:
        g = _T.conj() if dagger else _T
        self.unitary(np.kron(np.kron(np.eye(1 << (self.n - 1 - q)), g), np.eye(1 << q)))

    def channel(self, alternatives: Sequence[tuple[float, np.ndarray]]) -> None:
        out = (1 - sum(p for p, _ in alternatives)) * self.rho
        for p, m in alternatives:
            out = out + p * (m @ self.rho @ m)
        self.rho = out

    def measure(self, product: np.ndarray, flip: float = 0.0, invert: bool = False,
                recorded: bool = True, reset: np.ndarray | None = None) -> None:
        eye = np.eye(1 << self.n)
        halves = [pr @ self.rho @ pr for pr in ((eye + product) / 2, (eye - product) / 2)]
        if reset is not None:
            halves[1] = reset @ halves[1] @ reset
        if not recorded:
            self.rho = halves[0] + halves[1]
            return
        # Record bit r: the outcome r ^ invert, or the other outcome when the record flips.
        rho = np.concatenate([(1 - flip) * halves[r ^ invert] + flip * halves[1 - (r ^ invert)] for r in (0, 1)])
        records = [rec + (r,) for r in (0, 1) for rec in self.records]
        keep = np.einsum("bii->b", rho).real > 1e-15
        self.rho = rho[keep]
        self.records = [rec for rec, k in zip(records, keep) if k]

    def feedback(self, pauli: np.ndarray, record: int) -> None:
        hit = np.array([rec[record] == 1 for rec in self.records])
        self.rho[hit] = pauli @ self.rho[hit] @ pauli

    def law(self) -> dict[Record, float]:
        return {rec: float(np.trace(r).real) for rec, r in zip(self.records, self.rho)}


def _noise(b: _Branches, name: str, args: list[float], groups: list[list[stim.GateTarget]]) -> None:
    for g in groups:
        qs = [t.value for t in g]
        if name in ("X_ERROR", "Y_ERROR", "Z_ERROR"):
            b.channel([(args[0], b.pauli([(qs[0], name[0])]))])
        elif name in ("DEPOLARIZE1", "PAULI_CHANNEL_1"):
            ps = [args[0] / 3] * 3 if name == "DEPOLARIZE1" else args
            b.channel([(p, b.pauli([(qs[0], letter)])) for p, letter in zip(ps, "XYZ")])
        elif name in ("DEPOLARIZE2", "PAULI_CHANNEL_2"):
            ps = [args[0] / 15] * 15 if name == "DEPOLARIZE2" else args
            b.channel([(p, b.pauli(zip(qs, pair))) for p, pair in zip(ps, _PAIRS)])


def _pauli_factors(group: list[stim.GateTarget]) -> list[tuple[int, str]]:
    return [(t.value, t.pauli_type) for t in group]


def record_law(circuit: stim.Circuit) -> dict[Record, float]:
    """The probability of every possible measurement record (records of probability 0 left out)."""
    b = _Branches(circuit.num_qubits)
    chain: list[tuple[float, np.ndarray]] = []  # the alternatives of an E / ELSE_CORRELATED_ERROR chain
    chain_left = 1.0
    ops = list(circuit.flattened())
    for k, op in enumerate(ops):
        name = stim.gate_data(op.name).name
        args = op.gate_args_copy()
        groups = op.target_groups()
        if name in ("E", "ELSE_CORRELATED_ERROR"):
            if name == "E":
                chain, chain_left = [], 1.0
            chain.append((chain_left * args[0], b.pauli(_pauli_factors(op.targets_copy()))))
            chain_left *= 1 - args[0]
            if k + 1 == len(ops) or ops[k + 1].name != "ELSE_CORRELATED_ERROR":
                b.channel(chain)
        elif name in ("S", "S_DAG") and op.tag == "T":
            for (t,) in groups:
                b.t(t.value, name == "S_DAG")
        elif name in _MEASURE or name in ("MPP", "MXX", "MYY", "MZZ"):
            for g in groups:
                basis, reset = _MEASURE.get(name, (None, False))
                if basis:
                    factors = [(g[0].value, basis)]
                elif name == "MPP":
                    factors = _pauli_factors(g)
                else:
                    factors = [(t.value, name[1]) for t in g]
                invert = sum(t.is_inverted_result_target for t in g) % 2 == 1
                b.measure(b.pauli(factors), args[0] if args else 0.0, invert,
                          reset=b.pauli([(g[0].value, _FLIPPER[basis])]) if reset else None)
        elif name in _RESET:
            for (t,) in groups:
                b.measure(b.pauli([(t.value, _RESET[name])]), recorded=False,
                          reset=b.pauli([(t.value, _FLIPPER[_RESET[name]])]))
        elif name in ("X_ERROR", "Y_ERROR", "Z_ERROR", "DEPOLARIZE1", "DEPOLARIZE2",
                      "PAULI_CHANNEL_1", "PAULI_CHANNEL_2"):
            _noise(b, name, args, groups)
        elif stim.gate_data(name).is_unitary:
            for g in groups:
                recs = [i for i, t in enumerate(g) if t.is_measurement_record_target]
                if not recs:
                    b.clifford(name, g)
                    continue
                if len(recs) != 1 or (name, recs[0]) not in _FEEDBACK:
                    raise ValueError(f"unsupported feedback {op}")
                q = g[1 - recs[0]].value
                b.feedback(b.pauli([(q, _FEEDBACK[name, recs[0]])]), len(b.records[0]) + g[recs[0]].value)
        elif name not in ("DETECTOR", "OBSERVABLE_INCLUDE", "TICK", "QUBIT_COORDS", "SHIFT_COORDS"):
            raise ValueError(f"unsupported instruction {op}")
    return b.law()


def parity_sets(circuit: stim.Circuit) -> tuple[list[list[int]], list[list[int]]]:
    """The absolute record indices of every detector and of every observable (an observable that is
    never included is the empty parity)."""
    detectors: list[list[int]] = []
    observables: list[list[int]] = [[] for _ in range(circuit.num_observables)]
    seen = 0
    for op in circuit.flattened():
        if op.name == "DETECTOR":
            detectors.append([seen + t.value for t in op.targets_copy()])
        elif op.name == "OBSERVABLE_INCLUDE":
            observables[int(op.gate_args_copy()[0])] += [seen + t.value for t in op.targets_copy()]
        if stim.gate_data(op.name).produces_measurements:
            seen += len(op.target_groups())
    return detectors, observables


def parities(records: np.ndarray, sets: Sequence[Sequence[int]]) -> np.ndarray:
    """Rows of records (shots × records) → rows of the parity of every index set."""
    records = np.asarray(records, dtype=np.uint8)
    out = np.zeros((records.shape[0], len(sets)), dtype=bool)
    for j, s in enumerate(sets):
        out[:, j] = np.bitwise_xor.reduce(records[:, list(s)], axis=1) if len(s) else 0
    return out


def parity_law(law: dict[Record, float], sets: Sequence[Sequence[int]]) -> dict[Record, float]:
    out: dict[Record, float] = {}
    for rec, p in law.items():
        key = tuple(sum(rec[i] for i in s) % 2 for s in sets)
        out[key] = out.get(key, 0.0) + p
    return out


def detector_law(circuit: stim.Circuit) -> dict[Record, float]:
    """The joint law of the detectors then the observables, each the plain parity of its records."""
    detectors, observables = parity_sets(circuit)
    return parity_law(record_law(circuit), detectors + observables)


def reference_values(circuit: stim.Circuit) -> tuple[np.ndarray, np.ndarray]:
    """(values, deterministic) of the detectors then the observables in the circuit without noise: a
    parity is deterministic when every record of nonzero probability gives it one value, which is
    then its value (a random one has value False)."""
    law = record_law(circuit.without_noise())
    detectors, observables = parity_sets(circuit)
    seen = [{sum(rec[i] for i in s) % 2 for rec, p in law.items() if p > 1e-12} for s in detectors + observables]
    deterministic = np.array([len(v) == 1 for v in seen], dtype=bool)
    return np.array([v == {1} for v in seen], dtype=bool), deterministic


def law_mismatch(rows: np.ndarray, law: dict[Record, float], z: float = 5.0) -> str | None:
    """None when the rows (shots × bits) pass for draws from the law, else why not: a row of
    probability 0, or a χ² statistic above its quantile at z standard normal deviations (by
    Wilson–Hilferty). Outcomes are pooled from the least likely up until each pool expects 5."""
    shots = len(rows)
    counts = Counter(tuple(int(b) for b in row) for row in rows)
    impossible = [r for r in counts if law.get(r, 0.0) < 1e-12]
    if impossible:
        return f"{len(impossible)} outcomes of probability 0 drawn, e.g. {impossible[0]}"
    pools: list[list[float]] = []  # [observed, expected]
    open_pool = [0.0, 0.0]
    for r, p in sorted(law.items(), key=lambda kv: kv[1]):
        open_pool[0] += counts.get(r, 0)
        open_pool[1] += p * shots
        if open_pool[1] >= 5:
            pools.append(open_pool)
            open_pool = [0.0, 0.0]
    if pools:
        pools[-1] = [pools[-1][0] + open_pool[0], pools[-1][1] + open_pool[1]]
    k = len(pools) - 1
    if k < 1:
        return None
    stat = sum((o - e) ** 2 / e for o, e in pools)
    limit = k * (1 - 2 / (9 * k) + z * math.sqrt(2 / (9 * k))) ** 3
    return None if stat <= limit else f"chi-square {stat:.1f} over {k} degrees of freedom (limit {limit:.1f})"


# Random circuits ---------------------------------------------------------------------------------

def _aliases(pick) -> list[str]:
    return sorted(a for g in stim.gate_data().values() if g.is_unitary and pick(g) for a in g.aliases)


CLIFFORD_1 = _aliases(lambda g: g.is_single_qubit_gate)
CLIFFORD_2 = _aliases(lambda g: g.is_two_qubit_gate)


def ccz_lines(a: int, b: int, c: int) -> list[str]:
    """CCZ as seven T-type gates: the phase ω^(a + b + c − a⊕b − b⊕c − a⊕c + a⊕b⊕c) = (−1)^abc,
    ω = e^{iπ/4}, each parity brought onto one wire by CX's."""
    return [f"S[T] {a} {b} {c}", f"CX {a} {b}", f"S_DAG[T] {b}", f"CX {b} {c}", f"S[T] {c}", f"CX {a} {c}",
            f"S_DAG[T] {c}", f"CX {b} {c}", f"S_DAG[T] {c}", f"CX {a} {b}", f"CX {a} {c}"]


def random_circuit(seed: int, *, clifford_only: bool = False, max_records: int = 9) -> tuple[str, stim.Circuit]:
    """A random dynamic, noisy circuit on 2 to 5 qubits with at most `max_records` records: its text
    with T, T_DAG, CCZ and CCX, and the same circuit for stim and the reference (T-type gates tagged,
    CCZ and CCX written out). Every Clifford gate name and alias of stim may appear; so may
    Pauli-product rotations (SPP, SPP_DAG), mid-circuit measurements of every kind (flipped,
    inverted, resetting, of pairs and of Pauli products), resets,
    feedback from records, every supported noise channel, detectors, observables, annotations and
    REPEAT blocks."""
    rng = random.Random(seed)
    n = rng.randint(2, 5)
    text: list[str] = []
    ref: list[str] = []
    state = {"records": 0, "t": 0 if clifford_only else rng.randint(1, 8), "noise": rng.randint(1, 5)}

    def emit(line: str, ref_lines: list[str] | None = None) -> None:
        text.append(line)
        ref.extend([line] if ref_lines is None else ref_lines)

    def prob(lo: float = 0.02, hi: float = 0.2) -> float:
        return round(rng.uniform(lo, hi), 4)

    def flip() -> str:
        return f"({prob()})" if rng.random() < 0.3 else ""

    def bang() -> str:
        return "!" if rng.random() < 0.3 else ""

    def recs(k: int) -> str:
        return " ".join(f"rec[-{j}]" for j in rng.sample(range(1, state["records"] + 1), min(k, state["records"])))

    def gate1() -> None:
        emit(f"{rng.choice(CLIFFORD_1)} " + " ".join(map(str, rng.sample(range(n), rng.randint(1, 2)))))

    def t_gate() -> None:
        q, dag = rng.randrange(n), rng.random() < 0.5
        emit(f"{'T_DAG' if dag else 'T'} {q}", [f"{'S_DAG' if dag else 'S'}[T] {q}"])
        state["t"] -= 1

    def measure() -> None:
        emit(f"{rng.choice(['M', 'MX', 'MY', 'MR', 'MRX', 'MRY'])}{flip()} {bang()}{rng.randrange(n)}")
        state["records"] += 1

    def product() -> str:
        return bang() + "*".join(rng.choice("XYZ") + str(q) for q in rng.sample(range(n), rng.randint(1, min(3, n))))

    def mpp() -> None:
        if rng.random() < 0.25:
            a, b = rng.sample(range(n), 2)
            emit(f"{rng.choice(['MXX', 'MYY', 'MZZ'])}{flip()} {bang()}{a} {b}")
            state["records"] += 1
            return
        k = 2 if state["records"] + 2 <= max_records and rng.random() < 0.3 else 1
        emit(f"MPP{flip()} " + " ".join(product() for _ in range(k)))
        state["records"] += k

    def noise() -> None:
        kind = rng.choice(["X_ERROR", "Y_ERROR", "Z_ERROR", "DEPOLARIZE1", "DEPOLARIZE2", "PAULI_CHANNEL_1",
                           "PAULI_CHANNEL_2", "E"])
        qs = rng.sample(range(n), 2)
        if kind == "PAULI_CHANNEL_1":
            emit(f"{kind}({prob(0, 0.1)}, {prob(0, 0.1)}, {prob(0, 0.1)}) {qs[0]}")
        elif kind == "PAULI_CHANNEL_2":
            ps = [prob(0, 0.03) if rng.random() < 0.4 else 0 for _ in range(15)]
            emit(f"{kind}({', '.join(map(str, ps))}) {qs[0]} {qs[1]}")
        elif kind == "DEPOLARIZE2":
            emit(f"{kind}({prob(0.05, 0.3)}) {qs[0]} {qs[1]}")
        elif kind == "E":
            for head in [rng.choice(["E", "CORRELATED_ERROR"])] + ["ELSE_CORRELATED_ERROR"] * rng.randint(0, 2):
                factors = rng.sample(range(n), rng.randint(1, min(3, n)))
                emit(f"{head}({prob(0.05, 0.3)}) " + " ".join(rng.choice("XYZ") + str(q) for q in factors))
        else:
            emit(f"{kind}({prob()}) " + " ".join(map(str, qs[: rng.randint(1, 2)])))
        state["noise"] -= 1

    def step() -> None:
        r = state["records"]
        roll = rng.random()
        if roll < 0.2:
            gate1()
        elif roll < 0.32:
            a, b = rng.sample(range(n), 2)
            emit(f"{rng.choice(CLIFFORD_2)} {a} {b}")
        elif roll < 0.35:
            emit(f"{rng.choice(['SPP', 'SPP_DAG'])} {product()}")
        elif roll < 0.5 and state["t"]:
            t_gate()
        elif roll < 0.58 and r < max_records:
            measure()
        elif roll < 0.64 and r + 2 <= max_records:
            mpp()
        elif roll < 0.69:
            emit(f"{rng.choice(['R', 'RX', 'RY'])} " + " ".join(map(str, rng.sample(range(n), rng.randint(1, 2)))))
        elif roll < 0.77 and r:
            emit(f"{rng.choice(['CX', 'CY', 'CZ'])} rec[-{rng.randint(1, r)}] {rng.randrange(n)}")
        elif roll < 0.87 and state["noise"] > 0:
            noise()
        elif roll < 0.9 and r:
            emit(f"DETECTOR({rng.randint(0, 3)}, 1) {recs(rng.randint(1, 3))}")
        elif roll < 0.92 and r:
            emit(f"OBSERVABLE_INCLUDE({rng.randint(0, 1)}) {recs(rng.randint(1, 2))}")
        elif roll < 0.96:
            emit(rng.choice(["TICK", f"QUBIT_COORDS(1, 2) {rng.randrange(n)}", "SHIFT_COORDS(0, 1)"]))
        elif r + 2 <= max_records:
            # A block run twice: its lines are emitted once, so its records and T gates count twice.
            emit("REPEAT 2 {")
            gate1()
            if state["t"] >= 2:
                t_gate()
                state["t"] -= 1
            measure()
            state["records"] += 1
            if r and rng.random() < 0.5:
                emit("DETECTOR rec[-1] rec[-2]")
            emit("}")

    steps = rng.randint(12, 28)
    ccz_at = rng.randrange(steps) if not clifford_only and n >= 3 and rng.random() < 0.5 else -1
    for k in range(steps):
        if k == ccz_at:
            a, b, c = rng.sample(range(n), 3)
            gate = rng.choice(["CCZ", "CCX"])
            h = [f"H {c}"] if gate == "CCX" else []
            emit(f"{gate} {a} {b} {c}", h + ccz_lines(a, b, c) + h)
        step()
    last = rng.sample(range(n), min(n, max_records - state["records"]))
    if last:
        emit(f"M{flip()} " + " ".join(map(str, last)))
        state["records"] += len(last)
    if state["records"]:
        emit(f"DETECTOR {recs(2)}")
        emit(f"OBSERVABLE_INCLUDE(0) {recs(2)}")
    return "\n".join(text) + "\n", stim.Circuit("\n".join(ref))


def t_layers(n: int, layers: int) -> str:
    """H on n qubits, then layers of T on every qubit, CX between neighbours on a ring and H; a
    detector on the parity of every qubit measured. With three layers, deciding it sums over 2^(2n + 1)
    X-patterns of a constraint group."""
    qubits = " ".join(map(str, range(n)))
    lines = [f"H {qubits}"]
    for layer in range(layers):
        pairs = [(q, (q + 1) % n) for q in range(layer % 2, n, 2)]
        lines += [f"T {qubits}", "CX " + " ".join(f"{a} {b}" for a, b in pairs), f"H {qubits}"]
    lines += [f"M {qubits}", "DETECTOR " + " ".join(f"rec[-{k + 1}]" for k in range(n))]
    return "\n".join(lines)


_C8 = math.cos(math.pi / 8) ** 2
_HALF_R2 = 1 / (2 * math.sqrt(2))
# Small circuits whose laws are worked out by hand: (name, stim text, {record: probability}).
SMALL_LAWS = [
    # T-type gates: stim reads them as S, so only these hand-made laws check them.
    ("t_phase", "RX 0\nS[T] 0\nMY 0", {(0,): 0.5 + _HALF_R2, (1,): 0.5 - _HALF_R2}),
    ("t_dag_phase", "RX 0\nS_DAG[T] 0\nMY 0", {(0,): 0.5 - _HALF_R2, (1,): 0.5 + _HALF_R2}),
    ("t_squared_is_s", "RX 0\nS[T] 0 0\nMY 0", {(0,): 1.0}),
    ("t_then_t_dag", "RX 0\nS[T] 0\nS_DAG[T] 0\nMX 0", {(0,): 1.0}),
    ("hth", "H 0\nS[T] 0\nH 0\nM 0", {(0,): _C8, (1,): 1 - _C8}),
    ("ccx_from_seven_t", "H 0 1\nH 2\n" + "\n".join(ccz_lines(0, 1, 2)) + "\nH 2\nM 0 1 2",
     {(0, 0, 0): 0.25, (0, 1, 0): 0.25, (1, 0, 0): 0.25, (1, 1, 1): 0.25}),
    # Noise: every alternative, "none" included.
    ("x_error", "X_ERROR(0.1) 0\nM 0", {(0,): 0.9, (1,): 0.1}),
    ("depolarize1_in_x", "RX 0\nDEPOLARIZE1(0.3) 0\nMX 0", {(0,): 0.8, (1,): 0.2}),
    ("pauli_channel_1", "PAULI_CHANNEL_1(0.1, 0.2, 0.3) 0\nM 0", {(0,): 0.7, (1,): 0.3}),
    ("pauli_channel_2_order", "PAULI_CHANNEL_2(0, 0.2, 0, 0.1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.3) 0 1\nM 0 1",
     {(0, 1): 0.2, (1, 0): 0.1, (0, 0): 0.7}),
    ("depolarize2", "DEPOLARIZE2(0.15) 0 1\nM 0 1", {(0, 0): 0.85 + 0.03, (0, 1): 0.04, (1, 0): 0.04, (1, 1): 0.04}),
    ("else_chain", "E(0.2) X0\nELSE_CORRELATED_ERROR(0.5) X1 X2\nELSE_CORRELATED_ERROR(0.5) X2\nM 0 1 2",
     {(1, 0, 0): 0.2, (0, 1, 1): 0.4, (0, 0, 1): 0.2, (0, 0, 0): 0.2}),
    ("two_chains", "E(0.5) X0\nE(0.5) X1\nM 0 1", {(0, 0): 0.25, (0, 1): 0.25, (1, 0): 0.25, (1, 1): 0.25}),
    # Measurements.
    ("flip_and_invert", "M(0.25) !0", {(1,): 0.75, (0,): 0.25}),
    ("mr_resets_after_flip", "X 0\nMR(0.1) 0\nM 0", {(1, 0): 0.9, (0, 0): 0.1}),
    ("mry_then_my", "RX 0\nMRY 0\nMY 0", {(0, 0): 0.5, (1, 0): 0.5}),
    ("resets", "H 0 1 2\nR 0\nRX 1\nRY 2\nM 0\nMX 1\nMY 2", {(0, 0, 0): 1.0}),
    ("mpp_bell", "H 0\nCX 0 1\nMPP Z0*Z1 !X0*X1 Y0*Y1", {(0, 1, 1): 1.0}),
    ("mpp_double_inversion", "MPP !Z0*!Z1", {(0,): 1.0}),
    ("pair_measurements", "H 0\nCX 0 1\nMXX 0 1\nMZZ !0 1\nMYY(0.25) 0 1", {(0, 1, 1): 0.75, (0, 1, 0): 0.25}),
    ("mpp_collapses", "MPP X0*X1\nM 0 1", {(0, 0, 0): 0.25, (0, 1, 1): 0.25, (1, 0, 0): 0.25, (1, 1, 1): 0.25}),
    # Pauli-product rotations: SPP P = (I − iP)/√2, as S = SPP Z.
    ("spp", "RX 0\nSPP Z0\nMY 0", {(0,): 1.0}),
    ("spp_dag_of_minus_z", "RX 0\nSPP_DAG !Z0\nMY 0", {(0,): 1.0}),
    ("spp_product", "RX 0 1\nSPP Z0*Z1\nMPP Y0*Z1 Z0*Y1", {(0, 0): 1.0}),
    # Feedback from records.
    ("feedback_cx", "H 0\nM 0\nCX rec[-1] 1\nM 1", {(0, 0): 0.5, (1, 1): 0.5}),
    ("feedback_cy_cz", "X 0\nM 0\nCY rec[-1] 1\nRX 2\nCZ 2 rec[-1]\nM 1\nMX 2", {(1, 1, 1): 1.0}),
    ("feedback_parity", "X 0 1\nM 0 1\nCX rec[-1] 2 rec[-2] 2\nM 2", {(1, 1, 0): 1.0}),
    ("repeat", "REPEAT 3 {\n  X 0\n  M 0\n}", {(1, 0, 1): 1.0}),
]


def example_cultivation(p: float):
    """The T-type state cultivation circuit of examples/qec_sinter.py at noise strength p."""
    path = pathlib.Path(__file__).resolve().parent.parent / "examples" / "qec_sinter.py"
    spec = importlib.util.spec_from_file_location("qec_sinter_example", path)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.cultivation(p)
