"""Dynamic, noisy Clifford+T circuits in the Stim circuit format, sampled exactly.

A Circuit is Stim's text with T-type gates (T, T_DAG, CCZ, CCX); its samplers follow Stim's calling
conventions (compile_sampler, compile_detector_sampler, bit_packed) and return numpy arrays.
sinter_sampler(decoder) runs sinter's tasks through them (it needs sinter, which is imported only
when sinter_sampler or clifford_detector_error_model is first used).
"""

import atexit
import threading
from typing import TYPE_CHECKING, Any

from kelvra_qec import _native
from kelvra_qec.circuit import Circuit
from kelvra_qec.samplers import CompiledDetectorSampler, CompiledMeasurementSampler

__all__ = ["Circuit", "CompiledDetectorSampler", "CompiledMeasurementSampler"]

# Imported on first use (by __getattr__), so that importing kelvra_qec does not import sinter, and
# left out of `import *` at run time, which would need it.
if TYPE_CHECKING:
    from kelvra_qec.sinter_sampling import clifford_detector_error_model, sinter_sampler

    __all__ += ["clifford_detector_error_model", "sinter_sampler"]



@atexit.register
def _exit_with_daemon_threads() -> None:
    # Runs after the interpreter has joined its non-daemon threads. A daemon thread still alive
    # keeps whatever its frames refer to for good (a sampler it was using, say): that is no
    # reference-counting fault, so the extension's report of objects left alive is not printed.
    if any(t.is_alive() for t in threading.enumerate() if t is not threading.main_thread()):
        _native.silence_leak_report()


_SINTER_NAMES = ("sinter_sampler", "clifford_detector_error_model")


def __getattr__(name: str) -> Any:
    if name not in _SINTER_NAMES:
        raise AttributeError(f"module 'kelvra_qec' has no attribute {name!r}")
    try:
        from kelvra_qec import sinter_sampling
    except ImportError as e:
        if e.name != "sinter":
            raise
        raise ImportError(f"kelvra_qec.{name} needs sinter: pip install sinter (or the extra: pip install 'kelvra[sinter]')",
                          name="sinter") from e
    value = getattr(sinter_sampling, name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_SINTER_NAMES))
