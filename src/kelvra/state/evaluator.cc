#include "kelvra/state/evaluator.h"

#include <bit>
#include <cmath>
#include <optional>
#include <complex>
#include <vector>

namespace kelvra {

namespace {

constexpr std::size_t kDenseQubits = 20;

/// Rough costs in nanoseconds, enough to rank the methods.
double group_cost(const GroupSumShape& s, std::size_t t) {
  const double dz = static_cast<double>(s.d - s.dx);
  return std::ldexp((dz + 1) * (dz + 1) * static_cast<double>(t / 64 + 1) * 2.0 + 20.0, static_cast<int>(s.dx));
}
double dense_cost(double m, std::size_t n) {
  return n > kDenseQubits ? HUGE_VAL : std::ldexp(5.0 * m + 5.0, static_cast<int>(n));
}
double gram_cost(double m, std::size_t n) {
  const double pairs = m * (m + 1) / 2.0;
  return pairs * (2.0 * static_cast<double>(n) * static_cast<double>(n) + 500.0);
}

/// `group()` when `method` is the group sum; when its walk is too large, nothing, with `method`
/// set to the best of the term-based methods.
template <class Group>
auto by_group_sum(EvaluationMethod& method, const Evaluator& evaluator, Group&& group)
    -> std::optional<decltype(group())> {
  if (method != EvaluationMethod::GroupSum) return std::nullopt;
  try {
    return group();
  } catch (const GroupTooLarge&) {
    method = evaluator.choose(nullptr);
    return std::nullopt;
  }
}

}  // namespace

double Evaluator::global_magnitude() const {
  return std::hypot(global_factor_.real(), global_factor_.imag());
}

EvaluationMethod Evaluator::choose(const GroupSumShape* shape) const {
  const double dense = dense_cost(term_count_, num_qubits_), gram = gram_cost(term_count_, num_qubits_);
  const double group = shape == nullptr || shape->dx >= 62 ? HUGE_VAL
                       : shape->zero                      ? 0.0
                                                          : group_cost(*shape, gadget_->num_magic());
  if (group <= dense && group <= gram && group < HUGE_VAL) return EvaluationMethod::GroupSum;
  return dense < gram ? EvaluationMethod::Dense : EvaluationMethod::Gram;
}

Result<Quantity> Evaluator::probability(std::span<const std::pair<std::size_t, bool>> outcomes) const {
  std::optional<GadgetForm::Query> query;
  if (gadget_ != nullptr) query.emplace(gadget_->prepare(outcomes));
  EvaluationMethod method = choose(query ? &query->group.shape : nullptr);
  if (auto q = by_group_sum(method, *this, [&] {
        const ExactValue v = gadget_->value(*query);
        return Quantity{v.times_square_of(global_magnitude()), true, v.is_zero()};
      }))
    return *q;
  switch (method) {
    case EvaluationMethod::Dense: {
      auto amplitudes = terms_().to_statevector();
      if (!amplitudes) return std::unexpected(std::move(amplitudes.error()));
      std::size_t mask = 0, want = 0;
      for (const auto& [q, b] : outcomes) {
        mask |= std::size_t{1} << q;
        want |= std::size_t{b} << q;
      }
      double sum = 0.0;
      for (std::size_t i = 0; i < amplitudes->size(); ++i)
        if ((i & mask) == want) sum += std::norm((*amplitudes)[i]);
      return Quantity{sum, false, false};
    }
    case EvaluationMethod::GroupSum:  // not after a fallback
    case EvaluationMethod::Gram: {
      const StabilizerDecomposedState* s = &terms_();
      std::optional<StabilizerDecomposedState> work;
      if (!outcomes.empty()) {
        work.emplace(*s);
        for (const auto& [q, b] : outcomes)
          if (auto r = work->project_unnormalized(q, b); !r) return std::unexpected(std::move(r.error()));
        s = &*work;
      }
      auto v = s->norm_squared();
      if (!v) return std::unexpected(std::move(v.error()));
      return Quantity{*v, false, false};
    }
  }
  return Quantity{};
}

Result<double> Evaluator::exp_value(const pelmar::PauliString& pauli) const {
  std::optional<GroupSumShape> shape;
  if (gadget_ != nullptr) shape = gadget_->reduce().shape;
  EvaluationMethod method = choose(shape ? &*shape : nullptr);
  if (auto v = by_group_sum(method, *this, [&] { return gadget_->exp_value(pauli, global_magnitude()); })) return *v;
  switch (method) {
    case EvaluationMethod::Dense: {
      // P = i^p X^x Z^z: ⟨ψ|P|ψ⟩ = Σ_i conj(ψ[i ⊕ x]) · i^p · (−1)^|z ∧ i| · ψ[i] (Y = i·X·Z).
      auto amplitudes = terms_().to_statevector();
      if (!amplitudes) return std::unexpected(std::move(amplitudes.error()));
      std::size_t x = 0, z = 0;
      unsigned p = 0;
      auto put = [&](std::size_t q, pelmar::Pauli letter) {
        if (letter == pelmar::Pauli::X || letter == pelmar::Pauli::Y) x |= std::size_t{1} << q;
        if (letter == pelmar::Pauli::Z || letter == pelmar::Pauli::Y) z |= std::size_t{1} << q;
        if (letter == pelmar::Pauli::Y) ++p;
      };
      if (pauli.form() == pelmar::PauliString::Form::Dense) {
        const auto& letters = pauli.dense_paulis();
        for (std::size_t q = 0; q < letters.size(); ++q) put(q, letters[q]);
      } else {
        for (const auto& [q, letter] : pauli.sparse_terms()) put(q, letter);
      }
      std::complex<double> sum{0.0, 0.0};
      const auto& a = *amplitudes;
      for (std::size_t i = 0; i < a.size(); ++i) {
        const std::complex<double> term = std::conj(a[i ^ x]) * a[i];
        sum += (std::popcount(z & i) & 1) ? -term : term;
      }
      const std::complex<double> phase[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
      return (phase[p & 3] * sum).real();
    }
    case EvaluationMethod::GroupSum:  // not after a fallback
    case EvaluationMethod::Gram:
      break;
  }
  return terms_().exp_value(pauli);
}

}  // namespace kelvra
