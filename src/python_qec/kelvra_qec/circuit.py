"""Circuits in the Stim circuit format with T-type gates."""

from __future__ import annotations

import os
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any, SupportsIndex

import numpy as np
import numpy.typing as npt
import stim

from kelvra_qec import _lowering, _native, _text

if TYPE_CHECKING:
    from kelvra_qec.samplers import CompiledDetectorSampler, CompiledMeasurementSampler


class Circuit:
    """A dynamic, noisy Clifford+T circuit in the Stim circuit format.

    The text is Stim's, with four more gates: ``T`` and ``T_DAG`` (held as stim's ``S[T]`` and
    ``S_DAG[T]``: an S gate tagged ``T`` is a T gate), and ``CCZ`` and ``CCX`` on triples of qubits
    (held as their exact decomposition into seven T-type gates, CX and H). Every Clifford gate of
    Stim, measurements of qubits and Pauli products (``M``, ``MX``, ``MY``, ``MR``, ``MRX``, ``MRY``,
    ``MPP``, ``MXX``, ``MYY``, ``MZZ``) with flip probabilities and inverted targets, resets,
    feedback from records (``CX rec[-1] 0``, likewise ``CY`` and ``CZ``), Pauli noise channels
    (``X_ERROR``, ``Y_ERROR``, ``Z_ERROR``, ``DEPOLARIZE1``, ``DEPOLARIZE2``, ``PAULI_CHANNEL_1``,
    ``PAULI_CHANNEL_2``, ``E`` and ``ELSE_CORRELATED_ERROR``), ``DETECTOR``,
    ``OBSERVABLE_INCLUDE``, ``SPP``, ``SPP_DAG`` and ``REPEAT`` can be sampled. Tags on other gates
    are ignored, as Stim ignores them. The circuit is immutable.

    Detectors and observables are sampled as Stim samples them: one whose value in the circuit
    without noise is deterministic is reported relative to that value (a detection event, an
    observable flip), and one that T-type gates make random without noise, which has no such
    value, as the plain parity of its records. reference_detector_values() says which is which;
    compile_detector_sampler(plain_parities=True) reports plain parities throughout.
    """

    __slots__ = ("_stim", "_lines", "_sampler", "_reference", "_noisy")

    def __init__(self, text: str = "") -> None:
        if not isinstance(text, str):
            raise TypeError(f"Circuit() takes the text of a circuit, not {type(text).__name__}")
        lines, origins = _text.rewrite(text)
        self._stim = stim.Circuit("\n".join(lines))
        self._lines: tuple[list[str], list[int]] | None = (lines, origins)
        self._clear_compiled()

    @classmethod
    def from_file(cls, path: str | os.PathLike[str]) -> Circuit:
        """The circuit in the file at `path` (UTF-8 text in the Stim format with T-type gates)."""
        with open(path, encoding="utf-8") as f:
            return cls(f.read())

    @classmethod
    def from_stim(cls, circuit: stim.Circuit) -> Circuit:
        """A copy of a stim circuit, whose ``S[T]`` and ``S_DAG[T]`` are T and T† gates."""
        if not isinstance(circuit, stim.Circuit):
            raise TypeError(f"from_stim() takes a stim.Circuit, not {type(circuit).__name__}")
        return cls._wrap(circuit.copy())

    @classmethod
    def _wrap(cls, circuit: stim.Circuit) -> Circuit:
        out = cls.__new__(cls)
        out._stim = circuit
        out._lines = None
        out._clear_compiled()
        return out

    def _clear_compiled(self) -> None:
        self._sampler: _native.CircuitSampler | None = None
        self._reference: tuple[npt.NDArray[np.bool_], npt.NDArray[np.bool_]] | None = None
        self._noisy = False

    # A copy or a pickle holds the circuit as exact text (stim's own pickle rounds arguments to six
    # digits), with the input lines; the compiled sampler and the reference values are caches, built
    # again on first use.
    def __getstate__(self) -> dict[str, object]:
        return {"text": _text.exact_text(self._stim), "_lines": self._lines}

    def __setstate__(self, state: dict[str, Any] | tuple[None, dict[str, Any]]) -> None:
        if isinstance(state, tuple):  # the form of earlier versions: (None, every slot)
            state = state[1]
        self._stim = stim.Circuit(state["text"]) if "text" in state else state["_stim"]
        self._lines = state["_lines"]
        self._clear_compiled()

    def to_stim(self) -> stim.Circuit:
        """The circuit as a new stim circuit, with T and T† written ``S[T]`` and ``S_DAG[T]``."""
        return self._stim.copy()

    def __str__(self) -> str:
        return "\n".join(map(_t_names, str(self._stim).split("\n")))

    def __repr__(self) -> str:
        text = str(self)
        if not text:
            return "kelvra_qec.Circuit()"
        body = "\n".join("    " + line for line in text.split("\n"))
        return f"kelvra_qec.Circuit('''\n{body}\n''')"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Circuit):
            return NotImplemented
        return bool(self._stim == other._stim)

    __hash__ = None  # type: ignore[assignment]

    @property
    def num_qubits(self) -> int:
        """One more than the largest qubit index used (0 for none)."""
        return int(self._stim.num_qubits)

    @property
    def num_measurements(self) -> int:
        """The number of recorded measurement outcomes (the columns of a measurement sample)."""
        return int(self._stim.num_measurements)

    @property
    def num_detectors(self) -> int:
        return int(self._stim.num_detectors)

    @property
    def num_observables(self) -> int:
        return int(self._stim.num_observables)

    @property
    def num_t_gates(self) -> int:
        """The number of T-type gates (T and T†, CCZ and CCX counting seven each), repetitions included."""
        return _count_t_gates(self._stim)

    def without_noise(self) -> Circuit:
        """The circuit without its noise channels and measurement flip probabilities."""
        return Circuit._wrap(self._stim.without_noise())

    def compile_sampler(self, *, seed: SupportsIndex | None = None, threads: int | None = None) -> CompiledMeasurementSampler:
        """A sampler of the circuit's measurement records (see CompiledMeasurementSampler).

        seed: a non-negative integer (an int, or a numpy integer, which gives the same samples as
        the equal int), for samples that are the same on every run and for any number of threads;
        None draws fresh randomness from the operating system.
        threads: how many threads the sampler's calls use (1 to 1024); None follows the
        process-wide count (kelvra.get_num_threads(), set by kelvra.set_num_threads or the
        environment variable KELVRA_NUM_THREADS).
        """
        from kelvra_qec.samplers import CompiledMeasurementSampler

        return CompiledMeasurementSampler(self, seed, threads)

    def compile_detector_sampler(self, *, seed: SupportsIndex | None = None, plain_parities: bool = False,
                                 threads: int | None = None,
                                 postselection_mask: Sequence[bool | int] | npt.NDArray[np.bool_ | np.integer] | None = None,
                                 ) -> CompiledDetectorSampler:
        """A sampler of the circuit's detectors and observables (see CompiledDetectorSampler).

        seed, threads: as for compile_sampler.
        plain_parities: False (the default) reports each detector and observable that is
        deterministic without noise relative to its noiseless value, as Stim does, and each one
        that is random without noise as its plain parity; the first call decides which is which
        (see reference_detector_values). True reports the plain parity of every one's records.
        postselection_mask: the detectors to postselect on, for sample_survivors (sample still
        returns every shot): one bool or 0/1 per detector, or sinter's bit-packed form, a numpy
        uint8 array of ceil(num_detectors / 8) bytes with detector k in bit k % 8 of byte k // 8.
        """
        from kelvra_qec.samplers import CompiledDetectorSampler, _postselection_mask

        if not isinstance(plain_parities, bool):
            raise TypeError(f"plain_parities must be a bool, not {type(plain_parities).__name__}")
        mask = None if postselection_mask is None else _postselection_mask(postselection_mask, self.num_detectors)
        return CompiledDetectorSampler(self, seed, threads, plain_parities, mask)

    def reference_detector_values(self) -> tuple[npt.NDArray[np.bool_], npt.NDArray[np.bool_]]:
        """The detectors' and observables' values in the circuit without noise: (values,
        deterministic), two numpy bool arrays with one entry per detector and then one per
        observable (the columns of append_observables=True).

        deterministic[k] says whether entry k takes the same value in every run of the circuit
        without noise (its noise channels and flip probabilities dropped), and values[k] is that
        value; a random one (T-type gates can make one so) has value False. The decision is exact
        (no sampling, no rounding): it is made once per circuit, and raises ValueError when it
        needs a sum too large to do.
        """
        values, deterministic = self._reference_values()
        return values.copy(), deterministic.copy()

    def probability(self, records: Sequence[bool | int] | npt.NDArray[np.bool_ | np.integer]) -> float:
        """The exact probability that the circuit's measurements give `records` (one 0/1 or bool per
        measurement, in order). Only for circuits without noise: see without_noise().

        Resets whose outcomes nobody records sum over both outcomes; the states they leave are kept
        once each (equal states merge, so repeated resets cost nothing more), and ValueError when
        more than 65536 different ones are needed at once."""
        compiled = self._compiled()
        if self._noisy:
            raise ValueError(
                "probability() needs a circuit without noise; circuit.without_noise().probability(...)"
                " drops the noise channels and flip probabilities")
        values = np.asarray(records)
        if values.ndim != 1 or values.shape[0] != self.num_measurements:
            raise ValueError(f"records need one value per measurement ({self.num_measurements}), got shape {values.shape}")
        if values.size and (values.dtype.kind not in "biu" or not np.isin(values, (0, 1)).all()):
            raise ValueError("records are 0/1 or bool values")
        return compiled.probability(np.ascontiguousarray(values, dtype=np.uint8))

    def _compiled(self, dynamic: _native.DynamicCircuit | None = None) -> _native.CircuitSampler:
        """The engine's sampler of the circuit (plain parities), compiled on first use (from
        `dynamic` when given)."""
        if self._sampler is None:
            if dynamic is None:
                dynamic = self._dynamic_circuit()
            try:
                sampler = _native.compile(dynamic)
            except ValueError as e:
                if len(e.args) != 2:
                    raise
                text, operation = e.args
                raise self._refusal(text, _lowering.lower(self._stim, self._line_of).operation_path(operation)) from None
            self._noisy = dynamic.has_noise
            self._sampler = sampler
        return self._sampler

    def _reference_values(self, dynamic: _native.DynamicCircuit | None = None,
                          ) -> tuple[npt.NDArray[np.bool_], npt.NDArray[np.bool_]]:
        """The engine's reference values (see reference_detector_values), decided on first use
        (from `dynamic` when given)."""
        if self._reference is None:
            if dynamic is None:
                dynamic = self._dynamic_circuit()
            try:
                values, deterministic = _native.reference_values(dynamic)
            except ValueError as e:
                raise ValueError(f"{e}; compile_detector_sampler(plain_parities=True) samples the plain parities"
                                 " of the records, which need no reference") from None
            self._reference = (np.frombuffer(values, dtype=np.bool_), np.frombuffer(deterministic, dtype=np.bool_))
        return self._reference

    def _relative_reference(self) -> bytes:
        """What the default detector sampler XORs into its detectors and observables (one 0/1 byte
        each): the noiseless value of each deterministic one, 0 for a random one. Compiles the
        circuit first, so that a circuit the sampler cannot run is refused before the reference's
        work."""
        # One lowering serves both when neither is there yet.
        dynamic = self._dynamic_circuit() if self._sampler is None and self._reference is None else None
        self._compiled(dynamic)
        values, deterministic = self._reference_values(dynamic)
        return (values & deterministic).view(np.uint8).tobytes()

    def _dynamic_circuit(self) -> _native.DynamicCircuit:
        """The engine's flat operation list of the circuit."""
        lowering = _lowering.lower(self._stim, self._line_of)
        codes = np.array(lowering.codes, dtype=np.int64)
        probabilities = np.array(lowering.probabilities, dtype=np.float64)
        try:
            return _native.build(self._stim.num_qubits, codes, probabilities)
        except ValueError as e:
            if len(e.args) != 2:
                raise
            text, offset = e.args
            raise lowering.error(text, lowering.where(offset)) from None

    def _refusal(self, text: str, path: tuple[int, ...]) -> ValueError:
        """ValueError(text) naming the instruction at `path`: its place, its line and its text."""
        block = self._stim
        for i in path[:-1]:
            repeat = block[i]
            assert isinstance(repeat, stim.CircuitRepeatBlock)
            block = repeat.body_copy()
        instruction = _t_names(str(block[path[-1]]))
        if len(instruction) > 80:
            instruction = instruction[:76].rsplit(" ", 1)[0] + " ..."
        return ValueError(f"{text} {_lowering.location(path, self._line_of)}: {instruction}")

    def _line_of(self, path: tuple[int, ...]) -> int | None:
        if self._lines is None:
            return None
        return _text.instruction_line(*self._lines, path)


def _t_names(line: str) -> str:
    """A line of stim's text with S[T] and S_DAG[T] written T and T_DAG."""
    stripped = line.lstrip()
    for held, name in (("S[T]", "T"), ("S_DAG[T]", "T_DAG")):
        if stripped.startswith(held + " "):
            return line[: len(line) - len(stripped)] + name + stripped[len(held) :]
    return line


def _count_t_gates(circuit: stim.Circuit) -> int:
    count = 0
    for item in circuit:
        if isinstance(item, stim.CircuitRepeatBlock):
            count += item.repeat_count * _count_t_gates(item.body_copy())
        elif item.tag == "T" and item.name in ("S", "S_DAG"):
            count += len(item.targets_copy())
    return count

