"""Seeds for the engine's generators, drawn from a primitive's or a backend's seed."""

from __future__ import annotations

from typing import Any

import numpy as np

Seed = np.random.Generator | int | None


def seed_stream(seed: Any) -> np.random.Generator:
    """A generator of engine seeds: the same integer seed gives the same seeds on every call, a
    Generator is drawn from (and advances), None draws fresh randomness from the operating system."""
    if isinstance(seed, np.random.Generator):
        return seed
    if seed is not None and (isinstance(seed, bool) or not isinstance(seed, (int, np.integer))):
        raise TypeError(f"seed must be an int, a numpy Generator or None, not {type(seed).__name__}")
    return np.random.default_rng(seed)


def draw(stream: np.random.Generator) -> int:
    """One engine seed."""
    return int(stream.integers(0, 2**63))
