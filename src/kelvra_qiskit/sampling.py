"""Shots of a converted circuit's classical bits, through the route that samples it exactly."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt

import kelvra
from kelvra_qiskit.conversion import DynamicProgram, StaticProgram


def sample_clbits(program: StaticProgram | DynamicProgram, shots: int, seed: int) -> npt.NDArray[np.bool_]:
    """`shots` rows of the circuit's clbits (column j is clbit j; a clbit nothing writes holds 0)."""
    out = np.zeros((shots, program.num_clbits), dtype=np.bool_)
    if shots == 0:
        return out
    if isinstance(program, StaticProgram):
        if program.measured:
            qubits = sorted(set(program.measured.values()))
            column = {q: j for j, q in enumerate(qubits)}
            state = kelvra.QuantumState.from_circuit(program.circuit)
            rows = state.sample_array(qubits, shots, seed=seed)
            for clbit, qubit in program.measured.items():
                out[:, clbit] = rows[:, column[qubit]]
    elif program.records:
        import kelvra_qec

        sampler = kelvra_qec.Circuit(program.text).compile_sampler(seed=seed)
        rows = sampler.sample(shots)
        for clbit, record in program.records.items():
            out[:, clbit] = rows[:, record]
    return out


def pack_register(bits: npt.NDArray[np.bool_]) -> npt.NDArray[np.uint8]:
    """Rows of a register's bits (column j is bit j) packed as a BitArray holds them: big-endian bytes,
    bit 0 the least significant bit of the last byte."""
    shots, width = bits.shape
    padded = np.zeros((shots, -width % 8 + width), dtype=np.bool_)
    padded[:, padded.shape[1] - width :] = bits[:, ::-1]
    return np.packbits(padded, axis=1)
