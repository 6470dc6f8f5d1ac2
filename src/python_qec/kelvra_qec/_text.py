"""The Stim circuit format with T-type gates: rewriting the names stim does not know into ones it
does, finding the input line of an instruction for error messages, and writing a stim circuit as
text that reads back into the same circuit.

T and T_DAG become S[T] and S_DAG[T] (an S gate tagged T is a T gate); CCZ and CCX become their
exact decomposition into seven T-type gates, CX and H. Every other line is left as written, so
stim parses and checks it.
"""

from __future__ import annotations

import stim

from kelvra_qec.toffoli import ccx_gates, ccz_gates

T_NAMES = {"T": "S[T]", "T_DAG": "S_DAG[T]"}

def _name_end(text: str) -> int:
    """The end of the instruction name at the start of `text`."""
    for i, ch in enumerate(text):
        if ch.isspace() or ch in "([#":
            return i
    return len(text)


def _skip_tag(rest: str) -> str:
    """`rest` without a leading tag `[...]`."""
    if rest.startswith("["):
        close = rest.find("]")
        if close >= 0:
            return rest[close + 1 :]
    return rest


def _toffoli_lines(name: str, rest: str, indent: str, number: int) -> list[str]:
    targets = rest.split()
    if rest.lstrip().startswith("(") or not targets or len(targets) % 3 != 0 or not all(t.isdigit() for t in targets):
        raise ValueError(f"{name} takes qubit targets in groups of three and no arguments (line {number})")
    out = []
    for i in range(0, len(targets), 3):
        a, b, c = (int(t) for t in targets[i : i + 3])
        if len({a, b, c}) != 3:
            raise ValueError(f"{name} needs three distinct qubits, not {a} {b} {c} (line {number})")
        for gate, qubits in (ccx_gates if name == "CCX" else ccz_gates)(a, b, c):
            out.append(f"{indent}{T_NAMES.get(gate, gate)} {' '.join(map(str, qubits))}")
    return out


def rewrite(text: str) -> tuple[list[str], list[int]]:
    """The lines of `text` in stim's own notation, and for each the (1-based) input line it comes from."""
    lines: list[str] = []
    origins: list[int] = []
    for number, line in enumerate(text.split("\n"), start=1):
        body = line.split("#", 1)[0]
        stripped = body.lstrip()
        end = _name_end(stripped)
        name = stripped[:end].upper()
        if name in T_NAMES or name in ("CCZ", "CCX"):
            indent = body[: len(body) - len(stripped)]
            rest = _skip_tag(stripped[end:])
            if name in T_NAMES:
                new = [indent + T_NAMES[name] + rest]
            else:
                new = _toffoli_lines(name, rest, indent, number)
        else:
            new = [line]
        lines.extend(new)
        origins.extend([number] * len(new))
    return lines, origins


def instruction_line(lines: list[str], origins: list[int], path: tuple[int, ...]) -> int | None:
    """The input line of the instruction at `path` (indices from the top level down) of the circuit
    parsed from `lines`. stim joins consecutive lines of one gate into one instruction, so
    instructions and lines are not one to one: instruction i is the first top-level unit (a line, or
    a REPEAT block) whose prefix parses into more than i instructions; inside a block, the same
    search runs over the block's lines."""
    units: list[tuple[int, int]] = []
    depth, start = 0, 0
    for i, line in enumerate(lines):
        body = line.split("#", 1)[0].strip()
        if not body:
            continue
        if depth == 0:
            start = i
        if body.endswith("{"):
            depth += 1
        elif body.startswith("}"):
            depth -= 1
        if depth == 0:
            units.append((start, i))
    lo, hi = 0, len(units)
    try:
        while lo < hi:
            mid = (lo + hi) // 2
            if len(stim.Circuit("\n".join(lines[: units[mid][1] + 1]))) > path[0]:
                hi = mid
            else:
                lo = mid + 1
    except ValueError:
        return None
    if lo == len(units):
        return None
    first, last = units[lo]
    if len(path) > 1 and last > first:
        inner = instruction_line(lines[first + 1 : last], origins[first + 1 : last], path[1:])
        if inner is not None:
            return inner
    return origins[first]


def _argument(value: float) -> str:
    return str(int(value)) if value.is_integer() and abs(value) < 2**53 else repr(value)


def exact_text(circuit: stim.Circuit) -> str:
    """The circuit's text with every argument written in full (stim's own text rounds them to six
    digits), so that stim.Circuit(exact_text(c)) == c."""
    out = []
    for item in circuit:
        if isinstance(item, stim.CircuitRepeatBlock):
            tagged = str(stim.CircuitInstruction("I", [0], tag=item.tag))  # I[escaped tag] 0
            out += [f"REPEAT{tagged[1:-2]} {item.repeat_count} {{", exact_text(item.body_copy()), "}"]
            continue
        line = str(item)
        args = item.gate_args_copy()
        if args:
            # NAME, then [tag] (escaped: no ']' inside), then (arguments): the first ')' closes them.
            open_at = line.index("]", len(item.name)) + 1 if item.tag else len(item.name)
            close_at = line.index(")", open_at)
            line = f"{line[:open_at]}({', '.join(map(_argument, args))}){line[close_at + 1 :]}"
        out.append(line)
    return "\n".join(out)
