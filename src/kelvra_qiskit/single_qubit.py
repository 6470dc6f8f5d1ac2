"""Exact Clifford+T words for single-qubit unitaries known only as floating-point matrices.

Qiskit's transpiler merges runs of single-qubit gates and writes them again as Euler rotations
(rz · sx · rz · sx · rz) whose angles need not be multiples of π/4 even when the product is a
Clifford+T element, such as H T H S. Such a product is recognised here. Up to a global phase a
single-qubit unitary is its rotation of the Bloch sphere, R_ij = ½ tr(σ_i U σ_j U†), a real 3 × 3
matrix that no phase changes; and every Clifford+T unitary has exactly one Matsumoto–Amano normal
form (T | ε)(HT | SHT)* C, as a matrix product with C one of the 24 Cliffords, whose T-count is
the least possible. The normal forms of T-count at most MAX_T_COUNT, 24 · (3 · 2^k − 2) of them
for k = MAX_T_COUNT, are listed by their rotations the first time one is needed.

A rotation is found by its entries rounded to a grid of 1/4096 or, for one that lies near a cell's
edge, on a second grid offset by half a cell; a candidate matches when every entry agrees to 1e-7,
far below the distance between distinct rotations of this T-count and far above the rounding of
a transpiled matrix.
"""

from __future__ import annotations

import bisect
import math

import numpy as np
import numpy.typing as npt

MAX_T_COUNT = 10

_GRID = 4096.0
_MATCH = 1e-7

_PAULIS = np.array([[[0, 1], [1, 0]], [[0, -1j], [1j, 0]], [[1, 0], [0, -1]]], dtype=np.complex128)
_H = np.array([[1, 1], [1, -1]], dtype=np.complex128) / math.sqrt(2)
_S = np.array([[1, 0], [0, 1j]], dtype=np.complex128)
_T = np.array([[1, 0], [0, np.exp(1j * math.pi / 4)]], dtype=np.complex128)

Matrices = npt.NDArray[np.complex128]
Rotations = npt.NDArray[np.float64]
# A matrix product of "h", "s", "t" factors, written left to right.
Product = tuple[str, ...]


def rotations(unitaries: Matrices) -> Rotations:
    """R_ij = ½ Re tr(σ_i U σ_j U†) for each unitary U of a (..., 2, 2) array."""
    u = unitaries[..., None, :, :]
    conjugated = u @ _PAULIS @ np.conj(np.swapaxes(u, -1, -2))  # U σ_j U†, j on the new axis
    traces: npt.NDArray[np.complex128] = np.einsum("iab,...jba->...ij", _PAULIS, conjugated)
    return 0.5 * traces.real


def _cells(r: Rotations, offset: float) -> npt.NDArray[np.void]:
    """Each rotation's grid cell as one 72-byte value (nine int64), for sorting and searching."""
    keys = np.floor(r.reshape(-1, 9) * _GRID + offset).astype(np.int64)
    return np.ascontiguousarray(keys).view(np.dtype((np.void, 72))).reshape(-1)


def _cliffords() -> tuple[Matrices, list[Product]]:
    """The 24 single-qubit Cliffords up to phase, each as a product of H and S."""
    found: list[tuple[Matrices, Product]] = [(np.eye(2, dtype=np.complex128), ())]
    seen = [rotations(found[0][0])]
    for matrix, product in found:  # grows while it is walked: a breadth-first search
        for name, factor in (("h", _H), ("s", _S)):
            grown = factor @ matrix
            r = rotations(grown)
            if all(np.abs(r - other).max() > _MATCH for other in seen):
                seen.append(r)
                found.append((grown, (name, *product)))
    return np.array([m for m, _ in found]), [p for _, p in found]


class _Table:
    """The normal forms up to MAX_T_COUNT, in blocks: a block is (T | ε) and a syllable count m,
    with 2^m syllable strings times 24 Cliffords."""

    def __init__(self) -> None:
        self.cliffords, self.clifford_products = _cliffords()
        syllables = [(_H @ _T, ("h", "t")), (_S @ _H @ _T, ("s", "h", "t"))]
        strings: list[tuple[Matrices, list[Product]]] = [(np.eye(2, dtype=np.complex128)[None], [()])]
        for _ in range(MAX_T_COUNT):
            mats, products = strings[-1]
            strings.append((
                np.concatenate([mats @ factor for factor, _ in syllables]),
                [p + q for _, q in syllables for p in products],
            ))
        self.blocks: list[tuple[Product, list[Product]]] = []
        self.offsets: list[int] = []
        all_rotations: list[Rotations] = []
        prefixes: list[tuple[Product, Matrices]] = [((), np.eye(2, dtype=np.complex128)), (("t",), _T)]
        for prefix, prefix_matrix in prefixes:
            for m, (mats, products) in enumerate(strings):
                if m + len(prefix) > MAX_T_COUNT:
                    continue
                forms = np.einsum("ab,kbc,jcd->kjad", prefix_matrix, mats, self.cliffords).reshape(-1, 2, 2)
                self.offsets.append(sum(len(r) for r in all_rotations))
                self.blocks.append((prefix, products))
                all_rotations.append(rotations(forms))
        self.rotations = np.concatenate(all_rotations)
        # Per grid (rounded, and floored: offset by half a cell), the cells in sorted order and
        # the rotations in that order.
        self.grids = []
        for offset in (0.5, 0.0):
            cells = _cells(self.rotations, offset)
            order = np.argsort(cells, kind="stable")
            self.grids.append((offset, cells[order], order))

    def find(self, r: Rotations) -> int | None:
        for offset, cells, order in self.grids:
            cell = _cells(r, offset)
            lo, hi = np.searchsorted(cells, cell, "left")[0], np.searchsorted(cells, cell, "right")[0]
            for index in order[lo:hi]:
                if np.abs(self.rotations[index] - r).max() < _MATCH:
                    return int(index)
        return None

    def product(self, index: int) -> Product:
        block = bisect.bisect_right(self.offsets, index) - 1
        prefix, strings = self.blocks[block]
        string, clifford = divmod(index - self.offsets[block], len(self.clifford_products))
        return prefix + strings[string] + self.clifford_products[clifford]


_table: _Table | None = None


def clifford_t_word(unitary: Matrices) -> tuple[str, ...] | None:
    """A word in "h", "s" and "t" (in time order) equal to the 2 × 2 unitary up to a global phase,
    or None when the unitary is no Clifford+T product of T-count at most MAX_T_COUNT."""
    global _table
    if _table is None:
        _table = _Table()
    unitary = np.asarray(unitary, dtype=np.complex128)
    if not np.isfinite(unitary).all():
        return None
    index = _table.find(rotations(unitary))
    # The matrix product's last factor acts first.
    return None if index is None else tuple(reversed(_table.product(index)))
