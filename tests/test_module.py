"""The module frame: registration, the class objects, documentation signatures, failures that must
not take the interpreter down, the version, the examples and the type stubs."""

import ast
import importlib.metadata
import importlib.util
import inspect
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap
import weakref

import pytest

import kelvra
from kelvra import PauliString, QuantumCircuit, QuantumGate, QuantumState
from python_process import run_python

REPO = pathlib.Path(__file__).resolve().parent.parent


def sample_objects():
    c = QuantumCircuit(1)
    return {
        "QuantumGate": QuantumGate.h(0),
        "QuantumCircuit": c,
        "QuantumState": QuantumState.from_circuit(c),
        "PauliString": PauliString.from_str("Z"),
    }


CLASSES = [QuantumGate, QuantumCircuit, QuantumState, PauliString]


def test_all_lists_classes_in_registration_order():
    assert kelvra.__all__ == ["QuantumGate", "QuantumCircuit", "QuantumState", "PauliString"]
    assert [getattr(kelvra, name) for name in kelvra.__all__] == CLASSES
    assert kelvra.__doc__ == ""
    # The public names are the four classes and the thread count's two functions; everything else
    # is a dunder of the module.
    assert {name for name in vars(kelvra) if not name.startswith("__")} == set(kelvra.__all__) | {
        "set_num_threads", "get_num_threads"}


def test_version_is_the_distributions():
    assert kelvra.__version__ == importlib.metadata.version("kelvra")
    assert re.fullmatch(r"\d+\.\d+\.\d+\S*", kelvra.__version__)


def test_second_initialisation_returns_the_first_module():
    first = sys.modules.pop("kelvra")
    try:
        spec = importlib.util.find_spec("kelvra")
        again = importlib.util.module_from_spec(spec)
        assert again is first
    finally:
        sys.modules["kelvra"] = first


def test_sub_interpreter_import_fails_with_import_error():
    try:
        import _testcapi
    except ImportError:
        pytest.skip("_testcapi is not available in this interpreter build")
    result = run_python(
        """
        import _testcapi
        print("before", _testcapi.run_in_subinterp("import kelvra"))
        import kelvra
        print("after", _testcapi.run_in_subinterp("import kelvra"))
        print(kelvra.QuantumCircuit(1))
        """
    )
    assert result.returncode == 0, result.stderr
    assert "before -1\nafter -1\n" in result.stdout
    assert result.stderr.count("ImportError: kelvra cannot be imported in a sub-interpreter") == 2
    assert "QuantumCircuit(num_qubits=1) []" in result.stdout


def test_import_is_silent_with_warnings_as_errors():
    result = subprocess.run(
        [sys.executable, "-W", "error", "-c", "import kelvra"], capture_output=True, text=True, timeout=60
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


@pytest.mark.parametrize("cls", [QuantumGate, QuantumState, PauliString], ids=lambda c: c.__name__)
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls()
    with pytest.raises(TypeError, match="^No constructor defined$"):
        cls(1, x=2)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_shape(cls):
    assert cls.__module__ == "kelvra"
    assert cls.__qualname__ == cls.__name__
    assert cls.__doc__ == ""
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    obj = sample_objects()[cls.__name__]
    assert not hasattr(obj, "__dict__")
    with pytest.raises(AttributeError):
        obj.extra = 1
    with pytest.raises(TypeError):
        weakref.ref(obj)
    assert obj == obj and obj != sample_objects()[cls.__name__]
    assert hash(obj) == object.__hash__(obj)


@pytest.mark.parametrize(
    "cls, type_name",
    [(QuantumGate, "QuantumGate"), (QuantumState, "QuantumState"), (PauliString, "kelvra.PauliString")],
    ids=lambda v: getattr(v, "__name__", v),
)
def test_only_pauli_string_has_a_qualified_type_name(cls, type_name):
    with pytest.raises(AttributeError, match=f"^'{type_name}' object has no attribute 'extra'"):
        sample_objects()[cls.__name__].extra = 1


def test_default_repr_of_state_names_the_module():
    assert repr(sample_objects()["QuantumState"]).startswith("<kelvra.QuantumState object at 0x")


@pytest.mark.parametrize(
    "member, text_signature",
    [
        (QuantumCircuit, "(num_qubits)"),
        (QuantumCircuit.apply_cx, "($self, control, target)"),
        (QuantumCircuit.random_clifford, "(n, seed=None)"),
        (QuantumCircuit.to_qasm_file, "($self, path, reg_name)"),
        (QuantumState.sample, "($self, qargs, shots, seed=None)"),
        (QuantumState.apply_h, "($self, qubit)"),
        (QuantumState.from_circuit, "(circuit)"),
        (QuantumGate.ccx, "(control1, control2, target)"),
        (QuantumGate.is_clifford, "($self)"),
        (PauliString.from_str, "(s)"),
        (QuantumState.to_numpy, "($self)"),
        (QuantumState.amplitude, "($self, bits)"),
        (QuantumState.probability, "($self, qargs, outcomes)"),
        (QuantumState._from_bytes, "(data)"),
        (QuantumCircuit.from_qiskit, "(circuit)"),
        (QuantumCircuit.to_qiskit, "($self)"),
        (QuantumGate.copy, "($self)"),
        (PauliString.__deepcopy__, "($self, memo)"),
        (QuantumCircuit.__reduce__, "($self)"),
    ],
    ids=lambda v: getattr(v, "__qualname__", v),
)
def test_text_signatures(member, text_signature):
    # The documentation string is exactly the signature line and "\n--\n\n", so nothing is left
    # for __doc__ beyond the empty class docstring.
    assert member.__text_signature__ == text_signature
    assert member.__doc__ in ("", None)
    expected = [p.split("=")[0] for p in text_signature.strip("()").split(", ") if p and p != "$self"]
    params = [p for p in inspect.signature(member).parameters if p != "self"]
    assert params == expected


def test_properties_are_read_only_and_undocumented():
    objs = sample_objects()
    for cls, name in [
        (QuantumCircuit, "num_gates"),
        (QuantumGate, "qubits"),
        (QuantumState, "stabilizer_rank"),
        (PauliString, "is_identity"),
    ]:
        assert vars(cls)[name].__doc__ == ""
        with pytest.raises(AttributeError):
            setattr(objs[cls.__name__], name, 1)


@pytest.mark.parametrize(
    "code, message",
    [
        ("QuantumState.from_circuit(QuantumCircuit(2**40))", f"{2**40}-qubit"),
        ("QuantumState.from_circuit(QuantumCircuit(2**64 - 1))", str(2**64 - 1)),
        (
            "c = QuantumCircuit(1)\nfor _ in range(400): c.apply_t(0)\nQuantumState.from_circuit(c).stabilizer_rank",
            "400 T-type gates",
        ),
        ("QuantumCircuit.random_clifford(2**40)", "random Clifford circuit"),
        ("QuantumCircuit(2**64 - 1).tensor(QuantumCircuit(1))", "tensor product"),
    ],
    ids=["2**40 qubits", "2**64-1 qubits", "400 T gates", "random clifford", "tensor overflow"],
)
def test_impossible_sizes_raise_memory_error(code, message):
    body = textwrap.indent(code, "    ")
    result = run_python(
        f"from kelvra import *\ntry:\n{body}\nexcept MemoryError as e:\n    print('MemoryError:', e)\n",
        timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("MemoryError: not enough memory")
    assert message in result.stdout


EXAMPLES = ["quickstart.py", "tour.py", "qec_first_steps.py", "qiskit_primitives.py", "qec_sinter.py"]


@pytest.mark.parametrize("example", EXAMPLES)
def test_examples_run_without_warnings(example, tmp_path):
    if example == "qec_sinter.py":
        # matplotlib says on stderr when it builds its font cache, once per installation.
        subprocess.run([sys.executable, "-c", "import matplotlib.pyplot"], capture_output=True, timeout=120, check=True)
    # From a folder of its own, where the examples that write files write them.
    result = subprocess.run(
        [sys.executable, "-W", "error", str(REPO / "examples" / example)],
        capture_output=True,
        text=True,
        timeout=120,
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    if example == "qec_sinter.py":
        assert (tmp_path / "qec_sinter.png").read_bytes().startswith(b"\x89PNG")
        assert len(re.findall(r"discard rate 0\.\d+, logical error rate \d\.\d\de[-+]\d\d", result.stdout)) == 4


GUIDE_EXAMPLES = {"states.md": ["quickstart.py"], "dynamic_circuits.md": ["qec_first_steps.py"],
                  "qiskit.md": ["qiskit_primitives.py"], "sinter.md": ["qec_sinter.py"], "threads.md": []}


@pytest.mark.parametrize("guide, examples", GUIDE_EXAMPLES.items())
def test_each_guide_shows_its_examples_exactly(guide, examples):
    text = (REPO / "docs" / guide).read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, flags=re.S)
    assert blocks == [(REPO / "examples" / name).read_text() for name in examples]


def test_the_readme_links_every_guide_and_every_link_resolves():
    readme = (REPO / "README.md").read_text()
    assert {path.name for path in (REPO / "docs").glob("*.md")} == set(GUIDE_EXAMPLES)
    for page in [REPO / "README.md", *(REPO / "docs").glob("*.md")]:
        for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", page.read_text()):
            assert (page.parent / target).resolve().exists(), (page.name, target)
    assert all(f"](docs/{guide})" in readme for guide in GUIDE_EXAMPLES)
    # The two commands a newcomer needs come first.
    commands = re.findall(r"```\n(.*?)\n```", readme, flags=re.S)
    assert commands[:2] == [
        "python3 -m venv .venv && .venv/bin/pip install . numpy qiskit sinter pymatching && "
        ".venv/bin/python examples/quickstart.py",
        "bash scripts/test.sh",
    ]


def test_tour_uses_every_member():
    # Every attribute of the four classes that a user can reach (their own dunders of copying and
    # pickling included) appears in the tour, so type-checking the tour checks every stub entry.
    used = {node.attr for node in ast.walk(ast.parse((REPO / "examples" / "tour.py").read_text()))
            if isinstance(node, ast.Attribute)}
    inherited = set(vars(object))
    members = {name for cls in CLASSES for name in vars(cls)
               if name not in inherited and name not in ("__module__", "__doc__", "__dict__")}
    members |= {"__reduce__"}
    assert members - used == set()


@pytest.mark.parametrize("checker", ["mypy --strict", "pyright"])
@pytest.mark.parametrize("example", EXAMPLES)
def test_examples_type_check_against_the_installed_stubs(tmp_path, checker, example):
    # Run from a folder of its own, so that only the installed stub package can be found (the
    # repository's kelvra.pyi would otherwise be picked up from the working directory).
    shutil.copy(REPO / "examples" / example, tmp_path / example)
    # Both checkers are test dependencies (scripts/test.sh installs them): a missing one fails here.
    if checker == "pyright":
        pyright = shutil.which("pyright", path=str(pathlib.Path(sys.executable).parent))
        assert pyright is not None, "pyright is not installed beside this interpreter"
        command = [pyright, "--pythonpath", sys.executable, example]
    else:
        command = [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / ".mypy_cache"), example]
    result = subprocess.run(command, capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr


def test_type_checkers_catch_misuse_through_the_stubs(tmp_path):
    (tmp_path / "misuse.py").write_text(
        "import kelvra\n"
        "s = kelvra.QuantumState.from_circuit(kelvra.QuantumCircuit(1))\n"
        "x: int = s.amplitude('0')\n"
    )
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(tmp_path / ".mypy_cache"), "misuse.py"],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert result.returncode == 1
    assert 'Incompatible types in assignment (expression has type "complex", variable has type "int")' in result.stdout


def test_stub_matches_the_module():
    if importlib.util.find_spec("mypy") is None:
        pytest.skip("mypy is not installed")
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "kelvra"], capture_output=True, text=True, cwd=REPO, timeout=300
    )
    assert result.returncode == 0, result.stdout + result.stderr
