/*
 * Checks from_qasm_str through three parameterised tables: texts that read, with the expected
 * width and gates; texts that fail, with the whole error message; and texts whose `measure`
 * warnings are captured from descriptor 2. StderrCapture swaps descriptor 2 for a pipe, and its
 * finish must restore descriptor 2 before reading the pipe, or the read would wait for more input.
 * Two plain tests cover a single line of a hundred thousand statements and a reading with
 * descriptor 2 closed. Each table entry's id becomes its test name.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/qasm/qasm.h"

namespace kelvra::qasm {
namespace {

using G = QuantumGate;

/// Redirects file descriptor 2 into a pipe for the lifetime of the object.
class StderrCapture {
 public:
  // The write end is closed once it is duplicated onto 2, so descriptor 2 is then the pipe's only
  // write end; saved_ keeps the original stream so it can be put back.
  StderrCapture() {
    if (::pipe(pipe_) != 0) throw std::runtime_error("pipe");
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
    ::close(pipe_[1]);
  }
  // Covers the tests that never call finish, such as ReadOk's quiet capture, whose output is
  // simply dropped.
  ~StderrCapture() { restore(); }
  /// Restores descriptor 2 and returns everything written to it meanwhile.
  std::string finish() {
    // Restoring first replaces descriptor 2, which was the last write end, so the read loop below
    // sees end of file (0) instead of blocking once the pipe is drained.
    restore();
    std::string out;
    char buf[4096];
    // Stops on 0 (end of file) or on an error (negative); both end the loop.
    for (ssize_t n; (n = ::read(pipe_[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  void restore() {
    // saved_ is set to -1 after the first restore, so finish followed by the destructor restores
    // only once.
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  // pipe_[0] is read by finish; pipe_[1] lives only until the constructor has duplicated it onto
  // 2.
  int pipe_[2]{-1, -1};
  // The duplicate of the original descriptor 2, or -1 once it has been put back.
  int saved_ = -1;
};

// The writer's two header lines; the reader skips both because of their "OPENQASM" and "include"
// prefixes.
const std::string kHeader = "OPENQASM 2.0;\ninclude \"qelib1.inc\";\n";

// ---------------------------------------------------------------------------------------------
// Texts that read.

struct ReadCase {
  // Names the test instance, so it may hold only letters, digits and underscores.
  const char* id;
  std::string text;
  // Expected register width; the reader never checks gate indices against it.
  std::size_t num_qubits;
  std::vector<QuantumGate> gates;
};

// Examples traced through the reader: in "gate_before_qreg" the width is only required at the end,
// so order does not matter. In "largest_machine_word", 18446744073709551615 is 2^64 - 1, which
// parse_number reaches without overflow. In "semicolon_in_an_included_name", statement_end ignores
// the ';' inside the quotes.
const ReadCase kReadCases[] = {
    {"writer_dialect", kHeader + "qreg q[2];\nh q[0];\ncx q[0], q[1];", 2, {G::H(0), G::CX(0, 1)}},
    {"every_gate_name",
     "qreg q[3];\nh q[0];\nx q[1];\ny q[2];\nz q[0];\ns q[1];\nsdg q[2];\nsx q[0];\nsxdg q[1];\nt q[2];\n"
     "tdg q[0];\ncx q[0], q[1];\ncz q[1], q[2];\nswap q[2], q[0];\nccx q[2], q[0], q[1];\n",
     3,
     {G::H(0), G::X(1), G::Y(2), G::Z(0), G::S(1), G::Sdg(2), G::SqrtX(0), G::SqrtXdg(1), G::T(2), G::Tdg(0),
      G::CX(0, 1), G::CZ(1, 2), G::Swap(2, 0), G::CCX(2, 0, 1)}},
    {"no_space_after_comma", "qreg q[2];\ncx q[0],q[1];", 2, {G::CX(0, 1)}},
    {"free_spacing", "qreg q[2];\n  cx   q[0],   q[1] ;  ", 2, {G::CX(0, 1)}},
    {"spaced_declaration", "qreg q [ 3 ] ;", 3, {}},
    {"zero_qubits", "qreg q[0];", 0, {}},
    // Every statement of a line, in order, each read as a line of its own.
    {"every_statement_of_a_line", "qreg q[2];\nh q[0]; x q[1];", 2, {G::H(0), G::X(1)}},
    {"statements_without_spaces", "qreg q[3];h q[0];cx q[0],q[1];t q[1];ccx q[0],q[1],q[2];", 3,
     {G::H(0), G::CX(0, 1), G::T(1), G::CCX(0, 1, 2)}},
    {"one_operand_then_two", "qreg q[2];\nh q[0]; cx q[0], q[1];", 2, {G::H(0), G::CX(0, 1)}},
    {"header_and_declaration_on_one_line", "OPENQASM 2.0; include \"qelib1.inc\"; qreg q[1]; h q[0];", 1, {G::H(0)}},
    {"trailing_comment", "qreg q[1];\nh q[0]; // note", 1, {G::H(0)}},
    {"comment_holding_statements", "qreg q[2];\nh q[0]; // x q[1]; y q[1];", 2, {G::H(0)}},
    {"semicolon_in_an_included_name", "include \"odd;name.inc\"; qreg q[1]; h q[0];", 1, {G::H(0)}},
    {"empty_statements", "qreg q[1];\n;\nh q[0];; ;\t;", 1, {G::H(0)}},
    // White space before a gate is no text: the statement is trimmed.
    {"white_space_before_a_gate", "qreg q[2];\n  h q[0];\t x q[1];", 2, {G::H(0), G::X(1)}},
    {"measure_then_gate", "qreg q[2];\nmeasure q[0] -> c[0]; x q[1];", 2, {G::X(1)}},
    {"skipped_lines",
     "// comment\n\n   \nOPENQASM 3;\nincludes anything\n\tinclude \"x.inc\";\nqreg q[1];\n// h q[0];\nh q[0];", 1,
     {G::H(0)}},
    {"measure_skipped", "qreg q[1];\nmeasure q[0] -> c[0];\nmeasurement\nh q[0];", 1, {G::H(0)}},
    {"gate_before_qreg", "h q[0];\nqreg q[1];", 1, {G::H(0)}},
    {"index_beyond_register", "qreg q[2];\nh q[5];\ncx q[1], q[1];", 2, {G::H(5), G::CX(1, 1)}},
    {"register_names_ignored", "qreg q[2];\nh r[0];\ncx a[0], B_9[1];", 2, {G::H(0), G::CX(0, 1)}},
    {"leading_zeros", "qreg q[002];\nh q[007];", 2, {G::H(7)}},
    {"largest_machine_word", "qreg q[18446744073709551615];\nt q[18446744073709551615];", SIZE_MAX,
     {G::T(SIZE_MAX)}},
    {"crlf_lines", "OPENQASM 2.0;\r\nqreg q[2];\r\nh q[0];\r\ncx q[0], q[1];\r\n", 2, {G::H(0), G::CX(0, 1)}},
    {"unicode_white_space", "\u3000qreg\u00a0q[1];\u2003\nh\u2009q[0]\u0085;\n", 1, {G::H(0)}},
};

class ReadOk : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadOk, GivesTheCircuit) {
  const ReadCase& c = GetParam();
  // The capture is never finished, so its destructor restores descriptor 2 and discards the pipe's
  // content.
  StderrCapture quiet;  // the measure case warns; the warning text is checked below
  const auto r = from_qasm_str(c.text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // On a mismatch, the circuit that was actually read is printed.
  EXPECT_EQ(*r, QuantumCircuit(c.num_qubits, c.gates)) << r->to_string();
  // The circuit method forwards.
  EXPECT_EQ(QuantumCircuit::from_qasm_str(c.text), r);
}

// The lambda turns each case's id into the instance name.
INSTANTIATE_TEST_SUITE_P(Cases, ReadOk, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.id); });

// ---------------------------------------------------------------------------------------------
// Texts that fail, with the whole message.

struct FailCase {
  const char* id;
  std::string text;
  // The complete text of message(), including the "QASM parsing error: " prefix.
  std::string message;
};

// Statements are trimmed at both ends before they are quoted, so "   H q[0];  " appears as "H
// q[0];".
const std::string kUnrecognized = "QASM parsing error: Unrecognized or malformed line: ";
const std::string kNoQreg = "QASM parsing error: qreg declaration not found in QASM string.";

const FailCase kFailCases[] = {
    {"empty_text", "", kNoQreg},
    {"only_skipped_lines", "OPENQASM 2.0;\n// qreg q[1];\n\n", kNoQreg},
    {"gates_without_qreg", "h q[0];\ncx q[0], q[1];", kNoQreg},
    {"second_qreg", "qreg q[2];\nqreg r[1];", "QASM parsing error: Multiple qreg declarations are not supported."},
    {"second_qreg_checked_before_its_size", "qreg q[2];\nqreg r[99999999999999999999];",
     "QASM parsing error: Multiple qreg declarations are not supported."},
    {"qreg_size_too_large", "qreg q[99999999999999999999];",
     "QASM parsing error: Invalid qreg size in line: 'qreg q[99999999999999999999];' (number too large to fit in "
     "target type)"},
    {"qreg_size_two_to_the_64", "qreg q[18446744073709551616];",
     "QASM parsing error: Invalid qreg size in line: 'qreg q[18446744073709551616];' (number too large to fit in "
     "target type)"},
    {"qreg_size_non_ascii_digit", "  qreg q[\u0663];  ",
     "QASM parsing error: Invalid qreg size in line: 'qreg q[\u0663];' (invalid digit found in string)"},
    {"index_non_ascii_digit", "qreg q[1];\nh q[1\uff11];",
     "QASM parsing error: Invalid qubit index in line: 'h q[1\uff11];' (invalid digit found in string)"},
    {"index_too_large", "qreg q[1];\ncx q[0], q[99999999999999999999];",
     "QASM parsing error: Invalid qubit index in line: 'cx q[0], q[99999999999999999999];' (number too large to "
     "fit in target type)"},
    // Digits are read left to right and the first problem met decides.
    {"overflow_before_bad_digit", "qreg q[99999999999999999999\u0663];",
     "QASM parsing error: Invalid qreg size in line: 'qreg q[99999999999999999999\u0663];' (number too large to "
     "fit in target type)"},
    {"bad_digit_before_overflow", "qreg q[9999999999999999999\u06639];",
     "QASM parsing error: Invalid qreg size in line: 'qreg q[9999999999999999999\u06639];' (invalid digit found in "
     "string)"},
    {"first_bad_operand_decides", "qreg q[1];\nccx q[\u0663], q[99999999999999999999], q[0];",
     "QASM parsing error: Invalid qubit index in line: 'ccx q[\u0663], q[99999999999999999999], q[0];' (invalid "
     "digit found in string)"},
    {"upper_case_name", "qreg q[1];\n   H q[0];  ", kUnrecognized + "H q[0];"},
    {"barrier", "qreg q[1];\nbarrier q[0];", kUnrecognized + "barrier q[0];"},
    {"creg", "qreg q[1];\ncreg c[1];", kUnrecognized + "creg c[1];"},
    {"reset", "qreg q[1];\nreset q[0];", kUnrecognized + "reset q[0];"},
    {"parameterised", "qreg q[1];\nrz(0.5) q[0];", kUnrecognized + "rz(0.5) q[0];"},
    {"space_before_comma", "qreg q[2];\ncx q[0] , q[1];", kUnrecognized + "cx q[0] , q[1];"},
    {"space_before_bracket", "qreg q[2];\ncx q [0], q[1];", kUnrecognized + "cx q [0], q[1];"},
    {"name_run_includes_prefix", "qreg q[1];\nxh q[0];", kUnrecognized + "xh q[0];"},
    // Text before a gate makes the statement unrecognised: a condition or an unknown word is
    // never dropped to read the gate behind it as unconditional.
    {"conditional_gate", "qreg q[1];\nif(c==1) x q[0];", kUnrecognized + "if(c==1) x q[0];"},
    {"word_before_a_gate", "qreg q[1];\nfoo h q[0];", kUnrecognized + "foo h q[0];"},
    {"block_comment_before_a_gate", "qreg q[2];\n/* x q[1]; */ h q[0];", kUnrecognized + "/* x q[1];"},
    {"label_before_a_gate", "qreg q[2];\n1: h q[0];", kUnrecognized + "1: h q[0];"},
    {"two_qubit_gate_behind_text", "qreg q[2];\nif(c==1) cx q[0], q[1];", kUnrecognized + "if(c==1) cx q[0], q[1];"},
    {"no_semicolon", "qreg q[1];\nh q[0]", kUnrecognized + "h q[0]"},
    {"three_qubit_name_with_two_operands", "qreg q[3];\nccx q[0], q[1];", kUnrecognized + "ccx q[0], q[1];"},
    {"two_qubit_name_with_three_operands", "qreg q[3];\ncx q[0], q[1], q[2];", kUnrecognized + "cx q[0], q[1], q[2];"},
    {"one_qubit_name_with_two_operands", "qreg q[2];\nh q[0], q[1];", kUnrecognized + "h q[0], q[1];"},
    {"qreg_without_semicolon", "qreg q[2]\r\nh q[0];", kUnrecognized + "qreg q[2]"},
    // A bad line ends the reading at once, also before a later declaration.
    {"error_before_later_qreg", "h q[0];\nbogus\nqreg q[1];", kUnrecognized + "bogus"},
    {"error_after_valid_gates", "qreg q[1];\nh q[0];\nx q[0];\nnope;", kUnrecognized + "nope;"},
    // A statement of a line fails the reading with its own text, as a line of its own would.
    {"bad_second_statement", "qreg q[2];\nh q[0]; barrier q[0]; x q[1];", kUnrecognized + "barrier q[0];"},
    {"unterminated_last_statement", "qreg q[2];\nh q[0]; x q[1]", kUnrecognized + "x q[1]"},
    {"comment_after_unterminated_statement", "qreg q[2];\nh q[0]; x q[1] // no semicolon",
     kUnrecognized + "x q[1] // no semicolon"},
    {"second_qreg_on_the_same_line", "qreg q[1]; qreg r[1];",
     "QASM parsing error: Multiple qreg declarations are not supported."},
    {"bad_index_in_second_statement", "qreg q[1]; h q[0]; x q[99999999999999999999];",
     "QASM parsing error: Invalid qubit index in line: 'x q[99999999999999999999];' (number too large to fit in "
     "target type)"},
    {"creg_after_gates", "qreg q[1]; h q[0]; creg c[1];", kUnrecognized + "creg c[1];"},
};

class ReadFails : public testing::TestWithParam<FailCase> {};

TEST_P(ReadFails, WithTheMessage) {
  const FailCase& c = GetParam();
  const auto r = from_qasm_str(c.text);
  // If the text unexpectedly reads, the resulting circuit is printed.
  ASSERT_FALSE(r.has_value()) << r->to_string();
  EXPECT_EQ(r.error().kind, ErrorKind::QasmParsingError);
  // Compares the whole message, not just a prefix, so the quoted statement and the digit error
  // text are both pinned.
  EXPECT_EQ(r.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFails, testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.id); });

// ---------------------------------------------------------------------------------------------
// The `measure` warning goes straight to file descriptor 2.

struct WarningCase {
  const char* id;
  std::string text;
  // Whether from_qasm_str is expected to return a circuit.
  bool ok;
  // The exact bytes expected on descriptor 2, in order; empty means no warning at all.
  std::string warnings;
};

const WarningCase kWarningCases[] = {
    {"line_seven", "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[1];\n\n// c\nh q[0];\nmeasure q[0] -> c[0];", true,
     "[Warning] Line 7: `measure` operation is ignored by the parser.\n"},
    {"any_line_starting_with_measure", "qreg q[1];\r\n  measurement\r\nmeasure\r\n", true,
     "[Warning] Line 2: `measure` operation is ignored by the parser.\n"
     "[Warning] Line 3: `measure` operation is ignored by the parser.\n"},
    {"printed_before_a_later_failure", "measure q[0];\nbogus\nmeasure q[0];", false,
     "[Warning] Line 1: `measure` operation is ignored by the parser.\n"},
    {"statement_after_a_gate", "qreg q[1];\nh q[0]; measure q[0];", true,
     "[Warning] Line 2: `measure` operation is ignored by the parser.\n"},
    {"one_warning_per_statement", "qreg q[2];\nmeasure q[0] -> c[0]; measure q[1] -> c[1];", true,
     "[Warning] Line 2: `measure` operation is ignored by the parser.\n"
     "[Warning] Line 2: `measure` operation is ignored by the parser.\n"},
    {"qreg_pattern_first", "measure qreg q[1];", true, ""},
};

class MeasureWarning : public testing::TestWithParam<WarningCase> {};

TEST_P(MeasureWarning, WrittenToStandardError) {
  const WarningCase& c = GetParam();
  StderrCapture capture;
  const auto r = from_qasm_str(c.text);
  // Finishing right after the reading means the compared text holds only what from_qasm_str wrote,
  // not later test output.
  const std::string written = capture.finish();
  EXPECT_EQ(r.has_value(), c.ok);
  EXPECT_EQ(written, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeasureWarning, testing::ValuesIn(kWarningCases),
                         [](const auto& info) { return std::string(info.param.id); });

// Walks one line statement by statement and expects the full count back. Each walk step trims only
// the front of the rest, keeping the pass linear.
TEST(ManyStatements, OneLineOfAHundredThousandGates) {
  std::string text = "qreg q[2];";
  // Even i appends "h q[1];" and odd i appends " cx q[0], q[1];", so gate 0 is H(1) and gate
  // 99999, an odd index, is CX(0, 1). The first "h" follows "qreg q[2];" with no space.
  for (int i = 0; i < 100000; ++i) text += i % 2 ? " cx q[0], q[1];" : "h q[1];";
  const auto r = from_qasm_str(text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->gates().size(), 100000u);
  EXPECT_EQ(r->gates()[0], G::H(1));
  EXPECT_EQ(r->gates()[99999], G::CX(0, 1));
}

// With descriptor 2 closed, write fails (EBADF). write_stderr stops, puts errno back, and the
// reading still succeeds.
TEST(MeasureWarningStream, ClosedStandardErrorDoesNotFailTheReading) {
  const int saved = ::dup(2);
  ::close(2);
  // The original stream is put back before the assertions, which may print.
  const auto r = from_qasm_str("qreg q[1];\nmeasure q[0];\nh q[0];");
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, QuantumCircuit(1, {G::H(0)}));
}

}  // namespace
}  // namespace kelvra::qasm
