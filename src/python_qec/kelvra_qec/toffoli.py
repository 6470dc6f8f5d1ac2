"""The Toffoli gates CCZ and CCX as exact Clifford+T circuits, written once for every front end.

CCZ on (a, b, c) is the phase (-1)^(abc) = ω^(4abc) with
    4abc = a + b + c - (a⊕b) - (a⊕c) - (b⊕c) + (a⊕b⊕c),
each parity term one T (ω^x) or T† (ω^-x) on the qubit that holds that parity while CX's walk the
parities through c and b, and back: seven T-type gates, six CX. CCX is CCZ between H gates on its
target (H Z H = X). Gates are (name, qubits) in the Stim format's names: CX, H, T, T_DAG.
"""

from __future__ import annotations

Gate = tuple[str, tuple[int, ...]]


def ccz_gates(a: int, b: int, c: int) -> list[Gate]:
    """CCZ on three distinct qubits: seven T-type gates and six CX."""
    return [
        ("CX", (b, c)), ("T_DAG", (c,)), ("CX", (a, c)), ("T", (c,)), ("CX", (b, c)), ("T_DAG", (c,)),
        ("CX", (a, c)), ("T", (b,)), ("T", (c,)), ("CX", (a, b)), ("T", (a,)), ("T_DAG", (b,)), ("CX", (a, b)),
    ]


def ccx_gates(a: int, b: int, c: int) -> list[Gate]:
    """CCX with controls a, b and target c: CCZ between H gates on c."""
    return [("H", (c,)), *ccz_gates(a, b, c), ("H", (c,))]
