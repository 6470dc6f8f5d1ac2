#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "kelvra/resources/available_memory.h"
#include "kelvra/state/compiler/circuit_compiler.h"
#include "kelvra/state/compiler/term_loop.h"
#include "kelvra/state/magic_states/magic_states.h"
#include "pelmar/bits.h"

namespace kelvra {

namespace {

using pelmar::checked_add;
using pelmar::checked_mul;
using pelmar::StabilizerCHForm;

using CompileResult = std::expected<StabilizerDecomposedState, CompileError>;

std::unexpected<CompileError> ch_form_failure(pelmar::Error e) {
  return std::unexpected(CompileError::from_ch_form(std::move(e)));
}

/// The first index error that applying `gate` to a CH form of n qubits would report, in the
/// CH form's order: each index against n in argument order, then equal indices of a two-qubit
/// gate. T and Tdg act on their one qubit.
std::optional<pelmar::Error> index_error(const QuantumGate& gate, std::size_t n) {
  const std::size_t arity = gate.arity();
  for (std::size_t i = 0; i < arity; ++i)
    if (gate.qubit(i) >= n) return pelmar::Error::qubit_index_out_of_bounds(gate.qubit(i), n);
  if (arity == 2 && gate.qubit(0) == gate.qubit(1)) return pelmar::Error::duplicate_qubit_indices(gate.qubit(0));
  return std::nullopt;
}

/// Bytes one CH form of n qubits occupies: three n × n matrices of ceil(n/64)-word rows, the
/// phases γ, the vectors v and s, the object itself and a header per heap block.
std::size_t form_bytes(std::size_t n) {
  const std::size_t words = pelmar::words_for(n);
  std::size_t b = checked_mul(checked_mul(checked_mul(n, words), 3), sizeof(std::uint64_t));
  b = checked_add(b, n);
  b = checked_add(b, checked_mul(checked_mul(words, 2), sizeof(std::uint64_t)));
  return checked_add(b, sizeof(StabilizerCHForm) + 6 * 16);
}

std::size_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return SIZE_MAX;  // unknown: only the overflow checks apply
  std::size_t r;
  if (__builtin_mul_overflow(static_cast<std::size_t>(pages), static_cast<std::size_t>(page_size), &r))
    return SIZE_MAX;
  return r;
}

/// Throws std::bad_alloc when one CH form of n qubits cannot be held, before its tableau is
/// allocated and zero-filled.
void check_form_fits(std::size_t n) {
  if (form_bytes(n) > physical_memory_bytes()) throw std::bad_alloc();
}

/// Builds below this many bytes are not checked against the memory free now, which costs a few
/// file reads.
constexpr std::size_t kUncheckedBuildBytes = std::size_t{64} << 20;

/// Throws std::bad_alloc when the resource state for t T-type gates on n data qubits cannot be
/// held, in the machine's memory or, for a large one, in the memory free now
/// (resources/available_memory.h), before any of it is allocated: its terms on t qubits and the
/// result's terms on n qubits are alive together, and every term is replayed as one form on n + t
/// qubits.
void check_resource_fits(std::size_t n, std::size_t t) {
  const std::size_t rank = t_tensor_state_rank(t);
  const std::size_t per_term = checked_add(checked_add(form_bytes(t), form_bytes(n)), 2 * sizeof(Scalar));
  const std::size_t total = checked_add(checked_mul(rank, per_term), form_bytes(checked_add(n, t)));
  if (total > physical_memory_bytes()) throw std::bad_alloc();
  if (total < kUncheckedBuildBytes) return;
  const auto available = resources::available_memory();
  if (available && total > *available) throw std::bad_alloc();
}

CompileResult single_term(StabilizerCHForm form, std::size_t n) {
  std::vector<StabilizerCHForm> terms;
  terms.push_back(std::move(form));
  return StabilizerDecomposedState(std::move(terms), {Scalar::one()}, n);
}

/// What the per-term replay starts from: the Clifford list on n + t qubits with every T-type gate
/// turned into its gadget, the T-type resource state on the t ancillas, and |0…0⟩ of n qubits.
struct GadgetCircuit {
  std::size_t n = 0;
  std::size_t width = 0;  // n + t
  std::vector<pelmar::CliffordGate> clifford;
  /// Index in `clifford` of the first CX onto an ancilla: the gates before it touch data qubits only.
  std::size_t first_gadget = 0;
  StabilizerDecomposedState resource;
  StabilizerCHForm zero;
};

/// Either the finished answer (a CCX, a Clifford-only circuit, or a failure found before any
/// resource term is joined) or the gadget circuit whose terms are still to be replayed.
using Lowering = std::variant<CompileResult, GadgetCircuit>;

/// With T-type gates the replay runs on n + t qubits, so an index in n..n+t−1 would silently act
/// on an ancilla. Reports what the Clifford-only path reports instead, in its order: the width of
/// |0…0⟩ first (zero, or too wide to hold), then the first gate that names a qubit outside the
/// register or one qubit twice.
std::expected<void, CompileError> check_indices(const QuantumCircuit& circuit) {
  const std::size_t n = circuit.num_qubits();
  if (n == 0) return ch_form_failure(pelmar::Error::invalid_num_qubits(0));
  check_form_fits(n);
  for (const QuantumGate& g : circuit.gates())
    if (auto e = index_error(g, n)) return ch_form_failure(std::move(*e));
  return {};
}

Lowering lower(const QuantumCircuit& circuit) {
  const std::size_t n = circuit.num_qubits();
  const std::vector<QuantumGate>& gates = circuit.gates();

  // A CCX anywhere ends compilation before anything else is looked at.
  std::size_t t = 0;
  for (const QuantumGate& g : gates) {
    if (g.kind() == GateKind::CCX) return std::unexpected(CompileError::gate_not_supported(std::string(g.name())));
    if (g.is_t_type()) ++t;
  }

  if (t == 0) {
    // Pure Clifford: one form; the CH-form library checks the width and every index.
    if (n != 0) check_form_fits(n);
    std::vector<pelmar::CliffordGate> clifford;
    clifford.reserve(gates.size());
    for (const QuantumGate& g : gates) clifford.push_back(g.clifford());
    auto form = StabilizerCHForm::from_clifford_circuit(pelmar::CliffordCircuit(n, std::move(clifford)));
    if (!form) return ch_form_failure(std::move(form.error()));
    return single_term(std::move(*form), n);
  }

  if (auto e = check_indices(circuit); !e) return std::unexpected(std::move(e.error()));
  const std::size_t width = checked_add(n, t);
  check_resource_fits(n, t);

  // Each T on q becomes CX(q → ancilla) with the ancilla fed |T⟩; projecting the ancilla onto |0⟩
  // leaves T_q times 1/√2. A Tdg also gets Sdg on q (Sdg·T = T†), which commutes with that
  // projection since it acts on the data qubit only.
  std::vector<pelmar::CliffordGate> clifford;
  clifford.reserve(checked_add(gates.size(), t));
  std::size_t ancilla = n;
  std::size_t first_gadget = SIZE_MAX;
  for (const QuantumGate& g : gates) {
    if (g.is_clifford()) {
      clifford.push_back(g.clifford());
    } else {
      const std::size_t q = g.qubit(0);
      if (first_gadget == SIZE_MAX) first_gadget = clifford.size();
      clifford.push_back(pelmar::CliffordGate::CX(q, ancilla++));
      if (g.kind() == GateKind::Tdg) clifford.push_back(pelmar::CliffordGate::Sdg(q));
    }
  }

  auto resource = construct_t_tensor_state(t);
  if (!resource) {
    if (resource.error().kind == ErrorKind::ChForm) return ch_form_failure(std::move(resource.error().ch_form));
    throw pelmar::InternalFault("T-type resource construction failed: " + resource.error().message());
  }
  auto zero = StabilizerCHForm::create(n);
  if (!zero) return ch_form_failure(std::move(zero.error()));
  return GadgetCircuit{n, width, std::move(clifford), first_gadget, std::move(*resource), std::move(*zero)};
}

/// A rough count of the bit operations of the per-term replay, dominated by the t ancilla
/// removals (each a few column passes over width rows): m · width² · t, saturating.
std::size_t estimated_work(std::size_t m, std::size_t width, std::size_t t) {
  std::size_t w;
  if (__builtin_mul_overflow(m, width, &w) || __builtin_mul_overflow(w, width, &w) ||
      __builtin_mul_overflow(w, t, &w))
    return SIZE_MAX;
  return w;
}

/// Below this estimate (a millisecond or two on one thread) waking the pool and handing the terms
/// out costs about what it saves, and the terms are replayed on the calling thread.
constexpr std::size_t kParallelWork = std::size_t{1} << 21;

/// One resource term's result: the term on the n data qubits (empty when the term was dropped)
/// and D, the number of ancillas that were already |0⟩ when projected.
struct TermSlot {
  std::optional<StabilizerCHForm> form;
  std::uint64_t determined = 0;
};

/// Joins `prefix` (the n-qubit state after the gates before the first gadget) with the resource
/// term φ, which is moved out of `phi` and released once joined, replays `suffix` on the n + t
/// qubits, post-selects every ancilla on |0⟩ and removes it. Writes the kept term into `out`;
/// returns the error the sequential loop would have stopped on.
std::optional<pelmar::Error> replay_term(const StabilizerCHForm& prefix, StabilizerCHForm& phi,
                                         std::span<const pelmar::CliffordGate> suffix, std::size_t n,
                                         std::size_t width, TermSlot& out) {
  auto w = [&] {
    const StabilizerCHForm joined = std::move(phi);
    return prefix.kron(joined);
  }();
  if (!w) return std::move(w.error());
  for (const pelmar::CliffordGate& g : suffix)
    if (auto r = w->apply_gate(g); !r) return std::move(r.error());

  // Post-select every ancilla on |0⟩, highest first. A determined ancilla leaves the form as it
  // was; one in superposition renormalises it, hiding a factor 1/√2. An ancilla that is |1⟩
  // with certainty removes the term from the sum: the slot stays empty.
  std::uint64_t determined = 0;
  for (std::size_t q = width; q-- > n;) {
    auto p = w->project(q, false);
    if (!p) {
      if (p.error().kind != pelmar::ErrorKind::ImpossibleProjection) return std::move(p.error());
      return std::nullopt;
    }
    determined += *p ? 1 : 0;
  }
  for (std::size_t q = width; q-- > n;)
    if (auto r = w->discard(q); !r) return std::move(r.error());
  out.form.emplace(std::move(*w));
  out.determined = determined;
  return std::nullopt;
}

}  // namespace

std::expected<void, CompileError> StabDecompCompiler::check(const QuantumCircuit& circuit) {
  for (const QuantumGate& g : circuit.gates())
    if (g.kind() == GateKind::CCX) return std::unexpected(CompileError::gate_not_supported(std::string(g.name())));
  return check_indices(circuit);
}

std::optional<pelmar::Error> gate_index_error(const QuantumGate& gate, std::size_t n) { return index_error(gate, n); }

CompileResult StabDecompCompiler::compile(const QuantumCircuit& circuit) const {
  Lowering lowering = lower(circuit);
  if (auto* done = std::get_if<CompileResult>(&lowering)) return std::move(*done);
  GadgetCircuit& gc = std::get<GadgetCircuit>(lowering);
  const std::size_t n = gc.n;
  const std::size_t width = gc.width;
  std::vector<StabilizerCHForm>& phis = gc.resource.terms();
  const std::vector<Scalar>& coefficients = gc.resource.coefficients();
  const std::size_t m = gc.resource.num_pairs();
  if (m == 0) return StabilizerDecomposedState({}, {}, n);

  // Every joined term |0…0⟩ ⊗ φ_j has a block-diagonal tableau: data rows of G, F and M are zero
  // on the ancilla columns and ancilla rows on the data columns. A gate on data qubits keeps it so
  // and acts on the data block exactly as on the n-qubit form: it reads and writes data rows only
  // (their words past the data columns are zero, however the stride grows); the two basis
  // vectors of a Hadamard differ from s on data qubits only, so the resolution pivots on a data
  // qubit and its row batch finds a zero pivot bit in every ancilla row; omega only accumulates
  // eighth turns mod 8, the same sum whether φ_j's omega is added first or last; and no gate
  // touches the global phase, which is 1·(φ_j's phase) either way. So C_prefix(|0…0⟩ ⊗ φ_j) and
  // (C_prefix|0…0⟩) ⊗ φ_j are the same CH data to the bit, and the gates before the first gadget
  // run once, on n qubits.
  StabilizerCHForm& prefix = gc.zero;
  for (std::size_t i = 0; i < gc.first_gadget; ++i)
    if (auto r = prefix.apply_gate(gc.clifford[i]); !r) return ch_form_failure(std::move(r.error()));
  const std::span<const pelmar::CliffordGate> suffix(gc.clifford.data() + gc.first_gadget,
                                                     gc.clifford.size() - gc.first_gadget);

  // Each term into its own slot, on the pool when there is enough work to pay for waking it.
  std::vector<TermSlot> slots(m);
  const bool parallel = estimated_work(m, width, width - n) >= kParallelWork;
  auto failure = for_each_term<pelmar::Error>(m, parallel, [&](std::size_t j) {
    return replay_term(prefix, phis[j], suffix, n, width, slots[j]);
  });
  if (failure) return ch_form_failure(std::move(*failure));

  // The t gadgets scale the vector by 2^(−t/2); the t − D renormalising projections took
  // 2^(−(t−D)/2) into the form. What is left to restore is √2^D.
  std::size_t kept = 0;
  for (const TermSlot& slot : slots) kept += slot.form ? 1 : 0;
  std::vector<StabilizerCHForm> terms;
  std::vector<Scalar> out_coefficients;
  terms.reserve(kept);
  out_coefficients.reserve(kept);
  for (std::size_t j = 0; j < m; ++j) {
    if (!slots[j].form) continue;
    terms.push_back(std::move(*slots[j].form));
    slots[j].form.reset();
    out_coefficients.push_back(coefficients[j].times_sqrt2_pow(slots[j].determined));
  }
  return StabilizerDecomposedState(std::move(terms), std::move(out_coefficients), n);
}

CompileResult StabDecompCompiler::compile_by_full_replay(const QuantumCircuit& circuit) const {
  Lowering lowering = lower(circuit);
  if (auto* done = std::get_if<CompileResult>(&lowering)) return std::move(*done);
  GadgetCircuit& gc = std::get<GadgetCircuit>(lowering);
  const std::size_t n = gc.n;
  const std::size_t width = gc.width;
  const std::vector<pelmar::CliffordGate>& clifford = gc.clifford;
  const StabilizerCHForm& zero = gc.zero;

  std::vector<StabilizerCHForm>& phis = gc.resource.terms();
  const std::vector<Scalar>& coefficients = gc.resource.coefficients();
  const std::size_t m = gc.resource.num_pairs();
  std::vector<StabilizerCHForm> terms;
  std::vector<Scalar> out_coefficients;
  terms.reserve(m);
  out_coefficients.reserve(m);

  for (std::size_t j = 0; j < m; ++j) {
    // The resource term is needed once: release it as soon as it has been joined.
    auto w = [&] {
      const StabilizerCHForm phi = std::move(phis[j]);
      return zero.kron(phi);
    }();
    if (!w) return ch_form_failure(std::move(w.error()));
    for (const pelmar::CliffordGate& g : clifford)
      if (auto r = w->apply_gate(g); !r) return ch_form_failure(std::move(r.error()));

    // Post-select every ancilla on |0⟩, highest first. A determined ancilla leaves the form as it
    // was; one in superposition renormalises it, hiding a factor 1/√2. An ancilla that is |1⟩
    // with certainty removes the term from the sum.
    std::uint64_t determined = 0;
    bool dropped = false;
    for (std::size_t q = width; q-- > n;) {
      auto p = w->project(q, false);
      if (!p) {
        if (p.error().kind != pelmar::ErrorKind::ImpossibleProjection) return ch_form_failure(std::move(p.error()));
        dropped = true;
        break;
      }
      determined += *p ? 1 : 0;
    }
    if (dropped) continue;
    for (std::size_t q = width; q-- > n;)
      if (auto r = w->discard(q); !r) return ch_form_failure(std::move(r.error()));

    // The t gadgets scale the vector by 2^(−t/2); the t − D renormalising projections took
    // 2^(−(t−D)/2) into the form. What is left to restore is √2^D.
    terms.push_back(std::move(*w));
    out_coefficients.push_back(coefficients[j].times_sqrt2_pow(determined));
  }
  return StabilizerDecomposedState(std::move(terms), std::move(out_coefficients), n);
}

}  // namespace kelvra
