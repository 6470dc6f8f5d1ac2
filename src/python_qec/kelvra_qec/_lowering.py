"""Lowering a stim circuit into the operation codes of the engine's flat operation list.

The codes are one list of integers (layout in native.cc) plus a list of probabilities. A REPEAT
block is written once, with its count, and the native side replays it; record targets are written
as lookbacks (rec[-k] as k), which the native side resolves against the records made so far, so one
body serves every pass. Here the walk goes through each block once, counting the operations and
records of the unrolled circuit without unrolling it.
"""

from __future__ import annotations

import bisect
import functools
from collections.abc import Callable, Sequence

import stim

GATE, T, MEASURE, FEEDBACK, NOISE, DETECTOR, OBSERVABLE, REPEAT = range(8)

# The engine's Clifford gate kinds (pelmar::CliffordGateKind codes) by the Stim name of that gate.
KINDS = {"H": 0, "X": 1, "Y": 2, "Z": 3, "S": 4, "S_DAG": 5, "SQRT_X": 6, "SQRT_X_DAG": 7, "CX": 8, "CZ": 9, "SWAP": 10}
TWO_QUBIT_KINDS = frozenset((8, 9, 10))
LETTERS = {"X": 1, "Y": 2, "Z": 3}

# The most operations a circuit may have once its REPEAT blocks are unrolled: the flat list holds
# about 150 bytes an operation, so this bounds it to a few GiB.
MAX_OPERATIONS = 10**7

# Measurements and resets of one qubit: the basis, whether the outcome is recorded, whether the
# qubit is then reset to the +1 eigenstate.
ONE_QUBIT_MEASUREMENTS = {
    "M": ("Z", True, False), "MX": ("X", True, False), "MY": ("Y", True, False),
    "MR": ("Z", True, True), "MRX": ("X", True, True), "MRY": ("Y", True, True),
    "R": ("Z", False, True), "RX": ("X", False, True), "RY": ("Y", False, True),
}
PAIR_MEASUREMENTS = {"MXX": "X", "MYY": "Y", "MZZ": "Z"}

# A Pauli channel's alternatives, in the order of its arguments.
CHANNEL_1 = ("X", "Y", "Z")
CHANNEL_2 = tuple(a + b for a in "IXYZ" for b in "IXYZ")[1:]  # IX, IY, IZ, XI, XX, ..., ZZ

# Gates with a classical control allowed on a side: the Pauli applied to the first target when the
# second is a record, and to the second when the first is (None: that side is no control).
CONTROLLED_PAULIS = {"CX": (None, "X"), "CY": (None, "Y"), "CZ": ("Z", "Z"), "XCZ": ("X", None), "YCZ": ("Y", None)}

IGNORED = frozenset(("TICK", "QUBIT_COORDS", "SHIFT_COORDS", "I_ERROR", "II_ERROR"))

# Products of one-qubit Paulis: (power of i, product) of the left times the right factor.
PAULI_PRODUCTS = {
    ("X", "X"): (0, ""), ("Y", "Y"): (0, ""), ("Z", "Z"): (0, ""),
    ("X", "Y"): (1, "Z"), ("Y", "Z"): (1, "X"), ("Z", "X"): (1, "Y"),
    ("Y", "X"): (3, "Z"), ("Z", "Y"): (3, "X"), ("X", "Z"): (3, "Y"),
}

Factors = list[tuple[int, str]]


@functools.cache
def clifford_decomposition(name: str) -> tuple[tuple[int, tuple[int, ...]], ...]:
    """Stim's unitary gate `name` as engine gates (kind, positions among the gate's targets), equal
    to it up to a global phase: the gate itself when the engine has it, else the circuit over H, S
    and CX that stim finds for the gate's tableau by elimination."""
    if name in KINDS:
        return ((KINDS[name], (0, 1) if KINDS[name] in TWO_QUBIT_KINDS else (0,)),)
    tableau = stim.Tableau.from_named_gate(name)
    if tableau == stim.Tableau(len(tableau)):
        return ()
    out: list[tuple[int, tuple[int, ...]]] = []
    for inst in tableau.to_circuit("elimination"):
        assert isinstance(inst, stim.CircuitInstruction)
        kind = KINDS[inst.name]
        width = 2 if kind in TWO_QUBIT_KINDS else 1
        values = [t.value for t in inst.targets_copy()]
        out.extend((kind, tuple(values[i : i + width])) for i in range(0, len(values), width))
    return tuple(out)


@functools.cache
def is_unitary(name: str) -> bool:
    return bool(stim.gate_data(name).is_unitary)


@functools.cache
def is_two_qubit(name: str) -> bool:
    return bool(stim.gate_data(name).is_two_qubit_gate)


def merge_product(factors: Factors) -> tuple[Factors, int]:
    """The product of one-qubit Paulis (taken in order) as factors on distinct qubits, with the
    power of i in front."""
    if len({q for q, _ in factors}) == len(factors):
        return factors, 0
    letters: dict[int, str] = {}
    power = 0
    for q, letter in factors:
        old = letters.get(q, "")
        if not old:
            letters[q] = letter
        else:
            k, letters[q] = PAULI_PRODUCTS[(old, letter)]
            power += k
    return [(q, p) for q, p in letters.items() if p], power % 4


def pauli_letter(target: stim.GateTarget) -> str:
    return "X" if target.is_x_target else "Y" if target.is_y_target else "Z"


def location(path: tuple[int, ...], line_of: Callable[[tuple[int, ...]], int | None]) -> str:
    """Where the instruction at `path` (indices from the top level down, each counted from 0 as
    stim.Circuit indexes) is, with its input line when known."""
    parts = [f"instruction {i}" for i in reversed(path)]
    text = "at " + " of the REPEAT block at ".join(parts)
    line = line_of(path)
    return text + (f" (line {line})" if line is not None else "")


class Lowering:
    """The codes of one circuit; `lower` fills them."""

    def __init__(self, line_of: Callable[[tuple[int, ...]], int | None]) -> None:
        self.codes: list[int] = []
        self.probabilities: list[float] = []
        # (offset of the first code, path) of every instruction, in code order.
        self.origins: list[tuple[int, tuple[int, ...]]] = []
        # Per block (the top level is ()): (index of its first operation on the first pass, path)
        # of each instruction; per REPEAT block kept, the operations of one pass through it.
        self.starts: dict[tuple[int, ...], list[tuple[int, tuple[int, ...]]]] = {}
        self.pass_operations: dict[tuple[int, ...], int] = {}
        self.records = 0  # records made before the current instruction on the first pass
        self.operations = 0  # operations of the unrolled circuit so far
        self.line_of = line_of

    def error(self, text: str, path: tuple[int, ...]) -> ValueError:
        return ValueError(f"{text} {location(path, self.line_of)}")

    def where(self, offset: int) -> tuple[int, ...]:
        """The path of the instruction whose codes hold `offset`."""
        i = bisect.bisect_right(self.origins, (offset, (float("inf"),))) - 1
        return self.origins[max(i, 0)][1]

    def operation_path(self, index: int) -> tuple[int, ...]:
        """The path of the instruction that makes operation `index` of the unrolled circuit: within
        a REPEAT block, the operation of a later pass is the same instruction's as on the first."""
        block: tuple[int, ...] = ()
        while True:
            entries = self.starts[block]
            start, path = entries[max(bisect.bisect_right(entries, (index, (float("inf"),))) - 1, 0)]
            per_pass = self.pass_operations.get(path)
            if per_pass is None:
                return path
            index = start + (index - start) % per_pass
            block = path

    def probability(self, p: float) -> int:
        self.probabilities.append(p)
        return len(self.probabilities) - 1

    # ---- Blocks ----

    def block(self, circuit: stim.Circuit, path: tuple[int, ...]) -> tuple[int, int]:
        """Writes one pass through `circuit`; its operations and records (inner blocks unrolled)."""
        operations, records = self.operations, self.records
        items = list(circuit)
        starts = self.starts.setdefault(path, [])
        i = 0
        while i < len(items):
            item = items[i]
            here = path + (i,)
            self.origins.append((len(self.codes), here))
            starts.append((self.operations, here))
            if isinstance(item, stim.CircuitRepeatBlock):
                self.repeat(item, here)
            elif item.name == "E":
                i = self.correlated_errors(items, i, path)
            else:
                self.instruction(item, here)
            i += 1
        return self.operations - operations, self.records - records

    def repeat(self, block: stim.CircuitRepeatBlock, path: tuple[int, ...]) -> None:
        count = block.repeat_count
        start, origins = len(self.codes), len(self.origins)
        self.codes += (REPEAT, count, 0)
        operations, records = self.block(block.body_copy(), path)
        if operations == 0:  # nothing to replay (coordinates, ticks): drop the block
            del self.codes[start:]
            del self.origins[origins:]
            self.records += records * (count - 1)
            return
        self.codes[start + 2] = len(self.codes) - start - 3
        self.pass_operations[path] = operations
        self.operations += operations * (count - 1)
        self.records += records * (count - 1)
        if self.operations > MAX_OPERATIONS:
            raise self.error(
                f"the circuit has more than {MAX_OPERATIONS:,} operations once its REPEAT blocks are unrolled"
                f" ({self.operations:,} up to the end of the REPEAT block)", path)

    # ---- Instructions ----

    def instruction(self, inst: stim.CircuitInstruction, path: tuple[int, ...]) -> None:
        name = inst.name
        if name in ONE_QUBIT_MEASUREMENTS:
            self.measure_qubits(inst)
        elif name == "MPP" or name in PAIR_MEASUREMENTS:
            self.measure_products(inst, path)
        elif name in ("X_ERROR", "Y_ERROR", "Z_ERROR", "DEPOLARIZE1", "PAULI_CHANNEL_1", "DEPOLARIZE2", "PAULI_CHANNEL_2"):
            self.pauli_channel(inst)
        elif name == "DETECTOR":
            self.codes.append(DETECTOR)
            self.lookbacks(inst.targets_copy(), path)
            self.operations += 1
        elif name == "OBSERVABLE_INCLUDE":
            targets = inst.targets_copy()
            if any(not t.is_measurement_record_target for t in targets):
                raise self.error("OBSERVABLE_INCLUDE of Pauli targets is not supported (only rec[-k] targets are)", path)
            self.codes += (OBSERVABLE, int(inst.gate_args_copy()[0]))
            self.lookbacks(targets, path)
            self.operations += 1
        elif name in ("SPP", "SPP_DAG"):
            self.pauli_product_phases(inst, path)
        elif name == "ELSE_CORRELATED_ERROR":
            raise self.error("ELSE_CORRELATED_ERROR must directly follow CORRELATED_ERROR or ELSE_CORRELATED_ERROR", path)
        elif name in IGNORED:
            pass
        elif is_unitary(name):
            self.unitary(inst, path)
        else:
            raise self.error(f"unsupported instruction {name}", path)

    def unitary(self, inst: stim.CircuitInstruction, path: tuple[int, ...]) -> None:
        name, tag = inst.name, inst.tag
        targets = inst.targets_copy()
        if name in ("S", "S_DAG") and tag:
            if tag != "T":
                raise self.error(f"{name}[{tag}] is not supported (a tagged S or S_DAG must be tagged exactly T)", path)
            dagger = int(name == "S_DAG")
            for t in targets:
                self.codes += (T, t.value, dagger)
            self.operations += len(targets)
            return
        decomposition = clifford_decomposition(name)
        if not decomposition:
            return
        codes = self.codes
        if is_two_qubit(name):
            for a, b in zip(targets[::2], targets[1::2]):
                if not (a.is_qubit_target and b.is_qubit_target):
                    self.classically_controlled(name, a, b, path)
                    continue
                pair = (a.value, b.value)
                for kind, local in decomposition:
                    codes += (GATE, kind, pair[local[0]], pair[local[-1]])
                self.operations += len(decomposition)
        else:
            for t in targets:
                for kind, _ in decomposition:
                    codes += (GATE, kind, t.value, t.value)
            self.operations += len(decomposition) * len(targets)

    def classically_controlled(self, name: str, a: stim.GateTarget, b: stim.GateTarget, path: tuple[int, ...]) -> None:
        """One pair of a controlled-Pauli gate with a record (or sweep bit) among its targets."""
        if a.is_sweep_bit_target or b.is_sweep_bit_target:
            raise self.error(f"{name} controlled by a sweep bit is not supported", path)
        on_a, on_b = CONTROLLED_PAULIS.get(name, (None, None))
        if a.is_measurement_record_target and b.is_measurement_record_target and name == "CZ":
            return  # a phase between two classical bits does nothing
        if a.is_measurement_record_target and b.is_qubit_target and on_b is not None:
            record, qubit, letter = a, b, on_b
        elif b.is_measurement_record_target and a.is_qubit_target and on_a is not None:
            record, qubit, letter = b, a, on_a
        else:
            raise self.error(f"{name} {a} {b}: a record target can only control the Pauli", path)
        self.codes += (FEEDBACK, 1, qubit.value, LETTERS[letter])
        self.lookbacks([record], path)
        self.operations += 1

    def lookbacks(self, targets: Sequence[stim.GateTarget], path: tuple[int, ...]) -> None:
        """The record targets' count and lookbacks, each checked against the records made so far."""
        self.codes.append(len(targets))
        for t in targets:
            k = -t.value
            if k > self.records:
                raise self.error(f"rec[-{k}] refers to a measurement before the first one ({self.records} made so far)", path)
            self.codes.append(k)

    def measure_qubits(self, inst: stim.CircuitInstruction) -> None:
        letter, recorded, reset = ONE_QUBIT_MEASUREMENTS[inst.name]
        args = inst.gate_args_copy()
        p = self.probability(args[0] if args else 0.0)
        flags = int(recorded) | int(reset) << 1
        code = LETTERS[letter]
        targets = inst.targets_copy()
        for t in targets:
            self.codes += (MEASURE, flags | int(t.is_inverted_result_target) << 2, p, 1, t.value, code)
        self.operations += len(targets)
        self.records += len(targets) if recorded else 0

    def measure_products(self, inst: stim.CircuitInstruction, path: tuple[int, ...]) -> None:
        args = inst.gate_args_copy()
        p = self.probability(args[0] if args else 0.0)
        pair_letter = PAIR_MEASUREMENTS.get(inst.name)
        for group in inst.target_groups():
            factors = [(t.value, pair_letter or pauli_letter(t)) for t in group]
            factors, power = merge_product(factors)
            if power % 2:
                raise self.error(f"{inst.name} of an anti-Hermitian product ({'*'.join(map(str, group))})", path)
            # A product equal to ±1 (no factors left) is measured too: its outcome is fixed.
            invert = sum(t.is_inverted_result_target for t in group) % 2 ^ (power == 2)
            self.codes += (MEASURE, 1 | invert << 2, p, len(factors))
            for q, letter in factors:
                self.codes += (q, LETTERS[letter])
            self.operations += 1
            self.records += 1

    def pauli_product_phases(self, inst: stim.CircuitInstruction, path: tuple[int, ...]) -> None:
        """SPP P (SPP_DAG P): the S-type rotation about a Pauli product, as a basis change of each
        factor to Z, CX's that gather the parity onto the last qubit, S (S†) there, and the undo."""
        for group in inst.target_groups():
            factors, power = merge_product([(t.value, pauli_letter(t)) for t in group])
            if power % 2:
                raise self.error(f"{inst.name} of an anti-Hermitian product", path)
            if not factors:
                continue  # a global phase
            dagger = (inst.name == "SPP_DAG") ^ (power == 2) ^ bool(sum(t.is_inverted_result_target for t in group) % 2)
            into: list[tuple[str, int, int]] = []  # (gate, q0, q1) of the basis change and the parity
            for q, letter in factors:
                if letter == "X":
                    into.append(("H", q, q))
                elif letter == "Y":
                    into += [("S_DAG", q, q), ("H", q, q)]
            last = factors[-1][0]
            into += [("CX", q, last) for q, _ in factors[:-1]]
            undo = [("S" if g == "S_DAG" else g, a, b) for g, a, b in reversed(into)]
            for g, a, b in [*into, ("S_DAG" if dagger else "S", last, last), *undo]:
                self.codes += (GATE, KINDS[g], a, b)
            self.operations += 2 * len(into) + 1

    # ---- Noise ----

    def noise(self, alternatives: list[tuple[float, Factors]]) -> None:
        """One channel of mutually exclusive alternatives; those of probability 0 are left out."""
        alternatives = [(p, f) for p, f in alternatives if p > 0 and f]
        if not alternatives:
            return
        self.codes += (NOISE, len(alternatives))
        for p, factors in alternatives:
            self.codes += (self.probability(p), len(factors))
            for q, letter in factors:
                self.codes += (q, LETTERS[letter])
        self.operations += 1

    def pauli_channel(self, inst: stim.CircuitInstruction) -> None:
        name = inst.name
        args = inst.gate_args_copy()
        if name in ("X_ERROR", "Y_ERROR", "Z_ERROR"):
            for t in inst.targets_copy():
                self.noise([(args[0], [(t.value, name[0])])])
        elif name in ("DEPOLARIZE1", "PAULI_CHANNEL_1"):
            ps = [args[0] / 3] * 3 if name == "DEPOLARIZE1" else args
            for t in inst.targets_copy():
                self.noise([(p, [(t.value, letter)]) for p, letter in zip(ps, CHANNEL_1)])
        else:
            ps = [args[0] / 15] * 15 if name == "DEPOLARIZE2" else args
            targets = inst.targets_copy()
            for a, b in zip(targets[::2], targets[1::2]):
                self.noise([
                    (p, [(q.value, letter) for q, letter in ((a, pair[0]), (b, pair[1])) if letter != "I"])
                    for p, pair in zip(ps, CHANNEL_2)
                ])

    def correlated_errors(self, items: list[stim.CircuitInstruction | stim.CircuitRepeatBlock], i: int,
                              path: tuple[int, ...]) -> int:
        """E at items[i] and the ELSE_CORRELATED_ERROR's right after it, as one channel: the k-th
        happens with probability (1 - p_1)...(1 - p_{k-1}) p_k. Returns the index of the last one."""
        alternatives: list[tuple[float, Factors]] = []
        remaining = 1.0
        while True:
            inst = items[i]
            assert isinstance(inst, stim.CircuitInstruction)
            p = inst.gate_args_copy()[0]
            factors, _ = merge_product([(t.value, pauli_letter(t)) for t in inst.targets_copy()])
            alternatives.append((remaining * p, factors))
            remaining *= 1.0 - p
            following = items[i + 1] if i + 1 < len(items) else None
            if not (isinstance(following, stim.CircuitInstruction) and following.name == "ELSE_CORRELATED_ERROR"):
                break
            i += 1
        self.noise(alternatives)
        return i


def lower(circuit: stim.Circuit, line_of: Callable[[tuple[int, ...]], int | None]) -> Lowering:
    """The codes of `circuit`; ValueError for what the engine cannot run, with its location."""
    lowering = Lowering(line_of)
    lowering.block(circuit, ())
    if lowering.operations > MAX_OPERATIONS:
        raise ValueError(
            f"the circuit has {lowering.operations:,} operations once its REPEAT blocks are unrolled,"
            f" more than the {MAX_OPERATIONS:,} the sampler takes")
    return lowering
