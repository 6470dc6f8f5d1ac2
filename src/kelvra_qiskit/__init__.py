"""Qiskit's V2 primitives and a BackendV2 on kelvra's exact Clifford+T simulation.

`KelvraSampler` and `KelvraEstimator` implement `BaseSamplerV2` and `BaseEstimatorV2`;
`KelvraBackend` is a `BackendV2` whose target holds the gates simulated exactly, so that
`qiskit.transpile(circuit, KelvraBackend())` rewrites a circuit into them. Importing this package
imports qiskit.
"""

from kelvra_qiskit.backend import KelvraBackend, KelvraJob
from kelvra_qiskit.conversion import UnsupportedInstructionError
from kelvra_qiskit.estimator import KelvraEstimator
from kelvra_qiskit.sampler import KelvraSampler

__all__ = ["KelvraBackend", "KelvraEstimator", "KelvraJob", "KelvraSampler", "UnsupportedInstructionError"]
