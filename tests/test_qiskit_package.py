"""The package kelvra_qiskit as installed: a quiet import, its type information for checkers, and the
files the wheel carries."""

import importlib.resources
import subprocess
import sys

import kelvra_qiskit
from python_process import run_python


def test_import_is_quiet_and_exports_the_primitives():
    result = run_python("import kelvra_qiskit", timeout=120)
    assert result.returncode == 0 and result.stderr == ""
    result = subprocess.run([sys.executable, "-W", "error", "-c", "import kelvra_qiskit"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert kelvra_qiskit.__all__ == ["KelvraBackend", "KelvraEstimator", "KelvraJob", "KelvraSampler",
                                     "UnsupportedInstructionError"]
    assert (importlib.resources.files("kelvra_qiskit") / "py.typed").is_file()


def test_type_checkers_see_the_packages_annotations(tmp_path):
    (tmp_path / "misuse.py").write_text(
        "from kelvra_qiskit import KelvraSampler\n"
        "sampler = KelvraSampler(default_shots='many')\n"
    )
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / ".mypy_cache"), "misuse.py"],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert result.returncode == 1
    assert 'Argument "default_shots" to "KelvraSampler" has incompatible type "str"' in result.stdout
