"""Sampling sinter's tasks with kelvra_qec and decoding them with sinter's decoders.

sinter.collect hands each task to the sampler that its decoder names; the sampler made here samples
the task's circuit exactly (T-type gates included, as S[T] and S_DAG[T]), then decodes with one of
sinter's decoders, configured by the task's detector error model. Detection events and observable flips stay
bit-packed from the engine to the decoder: one row of ceil(count / 8) bytes a shot.

A decoder needs a detector error model, and stim builds one only for a Clifford circuit: it reads
an S gate tagged T as a plain S. That Clifford approximation of the circuit is what the decoder
sees (clifford_detector_error_model), while the shots come from the circuit itself.
"""

from __future__ import annotations

import time
from typing import Any

import numpy as np
import numpy.typing as npt
import sinter  # type: ignore[import-untyped, unused-ignore]
import stim

from kelvra_qec.circuit import Circuit, _count_t_gates
from kelvra_qec.samplers import CompiledDetectorSampler, thread_count

# The most shots drawn at once: with the detectors of the d = 5 cultivation circuit (14 bytes a
# shot), the arrays of a batch stay near 2 MB, and the decoder's work per call stays short.
MAX_BATCH_SHOTS = 100_000
# The most bytes of detectors and observables a batch holds, for circuits with many more detectors.
MAX_BATCH_BYTES = 64 << 20

Packed = npt.NDArray[np.uint8]


def sinter_sampler(decoder: str | sinter.Decoder, *, threads: int | None = 1) -> KelvraSampler:
    """A sinter.Sampler that samples each task's circuit with kelvra_qec and decodes the shots.

    decoder: the name of one of sinter's built-in decoders ("vacuous", "pymatching", ...) or a
    sinter.Decoder. Give the sampler to sinter.collect under a name of its own, and name that in
    the tasks: ``custom_decoders={"kelvra": kelvra_qec.sinter_sampler("pymatching")}`` with
    ``sinter.Task(circuit=..., decoder="kelvra")``.

    threads: the threads each of sinter's worker processes samples on. One by default, since
    sinter already runs a worker per core (num_workers); None follows the process-wide count
    (kelvra.get_num_threads()).

    The shots come from the circuit's default detector sampler, which reports each detector and
    observable that is deterministic without noise relative to its noiseless value, as stim's
    samplers report them, so the decoder sees detection events and predicts flips of the
    observables (one that T-type gates make random without noise has no noiseless value and is
    reported as its plain parity). A shot with an event on a detector of the task's
    postselection_mask is a discard: it stops at its first such event and is never decoded (see
    CompiledDetectorSampler.sample_survivors). So is a shot whose decoder prediction misses an
    observable of its postselected_observables_mask, or that the decoder discards itself (an extra
    byte of prediction that is not zero); a remaining shot with any observable mispredicted is an
    error.

    The decoder sees the task's detector_error_model; sinter.collect derives one from the circuit
    with stim when the task has none, which works when the circuit's Clifford approximation (each
    S[T] read as S, each S_DAG[T] as S_DAG) has deterministic detectors and observables. For a
    circuit where it does not (magic-state cultivation, say), give the task
    clifford_detector_error_model(circuit). Either way the decoder is configured from the Clifford
    approximation's error model, not from the circuit's own.
    """
    return KelvraSampler(decoder, threads=threads)


def _built_in_decoder(name: str) -> sinter.Decoder:
    registry: dict[str, Any] = getattr(sinter, "BUILT_IN_SAMPLERS", None) or sinter.BUILT_IN_DECODERS
    decoders = sorted(k for k, v in registry.items() if isinstance(v, sinter.Decoder))
    if name not in registry:
        raise ValueError(f"sinter has no decoder named {name!r}; its decoders are {', '.join(decoders)}")
    if name not in decoders:
        raise ValueError(f"sinter's {name!r} is a sampler of its own, not a decoder; its decoders are {', '.join(decoders)}")
    return registry[name]


class KelvraSampler(sinter.Sampler):  # type: ignore[misc]
    """Samples tasks with kelvra_qec and decodes them with a sinter decoder (see sinter_sampler)."""

    def __init__(self, decoder: str | sinter.Decoder, *, threads: int | None = 1) -> None:
        self.threads = thread_count(threads)
        if isinstance(decoder, str):
            self.decoder_name: str | None = decoder
            self.decoder = _built_in_decoder(decoder)
        elif isinstance(decoder, sinter.Decoder):
            self.decoder_name = None
            self.decoder = decoder
        else:
            raise TypeError(f"decoder must be the name of a sinter decoder or a sinter.Decoder, not {type(decoder).__name__}")

    def __repr__(self) -> str:
        decoder = self.decoder_name if self.decoder_name is not None else self.decoder
        threads = "" if self.threads == 1 else f", threads={self.threads}"
        return f"kelvra_qec.sinter_sampler({decoder!r}{threads})"

    def compiled_sampler_for_task(self, task: sinter.Task) -> CompiledKelvraSampler:
        return CompiledKelvraSampler(self.decoder, task, self.threads)


class CompiledKelvraSampler(sinter.CompiledSampler):  # type: ignore[misc]
    """One task's circuit compiled for kelvra_qec and its decoder configured."""

    def __init__(self, decoder: sinter.Decoder, task: sinter.Task, threads: int | None = 1) -> None:
        if task.circuit is not None:
            circuit = Circuit.from_stim(task.circuit)
        elif task.circuit_path is not None:
            circuit = Circuit.from_file(task.circuit_path)
        else:
            raise ValueError("the task has neither a circuit nor a circuit_path")
        dem = task.detector_error_model
        if dem is None:
            dem = clifford_detector_error_model(circuit.to_stim())
        if (dem.num_detectors, dem.num_observables) != (circuit.num_detectors, circuit.num_observables):
            raise ValueError(
                f"the detector error model has {dem.num_detectors} detectors and {dem.num_observables} observables;"
                f" the circuit has {circuit.num_detectors} and {circuit.num_observables}")
        try:
            self._decoder = decoder.compile_decoder_for_dem(dem=dem)
        except NotImplementedError:
            raise ValueError(f"{type(decoder).__name__} decodes only through files; kelvra_qec's sampler needs a"
                             " decoder with compile_decoder_for_dem") from None
        self._postselection = _mask(task.postselection_mask, circuit.num_detectors, "postselection_mask")
        self._sampler: CompiledDetectorSampler = circuit.compile_detector_sampler(
            threads=threads, postselection_mask=self._postselection)
        self._postselected_observables = _mask(
            getattr(task, "postselected_observables_mask", None), circuit.num_observables, "postselected_observables_mask")
        row_bytes = (circuit.num_detectors + 7) // 8 + (circuit.num_observables + 7) // 8
        self._batch = max(1, min(MAX_BATCH_SHOTS, MAX_BATCH_BYTES // max(1, row_bytes)))

    def sample(self, suggested_shots: int) -> sinter.AnonTaskStats:
        """One batch of at most suggested_shots shots (at least one), sampled, decoded and counted.

        With a postselection mask, each shot stops at its first postselected detection event and
        counts as a discard; only the survivors are decoded.
        """
        start = time.monotonic()
        shots = max(1, min(int(suggested_shots), self._batch))
        if self._postselection is not None:
            detectors, observables = self._sampler.sample_survivors(shots, bit_packed=True)
        else:
            detectors, observables = self._sampler.sample(shots, separate_observables=True, bit_packed=True)
        discards, errors = self._classify(detectors, observables)
        discards += shots - len(detectors)
        return sinter.AnonTaskStats(shots=shots, errors=errors, discards=discards, seconds=time.monotonic() - start)

    def _classify(self, detectors: Packed, observables: Packed) -> tuple[int, int]:
        """(discards, errors) of packed detection events and observable flips of shots that passed
        the postselection mask."""
        discards = 0
        predictions = self._decoder.decode_shots_bit_packed(bit_packed_detection_event_data=detectors)
        width = observables.shape[1]
        if (not isinstance(predictions, np.ndarray) or predictions.dtype != np.uint8 or predictions.ndim != 2
                or predictions.shape[0] != len(observables) or predictions.shape[1] not in (width, width + 1)):
            raise ValueError(
                f"the decoder returned {type(predictions).__name__} {getattr(predictions, 'dtype', '')}"
                f" {getattr(predictions, 'shape', '')}, not uint8 rows of {width} bytes (or {width + 1}, the last"
                f" flagging discards) for {len(observables)} shots")
        if predictions.shape[1] == width + 1:
            kept = predictions[:, width] == 0
            discards += len(kept) - int(np.count_nonzero(kept))
            observables, predictions = observables[kept], predictions[kept, :width]
        mistakes = observables ^ predictions
        if self._postselected_observables is not None:
            kept = ~np.any(mistakes & self._postselected_observables, axis=1)
            discards += len(kept) - int(np.count_nonzero(kept))
            mistakes = mistakes[kept]
        return discards, int(np.count_nonzero(np.any(mistakes, axis=1)))


def _mask(mask: npt.NDArray[np.uint8] | None, count: int, name: str) -> Packed | None:
    """A task's packed mask over `count` bits, or None when it selects nothing."""
    if mask is None:
        return None
    mask = np.asarray(mask)
    if mask.dtype != np.uint8 or mask.shape != ((count + 7) // 8,):
        raise ValueError(f"{name} must be a uint8 array of shape ({(count + 7) // 8},), not {mask.dtype} {mask.shape}")
    return mask if mask.any() else None


def clifford_detector_error_model(circuit: stim.Circuit | Circuit) -> stim.DetectorErrorModel:
    """The detector error model of the circuit's Clifford approximation, for a decoder.

    stim reads each S[T] (a T gate) as S and each S_DAG[T] as S_DAG; the model is stim's for that
    Clifford circuit, with errors decomposed into graph-like parts where stim can (as
    sinter.collect derives one) and disjoint approximations of the noise channels. Where the
    approximation leaves a detector random that the circuit itself makes deterministic, the model
    keeps it as a 50% error (a detector random in the circuit too is not told apart from those);
    where it leaves an observable random (the final measurement of a
    magic-state cultivation circuit, of T-type gates about a T-type state, becomes a measurement
    that anticommutes with the S-type state), the observable is in the model but no error flips
    it, so decoders predict it unflipped. A circuit whose approximation has neither gets exactly
    the model sinter.collect would derive; a circuit without T-type gates is its own approximation,
    and stim's refusal of its random detectors or observables stands.
    """
    if isinstance(circuit, Circuit):
        circuit = circuit.to_stim()
    if not isinstance(circuit, stim.Circuit):
        raise TypeError(f"circuit must be a stim.Circuit or a kelvra_qec.Circuit, not {type(circuit).__name__}")
    try:
        return _first_model(circuit)
    except ValueError as strict:
        if _count_t_gates(circuit) == 0:
            raise  # the approximation is the circuit: its random detectors and observables are its own
        error = strict
    observables = range(circuit.num_observables)
    random = [k for k in observables if not _has_model(_keep_observables(circuit, {k}))]
    try:
        dem = _first_model(_keep_observables(circuit, set(observables) - set(random)), allow_gauge_detectors=True)
    except ValueError:
        raise error from None
    for k in random:
        dem.append("logical_observable", [], [stim.target_logical_observable_id(k)])
    return dem


def _first_model(circuit: stim.Circuit, **options: bool) -> stim.DetectorErrorModel:
    """stim's model with decomposed errors, or without, or with loops flattened: the first that works."""
    last: ValueError | None = None
    for extra in ({"decompose_errors": True}, {}, {"flatten_loops": True}):
        try:
            return circuit.detector_error_model(approximate_disjoint_errors=True, **options, **extra)
        except ValueError as e:
            last = e
    assert last is not None
    raise last


def _has_model(circuit: stim.Circuit) -> bool:
    try:
        circuit.detector_error_model(approximate_disjoint_errors=True, allow_gauge_detectors=True)
        return True
    except ValueError:
        return False


def _keep_observables(circuit: stim.Circuit, keep: set[int]) -> stim.Circuit:
    """The circuit without the OBSERVABLE_INCLUDE instructions of observables not in `keep`."""
    out = stim.Circuit()
    for item in circuit:
        if isinstance(item, stim.CircuitRepeatBlock):
            out.append(stim.CircuitRepeatBlock(item.repeat_count, _keep_observables(item.body_copy(), keep), tag=item.tag))
        elif item.name != "OBSERVABLE_INCLUDE" or int(item.gate_args_copy()[0]) in keep:
            out.append(item)
    return out
