"""Runs a snippet of Python in a fresh interpreter (for what must not touch the test process: signals,
memory limits, missing modules, crashes)."""
import subprocess
import sys
import textwrap


def run_python(code: str, timeout: float = 120) -> "subprocess.CompletedProcess[str]":
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )
