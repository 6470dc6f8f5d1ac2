"""Samplers of compiled circuits, with Stim's calling conventions.

Each sampler keeps a stream of engine seeds: a generator seeded once (from the sampler's seed, or
from the operating system) gives 32 fresh bytes to each call of `sample`, so successive calls
continue one stream, and the same seed repeats the same arrays whatever the number of threads.
Output arrays are allocated here, before any work, and the engine fills them with the interpreter
lock released, on the sampler's own number of threads or, without one, on the process-wide count
of kelvra.get_num_threads().

A sampler copies and pickles as its circuit, its options and the state of its seed stream; the
engine's compiled program is built again from the circuit when a sampler is loaded, so a loaded
sampler continues the stream of the one it was saved from, in any process.
"""

from __future__ import annotations

import operator
import random
from typing import TYPE_CHECKING, Any, Literal, SupportsIndex, overload

import kelvra
import numpy as np
import numpy.typing as npt

from kelvra_qec import _native

if TYPE_CHECKING:
    from kelvra_qec.circuit import Circuit


def _seed_stream(seed: SupportsIndex | None) -> random.Random:
    """The generator of a sampler's engine seeds: from a non-negative integer (an int or anything
    operator.index takes, numpy's integers included, a bool excepted), or fresh from the operating
    system for None. Equal integers of any type give the same stream."""
    if seed is None:
        return random.Random()
    try:
        if isinstance(seed, (bool, np.bool_)):
            raise TypeError
        value = operator.index(seed)
    except TypeError:
        raise TypeError(f"seed must be an int or None, not {type(seed).__name__}") from None
    if value < 0:
        raise ValueError(f"seed must be non-negative, not {value}")
    return random.Random(value)


def _restored_stream(state: object) -> random.Random:
    stream = random.Random(0)
    stream.setstate(state)  # type: ignore[arg-type]
    return stream


def thread_count(threads: int | None) -> int | None:
    """A sampler's own number of threads, checked: None (the process-wide count) or 1 to 1024."""
    if threads is None:
        return None
    try:
        if isinstance(threads, bool):
            raise TypeError
        threads = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be an int or None, not {type(threads).__name__} {threads!r}") from None
    if not 1 <= threads <= 1024:
        raise ValueError(f"threads must be from 1 to 1024, not {threads}")
    return threads


def _threads(threads: int | None) -> int:
    return threads if threads is not None else kelvra.get_num_threads()


def _shots(shots: int) -> int:
    shots = operator.index(shots)
    if shots < 0:
        raise ValueError(f"shots must be non-negative, not {shots}")
    return shots


def _allocate(shots: int, bits: int, bit_packed: bool) -> npt.NDArray[Any]:
    """Zeroed rows for `shots` shots of `bits` bits: one bool each, or packed into bytes."""
    if bit_packed:
        return np.zeros((shots, (bits + 7) // 8), dtype=np.uint8)
    return np.zeros((shots, bits), dtype=np.bool_)


def _bytes(array: npt.NDArray[Any] | None) -> npt.NDArray[np.uint8] | None:
    """The array's bytes as the engine writes them (a bool is one byte, 0 or 1)."""
    return None if array is None else array.view(np.uint8)


def _postselection_mask(mask: object, num_detectors: int) -> npt.NDArray[np.uint8]:
    """A postselection mask as one 0/1 byte per detector, checked.

    Accepted: one bool or 0/1 per detector (a sequence, or a numpy array of bool or integer
    dtype), or the bit-packed form (a numpy uint8 array of ceil(num_detectors / 8) bytes, detector
    k in bit k % 8 of byte k // 8, the bits past the last detector clear).
    """
    if isinstance(mask, (str, bytes, bytearray)) or not (isinstance(mask, np.ndarray) or hasattr(mask, "__len__")):
        raise TypeError(f"postselection_mask must be a sequence or numpy array of bools, not {type(mask).__name__}")
    packed_bytes = (num_detectors + 7) // 8
    array = np.asarray(mask)
    if isinstance(mask, np.ndarray) and array.dtype == np.uint8 and array.shape == (packed_bytes,) and (
            packed_bytes != num_detectors or np.any(array > 1)):
        bits = np.unpackbits(array, bitorder="little")
        if bits[num_detectors:].any():
            raise ValueError(f"the bit-packed postselection_mask has bits set past its {num_detectors} detectors")
        return np.ascontiguousarray(bits[:num_detectors])
    if array.dtype.kind not in "biu" and not (array.size == 0 and array.dtype.kind == "f"):
        raise TypeError(f"postselection_mask holds bools or 0/1 integers, not {array.dtype} values")
    if array.shape != (num_detectors,):
        raise ValueError(
            f"postselection_mask needs one bool per detector ({num_detectors}) or, bit-packed, a uint8 array of"
            f" {packed_bytes} bytes; got shape {array.shape}")
    if array.dtype.kind != "b" and not np.isin(array, (0, 1)).all():
        raise ValueError("postselection_mask holds bools or 0/1 integers; it has other values")
    return np.ascontiguousarray(array, dtype=np.uint8)


class _DenseCoreFigures:
    """The size of a compiled circuit's dense core, the same for both kinds of sampler."""

    __slots__ = ()
    _sampler: _native.CircuitSampler

    @property
    def peak_active_width(self) -> int:
        """The most qubits the dense core holds at once (outside a stabilizer state together)."""
        return self._sampler.active_width

    @property
    def dense_work_per_shot(self) -> float:
        """About how many amplitude updates the dense core costs a shot whose history no other shot
        shares (shots that share one share the work)."""
        return self._sampler.updates_per_shot


class CompiledMeasurementSampler(_DenseCoreFigures):
    """Samples the measurement records of a circuit (Circuit.compile_sampler)."""

    __slots__ = ("_circuit", "_sampler", "_seeds", "_threads")

    def __init__(self, circuit: Circuit, seed: SupportsIndex | None, threads: int | None = None) -> None:
        self._threads = thread_count(threads)
        self._seeds = _seed_stream(seed)
        self._circuit = circuit
        self._sampler = circuit._compiled()

    def __getstate__(self) -> dict[str, object]:
        return {"circuit": self._circuit, "threads": self._threads, "seeds": self._seeds.getstate()}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self._threads = state["threads"]
        self._seeds = _restored_stream(state["seeds"])
        self._circuit = state["circuit"]
        self._sampler = self._circuit._compiled()

    def sample(self, shots: int, *, bit_packed: bool = False) -> npt.NDArray[Any]:
        """`shots` shots of every recorded measurement outcome, in the circuit's order.

        Returns a numpy array of bool, one row per shot and one column per measurement; with
        bit_packed, of uint8 with ceil(num_measurements / 8) bytes a row, measurement k in bit k % 8
        (the least significant first) of byte k // 8.
        """
        shots = _shots(shots)
        records = _allocate(shots, self._sampler.num_records, bit_packed)
        key = self._seeds.getrandbits(256).to_bytes(32, "little")
        if records.size:
            self._sampler.sample(shots, key, _bytes(records), None, None, bit_packed, False, _threads(self._threads))
        return records


class CompiledDetectorSampler(_DenseCoreFigures):
    """Samples the detectors and observables of a circuit (Circuit.compile_detector_sampler).

    A detector's parity is that of its measurement records, and an observable's that of the records
    included in it. By default, as Stim reports them, one whose value in the circuit without noise
    is deterministic is reported relative to that value (XORed with it: a detection event, an
    observable flip), and one that is random without noise (T-type gates can make it so), which has
    no such value, as its plain parity; Circuit.reference_detector_values says which is which and
    gives the values. A sampler compiled with plain_parities=True reports every plain parity.

    A sampler compiled with a postselection_mask also draws survivors (sample_survivors): shots
    that no postselected detector fires on, each attempt stopping at its first detector that does.
    """

    __slots__ = ("_circuit", "_reference", "_mask", "_sampler", "_postselecting", "_seeds", "_threads")

    def __init__(self, circuit: Circuit, seed: SupportsIndex | None, threads: int | None = None,
                 plain_parities: bool = False, postselection_mask: npt.NDArray[np.uint8] | None = None) -> None:
        self._threads = thread_count(threads)
        self._seeds = _seed_stream(seed)  # a bad seed is refused before the reference's work
        self._circuit = circuit
        # What the sampler XORs into its detectors and observables, and the postselected detectors:
        # one 0/1 byte each.
        self._reference = None if plain_parities else circuit._relative_reference()
        self._mask = None if postselection_mask is None else postselection_mask.tobytes()
        self._connect()

    def _connect(self) -> None:
        """The engine's samplers of the circuit, relative to the reference and postselecting."""
        sampler = self._circuit._compiled()
        if self._reference is not None:
            sampler = sampler.relative_to(np.frombuffer(self._reference, dtype=np.uint8))
        self._sampler = sampler
        self._postselecting = None if self._mask is None else sampler.postselecting(np.frombuffer(self._mask, dtype=np.uint8))

    def __getstate__(self) -> dict[str, object]:
        return {"circuit": self._circuit, "reference": self._reference, "mask": self._mask, "threads": self._threads,
                "seeds": self._seeds.getstate()}

    def __setstate__(self, state: dict[str, Any]) -> None:
        self._threads = state["threads"]
        self._seeds = _restored_stream(state["seeds"])
        self._circuit = state["circuit"]
        self._reference = state["reference"]
        self._mask = state["mask"]
        self._connect()

    @overload
    def sample(self, shots: int, *, separate_observables: Literal[False] = False, append_observables: bool = False,
               bit_packed: bool = False) -> npt.NDArray[Any]: ...

    @overload
    def sample(self, shots: int, *, separate_observables: Literal[True], append_observables: bool = False,
               bit_packed: bool = False) -> tuple[npt.NDArray[Any], npt.NDArray[Any]]: ...

    def sample(self, shots: int, *, separate_observables: bool = False, append_observables: bool = False,
               bit_packed: bool = False) -> npt.NDArray[Any] | tuple[npt.NDArray[Any], npt.NDArray[Any]]:
        """`shots` shots of the circuit's detectors (one column each, in order).

        append_observables: the observables follow the detectors as further columns.
        separate_observables: returns (detectors, observables), two arrays with the same rows.
        bit_packed: bits packed into uint8 as CompiledMeasurementSampler.sample packs them (with
        appended observables, the row of detectors and observables is packed as one).
        """
        shots = _shots(shots)
        if separate_observables and append_observables:
            raise ValueError("separate_observables and append_observables cannot both be set")
        s = self._sampler
        detectors = _allocate(shots, s.num_detectors + (s.num_observables if append_observables else 0), bit_packed)
        observables = _allocate(shots, s.num_observables, bit_packed) if separate_observables else None
        key = self._seeds.getrandbits(256).to_bytes(32, "little")
        if detectors.size or (observables is not None and observables.size):
            s.sample(shots, key, None, _bytes(detectors), _bytes(observables), bit_packed, append_observables,
                     _threads(self._threads))
        if observables is not None:
            return detectors, observables
        return detectors

    def sample_survivors(self, shots: int, *, bit_packed: bool = False) -> tuple[npt.NDArray[Any], npt.NDArray[Any]]:
        """The shots among `shots` attempts on which no postselected detector fires: (detectors,
        observables), one row per survivor, in the layout of sample(shots, separate_observables=True,
        bit_packed=bit_packed).

        A detector fires when its value as this sampler reports it is 1 (a detection event by
        default, the plain parity with plain_parities=True). An attempt stops at the first
        postselected detector that fires, so its frame and core work end there; the survivors are
        distributed as sample's shots filtered on the postselected detectors (the same law, not
        the same bits), and the same seed gives the same survivors for any number of threads.
        Discards are the attempts minus the survivors. Raises ValueError for a sampler compiled
        without a postselection_mask.
        """
        shots = _shots(shots)
        if self._postselecting is None:
            raise ValueError("sample_survivors needs a sampler compiled with a postselection_mask"
                             " (Circuit.compile_detector_sampler(postselection_mask=...))")
        key = self._seeds.getrandbits(256).to_bytes(32, "little")
        detectors, observables = self._postselecting.sample_survivors(shots, key, bit_packed, _threads(self._threads))
        if bit_packed:
            return detectors, observables
        return detectors.view(np.bool_), observables.view(np.bool_)
