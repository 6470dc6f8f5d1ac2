"""KelvraEstimator: Qiskit's V2 estimator primitive with exact expectation values."""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import Any

import numpy as np
from qiskit.primitives import BaseEstimatorV2, PrimitiveResult, PubResult  # type: ignore[import-untyped]
from qiskit.primitives.containers import DataBin  # type: ignore[import-untyped]
from qiskit.primitives.containers.estimator_pub import EstimatorPub  # type: ignore[import-untyped]
from qiskit.primitives.primitive_job import PrimitiveJob  # type: ignore[import-untyped]

import kelvra
from kelvra_qiskit.conversion import unitary_circuit
from kelvra_qiskit.observables import Term, pauli_terms


@dataclass(frozen=True, slots=True)
class _PreparedPub:
    pub: Any
    # One kelvra circuit per parameter binding, flattened in the bindings' C order.
    circuits: list[kelvra.QuantumCircuit]
    # Each observable of the pub, flattened, as Pauli terms with real coefficients.
    observables: list[list[Term]]


class KelvraEstimator(BaseEstimatorV2):  # type: ignore[misc]
    """Exact expectation values of Pauli observables on Clifford+T circuits, as Qiskit's
    `BaseEstimatorV2` primitive.

    Each pub ``(circuit, observables, parameter values, precision)`` broadcasts its observables
    against its parameter values as `qiskit.primitives.StatevectorEstimator` does. Every value in
    ``evs`` is the exact expectation value of the bound circuit's final state, computed term by term
    from the Pauli decomposition of the observable (`kelvra.QuantumState.exp_value`) and rounded
    once to float; ``stds`` are 0. Any requested ``precision`` is therefore met exactly, and no
    noise is added to reach it. One state is built per bound circuit and serves all of its
    observables.

    Circuits take the gates `KelvraSampler` takes, without measurements, resets or classical
    control: expectation values are of the final state, so a circuit with them raises ValueError
    naming the instruction and its position (before any circuit is simulated).
    """

    def __init__(self, *, default_precision: float = 0.0) -> None:
        """
        Args:
            default_precision: the precision of a pub that gives none, when `run` gives none
                either. Values are exact, so it only appears in the results' metadata.
        """
        self._default_precision = default_precision

    @property
    def default_precision(self) -> float:
        return self._default_precision

    def run(self, pubs: Iterable[Any], *, precision: float | None = None) -> PrimitiveJob:
        """Runs the pubs. `precision` (or each pub's own) is met exactly: the values are exact."""
        if precision is None:
            precision = self._default_precision
        coerced = [EstimatorPub.coerce(pub, precision) for pub in pubs]
        prepared = [_prepare(pub) for pub in coerced]
        job = PrimitiveJob(_run, prepared)
        job._submit()
        return job


def _prepare(pub: Any) -> _PreparedPub:
    bound = pub.parameter_values.bind_all(pub.circuit)
    circuits = [unitary_circuit(bound[index]) for index in np.ndindex(bound.shape)]
    observables = [pauli_terms(pub.observables, index) for index in np.ndindex(pub.observables.shape)]
    return _PreparedPub(pub, circuits, observables)


def _run(prepared: list[_PreparedPub]) -> PrimitiveResult:
    return PrimitiveResult([_run_pub(p) for p in prepared], metadata={"version": 2})


def _run_pub(prepared: _PreparedPub) -> PubResult:
    pub = prepared.pub
    shape = pub.shape
    # Which bound circuit and which observable meet at each entry of the broadcast shape.
    binding = np.broadcast_to(np.arange(len(prepared.circuits)).reshape(pub.parameter_values.shape), shape)
    observable = np.broadcast_to(np.arange(len(prepared.observables)).reshape(pub.observables.shape), shape)
    states: dict[int, kelvra.QuantumState] = {}
    values: dict[tuple[int, str], float] = {}

    def term_value(b: int, pauli: str) -> float:
        key = (b, pauli)
        if key not in values:
            if not pauli:
                values[key] = 1.0  # the identity: a circuit's state has norm 1
            else:
                state = states.get(b)
                if state is None:
                    state = states[b] = kelvra.QuantumState.from_circuit(prepared.circuits[b])
                values[key] = state.exp_value(kelvra.PauliString.from_str(pauli))
        return values[key]

    evs = np.zeros(shape, dtype=np.float64)
    for index in np.ndindex(shape):
        b = int(binding[index])
        evs[index] = sum(coeff * term_value(b, pauli) for pauli, coeff in prepared.observables[observable[index]])
    stds = np.zeros(shape, dtype=np.float64)
    return PubResult(
        DataBin(evs=evs, stds=stds, shape=shape),
        metadata={"target_precision": pub.precision, "circuit_metadata": pub.circuit.metadata},
    )
