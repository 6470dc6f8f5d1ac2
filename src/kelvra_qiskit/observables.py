"""Observables of an estimator pub as sums of Pauli operators in kelvra's sparse notation."""

from __future__ import annotations

from typing import Any

# A Pauli operator as kelvra's sparse text ("X0 Z2"; "" for the identity) and its real coefficient.
Term = tuple[str, float]

# Projectors onto Pauli eigenstates, as Qiskit labels them: |0><0| = (I + Z)/2, |-><-| = (I - X)/2, ...
_PROJECTORS = {"0": ("Z", 1), "1": ("Z", -1), "+": ("X", 1), "-": ("X", -1), "r": ("Y", 1), "l": ("Y", -1)}

# The most Pauli terms one observable may expand into (a projector doubles its term's count).
MAX_TERMS = 1 << 14


def pauli_terms(observables: Any, index: tuple[int, ...]) -> list[Term]:
    """The observable at `index` of an ObservablesArray as Pauli terms.

    Indexed down to one entry, the array gives {label: real coefficient} with one letter per qubit,
    qubit 0 last; projector letters (0 1 + - r l) are expanded exactly into (I ± P)/2 each.
    Coefficients are real: the array's coercion refuses non-Hermitian input.
    """
    terms: list[Term] = []
    for label, coeff in observables[index].items():
        n = len(label)
        # The Paulis of this label's expansion, as (qubit, letter) lists, with their weights.
        expansion: list[tuple[list[str], float]] = [([], float(coeff))]
        for position, letter in enumerate(label):
            q = n - 1 - position
            if letter in "XYZ":
                for paulis, _ in expansion:
                    paulis.append(f"{letter}{q}")
            elif letter in _PROJECTORS:
                pauli, sign = _PROJECTORS[letter]
                expansion = [
                    grown
                    for paulis, weight in expansion
                    for grown in ((paulis, weight / 2), ([*paulis, f"{pauli}{q}"], sign * weight / 2))
                ]
                if len(terms) + len(expansion) > MAX_TERMS:
                    raise ValueError(
                        f"observable term '{label}' expands into more than {MAX_TERMS} Pauli operators "
                        "(each projector letter doubles them)")
            elif letter != "I":
                raise ValueError(f"observable term '{label}' holds '{letter}', which is no Pauli or projector")
        terms.extend((" ".join(paulis), weight) for paulis, weight in expansion)
    return terms
