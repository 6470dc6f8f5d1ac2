#pragma once
/// The quadratic queries of a state (squared norms, marginal probabilities, Pauli expectation
/// values), each by the cheapest exact method at hand:
///   * the group sum of the gadget form (gadget_form/group_sum.h), exact, with exact zeros;
///   * the state's dense view (gadget_form/dense/dense_vector.h), computed from its gates, for
///     narrow states;
///   * the dense vector of the decomposition's terms, for few qubits;
///   * the Gram sum over pairs of terms (norm.cc, exp_value.cc).
/// The choice depends only on the state, the query and whether the state's dense view is built yet
/// (a built one costs no pass to build), never on the thread count, and changes a result by
/// rounding at most. Values include the decomposition's global factor. The samplers ask
/// it too: how large an outcome law may grow before the dense view is the cheaper way to draw.
///
/// Linear reads (the state vector, one amplitude, an inner product) have two sources, which give
/// the same vector, global factor included, to rounding: the decomposition's terms, built first
/// when they are not (about 2^(0.23·t) or more of them for t T-type gates), or the dense view, built
/// first when it is not (a pass over 2^n amplitudes per gate). The evaluator names the cheaper; here
/// whether the terms are built counts too.

#include <cmath>
#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <utility>

#include "kelvra/error.h"
#include "kelvra/gadget_form/dense/dense_vector.h"
#include "kelvra/gadget_form/gadget_form.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/pauli_string.h"

namespace kelvra {

/// A squared norm or probability. `exact` when the group sum gave it: then `zero` says exactly
/// whether it is 0, and callers need no cut-off; otherwise callers apply their own.
struct Quantity {
  double value = 0.0;
  bool exact = false;
  bool zero = false;
};

enum class EvaluationMethod { GroupSum, DenseView, Dense, Gram };

/// Where a linear read takes the state's amplitudes from.
enum class AmplitudeSource { Terms, DenseView };

/// How the evaluator reaches a state's dense view: `view()` builds it (null when it cannot be
/// held); building it takes about `passes` passes over its amplitudes (0 when it is built,
/// HUGE_VAL when it cannot be). `from_terms`: it would be built as the terms' state vector.
struct DenseViewAccess {
  std::function<const DenseVector*()> view;
  double passes = HUGE_VAL;
  bool from_terms = false;
};

class Evaluator {
 public:
  /// The decomposition is asked of `terms` only when a method needs it (which may build it, and
  /// throw std::bad_alloc). `term_count` is the number of terms the methods are ranked by; it must
  /// not depend on whether the terms exist yet, so that a state gives the same values either way.
  /// `terms_built`: whether asking for them costs nothing (only the linear reads look at it).
  /// `gadget` may be null (a state without a gadget form).
  Evaluator(std::function<const StabilizerDecomposedState&()> terms, std::complex<double> global_factor,
            std::size_t num_qubits, double term_count, bool terms_built, const GadgetForm* gadget,
            DenseViewAccess dense = {})
      : terms_(std::move(terms)),
        global_factor_(global_factor),
        num_qubits_(num_qubits),
        term_count_(term_count),
        terms_built_(terms_built),
        gadget_(gadget),
        dense_(std::move(dense)) {}

  /// ‖Pψ‖² for the projector P onto `outcomes` (distinct valid qubits; empty: ‖ψ‖²).
  Result<Quantity> probability(std::span<const std::pair<std::size_t, bool>> outcomes = {}) const;
  /// ⟨ψ|P|ψ⟩ for a Pauli string whose width the caller has checked.
  Result<double> exp_value(const pelmar::PauliString& pauli) const;

  /// The method `probability` uses for this reduced group (null: none to walk).
  EvaluationMethod choose(const ReducedGroup* group) const;
  /// `limit`, narrowed so that an outcome law of `outcomes` bits is built only while it costs less
  /// than drawing from the dense view, or from an active core of `core_updates` amplitude updates
  /// (gadget_form/active_core/active_core.h) when one is offered; `limit` itself when there is
  /// neither.
  LawBudget law_budget(LawBudget limit, std::size_t outcomes, double core_updates = HUGE_VAL) const;
  /// Whether, without a law, drawing rows from an active core of `core_updates` amplitude updates
  /// costs less than drawing them from the dense view.
  bool core_draws_cheaper(double core_updates, std::size_t outcomes) const;
  /// Whether, with neither a law nor a dense view, drawing rows shot by shot from a circuit
  /// sampler of `shot_updates` amplitude updates in all (dynamic_circuit/circuit_sampler.h) costs
  /// less than drawing them from the decomposition's terms.
  bool shot_sampler_cheaper(double shot_updates) const;
  /// The law budget for measuring `outcomes` qubits: at least `least`, and up to what measuring
  /// them one at a time would cost (two group walks each); with the dense view as the other way
  /// (`dense`), what drawing from it would cost instead.
  LawBudget measure_budget(LawBudget least, std::size_t outcomes, bool dense) const;
  /// The source of the state vector: the terms' 2^n amplitudes summed term by term, or the dense
  /// view copied out.
  AmplitudeSource statevector_source() const;
  /// The source of one amplitude: the terms' amplitudes (a CH-form amplitude each), or one entry of
  /// the dense view.
  AmplitudeSource amplitude_source() const;
  /// The source of ⟨bra|ket⟩ for states of as many qubits: a Gram sum over pairs of their terms, or
  /// one pass over their dense views. Terms for states of different widths (whose error the terms
  /// report).
  static AmplitudeSource inner_product_source(const Evaluator& bra, const Evaluator& ket);
  /// Whether the state can have a dense view (without building it).
  bool has_dense_view() const { return dense_.passes < HUGE_VAL; }
  /// The dense view, built now if it is not yet; null when none can be had.
  const DenseVector* dense_view() const { return has_dense_view() ? dense_.view() : nullptr; }

 private:
  /// Building the dense view (when it is not built) and drawing `outcomes` bits from it.
  double dense_draw_cost(std::size_t outcomes) const;
  /// |g| for the decomposition's global factor g.
  double global_magnitude() const;
  /// The decomposition's state vector as a dense view (the Dense method).
  Result<DenseVector> terms_dense_view() const;
  /// Building the terms when they are not built, and `per_term` for each.
  double terms_cost(double per_term) const;

  std::function<const StabilizerDecomposedState&()> terms_;
  std::complex<double> global_factor_;
  std::size_t num_qubits_;
  double term_count_;
  bool terms_built_;
  const GadgetForm* gadget_;
  DenseViewAccess dense_;
};

}  // namespace kelvra
