/*
 * Compiles a gate list into a Clifford tableau W plus a table of commuting constraints, then keeps
 * both in step as the state takes gates, projections and discards. Gates and projections act
 * through visible_, which maps the state's qubits to W's qubits, so a discard only shrinks that
 * map. Norms, probabilities and expectation values come from reducing the constraints, optionally
 * with one more pulled-back Pauli, and passing the result to group_value with the count of exact
 * halvings.
 */
#include "kelvra/state/gadget_form.h"

#include <numeric>

#include "pelmar/error.h"

namespace kelvra {

using pelmar::CliffordGate;
using pelmar::PauliTable;

GadgetForm GadgetForm::compile(std::size_t n, std::span<const QuantumGate> gates) {
  // T-type gates are counted first so the tableau has all n + t qubits before any gate is applied.
  std::size_t t = 0;
  for (const QuantumGate& g : gates) t += g.is_t_type() ? 1 : 0;
  GadgetForm form;
  form.data_ = n;
  form.magic_ = t;
  form.w_ = pelmar::CliffordTableau(pelmar::checked_add(n, t));
  // Each T-type gate takes the next ancilla in gate order, so the i-th one targets qubit n + i.
  std::size_t ancilla = n;
  for (const QuantumGate& g : gates) {
    if (auto c = g.to_clifford_gate()) {
      form.w_.apply(*c);
    } else {
      const std::size_t q = g.qubit(0);
      form.w_.apply(CliffordGate::CX(q, ancilla++));
      if (g.kind() == GateKind::Tdg) form.w_.apply(CliffordGate::Sdg(q));
    }
  }
  form.constraints_ = PauliTable(n + t, 0);
  // Row 2·(n + i) + 1 is the Z pull-back of ancilla n + i, which gives the starting constraint
  // W†Z_(n+i)W.
  for (std::size_t i = 0; i < t; ++i) form.constraints_.append(form.w_.rows(), 2 * (n + i) + 1);
  form.visible_.resize(n);
  std::iota(form.visible_.begin(), form.visible_.end(), std::size_t{0});
  return form;
}

void GadgetForm::apply(const CliffordGate& gate) {
  CliffordGate mapped = gate;
  // Indices go through visible_ because discards leave W's qubits out of step with the state's.
  mapped.q0 = visible_[gate.q0];
  if (gate.is_two_qubit()) mapped.q1 = visible_[gate.q1];
  w_.apply(mapped);
}

void GadgetForm::project(std::size_t q, bool outcome) {
  PauliTable rows(data_ + magic_, 0);
  const std::size_t qi = rows.append(w_.rows(), 2 * visible_[q] + 1);  // W†Z_qW
  // Two quarter-turns of phase give the sign −1, so outcome 1 projects with −Z.
  if (outcome) rows.add_phase(qi, 2);
  std::size_t g = constraints_.size();
  for (std::size_t i = 0; i < constraints_.size(); ++i) {
    if (!rows.anticommutes(qi, constraints_, i)) continue;
    // The first anticommuting constraint becomes g; each later one is multiplied by g, and the
    // product commutes with Q.
    if (g == constraints_.size()) {
      g = i;
    } else {
      constraints_.multiply_right(i, constraints_, g);
    }
  }
  // When nothing anticommutes, Q joins the constraints and the norm is not halved.
  if (g == constraints_.size()) {
    constraints_.append(rows, qi);
    return;
  }
  w_.conjugate_by_half_sum(rows, qi, constraints_, g);
  ++halvings_;
}

// W keeps the discarded qubit; erasing its entry moves every higher state qubit down by one.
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

ReducedGroup GadgetForm::reduce(const PauliTable* extra) const {
  if (extra == nullptr) return reduce_group(constraints_, data_, magic_);
  PauliTable generators = constraints_;
  generators.append(*extra, 0);
  return reduce_group(generators, data_, magic_);
}

ExactValue GadgetForm::value(const PauliTable* extra) const { return group_value(reduce(extra), magic_, halvings_); }

ExactValue GadgetForm::squared_norm() const { return value(nullptr); }

ExactValue GadgetForm::probability(std::span<const std::pair<std::size_t, bool>> outcomes) const {
  // The projections run on a copy, so this form is unchanged, and each projection sees those
  // before it.
  GadgetForm projected = *this;
  for (const auto& [q, b] : outcomes) projected.project(q, b);
  return projected.value(nullptr);
}

double GadgetForm::exp_value(const pelmar::PauliString& pauli) const {
  PauliTable p(visible_.size(), 1);
  auto put = [&](std::size_t q, pelmar::Pauli letter) {
    // Y = i·X·Z.
    if (letter == pelmar::Pauli::X || letter == pelmar::Pauli::Y) p.flip_x(0, q);
    if (letter == pelmar::Pauli::Z || letter == pelmar::Pauli::Y) p.flip_z(0, q);
    // Y = i·X·Z, so one quarter-turn of phase is added.
    if (letter == pelmar::Pauli::Y) p.add_phase(0, 1);
  };
  if (pauli.form() == pelmar::PauliString::Form::Dense) {
    const auto& letters = pauli.dense_paulis();
    for (std::size_t q = 0; q < letters.size(); ++q) put(q, letters[q]);
  } else {
    for (const auto& [q, letter] : pauli.sparse_terms()) put(q, letter);
  }
  const PauliTable pulled = pull_back(p);
  for (std::size_t i = 0; i < constraints_.size(); ++i)
    if (pulled.anticommutes(0, constraints_, i)) return 0.0;
  const double with = value(&pulled).to_double();
  const double without = value(nullptr).to_double();
  // Adding P′ applies (I + P′)/2, so with = (without + ⟨P⟩)/2; for example with = 0.3 and without
  // = 0.5 give ⟨P⟩ = 0.1.
  return 2.0 * with - without;
}

}  // namespace kelvra
