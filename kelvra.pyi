"""Exact simulation of Clifford+T circuits as weighted sums of stabilizer states."""

import os
from collections.abc import Callable
from typing import Any, Sequence, SupportsIndex, final

import numpy
import numpy.typing
import qiskit  # type: ignore[import-untyped, import-not-found, unused-ignore]

__all__ = ["QuantumGate", "QuantumCircuit", "QuantumState", "PauliString"]

__version__: str

def set_num_threads(n: int) -> None:
    """Uses n threads (1 to 1024) for the parallel work of kelvra and kelvra_qec in this process,
    from the next call on. Results do not depend on it. The environment variable
    KELVRA_NUM_THREADS, read at import, sets the same count; without either, one thread per core."""

def get_num_threads() -> int:
    """The number of threads the parallel work uses (see set_num_threads)."""

_Seed = int | bytes | None
_Path = str | os.PathLike[str] | os.PathLike[bytes]
# A basis state or a list of outcomes, qubit by qubit in order: "0110", or 0/1 integers or bools.
_Bits = str | Sequence[SupportsIndex]

@final
class QuantumGate:
    """A gate kind and its qubit indices; indices are never checked against a register."""

    @staticmethod
    def h(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def x(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def y(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def z(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def s(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def sdg(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def sqrt_x(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def sqrt_xdg(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def cx(control: SupportsIndex, target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def cz(qarg1: SupportsIndex, qarg2: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def swap(qarg1: SupportsIndex, qarg2: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def t(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def tdg(target: SupportsIndex) -> QuantumGate: ...
    @staticmethod
    def ccx(control1: SupportsIndex, control2: SupportsIndex, target: SupportsIndex) -> QuantumGate: ...
    @property
    def name(self) -> str:
        """Short name: "H", "X", "Y", "Z", "S", "Sdg", "SqrtX", "SqrtXdg", "CX", "CZ", "Swap",
        "T", "Tdg" or "CCX"."""
    @property
    def qubits(self) -> list[int]:
        """The qubit indices in argument order."""
    def is_clifford(self) -> bool: ...
    def is_t_type(self) -> bool: ...
    def copy(self) -> QuantumGate:
        """A new gate of the same kind and qubits."""
    def __copy__(self) -> QuantumGate:
        """The same as `copy()`."""
    def __deepcopy__(self, memo: dict[int, Any]) -> QuantumGate:
        """The same as `copy()`: a gate refers to no other object."""
    def __reduce__(self) -> tuple[Callable[..., QuantumGate], tuple[int, ...]]:
        """Pickles the gate as its static constructor and qubit indices, e.g. (QuantumGate.cx, (0, 1))."""

@final
class QuantumCircuit:
    """A register width and an ordered gate list, appended to at the end only."""

    def __new__(cls, num_qubits: SupportsIndex) -> QuantumCircuit: ...
    @property
    def num_qubits(self) -> int: ...
    @property
    def num_gates(self) -> int: ...
    @property
    def gates(self) -> list[QuantumGate]:
        """New gate objects, one per gate, in circuit order."""
    @staticmethod
    def from_qasm_file(path: _Path) -> QuantumCircuit:
        """Reads an OpenQASM 2 file (a str or any os.PathLike); every failure raises FileNotFoundError."""
    @staticmethod
    def from_qasm_str(qasm: str) -> QuantumCircuit:
        """Reads OpenQASM 2 text: every `;`-terminated statement of every line, in order; `measure`
        statements are skipped with a warning on standard error."""
    def to_qasm_str(self, reg_name: str) -> str:
        """OpenQASM 2 text with one register named `reg_name`, which must match
        [a-zA-Z][a-zA-Z0-9_]* (ValueError otherwise)."""
    def to_qasm_file(self, path: _Path, reg_name: str) -> None:
        """Writes `to_qasm_str(reg_name)` to `path`; a bad register name is refused before the file
        is touched."""
    @staticmethod
    def random_clifford(n: SupportsIndex, seed: _Seed = None) -> QuantumCircuit: ...
    def append(self, other: QuantumCircuit) -> None:
        """Appends the gates of `other`; this circuit's width is unchanged."""
    def tensor(self, other: QuantumCircuit) -> QuantumCircuit:
        """This circuit's qubits first, then `other`'s shifted up by this circuit's width."""
    def apply_gate(self, gate_name: str, qubits: Sequence[SupportsIndex]) -> None:
        """Appends a gate by case-insensitive name: h x y z s t sdg tdg sqrtx sqrtxdg cx cnot cz swap."""
    def apply_h(self, target: SupportsIndex) -> None: ...
    def apply_x(self, target: SupportsIndex) -> None: ...
    def apply_y(self, target: SupportsIndex) -> None: ...
    def apply_z(self, target: SupportsIndex) -> None: ...
    def apply_s(self, target: SupportsIndex) -> None: ...
    def apply_sdg(self, target: SupportsIndex) -> None: ...
    def apply_sqrt_x(self, target: SupportsIndex) -> None: ...
    def apply_sqrt_xdg(self, target: SupportsIndex) -> None: ...
    def apply_t(self, target: SupportsIndex) -> None: ...
    def apply_tdg(self, target: SupportsIndex) -> None: ...
    def apply_cx(self, control: SupportsIndex, target: SupportsIndex) -> None: ...
    def apply_cz(self, qarg1: SupportsIndex, qarg2: SupportsIndex) -> None: ...
    def apply_swap(self, qarg1: SupportsIndex, qarg2: SupportsIndex) -> None: ...
    def apply_ccx(self, control1: SupportsIndex, control2: SupportsIndex, target: SupportsIndex) -> None: ...
    @staticmethod
    def from_qiskit(circuit: qiskit.QuantumCircuit) -> QuantumCircuit:
        """Converts a Qiskit circuit, Qiskit qubit i to qubit i.

        Qiskit's standard gates h x y z s sdg sx sxdg t tdg cx cz swap ccx become the gates of the
        same names; `id` and `barrier` change nothing and are left out, and so is a `measure` after
        which no gate acts on its qubit. Any other instruction (a measurement followed by a gate on
        its qubit, a parameterised or custom gate, reset, ...) raises ValueError naming it and its
        position, and so does a nonzero global phase, which a kelvra circuit cannot hold. Imports
        qiskit when called; ImportError without it.
        """
    def to_qiskit(self) -> qiskit.QuantumCircuit:
        """A new Qiskit circuit of the same width with the same gates, qubit i to qubit i.

        ValueError when a gate acts on a qubit outside the register or twice on one qubit (Qiskit
        cannot hold either). Imports qiskit when called; ImportError without it.
        """
    def copy(self) -> QuantumCircuit:
        """A new circuit with the same width and gates; changing either leaves the other alone."""
    def __copy__(self) -> QuantumCircuit:
        """The same as `copy()`."""
    def __deepcopy__(self, memo: dict[int, Any]) -> QuantumCircuit:
        """The same as `copy()`: a circuit refers to no other object."""
    def __reduce__(self) -> tuple[Callable[[str], QuantumCircuit], tuple[str]]:
        """Pickles the circuit as its OpenQASM 2 text, read back by `from_qasm_str`."""

@final
class QuantumState:
    """A state held as a weighted sum of stabilizer states; made only by `from_circuit`."""

    @staticmethod
    def from_circuit(circuit: QuantumCircuit) -> QuantumState:
        """The state the circuit's gates make from |0...0>: Clifford gates, T and Tdg.

        A CCX gate, which a circuit records (`apply_ccx`, `from_qiskit`, the QASM reader), raises
        ValueError here. Write it as its exact decomposition with seven T-type gates, the one
        kelvra_qec and kelvra_qiskit apply for CCX (`kelvra_qec.toffoli.ccx_gates`): CCX(a, b, c) is,
        in time order, H c; CX b c; Tdg c; CX a c; T c; CX b c; Tdg c; CX a c; T b; T c; CX a b;
        T a; Tdg b; CX a b; H c (CCZ between H gates on the target, global phase included).
        """
    def to_statevector(self) -> list[complex]:
        """2**num_qubits amplitudes; qubit 0 is the least significant bit of the index.

        Summed from the terms, or, where that costs less (a narrow state with many T gates),
        computed from the gates: the same vector, global phase included, to rounding. MemoryError,
        before anything is allocated, names what would not fit: the terms or the state vector.
        """
    def inner_product(self, other: QuantumState) -> complex:
        """The overlap with this state as the bra: a sum over pairs of terms, or, where that costs
        less, over the two states' amplitudes computed from their gates (equal to rounding)."""
    def measure(self, qargs: Sequence[SupportsIndex], seed: _Seed = None) -> list[bool]: ...
    def measure_all(self, seed: _Seed = None) -> list[bool]: ...
    def sample(self, qargs: Sequence[SupportsIndex], shots: SupportsIndex, seed: _Seed = None) -> dict[str, int]:
        """Counts per outcome; character j of a key is the outcome of qargs[j]."""
    def sample_array(
        self, qargs: Sequence[SupportsIndex], shots: SupportsIndex, seed: _Seed = None
    ) -> numpy.typing.NDArray[numpy.bool_]:
        """`shots` independent shots of the qubits `qargs` as a new boolean array of shape
        (shots, len(qargs)): row s is shot s, column j the outcome of qargs[j].

        The rows come in random order, so any run of them is itself an unbiased sample. `qargs` is
        checked as `sample` checks it, but any number of qubits may be listed. MemoryError, before
        any sampling, when the array would not fit in the memory still available. Imports numpy
        when called; ImportError without it.
        """
    def exp_value(self, pauli_op: PauliString) -> float: ...
    def project_normalized(self, qubit: SupportsIndex, outcome: bool) -> None: ...
    def project_unnormalized(self, qubit: SupportsIndex, outcome: bool) -> None: ...
    def discard(self, qubit: SupportsIndex) -> None: ...
    def apply_gate(self, gate: QuantumGate) -> None: ...
    def apply_gates(self, gates: Sequence[QuantumGate]) -> None: ...
    def apply_x(self, qubit: SupportsIndex) -> None: ...
    def apply_y(self, qubit: SupportsIndex) -> None: ...
    def apply_z(self, qubit: SupportsIndex) -> None: ...
    def apply_h(self, qubit: SupportsIndex) -> None: ...
    def apply_s(self, qubit: SupportsIndex) -> None: ...
    def apply_sdg(self, qubit: SupportsIndex) -> None: ...
    def apply_sqrt_x(self, qubit: SupportsIndex) -> None: ...
    def apply_sqrt_xdg(self, qubit: SupportsIndex) -> None: ...
    def apply_cx(self, control: SupportsIndex, target: SupportsIndex) -> None: ...
    def apply_cz(self, qarg1: SupportsIndex, qarg2: SupportsIndex) -> None: ...
    def apply_swap(self, qarg1: SupportsIndex, qarg2: SupportsIndex) -> None: ...
    def norm(self) -> float: ...
    def to_numpy(self) -> numpy.typing.NDArray[numpy.complex128]:
        """The state vector as a new complex128 array: the values of `to_statevector()`, at 16
        bytes per amplitude instead of a list's Python objects.

        Same limit as `to_statevector()` (at most 28 qubits); MemoryError when the array would not
        fit in the memory still available. Imports numpy when called; ImportError without it.
        """
    def amplitude(self, bits: _Bits) -> complex:
        """The exact amplitude <x|psi> of one basis state x, for any number of qubits.

        `bits` gives x qubit 0 first: a str such as "0110" or a sequence of 0/1 integers or bools,
        one per qubit (ValueError for another length, character or value). The cost is linear in
        the stabilizer rank, without a state vector; where the amplitudes computed from the gates
        cost less (a narrow state with many T gates), the value is read from them. Either way it is
        the entry of `to_statevector()` to rounding.
        """
    def probability(self, qargs: Sequence[SupportsIndex], outcomes: _Bits) -> float:
        """The exact probability that measuring the qubits `qargs` gives `outcomes` (outcomes[j]
        for qargs[j]), without changing the state.

        `qargs` is checked as `measure` checks it; `outcomes` is a str such as "10" or a sequence of
        0/1 integers or bools of the same length (ValueError otherwise). For a state that is not
        normalised (after `project_unnormalized`) the value is <psi|P|psi>, not divided by the
        squared norm, as for `exp_value`.
        """
    def copy(self) -> QuantumState:
        """An independent copy: branch a state before measuring it, for instance."""
    def __copy__(self) -> QuantumState:
        """The same as `copy()`."""
    def __deepcopy__(self, memo: dict[int, Any]) -> QuantumState:
        """The same as `copy()`: a state refers to no other object."""
    def __reduce__(self) -> tuple[Callable[[bytes], QuantumState], tuple[bytes]]:
        """Pickles the state exactly, so states can be sent to worker processes: every term,
        coefficient and the global factor, bit for bit, or, for a state whose terms are not built,
        the record of its operations, which builds none. The bytes carry a checksum, and corrupt
        bytes are refused; but, as with any pickle, never load bytes from an untrusted source."""
    @staticmethod
    def _from_bytes(data: bytes | bytearray | memoryview) -> QuantumState:
        """The state whose bytes `__reduce__` wrote. Corrupt or foreign bytes raise
        ValueError("Invalid serialized state: …"). Load only bytes from a source you trust."""
    @property
    def stabilizer_rank(self) -> int: ...
    @property
    def num_qubits(self) -> int: ...

@final
class PauliString:
    """A Pauli operator, dense ("XIZ", qubit 0 last) or sparse ("X0 Z2")."""

    @staticmethod
    def from_str(s: str) -> PauliString: ...
    @property
    def is_identity(self) -> bool: ...
    def copy(self) -> PauliString:
        """A new operator equal to this one."""
    def __copy__(self) -> PauliString:
        """The same as `copy()`."""
    def __deepcopy__(self, memo: dict[int, Any]) -> PauliString:
        """The same as `copy()`: an operator refers to no other object."""
    def __reduce__(self) -> tuple[Callable[[str], PauliString], tuple[str]]:
        """Pickles the operator as its text, read back by `from_str`."""
