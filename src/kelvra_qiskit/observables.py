"""Observables of an estimator pub as sums of Pauli operators in kelvra's sparse notation."""

from __future__ import annotations

from typing import Any

# A Pauli operator as kelvra's sparse text ("X0 Z2"; "" for the identity) and its real coefficient.
Term = tuple[str, float]


def pauli_terms(observables: Any, index: tuple[int, ...]) -> list[Term]:
    """The observable at `index` of an ObservablesArray as Pauli terms.

    Projector terms of a SparseObservable (0, 1, +, -, r, l) are expanded into Paulis exactly,
    (I ± P)/2 each. Coefficients are real: the array's coercion refuses non-Hermitian input.
    """
    from qiskit.quantum_info import SparseObservable  # type: ignore[import-untyped]

    # Indexing an ObservablesArray down to one entry gives its terms as {label: real coefficient}.
    observable = SparseObservable.from_list(list(observables[index].items())).as_paulis()
    terms = []
    for letters, qubits, coeff in observable.to_sparse_list():
        text = " ".join(f"{letter}{q}" for letter, q in zip(letters, qubits))
        terms.append((text, float(complex(coeff).real)))
    return terms
