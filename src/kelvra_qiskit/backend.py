"""KelvraBackend: a Qiskit BackendV2 that runs Clifford+T circuits exactly, and its job."""

from __future__ import annotations

import time
import uuid
import warnings
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt
from qiskit.circuit import IfElseOp, Parameter, QuantumCircuit  # type: ignore[import-untyped]
from qiskit.circuit.library import get_standard_gate_name_mapping  # type: ignore[import-untyped]
from qiskit.providers import BackendV2, JobStatus, JobV1, Options  # type: ignore[import-untyped]
from qiskit.result import Result  # type: ignore[import-untyped]
from qiskit.transpiler import Target  # type: ignore[import-untyped]

import kelvra
from kelvra_qiskit.conversion import convert
from kelvra_qiskit.sampling import sample_clbits
from kelvra_qiskit.seeds import draw, seed_stream

# Gates simulated exactly at every parameter value the target allows (rz, p and u1 are exact at
# multiples of π/4 only; other angles are refused when the circuit runs). sx and sxdg run too but
# stay out of the target: with them it would hold an Euler basis (rz · sx · rz · sx · rz), and
# Qiskit's optimisation passes would rewrite runs of single-qubit gates and whole two-qubit blocks
# in it, with angles that are no multiples of π/4 even where the product is Clifford+T. Without
# one, the transpiler keeps to the exact gates at every optimisation level. Gates that run through
# their definitions (ch, iswap, cp, rzz, ...) stay out for the same reason: the transpiler writes
# them exactly in these gates, while a parameterised two-qubit gate in the target would let its
# synthesis passes use that gate at arbitrary angles.
_GATES = ("h", "x", "y", "z", "s", "sdg", "t", "tdg", "cx", "cy", "cz", "swap", "ccx", "id",
          "measure", "reset", "delay")
_PHASES = {"rz": "RZGate", "p": "PhaseGate", "u1": "U1Gate"}


def _target() -> Target:
    from qiskit.circuit import library

    target = Target(description="kelvra: exact Clifford+T simulation", num_qubits=None)
    standard = get_standard_gate_name_mapping()
    for name in _GATES:
        target.add_instruction(standard[name], name=name)
    for name, cls in _PHASES.items():
        target.add_instruction(getattr(library, cls)(Parameter("θ")), name=name)
    target.add_instruction(IfElseOp, name="if_else")
    return target


class KelvraJob(JobV1):  # type: ignore[misc]
    """A finished run of `KelvraBackend`: the circuits ran when the job was made."""

    _async = False

    def __init__(self, backend: KelvraBackend, job_id: str, result: Result) -> None:
        super().__init__(backend, job_id)
        self._result = result

    def submit(self) -> None:
        """Nothing to do: the job ran when `KelvraBackend.run` made it."""

    def result(self) -> Result:
        return self._result

    def status(self) -> JobStatus:
        return JobStatus.DONE


class KelvraBackend(BackendV2):  # type: ignore[misc]
    """Runs Qiskit circuits with kelvra's exact Clifford+T simulation.

    The target holds h x y z s sdg t tdg cx cy cz swap ccx id, rz / p / u1 (exact when the angle is
    a multiple of π/4), measure, reset, delay and if_else, on any number of qubits, so
    `transpile(circuit, backend)` rewrites other gates into these, at every optimisation level
    (sx and sxdg run as well, but are left out of the target so that the transpiler has no Euler
    basis to rewrite exact gates into arbitrary angles). `run` returns a finished
    `KelvraJob` whose `Result` holds counts (and, with ``memory=True``, every shot) in Qiskit's
    conventions: hexadecimal keys with clbit 0 as the least significant bit, which `get_counts()`
    shows as bit strings split by register. Circuits are read as `KelvraSampler` reads them, so
    they need no transpiling when their gates are Clifford+T (gates outside the target run through
    their definitions); anything else raises ValueError naming the instruction and its position,
    before any circuit runs.
    """

    def __init__(self, **options: Any) -> None:
        super().__init__(
            name="kelvra",
            description="Exact Clifford+T simulation as sums of stabilizer states",
            backend_version=kelvra.__version__,
        )
        self._target = _target()
        if options:
            self.set_options(**options)

    @property
    def target(self) -> Target:
        return self._target

    @property
    def max_circuits(self) -> None:
        return None

    @classmethod
    def _default_options(cls) -> Options:
        return Options(shots=1024, memory=False, seed_simulator=None)

    def run(self, run_input: QuantumCircuit | Sequence[QuantumCircuit], **options: Any) -> KelvraJob:
        """Runs the circuits; `shots`, `memory` and `seed_simulator` override the backend's options
        for this run (the same seed gives the same shots)."""
        settings = dict(self.options.__dict__)
        for key, value in options.items():
            if key not in settings:
                warnings.warn(f"Option {key} is not used by this backend", UserWarning, stacklevel=2)
            else:
                settings[key] = value
        circuits = [run_input] if isinstance(run_input, QuantumCircuit) else list(run_input)
        shots = int(settings["shots"])
        if shots < 0:
            raise ValueError(f"shots must be non-negative, not {shots}")
        programs = [convert(circuit) for circuit in circuits]
        stream = seed_stream(settings["seed_simulator"])
        start = time.perf_counter()
        results = []
        for circuit, program in zip(circuits, programs):
            began = time.perf_counter()
            clbits = sample_clbits(program, shots, draw(stream))
            results.append(_experiment(circuit, clbits, settings, time.perf_counter() - began))
        job_id = str(uuid.uuid4())
        result = Result.from_dict({
            "backend_name": self.name,
            "backend_version": self.backend_version,
            "job_id": job_id,
            "results": results,
            "status": "COMPLETED",
            "success": True,
            "time_taken": time.perf_counter() - start,
        })
        return KelvraJob(self, job_id, result)


def _hex_outcomes(clbits: npt.NDArray[np.bool_]) -> tuple[list[str], npt.NDArray[np.intp], npt.NDArray[np.intp]]:
    """The distinct rows as hex numbers (clbit j is bit j), each shot's row among them, and counts."""
    shots, width = clbits.shape
    if width == 0:
        return (["0x0"], np.zeros(shots, dtype=np.intp), np.array([shots], dtype=np.intp)) if shots else \
            ([], np.zeros(0, dtype=np.intp), np.zeros(0, dtype=np.intp))
    rows, inverse, counts = np.unique(clbits, axis=0, return_inverse=True, return_counts=True)
    packed = np.packbits(rows, axis=1, bitorder="little")
    keys = [hex(int.from_bytes(row.tobytes(), "little")) for row in packed]
    return keys, inverse.reshape(-1), counts


def _experiment(circuit: QuantumCircuit, clbits: npt.NDArray[np.bool_], settings: dict[str, Any],
                seconds: float) -> dict[str, Any]:
    keys, inverse, counts = _hex_outcomes(clbits)
    data: dict[str, Any] = {"counts": {key: int(c) for key, c in zip(keys, counts)}}
    if settings["memory"]:
        data["memory"] = [keys[i] for i in inverse.tolist()]
    header = {
        "name": circuit.name,
        "n_qubits": circuit.num_qubits,
        "qreg_sizes": [[qreg.name, qreg.size] for qreg in circuit.qregs],
        "creg_sizes": [[creg.name, creg.size] for creg in circuit.cregs],
        "qubit_labels": [[qreg.name, j] for qreg in circuit.qregs for j in range(qreg.size)],
        "clbit_labels": [[creg.name, j] for creg in circuit.cregs for j in range(creg.size)],
        "memory_slots": circuit.num_clbits,
        "global_phase": circuit.global_phase,
        "metadata": circuit.metadata if circuit.metadata is not None else {},
    }
    return {
        "name": circuit.name,
        "seed_simulator": settings["seed_simulator"],
        "shots": len(clbits),
        "data": data,
        "status": "DONE",
        "success": True,
        "header": header,
        "time_taken": seconds,
    }
