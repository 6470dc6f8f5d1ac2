"""OpenQASM 2 from Python: text and file round trips and the prefixed errors."""

import os
import subprocess
import sys
import textwrap

import pytest

from kelvra import QuantumCircuit


def every_gate_circuit():
    c = QuantumCircuit(4)
    for name in ("h", "x", "y", "z", "s", "sdg", "sqrt_x", "sqrt_xdg", "t", "tdg"):
        getattr(c, "apply_" + name)(3)
    c.apply_cx(0, 1)
    c.apply_cz(2, 3)
    c.apply_swap(1, 2)
    c.apply_ccx(0, 1, 3)
    return c


@pytest.mark.parametrize("reg", ["q", "reg_2", "Q", "measure", "x9_"])
def test_text_round_trip(reg):
    c = every_gate_circuit()
    text = c.to_qasm_str(reg)
    assert text.startswith(f'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg {reg}[4];\nh {reg}[3];\n')
    assert not text.endswith("\n")
    back = QuantumCircuit.from_qasm_str(text)
    assert (str(back), back.num_qubits) == (str(c), 4)


def test_writer_lines():
    c = QuantumCircuit(2)
    c.apply_h(0)
    c.apply_cx(0, 1)
    assert c.to_qasm_str("q") == 'OPENQASM 2.0;\ninclude "qelib1.inc";\nqreg q[2];\nh q[0];\ncx q[0], q[1];'


@pytest.mark.parametrize(
    "text, detail",
    [
        ("qreg q[1];\nbarrier q[0];", "Unrecognized or malformed line: barrier q[0];"),
        ("h q[0];", "qreg declaration not found in QASM string."),
        ("qreg q[1];\nqreg r[1];", "Multiple qreg declarations are not supported."),
    ],
    ids=["barrier", "no qreg", "two qregs"],
)
def test_parse_errors(text, detail):
    with pytest.raises(ValueError) as info:
        QuantumCircuit.from_qasm_str(text)
    assert str(info.value) == "Failed to parse QASM string: QASM parsing error: " + detail


@pytest.mark.parametrize(
    "text, gates",
    [
        ("qreg q[2];\nh q[0]; cx q[0],q[1]; t q[1];", "[H(0), CX(0, 1), T(1)]"),
        ('OPENQASM 2.0; include "qelib1.inc"; qreg q[2]; x q[1]; // y q[0];', "[X(1)]"),
        ("qreg q[2];\nh q[0];; swap q[1], q[0];", "[H(0), Swap(1, 0)]"),
    ],
    ids=["three statements", "header, declaration and comment on one line", "empty statement"],
)
def test_every_statement_of_a_line_is_read(text, gates):
    assert str(QuantumCircuit.from_qasm_str(text)) == "QuantumCircuit(num_qubits=2) " + gates


def test_a_line_of_many_statements_keeps_them_all():
    c = QuantumCircuit.from_qasm_str("qreg q[1];\n" + "h q[0];" * 200_000)
    assert c.num_gates == 200_000


@pytest.mark.parametrize(
    "text, detail",
    [
        ("qreg q[2];\nh q[0]; barrier q[0];", "Unrecognized or malformed line: barrier q[0];"),
        ("qreg q[2];\nh q[0]; x q[1]", "Unrecognized or malformed line: x q[1]"),
        ("qreg q[1];\nh q[0]; h q[99999999999999999999];",
         "Invalid qubit index in line: 'h q[99999999999999999999];' (number too large to fit in target type)"),
        # A gate behind other text is not read as if that text were absent.
        ("qreg q[1];\nif(c==1) x q[0];", "Unrecognized or malformed line: if(c==1) x q[0];"),
        ("qreg q[1];\nfoo h q[0];", "Unrecognized or malformed line: foo h q[0];"),
        ("qreg q[2];\n/* x q[1]; */ h q[0];", "Unrecognized or malformed line: /* x q[1];"),
    ],
    ids=["unknown statement", "unterminated statement", "bad index", "conditional gate", "word before a gate",
         "block comment"],
)
def test_a_bad_statement_fails_the_reading_with_its_own_text(text, detail):
    with pytest.raises(ValueError) as info:
        QuantumCircuit.from_qasm_str(text)
    assert str(info.value) == "Failed to parse QASM string: QASM parsing error: " + detail


@pytest.mark.parametrize(
    "reg",
    ["", "a b", "1q", "_q", "x;\nmeasure", "q[0]", "q\0", "é"],
    ids=["empty", "space", "leading digit", "leading underscore", "injection", "bracket", "NUL", "non-ASCII"],
)
def test_register_names_that_would_not_read_back_are_refused(tmp_path, reg):
    c = every_gate_circuit()
    with pytest.raises(ValueError) as info:
        c.to_qasm_str(reg)
    assert str(info.value) == (
        f"Invalid register name {reg!r}: a register name is a letter followed by letters, digits and underscores"
    )
    path = tmp_path / "c.qasm"
    path.write_text("before")
    with pytest.raises(ValueError, match="^Invalid register name "):
        c.to_qasm_file(str(path), reg)
    assert path.read_text() == "before"  # refused before the file was opened


def test_file_round_trip(tmp_path):
    path = tmp_path / "c.qasm"
    c = every_gate_circuit()
    assert c.to_qasm_file(str(path), "q") is None
    assert path.read_text() == c.to_qasm_str("q")
    assert str(QuantumCircuit.from_qasm_file(str(path))) == str(c)


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("as_path", [str, lambda p: p, BytesPath], ids=["str", "pathlib", "bytes PathLike"])
def test_files_take_any_path_like(tmp_path, as_path):
    c = every_gate_circuit()
    path = tmp_path / "c.qasm"
    assert c.to_qasm_file(as_path(path), "q") is None
    assert path.read_text() == c.to_qasm_str("q")
    assert str(QuantumCircuit.from_qasm_file(path=as_path(path))) == str(c)


@pytest.mark.parametrize("path", [b"c.qasm", 3, None], ids=["bytes", "int", "None"])
def test_paths_that_are_not_path_like_are_refused(path):
    c = every_gate_circuit()
    with pytest.raises(TypeError, match="^argument 'path': "):
        QuantumCircuit.from_qasm_file(path)
    with pytest.raises(TypeError, match="^argument 'path': "):
        c.to_qasm_file(path, "q")


def test_a_path_like_whose_fspath_fails_passes_its_error_on():
    class Broken:
        def __fspath__(self):
            raise OSError("no path today")

    with pytest.raises(OSError, match="no path today"):
        QuantumCircuit.from_qasm_file(Broken())


def test_reading_failures_are_file_not_found(tmp_path):
    missing = tmp_path / "missing.qasm"
    with pytest.raises(FileNotFoundError) as info:
        QuantumCircuit.from_qasm_file(str(missing))
    assert str(info.value).startswith(f"Failed to read QASM file: QASM parsing error: Failed to read file '{missing}': ")
    assert info.value.args == (str(info.value),)

    bad = tmp_path / "bad.qasm"
    bad.write_text("qreg q[1];\nreset q[0];\n")
    with pytest.raises(FileNotFoundError, match=r"^Failed to read QASM file: QASM parsing error: Unrecognized or malformed line: reset q\[0\];$"):
        QuantumCircuit.from_qasm_file(str(bad))

    not_utf8 = tmp_path / "latin1.qasm"
    not_utf8.write_bytes(b"qreg q[1];\n// \xe9\n")
    with pytest.raises(FileNotFoundError, match="^Failed to read QASM file: "):
        QuantumCircuit.from_qasm_file(str(not_utf8))


def test_write_failures_are_value_errors(tmp_path):
    c = every_gate_circuit()
    with pytest.raises(ValueError, match="^Failed to write QASM file: IO error: "):
        c.to_qasm_file(str(tmp_path / "no" / "such" / "dir.qasm"), "q")
    with pytest.raises(ValueError, match="^Failed to write QASM file: IO error: "):
        c.to_qasm_file(str(tmp_path / "a.qasm") + "\0.txt", "q")
    assert os.listdir(tmp_path) == []
    assert c.num_gates == 14


def test_measure_lines_warn_on_standard_error():
    code = textwrap.dedent(
        """
        import sys, warnings
        warnings.simplefilter("error")
        from kelvra import QuantumCircuit
        c = QuantumCircuit.from_qasm_str("OPENQASM 2.0;\\nqreg q[1];\\nh q[0];\\nmeasure q[0] -> c[0];")
        print(c)
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "QuantumCircuit(num_qubits=1) [H(0)]\n"
    assert result.stderr == "[Warning] Line 4: `measure` operation is ignored by the parser.\n"
