"""KelvraSampler: Qiskit's V2 sampler primitive on exact Clifford+T simulation."""

from __future__ import annotations

import warnings
from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np
from qiskit.primitives import BaseSamplerV2, PrimitiveResult, SamplerPubResult  # type: ignore[import-untyped]
from qiskit.primitives.containers import BitArray, DataBin  # type: ignore[import-untyped]
from qiskit.primitives.containers.sampler_pub import SamplerPub  # type: ignore[import-untyped]
from qiskit.primitives.primitive_job import PrimitiveJob  # type: ignore[import-untyped]

from kelvra_qiskit.conversion import DynamicProgram, StaticProgram, convert
from kelvra_qiskit.sampling import pack_register, sample_clbits
from kelvra_qiskit.seeds import Seed, draw, seed_stream


@dataclass(frozen=True, slots=True)
class _PreparedPub:
    pub: Any
    # One program and one engine seed per parameter binding, in the pub's shape.
    programs: dict[tuple[int, ...], StaticProgram | DynamicProgram]
    seeds: dict[tuple[int, ...], int]
    # Each classical register's name and its clbits' indices, bit 0 first.
    registers: list[tuple[str, list[int]]]


class KelvraSampler(BaseSamplerV2):  # type: ignore[misc]
    """Samples Clifford+T circuits exactly, as Qiskit's `BaseSamplerV2` primitive.

    Each pub ``(circuit, parameter values, shots)`` gives one `BitArray` per classical register,
    broadcast over the shape of its parameter values, as `qiskit.primitives.StatevectorSampler`
    gives them. Circuits may use h x y z s sdg sx sxdg t tdg cx cy cz swap ccx ccz, rotations
    (rz p u1 rx ry u u2 u3) at multiples of π/4, measure, reset, barrier, delay and id,
    ``if_test`` on one classical bit whose bodies hold only x, y and z gates, and any other
    instruction whose definition reduces to these: Qiskit's standard gates (ch cs csdg csx iswap
    ecr dcx cswap rccx, cp crz rzz rxx r and the like, QFTGate, ...) wherever they are Clifford+T.
    A circuit whose measurements all come last is sampled from its exact final state
    (`kelvra.QuantumState`); mid-circuit measurements, resets and classical feedback go through
    `kelvra_qec`. Anything else (an angle that is not Clifford+T, such as cp(π/4); an operation
    without a definition, which `transpile(circuit, KelvraBackend())` may rewrite) raises
    ValueError naming the instruction, its position and its angles, before any circuit is
    simulated.
    """

    def __init__(self, *, default_shots: int = 1024, seed: Seed = None) -> None:
        """
        Args:
            default_shots: the shots of a pub that gives none, when `run` gives none either.
            seed: an int (the same seed gives the same bits on every run), a numpy Generator
                (drawn from), or None for fresh randomness.
        """
        seed_stream(seed)  # checks its type
        self._default_shots = default_shots
        self._seed = seed

    @property
    def default_shots(self) -> int:
        return self._default_shots

    @property
    def seed(self) -> Seed:
        return self._seed

    def run(self, pubs: Iterable[Any], *, shots: int | None = None) -> PrimitiveJob:
        if shots is None:
            shots = self._default_shots
        coerced = [SamplerPub.coerce(pub, shots) for pub in pubs]
        if any(len(pub.circuit.cregs) == 0 for pub in coerced):
            warnings.warn(
                "One of your circuits has no output classical registers and so the result will be empty. "
                "Did you mean to add measurement instructions?",
                UserWarning,
                stacklevel=2,
            )
        stream = seed_stream(self._seed)
        prepared = [_prepare(pub, stream) for pub in coerced]
        job = PrimitiveJob(_run, prepared)
        job._submit()
        return job


def _prepare(pub: Any, stream: np.random.Generator) -> _PreparedPub:
    circuit = pub.circuit
    bound = pub.parameter_values.bind_all(circuit)
    programs = {index: convert(bound[index]) for index in np.ndindex(bound.shape)}
    seeds = {index: draw(stream) for index in programs}
    clbit_index = {c: i for i, c in enumerate(circuit.clbits)}
    registers = [(creg.name, [clbit_index[c] for c in creg]) for creg in circuit.cregs]
    return _PreparedPub(pub, programs, seeds, registers)


def _run(prepared: list[_PreparedPub]) -> PrimitiveResult:
    return PrimitiveResult([_run_pub(p) for p in prepared], metadata={"version": 2})


def _run_pub(prepared: _PreparedPub) -> SamplerPubResult:
    pub = prepared.pub
    arrays = {
        name: np.zeros(pub.shape + (pub.shots, (len(bits) + 7) // 8), dtype=np.uint8)
        for name, bits in prepared.registers
    }
    for index, program in prepared.programs.items():
        clbits = sample_clbits(program, pub.shots, prepared.seeds[index])
        for name, bits in prepared.registers:
            arrays[name][index] = pack_register(clbits[:, bits])
    data = {name: BitArray(arrays[name], len(bits)) for name, bits in prepared.registers}
    return SamplerPubResult(
        DataBin(**data, shape=pub.shape),
        metadata={"shots": pub.shots, "circuit_metadata": pub.circuit.metadata},
    )
