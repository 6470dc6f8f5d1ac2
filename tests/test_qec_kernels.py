"""The shot core's vector kernels give the portable kernels' bits: the same seed samples the same
records and detection events at every kernel level (KELVRA_KERNELS, read when the module starts),
on a wide random Clifford+T circuit with noise and mid-circuit measurements and on a small
magic-state cultivation circuit. Levels the processor lacks fall back to the best it has."""

import os
import random
import subprocess
import sys

import pytest

SCRIPT = """
import hashlib, importlib.util, sys
import numpy as np
import kelvra_qec
spec = importlib.util.spec_from_file_location("qec_sinter_example", sys.argv[2])
example = importlib.util.module_from_spec(spec)
spec.loader.exec_module(example)
h = hashlib.sha256()
wide = kelvra_qec.Circuit(sys.argv[1])
h.update(np.ascontiguousarray(wide.compile_sampler(seed=4).sample(3000)).tobytes())
for a in example.cultivation(0.02).compile_detector_sampler(seed=5).sample(20_000, separate_observables=True):
    h.update(np.ascontiguousarray(a).tobytes())
print(h.hexdigest())
"""

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "qec_sinter.py")


def wide_circuit(n=9, rounds=14, seed=7):
    """Layers of H, T/T† and CX on n qubits with noise; a measurement and reset every other round
    keeps the core from growing without bound."""
    rng = random.Random(seed)
    lines = [f"H {' '.join(map(str, range(n)))}"]
    for r in range(rounds):
        for q in rng.sample(range(n), 4):
            lines.append(f"{rng.choice(['T', 'T_DAG'])} {q}")
        pairs = rng.sample(range(n), 6)
        lines.append(f"CX {' '.join(map(str, pairs))}")
        lines.append(f"H {' '.join(map(str, rng.sample(range(n), 3)))}")
        lines.append(f"DEPOLARIZE1(0.02) {' '.join(map(str, range(n)))}")
        if r % 2:
            q = rng.randrange(n)
            lines += [f"M {q}", f"R {q}", f"H {q}"]
    lines.append(f"M {' '.join(map(str, range(n)))}")
    return "\n".join(lines)


def digest(level):
    env = dict(os.environ, KELVRA_KERNELS=level)
    done = subprocess.run([sys.executable, "-c", SCRIPT, wide_circuit(), EXAMPLE], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def test_every_kernel_level_samples_the_same_bits():
    portable = digest("portable")
    for level in ("avx2", "avx512", "no-such-level"):
        assert digest(level) == portable, level
