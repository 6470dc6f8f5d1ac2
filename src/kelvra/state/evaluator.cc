#include "kelvra/state/evaluator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <complex>
#include <vector>

namespace kelvra {

namespace {

constexpr std::size_t kDenseQubits = 20;
/// Rough nanoseconds per amplitude of a pass over a dense view, and per X-pattern of a law's walk.
constexpr double kPerAmplitude = 1.5;
constexpr double kPerPattern = 200.0;
/// Rough nanoseconds per amplitude update of an active core
/// (gadget_form/active_core/active_core.h).
constexpr double kPerCoreUpdate = 2.0;
/// Rough nanoseconds per unit of bit work on one term (a word operation of a projection or a gate).
constexpr double kPerTermOperation = 1.0;
/// How many times the dense view's cost an exact method may take and still be chosen.
constexpr double kExactness = 4.0;
/// Rough nanoseconds to build one term, besides its share of the replay below: the resource term
/// joined to the data qubits and its ancillas removed.
constexpr double kPerTermBuild = 40e3;
/// Rough nanoseconds per word operation of a term's replay on n + t qubits.
constexpr double kPerReplayWord = 40.0;
/// Rough nanoseconds of one CH-form amplitude, and per qubit of it.
constexpr double kPerTermAmplitude = 200.0;
constexpr double kPerTermAmplitudeQubit = 4.0;

/// Rough costs in nanoseconds, enough to rank the methods. The pattern walk visits 2^dx patterns,
/// each an elimination and a walk over its 2^survivors pure-Z survivors.
double group_cost(const GroupSumShape& s, std::size_t t, std::size_t survivors = 0) {
  const double dz = static_cast<double>(s.d - s.dx);
  return std::ldexp((dz + 1) * (dz + 1) * static_cast<double>(t / 64 + 1) * 2.0 + 20.0,
                   static_cast<int>(std::min<std::size_t>(s.dx + survivors, 1000)));
}
/// The terms' 2^n amplitudes, summed term by term: about 12 ns per amplitude of each term on one
/// core (measured from 4 to 54 terms on 20 to 24 qubits).
double term_vector_cost(double m, std::size_t n) {
  return std::ldexp(12.0 * m + 5.0, static_cast<int>(std::min<std::size_t>(n, 1000)));
}
double dense_cost(double m, std::size_t n) { return n > kDenseQubits ? HUGE_VAL : term_vector_cost(m, n); }
/// Passes over a dense view.
double passes_cost(double passes, std::size_t n) {
  return passes * kPerAmplitude * std::ldexp(1.0, static_cast<int>(std::min<std::size_t>(n, 1000)));
}
/// One pass over the dense view, after building it when it is not built yet.
double dense_view_cost(const DenseViewAccess& dense, std::size_t n) { return passes_cost(dense.passes + 1.0, n); }
/// One CH-form inner product: about 1.5, 5, 10 and 20 µs on 6, 16, 40 and 60 qubits on one core.
double pair_cost(std::size_t n) {
  const double w = static_cast<double>(n);
  return 2.0 * w * w + 250.0 * w + 500.0;
}
double gram_cost(double m, std::size_t n) { return m * (m + 1) / 2.0 * pair_cost(n); }
/// Building one term for t T-type gates on n qubits: the replay's t ancilla removals are a few
/// column passes over n + t rows of words each.
double term_build_cost(std::size_t n, std::size_t t) {
  const double width = static_cast<double>(n + t);
  return kPerTermBuild + kPerReplayWord * width * width * static_cast<double>(t) / 64.0;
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

Result<DenseVector> Evaluator::terms_dense_view() const {
  auto amplitudes = terms_().to_statevector();
  if (!amplitudes) return std::unexpected(std::move(amplitudes.error()));
  return DenseVector(num_qubits_, std::move(*amplitudes));
}

double Evaluator::terms_cost(double per_term) const {
  const std::size_t t = gadget_ ? gadget_->num_magic() : 0;
  const double build = terms_built_ ? 0.0 : term_build_cost(num_qubits_, t);
  return term_count_ * (build + per_term);
}

AmplitudeSource Evaluator::statevector_source() const {
  if (dense_.from_terms) return AmplitudeSource::Terms;  // the same sum, without a copy kept
  const double terms = terms_cost(0.0) + term_vector_cost(term_count_, num_qubits_);
  return dense_view_cost(dense_, num_qubits_) < terms ? AmplitudeSource::DenseView : AmplitudeSource::Terms;
}

AmplitudeSource Evaluator::amplitude_source() const {
  // A built view answers with one entry, so that amplitudes and state vectors then come from it
  // alike; one built from the terms would take all their amplitudes for one.
  if (dense_.from_terms) return AmplitudeSource::Terms;
  const double terms = terms_cost(kPerTermAmplitude + kPerTermAmplitudeQubit * static_cast<double>(num_qubits_));
  return passes_cost(dense_.passes, num_qubits_) < terms ? AmplitudeSource::DenseView : AmplitudeSource::Terms;
}

AmplitudeSource Evaluator::inner_product_source(const Evaluator& bra, const Evaluator& ket) {
  const std::size_t n = bra.num_qubits_;
  if (ket.num_qubits_ != n) return AmplitudeSource::Terms;
  const double terms = bra.terms_cost(0.0) + ket.terms_cost(0.0) + bra.term_count_ * ket.term_count_ * pair_cost(n);
  const double views = dense_view_cost(bra.dense_, n) + dense_view_cost(ket.dense_, n);
  return views < terms ? AmplitudeSource::DenseView : AmplitudeSource::Terms;
}

double Evaluator::global_magnitude() const {
  return std::hypot(global_factor_.real(), global_factor_.imag());
}

EvaluationMethod Evaluator::choose(const ReducedGroup* reduced) const {
  const double dense = dense_cost(term_count_, num_qubits_), gram = gram_cost(term_count_, num_qubits_);
  const double view = dense_view_cost(dense_, num_qubits_);
  const GroupSumShape* shape = reduced ? &reduced->shape : nullptr;
  const std::size_t t = gadget_ ? gadget_->num_magic() : 0;
  double group = shape == nullptr || shape->dx >= 62 ? HUGE_VAL : shape->zero ? 0.0 : group_cost(*shape, t);
  // Against a dense view the survivors count too: they can make a short walk of patterns long.
  // They cost a few eliminations to estimate, so only when the most there can be (d − dx) would
  // change the choice.
  if (view < HUGE_VAL && group > 0.0 && group < HUGE_VAL && group <= kExactness * view &&
      group_cost(*shape, t, shape->d - shape->dx) > kExactness * view)
    group = group_cost(*shape, t, survivor_bits(reduced->x_rows, reduced->z_rows, t));
  // Exact values (and exact zeros) are worth a few times the cost of rounded ones.
  if (group <= dense && group <= gram && group <= kExactness * view && group < HUGE_VAL) return EvaluationMethod::GroupSum;
  if (view < HUGE_VAL && view <= dense && view <= gram) return EvaluationMethod::DenseView;
  return dense < gram ? EvaluationMethod::Dense : EvaluationMethod::Gram;
}

double Evaluator::dense_draw_cost(std::size_t outcomes) const {
  const double view = dense_view_cost(dense_, num_qubits_);
  if (!(view < HUGE_VAL)) return HUGE_VAL;
  // Drawing from the view: the pass that sums its outcome table, and the table's levels.
  return view + kPerAmplitude * std::ldexp(2.0, static_cast<int>(std::min<std::size_t>(outcomes, 1000)));
}

bool Evaluator::core_draws_cheaper(double core_updates, std::size_t outcomes) const {
  return core_updates * kPerCoreUpdate <= dense_draw_cost(outcomes);
}

bool Evaluator::shot_sampler_cheaper(double shot_updates) const {
  // A draw from the terms walks every term with a projection of O(n²) bit work.
  const double n = static_cast<double>(num_qubits_);
  return shot_updates * kPerCoreUpdate <= term_count_ * (n * n / 64.0 + 64.0) * kPerTermOperation;
}

LawBudget Evaluator::law_budget(LawBudget limit, std::size_t outcomes, double core_updates) const {
  // The law's exact values are worth a few times a dense view's rounded ones; a core only draws
  // rows, where they are worth nothing more.
  const double worth = std::min(kExactness * dense_draw_cost(outcomes), core_updates * kPerCoreUpdate);
  if (!(worth < HUGE_VAL)) return limit;
  const double patterns = worth / kPerPattern;
  const std::size_t bits = patterns < 1.0 ? 0 : static_cast<std::size_t>(std::floor(std::log2(patterns)));
  limit.pattern_bits = std::min(limit.pattern_bits, bits);
  limit.elements = std::min<std::size_t>(limit.elements, static_cast<std::size_t>(std::min(worth / 50.0, 1e18)));
  return limit;
}

LawBudget Evaluator::measure_budget(LawBudget least, std::size_t outcomes, bool dense) const {
  if (dense) return law_budget(LawBudget{}, outcomes);
  if (gadget_ == nullptr) return least;
  // Qubit by qubit: two walks of about the state's own group each, grown by what was projected.
  const std::size_t dx = gadget_->reduce().shape.dx;
  const std::size_t bits = dx + 1 + static_cast<std::size_t>(std::bit_width(outcomes));
  LawBudget widened = least;
  widened.pattern_bits = std::max(least.pattern_bits, std::min<std::size_t>(bits, LawBudget{}.pattern_bits));
  widened.elements = std::max(least.elements, std::size_t{1} << std::min<std::size_t>(bits, 22));
  return widened;
}

Result<Quantity> Evaluator::probability(std::span<const std::pair<std::size_t, bool>> outcomes) const {
  std::optional<GadgetForm::Query> query;
  if (gadget_ != nullptr) query.emplace(gadget_->prepare(outcomes));
  EvaluationMethod method = choose(query ? &query->group : nullptr);
  if (auto q = by_group_sum(method, *this, [&] {
        const ExactValue v = gadget_->value(*query);
        return Quantity{v.times_square_of(global_magnitude()), true, v.is_zero()};
      }))
    return *q;
  switch (method) {
    case EvaluationMethod::DenseView:
      if (const DenseVector* view = dense_view()) return Quantity{view->probability(outcomes), false, false};
      [[fallthrough]];
    case EvaluationMethod::Dense: {
      auto view = terms_dense_view();
      if (!view) return std::unexpected(std::move(view.error()));
      return Quantity{view->probability(outcomes), false, false};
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
  std::optional<ReducedGroup> group;
  if (gadget_ != nullptr) group = gadget_->reduce();
  EvaluationMethod method = choose(group ? &*group : nullptr);
  if (auto v = by_group_sum(method, *this, [&] { return gadget_->exp_value(pauli, global_magnitude()); })) return *v;
  switch (method) {
    case EvaluationMethod::DenseView:
      if (const DenseVector* view = dense_view()) return view->exp_value(pauli);
      [[fallthrough]];
    case EvaluationMethod::Dense: {
      auto view = terms_dense_view();
      if (!view) return std::unexpected(std::move(view.error()));
      return view->exp_value(pauli);
    }
    case EvaluationMethod::GroupSum:  // not after a fallback
    case EvaluationMethod::Gram:
      break;
  }
  return terms_().exp_value(pauli);
}

}  // namespace kelvra
