"""Dynamic, noisy Clifford+T circuits in the Stim circuit format, sampled exactly.

A Circuit is Stim's text with T-type gates (T, T_DAG, CCZ, CCX); its samplers follow Stim's calling
conventions (compile_sampler, compile_detector_sampler, bit_packed) and return numpy arrays.
"""

from kelvra_qec.circuit import Circuit
from kelvra_qec.samplers import CompiledDetectorSampler, CompiledMeasurementSampler

__all__ = ["Circuit", "CompiledDetectorSampler", "CompiledMeasurementSampler"]
