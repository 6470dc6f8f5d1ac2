/*
 * Pins the writer's exact text for whole circuits and single gates. It also checks
 * is_register_name: valid names round-trip through the reader, while invalid ones make both
 * to_qasm_str overloads throw pelmar::InternalFault. gate_name and gate_kind are checked to be
 * inverse over the 14 kinds. A seeded random round trip writes circuits and reads them back for
 * several register names, keywords among them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/qasm/qasm.h"

namespace kelvra::qasm {
namespace {

using G = QuantumGate;

TEST(QasmWriter, BellCircuitText) {
  QuantumCircuit c(2);
  c.apply_h(0);
  c.apply_cx(0, 1);
  // Each gate line is preceded by '\n', so the text ends at the last ';' with no trailing newline.
  const std::string expected =
      "OPENQASM 2.0;\n"
      "include \"qelib1.inc\";\n"
      "qreg q[2];\n"
      "h q[0];\n"
      "cx q[0], q[1];";
  EXPECT_EQ(to_qasm_str(c, "q"), expected);
  EXPECT_EQ(c.to_qasm_str("q"), expected);
}

TEST(QasmWriter, EmptyCircuitIsTheHeaderOnly) {
  // With no gates, the text ends at the declaration's "];"; a width of 0 is written as is.
  EXPECT_EQ(to_qasm_str(QuantumCircuit(3), "reg"), "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg reg[3];");
  EXPECT_EQ(to_qasm_str(QuantumCircuit(0), "q"), "OPENQASM 2.0;\ninclude \"qelib1.inc\";\nqreg q[0];");
}

struct NameCase {
  const char* id;
  std::string name;
  // The expected result of is_register_name, and whether writing succeeds.
  bool valid;
};

// "keyword_like" passes because only character classes are checked. "nul" is built with an
// explicit length so the embedded NUL stays in the name; a plain literal would stop at it.
// "non_ascii_letter" is two bytes above 0x7F, which fail the ASCII letter test.
const NameCase kNameCases[] = {
    {"letter", "q", true},
    {"upper_case", "Q", true},
    {"digits_and_underscores", "reg_2__x9", true},
    {"keyword_like", "qreg", true},
    {"empty", "", false},
    {"space", "a b", false},
    {"leading_digit", "1q", false},
    {"leading_underscore", "_q", false},
    {"statement_injection", "x;\nmeasure", false},
    {"bracket", "q[0]", false},
    {"nul", std::string("q\0r", 3), false},
    {"non_ascii_letter", "\xC3\xA9", false},
};

class RegisterName : public testing::TestWithParam<NameCase> {};

// Only names the reader reads back are written; any other is refused before any text exists.
TEST_P(RegisterName, WrittenOnlyWhenReadable) {
  const NameCase& c = GetParam();
  EXPECT_EQ(is_register_name(c.name), c.valid);
  QuantumCircuit circuit(2);
  circuit.apply_cx(0, 1);
  if (c.valid) {
    // A valid name must read back as the very circuit that was written.
    EXPECT_EQ(from_qasm_str(to_qasm_str(circuit, c.name)), circuit);
    EXPECT_EQ(G::H(0).to_qasm_str(c.name), "h " + c.name + "[0];");
  } else {
    EXPECT_THROW((void)to_qasm_str(circuit, c.name), pelmar::InternalFault);
    EXPECT_THROW((void)G::H(0).to_qasm_str(c.name), pelmar::InternalFault);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, RegisterName, testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.id); });

TEST(QasmWriter, GateNamesAndKindsAreInverse) {
  // 14 is the number of GateKind values, 0 through CCX, which gate_kind itself scans.
  for (int k = 0; k < 14; ++k) {
    const auto kind = static_cast<GateKind>(k);
    EXPECT_EQ(gate_kind(gate_name(kind)), kind) << gate_name(kind);
  }
  // gate_kind matches exactly: case ("H") and trailing space ("h ") both miss.
  for (const char* name : {"", "H", "sqrt_x", "cnot", "measure", "id", "h "}) EXPECT_EQ(gate_kind(name), std::nullopt);
}

struct LineCase {
  const char* id;
  QuantumGate gate;
  std::string line;
};

// Operands are written in the gate's own order, e.g. CX(1, 0) gives "cx r[1], r[0];". SIZE_MAX is
// written in full decimal.
const LineCase kLineCases[] = {
    {"H", G::H(3), "h r[3];"},
    {"X", G::X(0), "x r[0];"},
    {"Y", G::Y(1), "y r[1];"},
    {"Z", G::Z(2), "z r[2];"},
    {"S", G::S(4), "s r[4];"},
    {"Sdg", G::Sdg(5), "sdg r[5];"},
    {"SqrtX", G::SqrtX(6), "sx r[6];"},
    {"SqrtXdg", G::SqrtXdg(7), "sxdg r[7];"},
    {"CX_own_order", G::CX(1, 0), "cx r[1], r[0];"},
    {"CZ", G::CZ(2, 9), "cz r[2], r[9];"},
    {"Swap", G::Swap(3, 3), "swap r[3], r[3];"},
    {"T", G::T(10), "t r[10];"},
    {"Tdg", G::Tdg(11), "tdg r[11];"},
    {"CCX_own_order", G::CCX(4, 0, 2), "ccx r[4], r[0], r[2];"},
    {"largest_index", G::H(SIZE_MAX), "h r[18446744073709551615];"},
};

class GateLine : public testing::TestWithParam<LineCase> {};

TEST_P(GateLine, Text) { EXPECT_EQ(GetParam().gate.to_qasm_str("r"), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(Kinds, GateLine, testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.id); });

// ---------------------------------------------------------------------------------------------
// Reading the writer's output gives the circuit back, for every gate kind and any register name of
// the declaration's name class, including names that look like keywords.

QuantumCircuit random_circuit(std::mt19937_64& rng) {
  // Widths up to 70, while index() mostly draws below 80, so some indices fall past the register.
  std::uniform_int_distribution<std::size_t> width(0, 70);
  // 0 to 13 are exactly the GateKind values cast in the switch below.
  std::uniform_int_distribution<int> kind(0, 13);
  std::uniform_int_distribution<int> length(0, 40);
  QuantumCircuit c(width(rng));
  // Mostly small indices, sometimes beyond the register and up to the largest machine word.
  const auto index = [&] {
    // One draw in 8 is a full random word, one is within 2 of SIZE_MAX, and 6 are below 80.
    switch (rng() % 8) {
      case 0: return static_cast<std::size_t>(rng());
      case 1: return SIZE_MAX - rng() % 3;
      default: return static_cast<std::size_t>(rng() % 80);
    }
  };
  for (int n = length(rng); n > 0; --n) {
    switch (static_cast<GateKind>(kind(rng))) {
      case GateKind::H: c.apply_h(index()); break;
      case GateKind::X: c.apply_x(index()); break;
      case GateKind::Y: c.apply_y(index()); break;
      case GateKind::Z: c.apply_z(index()); break;
      case GateKind::S: c.apply_s(index()); break;
      case GateKind::Sdg: c.apply_sdg(index()); break;
      case GateKind::SqrtX: c.apply_sqrt_x(index()); break;
      case GateKind::SqrtXdg: c.apply_sqrt_xdg(index()); break;
      case GateKind::CX: c.apply_cx(index(), index()); break;
      case GateKind::CZ: c.apply_cz(index(), index()); break;
      case GateKind::Swap: c.apply_swap(index(), index()); break;
      case GateKind::T: c.apply_t(index()); break;
      case GateKind::Tdg: c.apply_tdg(index()); break;
      case GateKind::CCX: c.apply_ccx(index(), index(), index()); break;
    }
  }
  return c;
}

class RoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(RoundTrip, ReadingTheWrittenTextGivesTheCircuit) {
  // Seeded from the register name, so each instantiation draws its own sequence.
  std::mt19937_64 rng(std::hash<std::string>{}(GetParam()));
  // Records which kinds appeared, so the check at the end can require that the round trips covered
  // all 14.
  bool saw_kind[14] = {};
  for (int i = 0; i < 200; ++i) {
    const QuantumCircuit c = random_circuit(rng);
    for (const QuantumGate& g : c.gates()) saw_kind[static_cast<int>(g.kind())] = true;
    const std::string text = to_qasm_str(c, GetParam());
    const auto back = from_qasm_str(text);
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << text;
    ASSERT_EQ(*back, c) << text;
  }
  for (int k = 0; k < 14; ++k) EXPECT_TRUE(saw_kind[k]) << "kind " << k;
}

// Every written line begins with "qreg" or a gate name, so register names such as "measure" or
// "include" never start a statement.
INSTANTIATE_TEST_SUITE_P(Registers, RoundTrip,
                         testing::Values("q", "r", "Reg_1", "a0", "Z", "qreg", "measure", "OPENQASM", "include",
                                         "h", "x__"));

}  // namespace
}  // namespace kelvra::qasm
