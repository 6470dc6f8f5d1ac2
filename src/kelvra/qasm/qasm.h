#pragma once
/// OpenQASM 2 reader and writer for the engine's gate set.
///
/// Writer dialect: "OPENQASM 2.0;", "include \"qelib1.inc\";", "qreg R[N];", then one line per gate,
/// joined by "\n" with no terminator after the last line.
/// Reader: the writer's dialect plus comments, blank lines, free white space, several statements on
/// one line and `measure` statements (skipped with a warning on standard error); every other
/// statement is rejected.

#include <optional>
#include <string>
#include <string_view>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/error.h"

namespace kelvra::qasm {

/// True when `reg` matches [a-zA-Z][a-zA-Z0-9_]*, the register names the reader reads back. The
/// writers require such a name: any other is a caller's fault (pelmar::InternalFault), thrown
/// before anything is written, so callers that take names from users check them first.
bool is_register_name(std::string_view reg);
/// The QASM name of a kind: "h", "x", "y", "z", "s", "sdg", "sx", "sxdg", "cx", "cz", "swap", "t",
/// "tdg", "ccx".
std::string_view gate_name(GateKind kind);
/// The kind whose QASM name is `name` (exact, case-sensitive), or nullopt.
std::optional<GateKind> gate_kind(std::string_view name);

std::string to_qasm_str(const QuantumCircuit& circuit, std::string_view reg);
Result<QuantumCircuit> from_qasm_str(std::string_view text);
/// Creates or truncates `path` (mode 0666 before the umask) and writes the text; failures are Io.
Status to_qasm_file(const QuantumCircuit& circuit, const std::string& path, std::string_view reg);
/// Reads the whole file as UTF-8 and parses it; a read failure is a QasmParsingError.
/// Both file functions wait in open, read and write as long as the file makes them (a FIFO), and
/// run the interruption check whenever a signal interrupts the wait: parallel::Interrupted is
/// thrown when it says stop (parallel/interruption.h).
Result<QuantumCircuit> from_qasm_file(const std::string& path);

}  // namespace kelvra::qasm
