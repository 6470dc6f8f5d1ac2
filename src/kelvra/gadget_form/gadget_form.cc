/*
 * Builds and updates the gadget form. compile turns a gate list into the Clifford tableau W, the
 * constraint group and a halving count. apply, project and discard then change it as the state
 * evolves, with visible_ mapping the state's qubits to W's. Queries pull Paulis back through W,
 * test them against the constraints and pass a reduced group to the group sum. fields and
 * from_fields copy out every member and rebuild a form from them, rejecting bad widths, indices or
 * constraints first.
 */
#include "kelvra/gadget_form/gadget_form.h"

#include <numeric>

#include "kelvra/gadget_form/phase_folding/phase_folding.h"
#include "pelmar/error.h"

namespace kelvra {

using pelmar::CliffordGate;
using pelmar::PauliTable;

namespace {
/// With at most this many T-type gates a walk has at most 2^12 X-patterns: folding, a second pass
/// over the circuit, would save little.
constexpr std::size_t kFoldFrom = 13;
}  // namespace

GadgetForm GadgetForm::compile(std::size_t n, std::span<const QuantumGate> gates) {
  std::vector<std::uint8_t> powers;
  for (const QuantumGate& g : gates)
    if (g.is_t_type()) powers.push_back(g.kind() == GateKind::Tdg ? 7 : 1);
  if (powers.size() >= kFoldFrom) powers = fold_t_phases(n, gates);
  const std::size_t t = powers.size();
  GadgetForm form;
  form.data_ = n;
  form.magic_ = t;
  // W spans the n data qubits plus one ancilla per T-type gate.
  form.w_ = pelmar::CliffordTableau(pelmar::checked_add(n, t));
  form.constraints_ = ConstraintGroup(n, t);
  std::size_t i = 0;
  for (const QuantumGate& g : gates) {
    if (!g.is_t_type()) {
      form.w_.apply(g.clifford());
      continue;
    }
    // T^m = S^(m/2) for even m; T^m = S^((m − 1)/2)·T, a gadget, for odd m. Without a gadget the
    // ancilla stays in |T⟩, outside every constraint: the vector carries √2 too much.
    const std::size_t q = g.qubit(0), ancilla = n + i;
    // i counts the T-type gates seen so far, so ancilla n + i belongs to powers[i]. For example, m
    // = 7 (T†) is odd: a CX, then s_power(q, 3); m = 2 is even: no CX, one halving, then
    // s_power(q, 1).
    const unsigned m = powers[i++];
    if (m % 2 == 1) form.w_.apply(CliffordGate::CX(q, ancilla));
    else ++form.halvings_;
    if (auto s = s_power(q, m / 2)) form.w_.apply(*s);
  }
  for (std::size_t a = 0; a < t; ++a)
    if (powers[a] % 2 == 1) form.constraints_.insert(form.w_.rows(), 2 * (n + a) + 1);
  form.visible_.resize(n);
  // At first the state's qubit q is W's qubit q.
  std::iota(form.visible_.begin(), form.visible_.end(), std::size_t{0});
  return form;
}

GadgetForm::Fields GadgetForm::fields() const {
  return {data_, magic_, halvings_, scale_, visible_, w_.rows(), constraints_.rows(), constraints_.contains_minus_identity()};
}

std::expected<GadgetForm, std::string> GadgetForm::from_fields(Fields f) {
  std::size_t width = 0;
  // A wrapped sum could match a too-small tableau width, so overflow is rejected first.
  if (__builtin_add_overflow(f.data, f.magic, &width)) return std::unexpected("qubit counts overflow");
  if (f.tableau.num_qubits() != width || f.constraints.num_qubits() != width)
    return std::unexpected("tables of the wrong width");
  std::vector<bool> seen(f.data, false);
  for (const std::size_t q : f.visible) {
    if (q >= f.data || seen[q]) return std::unexpected("visible qubits out of range or repeated");
    seen[q] = true;
  }
  const pelmar::PauliTable& g = f.constraints;
  for (std::size_t a = 0; a < g.size(); ++a) {
    std::uint64_t overlap = 0;
    for (std::size_t k = 0; k < g.words(); ++k) overlap ^= g.x(a)[k] & g.z(a)[k];
    // A row i^p X^x Z^z is Hermitian exactly when p has the parity of |x ∧ z|. For example, Y
    // stored as X·Z with phase 1 has overlap 1, so it passes.
    if ((g.phase(a) & 1) != (pelmar::parity(overlap) ? 1 : 0)) return std::unexpected("a constraint is not Hermitian");
    for (std::size_t b = a + 1; b < g.size(); ++b)
      if (g.anticommutes(a, g, b)) return std::unexpected("constraints that do not commute");
  }
  auto tableau = pelmar::CliffordTableau::from_rows(std::move(f.tableau));
  if (!tableau) return std::unexpected("the tableau is not a Clifford");
  GadgetForm form;
  form.data_ = f.data;
  form.magic_ = f.magic;
  form.halvings_ = f.halvings;
  form.scale_ = f.scale;
  form.visible_ = std::move(f.visible);
  form.w_ = std::move(*tableau);
  form.constraints_ = ConstraintGroup(f.data, f.magic);
  // Rows are inserted one by one, so ConstraintGroup rebuilds its own basis from them.
  for (std::size_t i = 0; i < g.size(); ++i) form.constraints_.insert(g, i);
  if (f.minus_identity) form.constraints_.add_minus_identity();
  return form;
}

void GadgetForm::apply(const CliffordGate& gate) {
  CliffordGate mapped = gate;
  // Gate indices name the state's qubits; visible_ turns them into W's qubits.
  mapped.q0 = visible_[gate.q0];
  if (gate.is_two_qubit()) mapped.q1 = visible_[gate.q1];
  w_.apply(mapped);
}

PauliTable GadgetForm::pulled_z(std::size_t q, bool outcome) const {
  PauliTable row(data_ + magic_, 0);
  row.append(w_.rows(), 2 * visible_[q] + 1);  // W†Z_qW
  // Phase 2 is i², so outcome 1 gives −Z_q.
  if (outcome) row.add_phase(0, 2);
  return row;
}

bool GadgetForm::anticommutes(const PauliTable& p, std::size_t* first) const {
  const PauliTable& g = constraints_.rows();
  for (std::size_t i = 0; i < g.size(); ++i)
    if (p.anticommutes(0, g, i)) {
      if (first != nullptr) *first = i;
      return true;
    }
  return false;
}

void GadgetForm::project(std::size_t q, bool outcome) {
  const PauliTable row = pulled_z(q, outcome);
  std::size_t g = 0;
  // When the pull-back commutes with every constraint, it becomes one more constraint and W stays
  // as it is.
  if (!anticommutes(row, &g)) {
    constraints_.insert(row, 0);
    return;
  }
  // W ← W·U. The model of this step also multiplies the other anticommuting constraints by g, which
  // leaves the group they generate, and so Π_G and the reduced basis, as they are.
  PauliTable gs(data_ + magic_, 0);
  gs.append(constraints_.rows(), g);
  // This applies U = (Q + g)/√2 to W, with g the first anticommuting constraint; the squared norm
  // halves, which halvings_ records.
  w_.conjugate_by_half_sum(row, 0, gs, 0);
  ++halvings_;
}

// Only the mapping shrinks: W keeps the discarded qubit, and later state indices shift down by
// one.
void GadgetForm::discard(std::size_t q) { visible_.erase(visible_.begin() + static_cast<std::ptrdiff_t>(q)); }

PauliTable GadgetForm::pull_back(const PauliTable& p) const {
  // The Pauli on the state's qubits, moved to W's qubits, then pulled back.
  PauliTable wide(data_ + magic_, 1);
  wide.phase(0) = p.phase(0);
  for (std::size_t v = 0; v < visible_.size(); ++v) {
    if (p.x_bit(0, v)) wide.flip_x(0, visible_[v]);
    if (p.z_bit(0, v)) wide.flip_z(0, visible_[v]);
  }
  PauliTable out(data_ + magic_, 0);
  w_.pull_back(wide, 0, out);
  return out;
}

GadgetForm::Query GadgetForm::prepare(std::span<const std::pair<std::size_t, bool>> outcomes) const {
  // No outcomes gives the current group, and one outcome avoids copying W. A single anticommuting
  // outcome adds a halving only, and a commuting one copies just the constraint group.
  if (outcomes.empty()) return {constraints_.split(), halvings_};
  if (outcomes.size() == 1) {
    const PauliTable row = pulled_z(outcomes[0].first, outcomes[0].second);
    if (anticommutes(row)) return {constraints_.split(), halvings_ + 1};
    ConstraintGroup with = constraints_;
    with.insert(row, 0);
    return {with.split(), halvings_};
  }
  // With several outcomes, each projection may change W for the next one, so the whole form is
  // copied.
  GadgetForm projected = *this;
  for (const auto& [q, b] : outcomes) projected.project(q, b);
  return {projected.constraints_.split(), projected.halvings_};
}

double GadgetForm::exp_value(const pelmar::PauliString& pauli, double magnitude) const {
  PauliTable p(visible_.size(), 1);
  auto put = [&](std::size_t q, pelmar::Pauli letter) {
    // Y = i·X·Z.
    if (letter == pelmar::Pauli::X || letter == pelmar::Pauli::Y) p.flip_x(0, q);
    if (letter == pelmar::Pauli::Z || letter == pelmar::Pauli::Y) p.flip_z(0, q);
    if (letter == pelmar::Pauli::Y) p.add_phase(0, 1);
  };
  if (pauli.form() == pelmar::PauliString::Form::Dense) {
    const auto& letters = pauli.dense_paulis();
    for (std::size_t q = 0; q < letters.size(); ++q) put(q, letters[q]);
  } else {
    for (const auto& [q, letter] : pauli.sparse_terms()) put(q, letter);
  }
  const PauliTable pulled = pull_back(p);
  // If P′ anticommutes with a constraint, the expectation value is exactly zero.
  if (anticommutes(pulled)) return 0.0;
  ConstraintGroup with = constraints_;
  with.insert(pulled, 0);
  const double v1 = value(Query{with.split(), halvings_}).times_square_of(magnitude);
  const double v0 = squared_norm().times_square_of(magnitude);
  // ⟨P⟩ = 2‖(I + P)/2 ψ‖² − ‖ψ‖², because (I + P)/2 is a projector. For a +1 eigenstate v1 = v0,
  // so the result is v0.
  return 2.0 * v1 - v0;
}

}  // namespace kelvra
