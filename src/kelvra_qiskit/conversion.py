"""Qiskit circuits as exact Clifford+T programs.

A circuit is read once, instruction by instruction, into a flat list of operations on qubit and
clbit indices: gates of a fixed Clifford+T vocabulary, measurements, resets and Pauli feedback (a
product of Paulis applied when one classical bit has a given value). Rotations are exact at
multiples of π/4, where they are powers of T up to a global phase; a run of single-qubit gates
with other angles is exact when its product is a Clifford+T unitary, and is then written as that
product's normal form (single_qubit.py). Any other instruction is read through its definition,
recursively, with its qubits and clbits standing for the instruction's: Qiskit defines its standard
gates (ch, cs, iswap, ecr, cswap, rccx, cp, crz, rzz, rxx, r, QFTGate, ...) by gates of this vocabulary
whose angles are multiples of π/4 exactly when the gate is a Clifford+T unitary, so the definitions
keep the exact path. Global phases are dropped, since no sample or expectation value sees them, and
so is a reset of a qubit nothing has acted on yet.

A program whose measurements all come after the last gate on their qubits, with no reset and no
feedback, is *static*: its outcomes are those of measuring the final state, which
`kelvra.QuantumState` samples. Anything else is *dynamic* and becomes Stim-format text with T gates
for `kelvra_qec`, with a record index for each clbit.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Iterable, Sequence
from dataclasses import dataclass, field
from fractions import Fraction
from typing import Any

import numpy as np

import kelvra
from kelvra_qec.toffoli import ccx_gates
from kelvra_qiskit.single_qubit import MAX_T_COUNT, clifford_t_word

# Gate kinds of a program: kelvra's gates plus CY, which the static route writes as S† CX S.
Gate = tuple[str, tuple[int, ...]]

_STIM_NAMES = {
    "h": "H", "x": "X", "y": "Y", "z": "Z", "s": "S", "sdg": "S_DAG", "sx": "SQRT_X",
    "sxdg": "SQRT_X_DAG", "t": "T", "tdg": "T_DAG", "cx": "CX", "cy": "CY", "cz": "CZ",
    "swap": "SWAP", "ccx": "CCX",
}

# Gates that keep their kind.
_DIRECT = frozenset(_STIM_NAMES)

# diag(1, e^{iπk/4}) = T^k as the shortest word in T, S and Z.
_T_POWERS: tuple[tuple[str, ...], ...] = (
    (), ("t",), ("s",), ("s", "t"), ("z",), ("z", "t"), ("sdg",), ("tdg",),
)

# Instructions that change no state: dropped wherever they stand.
_NO_OPS = frozenset({"id", "barrier", "delay", "global_phase"})

_PAULIS = frozenset({"x", "y", "z"})

SUPPORTED = (
    "h x y z s sdg sx sxdg t tdg cx cy cz swap ccx ccz, rz p u1 rx ry u u2 u3 with angles at multiples of "
    "π/4 (or in a run of single-qubit gates whose product is Clifford+T), measure, reset, barrier, delay, "
    "id, if_test on one classical bit with x, y, z gates in its bodies, and any instruction whose "
    "definition reduces to these"
)

# How deeply definitions may nest (Qiskit's own gates take a few levels).
_MAX_DEPTH = 64


class UnsupportedInstructionError(ValueError):
    """An instruction that has no exact Clifford+T meaning here, with its position in the circuit."""

    def __init__(self, name: str, position: int, why: str) -> None:
        super().__init__(f"Unsupported instruction '{name}' at position {position}: {why}")
        self.name = name
        self.position = position
        self.why = why


class _InexactAngle(UnsupportedInstructionError):
    """An angle that is no multiple of π/4 (its run of gates may still be Clifford+T)."""


@dataclass(frozen=True, slots=True)
class Measure:
    qubit: int
    clbit: int


@dataclass(frozen=True, slots=True)
class Reset:
    qubit: int


@dataclass(frozen=True, slots=True)
class Feedback:
    """Applies `when_set` if `clbit` holds 1 and `when_clear` if it holds 0 (Pauli gates only)."""

    clbit: int
    when_set: tuple[Gate, ...]
    when_clear: tuple[Gate, ...]


Operation = Gate | Measure | Reset | Feedback


@dataclass(slots=True)
class Program:
    """A circuit as exact operations; `static` as defined in the module's text."""

    num_qubits: int
    num_clbits: int
    operations: list[Operation] = field(default_factory=list)
    # The position in the circuit of the instruction each operation comes from.
    positions: list[int] = field(default_factory=list)
    static: bool = True


@dataclass(frozen=True, slots=True)
class StaticProgram:
    """The unitary part as a kelvra circuit, and for each measured clbit the qubit it reads last."""

    circuit: kelvra.QuantumCircuit
    num_clbits: int
    measured: dict[int, int]


@dataclass(frozen=True, slots=True)
class DynamicProgram:
    """Stim-format text with T gates, and for each clbit the record column of its final value."""

    text: str
    num_clbits: int
    records: dict[int, int]


def eighths(angle: Any, name: str, position: int) -> int:
    """The integer k, mod 8, with angle = kπ/4 (to rounding), or an error naming the instruction."""
    try:
        value = float(angle)
    except TypeError:
        raise UnsupportedInstructionError(name, position, f"its angle {angle} has unbound parameters") from None
    scaled = value / (math.pi / 4)
    k = round(scaled) if math.isfinite(scaled) else None
    if k is None or abs(scaled - k) > 1e-9 * max(1.0, abs(scaled)):
        raise _InexactAngle(name, position, f"angle {value!r} is not a multiple of π/4")
    return k % 8


def _phase(k: int, q: int) -> list[Gate]:
    return [(kind, (q,)) for kind in _T_POWERS[k]]


def _rx(k: int, q: int) -> list[Gate]:
    # Rx(θ) = H Rz(θ) H.
    return [("h", (q,)), *_phase(k, q), ("h", (q,))]


def _ry(k: int, q: int) -> list[Gate]:
    # Ry(θ) = S Rx(θ) S†, since S X S† = Y; in time order S† first.
    return [("sdg", (q,)), *_rx(k, q), ("s", (q,))]


def _u(theta: int, phi: int, lam: int, q: int) -> list[Gate]:
    # U(θ, φ, λ) = Rz(φ) Ry(θ) Rz(λ) up to a global phase.
    return [*_phase(lam, q), *_ry(theta, q), *_phase(phi, q)]


def _rotation(name: str, params: Sequence[Any], q: int, position: int) -> list[Gate]:
    k = [eighths(p, name, position) for p in params]
    if name in ("rz", "p", "u1"):
        return _phase(k[0], q)
    if name == "rx":
        return _rx(k[0], q)
    if name == "ry":
        return _ry(k[0], q)
    if name == "u2":
        return _u(2, k[0], k[1], q)
    return _u(k[0], k[1], k[2], q)


_ROTATIONS = frozenset({"rz", "p", "u1", "rx", "ry", "u2", "u", "u3"})

_KNOWN = frozenset({*_DIRECT, *_ROTATIONS, *_NO_OPS, "ccz", "measure", "reset"})


def _angle_text(value: float) -> str:
    """An angle as a multiple of π where it is kπ/64 (to rounding), else as its float."""
    multiple = value / math.pi * 64
    k = round(multiple) if math.isfinite(multiple) else None
    if k is None or abs(multiple - k) > 1e-9 * max(1.0, abs(multiple)):
        return repr(value)
    ratio = Fraction(k, 64)
    numerator = {0: "0", 1: "π", -1: "-π"}.get(ratio.numerator, f"{ratio.numerator}π")
    return numerator if ratio.denominator == 1 or k == 0 else f"{numerator}/{ratio.denominator}"


def _label(operation: Any) -> str:
    """The instruction's name with its angles, such as cp(π/4); the name alone when its parameters
    are not real numbers."""
    try:
        angles = [float(p) for p in operation.params]
    except (TypeError, ValueError):
        return str(operation.name)
    return f"{operation.name}({', '.join(map(_angle_text, angles))})" if angles else str(operation.name)


def _refusal(origin: Any, operation: Any, position: int, why: str) -> UnsupportedInstructionError:
    """The refusal of `operation`, met in the definition of the circuit's instruction `origin` (or
    being it), named after `origin`."""
    if operation is not origin:
        why = f"{_label(origin)} decomposes through {_label(operation)}: {why}"
    return UnsupportedInstructionError(origin.name, position, why)


_bases: dict[str, type] | None = None


def _standard(name: str, operation: Any) -> bool:
    """Whether `operation` is Qiskit's own instruction of that name, not a custom one named alike."""
    global _bases
    if _bases is None:
        from qiskit.circuit import Barrier, IfElseOp  # type: ignore[import-untyped]
        from qiskit.circuit.library import get_standard_gate_name_mapping  # type: ignore[import-untyped]

        _bases = {name: op.base_class for name, op in get_standard_gate_name_mapping().items()}
        _bases.update(barrier=Barrier, if_else=IfElseOp)
    return getattr(operation, "base_class", None) is _bases.get(name)


@dataclass(frozen=True, slots=True)
class _OneQubit:
    """A single-qubit gate waiting for the rest of its run: its exact gates, or None with the reason
    when its angles are not multiples of π/4; `origin` is the circuit's instruction whose definition
    it comes from (or the gate itself)."""

    position: int
    operation: Any
    origin: Any
    gates: list[Gate] | None
    inexact: UnsupportedInstructionError | None


class _Reader:
    """Reads the instructions of one circuit into a Program."""

    def __init__(self, circuit: Any) -> None:
        self.qubit_index = {q: i for i, q in enumerate(circuit.qubits)}
        self.clbit_index = {c: i for i, c in enumerate(circuit.clbits)}
        self.program = Program(circuit.num_qubits, circuit.num_clbits)
        # Qubits something has acted on: a reset of any other qubit finds it in |0> already.
        self.touched: set[int] = set()
        # Qubits measured with no gate on them since: a gate or reset there makes the program dynamic.
        self.measured: set[int] = set()
        # Per qubit, the run of single-qubit gates since anything else acted on it. A run is written
        # out as it came when its angles are all multiples of π/4, else as the Clifford+T word of its
        # product (which the transpiler's Euler angles hide); runs on different qubits commute.
        self.runs: dict[int, list[_OneQubit]] = {}

    def read(self, circuit: Any) -> Program:
        for position, instruction in enumerate(circuit.data):
            self.instruction(instruction, position)
        for q in sorted(self.runs):
            self.flush(q)
        return self.program

    def append(self, operation: Operation, position: int) -> None:
        self.program.operations.append(operation)
        self.program.positions.append(position)

    def gate(self, gate: Gate, position: int) -> None:
        for q in gate[1]:
            if q in self.measured:
                self.program.static = False
        self.touched.update(gate[1])
        self.append(gate, position)

    def flush(self, q: int) -> None:
        run = self.runs.pop(q, [])
        inexact = [entry for entry in run if entry.gates is None]
        if not inexact:
            for entry in run:
                for gate in entry.gates or ():
                    self.gate(gate, entry.position)
            return
        product = np.eye(2, dtype=np.complex128)
        for entry in run:
            product = np.asarray(entry.operation.to_matrix(), dtype=np.complex128) @ product
        word = clifford_t_word(product)
        first = inexact[0]
        if word is None:
            assert first.inexact is not None
            span = f"position {run[0].position}" if run[0].position == run[-1].position else \
                f"positions {run[0].position} to {run[-1].position}"
            raise _refusal(
                first.origin, first.operation, first.position,
                f"{first.inexact.why}, and the single-qubit gates on qubit {q} at {span} multiply to no "
                f"Clifford+T unitary of T-count at most {MAX_T_COUNT}")
        for kind in word:
            self.gate((kind, (q,)), first.position)

    def instruction(self, instruction: Any, position: int) -> None:
        operation = instruction.operation
        qubits = tuple(self.qubit_index[q] for q in instruction.qubits)
        if operation.name == "if_else" and _standard(operation.name, operation):
            for q in qubits:
                self.flush(q)
            self.feedback(instruction, position)
            return
        clbits = tuple(self.clbit_index[c] for c in instruction.clbits)
        self.operation(operation, qubits, clbits, position, operation, 0)

    def operation(self, operation: Any, qubits: tuple[int, ...], clbits: tuple[int, ...], position: int,
                  origin: Any, depth: int) -> None:
        """Reads `operation` on those qubits and clbits: a known instruction as itself, any other
        through its definition."""
        name = operation.name
        if name not in _KNOWN or not _standard(name, operation):
            self.definition(operation, qubits, clbits, position, origin, depth)
            return
        if name in _NO_OPS:
            return
        if len(qubits) == 1 and (name in _DIRECT or name in _ROTATIONS):
            self.runs.setdefault(qubits[0], []).append(self.one_qubit(operation, qubits[0], position, origin))
            return
        for q in qubits:
            self.flush(q)
        if name in _DIRECT:
            self.gate((name, qubits), position)
        elif name == "ccz":
            target = qubits[2]
            for gate in (("h", (target,)), ("ccx", qubits), ("h", (target,))):
                self.gate(gate, position)
        elif name == "measure":
            q = qubits[0]
            self.append(Measure(q, clbits[0]), position)
            self.touched.add(q)
            self.measured.add(q)
        elif name == "reset":
            q = qubits[0]
            if q in self.touched:
                self.program.static = False
                self.append(Reset(q), position)
                self.measured.discard(q)

    def definition(self, operation: Any, qubits: tuple[int, ...], clbits: tuple[int, ...], position: int,
                   origin: Any, depth: int) -> None:
        """Reads the instructions of `operation`'s definition, its qubits and clbits standing for
        those of the operation, or refuses an operation that has none."""
        from qiskit.circuit import ControlFlowOp

        if isinstance(operation, ControlFlowOp):
            raise _refusal(origin, operation, position, f"supported: {SUPPORTED}")
        if depth == _MAX_DEPTH:
            raise _refusal(origin, operation, position, f"its definitions nest more than {_MAX_DEPTH} levels deep")
        try:
            definition = getattr(operation, "definition", None)
        except Exception as e:  # a definition that Qiskit cannot build for these parameters
            raise _refusal(origin, operation, position, f"its definition cannot be built: {e}") from e
        if definition is None:
            why = "it bears a standard name but is not Qiskit's standard instruction, and it has no definition" \
                if operation.name in _KNOWN else \
                f"it has no definition to read it by (supported: {SUPPORTED}); transpile(circuit, KelvraBackend()) " \
                "rewrites it into the gates run here where Qiskit's equivalence library or synthesis knows it"
            raise _refusal(origin, operation, position, why)
        if (definition.num_qubits, definition.num_clbits) != (len(qubits), len(clbits)):
            raise _refusal(origin, operation, position,
                           f"its definition's width ({definition.num_qubits} qubits, {definition.num_clbits} clbits) "
                           f"differs from the instruction's ({len(qubits)}, {len(clbits)})")
        inner_qubits = dict(zip(definition.qubits, qubits))
        inner_clbits = dict(zip(definition.clbits, clbits))
        for inner in definition.data:
            self.operation(inner.operation, tuple(inner_qubits[q] for q in inner.qubits),
                           tuple(inner_clbits[c] for c in inner.clbits), position, origin, depth + 1)

    @staticmethod
    def one_qubit(operation: Any, q: int, position: int, origin: Any) -> _OneQubit:
        name = operation.name
        if name in _DIRECT:
            return _OneQubit(position, operation, origin, [(name, (q,))], None)
        try:
            return _OneQubit(position, operation, origin, _rotation(name, operation.params, q, position), None)
        except _InexactAngle as e:
            return _OneQubit(position, operation, origin, None, e)
        except UnsupportedInstructionError as e:
            raise _refusal(origin, operation, position, e.why) from None

    def feedback(self, instruction: Any, position: int) -> None:
        operation = instruction.operation
        clbit, value = self.condition(operation.condition, position)
        bodies = []
        for body in operation.blocks:
            # A body's own qubits stand for the instruction's qubits, in order.
            outer = {inner: self.qubit_index[q] for inner, q in zip(body.qubits, instruction.qubits)}
            gates: list[Gate] = []
            for inner in body.data:
                op = inner.operation
                if op.name in _NO_OPS and _standard(op.name, op):
                    continue
                if op.name not in _PAULIS or not _standard(op.name, op):
                    raise UnsupportedInstructionError(
                        "if_else", position,
                        f"its body holds '{op.name}'; only x, y and z gates can be applied from a classical bit")
                gates.append((op.name, (outer[inner.qubits[0]],)))
            bodies.append(tuple(gates))
        if len(bodies) == 1:
            bodies.append(())
        when_true, when_false = bodies
        when_set, when_clear = (when_true, when_false) if value else (when_false, when_true)
        self.program.static = False
        self.append(Feedback(clbit, when_set, when_clear), position)
        for gate in (*when_set, *when_clear):
            self.touched.update(gate[1])

    def condition(self, condition: Any, position: int) -> tuple[int, bool]:
        """The clbit a condition tests and the value for which it holds."""
        from qiskit.circuit import ClassicalRegister, Clbit

        refuse = UnsupportedInstructionError(
            "if_else", position, f"its condition {condition} is not a test of one classical bit")
        if isinstance(condition, tuple):
            target, value = condition
            if isinstance(target, ClassicalRegister):
                if len(target) != 1:
                    raise UnsupportedInstructionError(
                        "if_else", position,
                        f"it tests the value of the {len(target)}-bit register '{target.name}', a conjunction of "
                        "bits rather than one bit; condition on a single bit")
                target = target[0]
            if not isinstance(target, Clbit):
                raise refuse
            if value not in (0, 1):
                raise UnsupportedInstructionError(
                    "if_else", position, f"it tests a single bit for the value {value}")
            return self.clbit_index[target], bool(value)
        return self.expression(condition, refuse)

    def expression(self, condition: Any, refuse: Exception) -> tuple[int, bool]:
        from qiskit.circuit import Clbit
        from qiskit.circuit.classical import expr  # type: ignore[import-untyped]

        if isinstance(condition, expr.Var) and isinstance(condition.var, Clbit):
            return self.clbit_index[condition.var], True
        if isinstance(condition, expr.Unary) and condition.op in (expr.Unary.Op.LOGIC_NOT, expr.Unary.Op.BIT_NOT):
            clbit, value = self.expression(condition.operand, refuse)
            return clbit, not value
        raise refuse


def read(circuit: Any) -> Program:
    """The operations of a Qiskit circuit with bound parameters, or UnsupportedInstructionError."""
    return _Reader(circuit).read(circuit)


def _kelvra_appliers(circuit: kelvra.QuantumCircuit) -> dict[str, Callable[..., None]]:
    return {
        "h": circuit.apply_h, "x": circuit.apply_x, "y": circuit.apply_y, "z": circuit.apply_z,
        "s": circuit.apply_s, "sdg": circuit.apply_sdg, "sx": circuit.apply_sqrt_x,
        "sxdg": circuit.apply_sqrt_xdg, "t": circuit.apply_t, "tdg": circuit.apply_tdg,
        "cx": circuit.apply_cx, "cz": circuit.apply_cz, "swap": circuit.apply_swap,
    }


def kelvra_circuit(num_qubits: int, gates: Iterable[Gate]) -> kelvra.QuantumCircuit:
    """The gates as a kelvra circuit, whose states take Clifford gates and T, T† only: CY is S† CX S
    on its target (S X S† = Y), and CCX its exact decomposition."""
    circuit = kelvra.QuantumCircuit(num_qubits)
    apply = _kelvra_appliers(circuit)
    for kind, qubits in gates:
        if kind == "cy":
            control, target = qubits
            circuit.apply_sdg(target)
            circuit.apply_cx(control, target)
            circuit.apply_s(target)
        elif kind == "ccx":
            for k, q in ccx_gates(*qubits):
                apply["tdg" if k == "T_DAG" else k.lower()](*q)
        else:
            apply[kind](*qubits)
    return circuit


def static_program(program: Program) -> StaticProgram:
    measured: dict[int, int] = {}
    gates: list[Gate] = []
    for operation in program.operations:
        if isinstance(operation, Measure):
            measured[operation.clbit] = operation.qubit
        else:
            assert isinstance(operation, tuple)
            gates.append(operation)
    return StaticProgram(kelvra_circuit(program.num_qubits, gates), program.num_clbits, measured)


def _gate_line(gate: Gate) -> str:
    kind, qubits = gate
    return f"{_STIM_NAMES[kind]} {' '.join(map(str, qubits))}"


def dynamic_program(program: Program) -> DynamicProgram:
    """Stim-format text: Qiskit's measure is M, reset R, and a Pauli P applied when a clbit holds 1
    is `CP rec[-k] q` with the clbit's latest record."""
    lines: list[str] = []
    records: dict[int, int] = {}
    count = 0
    for operation in program.operations:
        if isinstance(operation, Measure):
            lines.append(f"M {operation.qubit}")
            records[operation.clbit] = count
            count += 1
        elif isinstance(operation, Reset):
            lines.append(f"R {operation.qubit}")
        elif isinstance(operation, Feedback):
            # The clear body always, then clear · set where the bit is 1: Paulis commute up to a
            # phase, so a set bit leaves the set body alone. A clbit nothing has written holds 0.
            lines.extend(_gate_line(gate) for gate in operation.when_clear)
            record = records.get(operation.clbit)
            if record is not None:
                for kind, (q,) in (*operation.when_clear, *operation.when_set):
                    lines.append(f"C{_STIM_NAMES[kind]} rec[-{count - record}] {q}")
        else:
            lines.append(_gate_line(operation))
    return DynamicProgram("\n".join(lines) + "\n", program.num_clbits, records)


def convert(circuit: Any) -> StaticProgram | DynamicProgram:
    """A bound Qiskit circuit as a program for the route that samples it exactly."""
    program = read(circuit)
    return static_program(program) if program.static else dynamic_program(program)


def unitary_circuit(circuit: Any) -> kelvra.QuantumCircuit:
    """A bound Qiskit circuit without measurements, resets or feedback, as a kelvra circuit."""
    program = read(circuit)
    gates: list[Gate] = []
    for operation, position in zip(program.operations, program.positions):
        if not isinstance(operation, tuple):
            raise UnsupportedInstructionError(
                circuit.data[position].operation.name, position,
                "expectation values are taken of a circuit's final state, without measurements, resets "
                "or classical control (remove_final_measurements() drops final measurements)")
        gates.append(operation)
    return kelvra_circuit(program.num_qubits, gates)
