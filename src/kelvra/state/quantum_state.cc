#include "kelvra/state/quantum_state.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "kelvra/dynamic_circuit/circuit_sampler.h"
#include "kelvra/dynamic_circuit/early_measurement.h"
#include "kelvra/gadget_form/active_core/active_core.h"
#include "kelvra/gadget_form/dense/dense_outcomes.h"
#include "kelvra/gadget_form/phase_folding/phase_folding.h"
#include "kelvra/gadget_form/sampling/law_sampler.h"
#include "kelvra/gadget_form/sampling/outcome_law.h"
#include "kelvra/gadget_form/sampling/shot_rows.h"
#include "kelvra/parallel/interruption.h"
#include "kelvra/state/compiler/circuit_compiler.h"
#include "kelvra/state/deferred/operation_record.h"
#include "kelvra/state/random_source.h"
#include "pelmar/error.h"

namespace kelvra {

namespace {
/// The cut-off for zero where a value is not exact.
constexpr double kZeroNorm = 1e-12;
}  // namespace

Result<QuantumState> QuantumState::from_circuit(const QuantumCircuit& circuit) {
  // A circuit without CCX is checked as the compiler checks it and recorded: its terms (one, for
  // a Clifford circuit) wait until something needs them, and the gadget form, a bare tableau when
  // there is no T-type gate, answers the rest. A CCX fails the compilation now.
  const auto& gates = circuit.gates();
  const bool deferred = std::none_of(gates.begin(), gates.end(), [](const QuantumGate& g) { return g.kind() == GateKind::CCX; });
  if (deferred) {
    if (auto ok = StabDecompCompiler::check(circuit); !ok) return std::unexpected(Error::from_compile(std::move(ok.error())));
    return QuantumState(OperationRecord(circuit), GadgetForm::compile(circuit.num_qubits(), gates), {1.0, 0.0}, false);
  }
  auto compiled = StabDecompCompiler{}.compile(circuit);
  if (!compiled) return std::unexpected(Error::from_compile(std::move(compiled.error())));
  return QuantumState(std::move(*compiled), GadgetForm::compile(circuit.num_qubits(), gates));
}

namespace {
/// Const callers on several threads may reach a state's first build together: one builds.
std::mutex build_mutex;
}  // namespace

const StabilizerDecomposedState& QuantumState::decomposition() const {
  std::lock_guard lock(build_mutex);
  if (!terms_) {
    terms_.emplace(record_->replay());
  }
  return *terms_;
}

Evaluator QuantumState::evaluator() const {
  // Methods are ranked by the resource's rank, known with or without the terms, so a state gives
  // the same values whether its terms are built or not.
  const double count = gadget_ ? resource_rank(gadget_->num_magic()) : static_cast<double>(terms_->num_pairs());
  return Evaluator([this]() -> const StabilizerDecomposedState& { return decomposition(); }, global_factor(),
                   num_qubits(), count, terms_.has_value(), gadget_form(),
                   {[this] { return dense_view(); }, dense_view_passes(), !dense_ && !record_});
}

double QuantumState::dense_view_passes() const {
  if (dense_) return 0.0;
  if (!dense_view_fits(num_qubits())) return HUGE_VAL;
  // From the record: a pass a gate or step at most (runs of one-qubit gates take one). From the
  // terms: a few passes a term.
  if (record_) return static_cast<double>(record_->circuit().gates().size() + record_->steps().size());
  return 4.0 * static_cast<double>(terms_->stabilizer_rank());
}

const DenseVector* QuantumState::dense_view() const {
  std::lock_guard lock(build_mutex);
  if (dense_ || !dense_view_fits(num_qubits(), true)) return dense_ ? &*dense_ : nullptr;
  const std::size_t n = num_qubits();
  if (!record_) {
    auto amplitudes = terms_->to_statevector();
    if (!amplitudes) return nullptr;
    dense_.emplace(n, std::move(*amplitudes));
    return &*dense_;
  }
  // The record replayed on amplitudes: the circuit, then each step as the decomposition takes it. A
  // normalisation sets the decomposition's global factor g and rebalances it, which leaves the
  // vector as it is: the amplitudes scale by g over the factor before.
  DenseVector view(n);
  view.apply_gates(record_->circuit().gates());
  std::complex<double> factor{1.0, 0.0};
  for (const RecordedStep& step : record_->steps()) {
    parallel::poll_interruption();
    switch (step.kind) {
      case RecordedStep::Kind::Gate: view.apply(step.gate); break;
      case RecordedStep::Kind::Projection: view.project(step.qubit, step.outcome); break;
      case RecordedStep::Kind::Normalization: {
        view.scale(step.global_factor / factor);
        const int moved = StabilizerDecomposedState::rebalance_exponent(step.global_factor);
        factor = {std::ldexp(step.global_factor.real(), -moved), std::ldexp(step.global_factor.imag(), -moved)};
        break;
      }
    }
  }
  dense_.emplace(std::move(view));
  return &*dense_;
}

Status QuantumState::apply_clifford(const pelmar::CliffordGate& gate) {
  if (!terms_ && maybe_zero_) {
    // Only a zero vector may have no terms, and then they decide what the gate accepts.
    if (gadget_->squared_norm().is_zero()) (void)decomposition();
    else maybe_zero_ = false;
  }
  if (!terms_) {
    if (auto e = gate_index_error(QuantumGate::from_clifford_gate(gate), num_qubits()))
      return std::unexpected(Error::from_ch_form(std::move(*e)));
    record_->add({.kind = RecordedStep::Kind::Gate, .gate = gate});
    gadget_->apply(gate);
    if (DenseVector* view = own_dense_view()) view->apply(gate);
    laws_.clear();
    return {};
  }
  if (auto r = terms_->apply_clifford(gate); !r) return r;
  // A decomposition without terms (the zero vector) accepts any indices; the gate changes nothing
  // then, and the other views only take gates on their own qubits.
  const std::size_t n = num_qubits();
  const bool fits = gate.q0 < n && (!gate.is_two_qubit() || (gate.q1 < n && gate.q1 != gate.q0));
  if (!fits) return {};
  if (record_) record_->add({.kind = RecordedStep::Kind::Gate, .gate = gate});
  if (DenseVector* view = own_dense_view()) view->apply(gate);
  if (gadget_) {
    gadget_->apply(gate);
    laws_.clear();
  }
  return {};
}

Status QuantumState::apply_gate(const QuantumGate& gate) {
  // Non-Clifford kinds are refused before anything changes.
  auto clifford = gate.to_clifford_gate();
  if (!clifford) return std::unexpected(Error::non_clifford_gate_application(std::string(gate.name())));
  return apply_clifford(*clifford);
}

Status QuantumState::apply_gates(std::span<const QuantumGate> gates) {
  // Gates before a failing one stay applied; the failing one and those after it are not. A list
  // runs on a copy, polling for interruption between gates, and is committed at the end, so an
  // interrupted call changes nothing.
  if (gates.size() <= 1) {
    for (const QuantumGate& gate : gates)
      if (auto r = apply_gate(gate); !r) return r;
    return {};
  }
  QuantumState work = *this;
  for (const QuantumGate& gate : gates) {
    if (auto r = work.apply_gate(gate); !r) {
      *this = std::move(work);
      return r;
    }
    parallel::poll_interruption();
  }
  *this = std::move(work);
  return {};
}

Status QuantumState::apply_h(std::size_t q) { return apply_clifford(pelmar::CliffordGate::H(q)); }
Status QuantumState::apply_s(std::size_t q) { return apply_clifford(pelmar::CliffordGate::S(q)); }
Status QuantumState::apply_sdg(std::size_t q) { return apply_clifford(pelmar::CliffordGate::Sdg(q)); }
Status QuantumState::apply_x(std::size_t q) { return apply_clifford(pelmar::CliffordGate::X(q)); }
Status QuantumState::apply_y(std::size_t q) { return apply_clifford(pelmar::CliffordGate::Y(q)); }
Status QuantumState::apply_z(std::size_t q) { return apply_clifford(pelmar::CliffordGate::Z(q)); }
Status QuantumState::apply_sqrt_x(std::size_t q) { return apply_clifford(pelmar::CliffordGate::SqrtX(q)); }
Status QuantumState::apply_sqrt_xdg(std::size_t q) { return apply_clifford(pelmar::CliffordGate::SqrtXdg(q)); }
Status QuantumState::apply_cx(std::size_t control, std::size_t target) {
  return apply_clifford(pelmar::CliffordGate::CX(control, target));
}
Status QuantumState::apply_cz(std::size_t a, std::size_t b) { return apply_clifford(pelmar::CliffordGate::CZ(a, b)); }
Status QuantumState::apply_swap(std::size_t a, std::size_t b) { return apply_clifford(pelmar::CliffordGate::Swap(a, b)); }

Result<std::vector<bool>> QuantumState::measure(std::span<const std::size_t> qubits,
                                                const std::optional<pelmar::Seed>& seed, std::optional<LawBudget> fixed_budget,
                                                bool dense_view) {
  if (!gadget_) {
    dense_.reset();  // measured on the terms alone: the view is read from them again when asked
    return terms_->measure(qubits, seed);
  }
  if (auto valid = StabilizerDecomposedState::validate_qargs(num_qubits(), qubits); !valid)
    return std::unexpected(std::move(valid.error()));
  auto rng = make_call_generator(seed);
  if (!rng) return std::unexpected(std::move(rng.error()));

  // As the decomposition measures (measurement.cc): one draw per qubit, outcome 1 unless
  // p0 / (p0 + p1) > u. The measured state is built apart and committed at the end, so an
  // interrupted call leaves the state as it was; an error part-way commits the qubits measured
  // before it (and the projection of the one that failed).
  //
  // The conditional probabilities come from joint laws, one elimination for a run of qubits, when
  // they are within the budget: the longest run found by halving the rest of the list, on the state
  // measured so far. A larger law (many X-patterns to walk, many elements, as for many independent
  // T-type qubits) can cost more than one small elimination per qubit by the evaluator, which takes
  // a qubit that no law within the budget covers, and every qubit after it.
  QuantumState work = *this;
  std::vector<bool> outcomes;
  outcomes.reserve(qubits.size());
  Status done;
  std::size_t longest = qubits.size();  // the longest run to try next: twice the last that fitted
  //
  // Where the dense view is cheaper than the law of the rest of the list, it draws the rest.
  for (std::span<const std::size_t> rest = qubits; done && !rest.empty();) {
    std::size_t run = std::min(longest, rest.size());
    std::shared_ptr<const FactoredLaw> law;
    const Evaluator evaluator = work.evaluator();
    const bool dense = dense_view && evaluator.has_dense_view();
    // The budget costs an elimination to set: only when a law is tried at all.
    const LawBudget budget = run == 0 ? LawBudget{}
                             : fixed_budget ? *fixed_budget
                                            : evaluator.measure_budget(kMeasureLawBudget, rest.size(), dense);
    while (run > 0 && !(law = work.laws_.law(*work.gadget_, rest.first(run), budget))) run = dense ? 0 : run / 2;
    if (law) {
      done = work.measure_by_law(*law, rest.first(run), *rng, outcomes, !outcomes.empty() || work.known_normalised());
    } else if (dense) {
      run = rest.size();
      done = work.measure_by_dense_view(rest, *rng, outcomes);
    } else {
      run = 1;
      done = work.measure_by_evaluator(rest.front(), *rng, outcomes);
    }
    rest = rest.subspan(run);
    // After a qubit that no law covered, the rest goes qubit by qubit: a later law holds the same
    // group, grown by the projections, and an attempt that fails still costs an elimination.
    longest = law ? 2 * run : 0;
  }
  *this = std::move(work);
  if (!done) return std::unexpected(std::move(done.error()));
  return outcomes;
}

Status QuantumState::measure_by_law(const FactoredLaw& law, std::span<const std::size_t> qubits, pelmar::ChaChaRng& rng,
                                    std::vector<bool>& outcomes, bool normalised) {
  // The law's probabilities are conditional; the squared norm scales the first: 1 after a measured
  // qubit (to rounding, as the evaluator would find it), else the evaluator's. A branch is zero
  // exactly when its integer value is.
  auto norm = normalised ? Result<Quantity>(Quantity{.value = 1.0, .exact = true}) : evaluator().probability();
  if (!norm) return std::unexpected(std::move(norm.error()));
  return commit_draw(draw_measurement(law, rng), qubits, *norm, outcomes);
}

Status QuantumState::measure_by_dense_view(std::span<const std::size_t> qubits, pelmar::ChaChaRng& rng,
                                           std::vector<bool>& outcomes) {
  // The table's conditional probabilities, scaled by its own squared norm.
  const DenseVector* view = dense_view();
  if (view == nullptr) throw std::bad_alloc();  // it fitted a moment ago: the memory went elsewhere
  const DenseOutcomeTable table = DenseOutcomeTable::of(*view, qubits);
  return commit_draw(draw_measurement(table, rng), qubits, Quantity{.value = table.node(0, 0)}, outcomes);
}

Status QuantumState::commit_draw(const std::optional<MeasurementDraw>& draw, std::span<const std::size_t> qubits,
                                 Quantity norm, std::vector<bool>& outcomes) {
  if (!draw || (norm.exact ? norm.zero : std::fabs(norm.value) < kZeroNorm))
    return std::unexpected(Error::zero_norm_measurement());
  for (std::size_t k = 0; k < qubits.size(); ++k) {
    parallel::poll_interruption();
    const bool one = draw->outcomes[k];
    if (auto r = project_views(qubits[k], one); !r) return r;
    const double p = k == 0 ? norm.value * draw->probabilities[0] : draw->probabilities[k];
    if (draw->probabilities[k] == 0.0 || (!norm.exact && std::sqrt(p) < kZeroNorm))
      return std::unexpected(Error::measured_to_zero_norm());
    renormalise_after(p);
    outcomes.push_back(one);
  }
  return {};
}

Status QuantumState::measure_by_evaluator(std::size_t q, pelmar::ChaChaRng& rng, std::vector<bool>& outcomes) {
  // The qubit's two probabilities; a branch is zero when the evaluator says so: exactly, by the
  // group sum.
  const std::pair<std::size_t, bool> zero_outcome[] = {{q, false}}, one_outcome[] = {{q, true}};
  auto p0 = evaluator().probability(zero_outcome);
  if (!p0) return std::unexpected(std::move(p0.error()));
  auto p1 = evaluator().probability(one_outcome);
  if (!p1) return std::unexpected(std::move(p1.error()));
  const double total = p0->value + p1->value;
  if (p0->exact ? p0->zero && p1->zero : std::fabs(total) < kZeroNorm)
    return std::unexpected(Error::zero_norm_measurement());
  const double u = rng.uniform();
  const bool one = !(p0->value / total > u);
  const Quantity& p = one ? *p1 : *p0;

  // The outcome is known before the terms are touched: one projection in place, the branch that
  // split_on_qubit would have built for it.
  if (auto r = project_views(q, one); !r) return r;
  if (p.exact ? p.zero : std::sqrt(p.value) < kZeroNorm) return std::unexpected(Error::measured_to_zero_norm());
  renormalise_after(p.value);
  outcomes.push_back(one);
  return {};
}

bool QuantumState::known_normalised() const {
  if (!record_) return false;
  // Compiled with unit norm; after that only a projection changes the norm, and a normalisation
  // after it restores it.
  for (auto step = record_->steps().rbegin(); step != record_->steps().rend(); ++step) {
    if (step->kind == RecordedStep::Kind::Normalization) return true;
    if (step->kind == RecordedStep::Kind::Projection) return false;
  }
  return true;
}

void QuantumState::renormalise_after(double p) {
  const double inv = 1.0 / std::sqrt(p);
  const std::complex<double> g = global_factor();
  set_global_factor({g.real() * inv, g.imag() * inv});
}

Result<std::vector<bool>> QuantumState::measure_all(const std::optional<pelmar::Seed>& seed) {
  std::vector<std::size_t> all(num_qubits());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return measure(all, seed);
}

Result<SampleResult> QuantumState::sample(std::span<const std::size_t> qubits, std::uint64_t shots,
                                          const std::optional<pelmar::Seed>& seed) const {
  if (!gadget_) return terms_->sample(qubits, shots, seed);
  // The checks, the generator and the order of the qubits (highest first) of the decomposition's
  // sampler, so that both split shots alike.
  if (auto valid = StabilizerDecomposedState::validate_qargs(num_qubits(), qubits); !valid)
    return std::unexpected(std::move(valid.error()));
  auto rng = make_call_generator(seed);
  if (!rng) return std::unexpected(std::move(rng.error()));
  std::vector<std::size_t> positions(qubits.size());
  std::iota(positions.begin(), positions.end(), std::size_t{0});
  std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) { return qubits[a] > qubits[b]; });
  if (qubits.size() > 128) return std::unexpected(Error::sampling_too_many_qubits());
  std::vector<std::size_t> ordered(qubits.size());
  for (std::size_t k = 0; k < positions.size(); ++k) ordered[k] = qubits[positions[k]];
  const Evaluator evaluator = this->evaluator();
  if (auto law = laws_.law(*gadget_, ordered, evaluator.law_budget({}, ordered.size())))
    return sample_counts(*law, positions, shots, *rng);
  if (const DenseVector* view = evaluator.dense_view())
    return sample_counts(DenseOutcomeTable::of(*view, ordered), positions, shots, *rng);
  return decomposition().sample(qubits, shots, seed);
}

Status QuantumState::sample_array(std::span<const std::size_t> qubits, std::uint64_t shots,
                                  const std::optional<pelmar::Seed>& seed, std::span<std::uint8_t> out) const {
  if (auto valid = StabilizerDecomposedState::validate_qargs(num_qubits(), qubits); !valid) return valid;
  std::size_t cells = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(shots), qubits.size(), &cells) || cells != out.size() ||
      shots > std::numeric_limits<std::size_t>::max())
    throw pelmar::InternalFault("A shot table of the wrong size.");
  auto rng = make_call_generator(seed);
  if (!rng) return std::unexpected(std::move(rng.error()));
  if (gadget_) {
    const Evaluator evaluator = this->evaluator();
    // A kept core; a cheap law; then, for a state fresh from its circuit, an active core beside the
    // law (its plan costs tens of microseconds up to a few hundred qubits).
    if (auto kept = laws_.core(qubits)) return kept->sample_rows(shots, *rng, out);
    if (auto law = laws_.law(*gadget_, qubits, evaluator.law_budget(kQuickLawBudget, qubits.size())))
      return sample_rows(*law, shots, *rng, out);
    std::optional<ActiveCore> core;
    std::optional<dynamic::CircuitSampler> shot_sampler;
    if (record_ && record_->steps().empty() && num_qubits() <= kCorePlanQubits) {
      core = ActiveCore::plan(num_qubits(), record_->circuit().gates(), qubits);
      if (core && !dense_view_fits(core->width(), true)) core.reset();
      // Too wide for one core: shot by shot, each measurement made as soon as no later rotation
      // anticommutes with it, so that measured qubits leave the core (early_measurement.h).
      if (!core) {
        const std::vector<QuantumGate> folded = folded_gates(num_qubits(), record_->circuit().gates());
        if (auto s = dynamic::CircuitSampler::compile(dynamic::measure_early(num_qubits(), folded, qubits)))
          shot_sampler = std::move(*s);
      }
    }
    // A second law only when it may grow well past the quick one.
    const double core_cost = core                ? core->cost(shots)
                             : shot_sampler ? shot_sampler->updates_per_shot() * static_cast<double>(shots)
                                            : HUGE_VAL;
    const LawBudget budget = evaluator.law_budget({}, qubits.size(), core_cost);
    if (budget.elements > 4 * kQuickLawBudget.elements)
      if (auto law = laws_.law(*gadget_, qubits, budget)) return sample_rows(*law, shots, *rng, out);
    if (core && evaluator.core_draws_cheaper(core_cost, qubits.size())) {
      core->run();
      auto run = std::make_shared<const ActiveCore>(std::move(*core));
      laws_.keep(qubits, run);
      return run->sample_rows(shots, *rng, out);
    }
    if (const DenseVector* view = evaluator.dense_view())
      return sample_rows(DenseOutcomeTable::of(*view, qubits), shots, *rng, out);
    if (shot_sampler && evaluator.shot_sampler_cheaper(core_cost)) {
      shot_sampler->sample(shots, rng->next_seed(), {.detectors = out});
      return {};
    }
  }
  // Without a law: the decomposition's counts, laid out and permuted by a generator keyed apart
  // from the one that drew them.
  std::optional<pelmar::Seed> shuffle_seed = seed;
  if (shuffle_seed) (*shuffle_seed)[31] ^= 0x5A;
  rng = make_call_generator(shuffle_seed);
  if (!rng) return std::unexpected(std::move(rng.error()));
  auto counts = decomposition().sample(qubits, shots, seed);
  if (!counts) return std::unexpected(std::move(counts.error()));
  const std::size_t m = qubits.size();
  std::size_t row = 0;
  for (const auto& [bits, count] : *counts)
    for (std::uint64_t c = 0; c < count; ++c, ++row)
      for (std::size_t j = 0; j < m; ++j) out[row * m + j] = bits[j] ? 1 : 0;
  shuffle_rows(out, m, *rng);
  return {};
}

Result<double> QuantumState::exp_value(const pelmar::PauliString& pauli) const {
  if (auto fits = StabilizerDecomposedState::check_pauli_width(pauli, num_qubits()); !fits)
    return std::unexpected(std::move(fits.error()));
  return evaluator().exp_value(pauli);
}

Result<std::complex<double>> QuantumState::inner_product(const QuantumState& other) const {
  if (num_qubits() != other.num_qubits() && known_to_have_terms() && other.known_to_have_terms())
    return std::unexpected(Error::from_ch_form(
        pelmar::Error::qubit_count_mismatch("calculating inner product", num_qubits(), other.num_qubits())));
  if (inner_product_source(other) == AmplitudeSource::DenseView)
    return dense_view_to_read().inner_product(other.dense_view_to_read());
  return decomposition().inner_product(other.decomposition());
}

Result<double> QuantumState::norm() const {
  auto s = evaluator().probability();
  if (!s) return std::unexpected(std::move(s.error()));
  return std::sqrt(s->value);
}

Status QuantumState::project_normalized(std::size_t qubit, bool outcome) {
  // The projection and its norm are computed on a copy, committed once the norm is known, so an
  // interrupted norm changes nothing. An outcome of probability zero keeps the unnormalised
  // projection (usually no terms at all).
  QuantumState work = *this;
  if (auto r = work.project_unnormalized(qubit, outcome); !r) return r;
  auto s = work.evaluator().probability();
  if (!s) return std::unexpected(std::move(s.error()));
  *this = std::move(work);
  if (s->exact ? s->zero : s->value < 0.0 || std::isnan(s->value) || std::sqrt(s->value) < kZeroNorm)
    return std::unexpected(Error::impossible_projection(qubit, outcome));
  const double m = std::sqrt(s->value);
  const std::complex<double> g = global_factor();
  set_global_factor({g.real() / m, g.imag() / m});
  return {};
}

Status QuantumState::project_unnormalized(std::size_t qubit, bool outcome) {
  if (auto r = project_views(qubit, outcome); !r) return r;
  if (!terms_) maybe_zero_ = true;
  return {};
}

Status QuantumState::project_views(std::size_t qubit, bool outcome) {
  if (terms_) {
    if (auto r = terms_->project_unnormalized(qubit, outcome); !r) return r;
  } else if (qubit >= num_qubits()) {
    return std::unexpected(Error::qubit_index_out_of_bounds(qubit, num_qubits()));
  }
  if (record_) record_->add({.kind = RecordedStep::Kind::Projection, .qubit = qubit, .outcome = outcome});
  if (gadget_) gadget_->project(qubit, outcome);
  if (DenseVector* view = own_dense_view()) view->project(qubit, outcome);
  laws_.clear();
  return {};
}

void QuantumState::set_global_factor(std::complex<double> g) {
  if (DenseVector* view = own_dense_view()) view->scale(g / global_factor());
  int moved = 0;
  if (record_) record_->add({.kind = RecordedStep::Kind::Normalization, .global_factor = g});
  if (terms_) {
    terms_->set_global_factor(g);
    moved = terms_->rebalance_global_factor();
  } else {
    moved = StabilizerDecomposedState::rebalance_exponent(g);
    global_factor_ = {std::ldexp(g.real(), -moved), std::ldexp(g.imag(), -moved)};
    maybe_zero_ = false;  // only a nonzero vector is normalised
  }
  if (gadget_) gadget_->rescale(moved);
}

Status QuantumState::discard(std::size_t qubit) {
  // Whether the qubit can go depends on every term: they are built first.
  (void)decomposition();
  if (auto r = terms_->discard(qubit); !r) return r;
  record_.reset();  // a record has no discards: the terms are the state's record from now on
  if (gadget_) gadget_->discard(qubit);
  if (DenseVector* view = own_dense_view()) view->discard(qubit);
  laws_.clear();
  return {};
}

const DenseVector& QuantumState::dense_view_to_read() const {
  const DenseVector* view = dense_view();
  if (view == nullptr) throw std::bad_alloc();  // it fits the machine, but not the memory free now
  return *view;
}

Result<std::vector<std::complex<double>>> QuantumState::to_statevector() const {
  if (num_qubits() > StabilizerDecomposedState::kMaxStatevectorQubits)
    return std::unexpected(Error::statevector_too_large(num_qubits()));
  if (statevector_source() == AmplitudeSource::DenseView) return dense_view_to_read().amplitudes();
  return decomposition().to_statevector();
}

Status QuantumState::write_statevector(std::span<std::complex<double>> out) const {
  if (num_qubits() > StabilizerDecomposedState::kMaxStatevectorQubits)
    return std::unexpected(Error::statevector_too_large(num_qubits()));
  if (statevector_source() == AmplitudeSource::Terms) return decomposition().write_statevector(out);
  dense_view_to_read().write_amplitudes(out);
  return {};
}

Result<std::complex<double>> QuantumState::amplitude(std::span<const std::uint8_t> bits) const {
  if (bits.size() != num_qubits())
    return std::unexpected(
        Error::from_ch_form(pelmar::Error::invalid_qubit_state_length(bits.size(), num_qubits())));
  if (amplitude_source() == AmplitudeSource::Terms) return decomposition().amplitude(bits);
  std::size_t index = 0;
  for (std::size_t q = 0; q < bits.size(); ++q) index |= std::size_t{bits[q] != 0} << q;
  return dense_view_to_read().amplitude(index);
}

std::size_t QuantumState::serialized_size() const {
  if (terms_) return kelvra::serialized_size(*terms_, gadget_form());
  const SavedRecord saved{*record_, maybe_zero_};
  return kelvra::serialized_size(StabilizerDecomposedState({}, {}, num_qubits()), nullptr, &saved);
}

void QuantumState::serialize_into(std::span<std::byte> out) const {
  if (terms_) return kelvra::serialize_into(*terms_, gadget_form(), nullptr, out);
  const SavedRecord saved{*record_, maybe_zero_};
  StabilizerDecomposedState header({}, {}, num_qubits());
  header.set_global_factor(global_factor_);
  kelvra::serialize_into(header, nullptr, &saved, out);
}

std::expected<QuantumState, DecodeError> QuantumState::deserialize(std::span<const std::byte> bytes) {
  auto s = kelvra::deserialize(bytes);
  if (!s) return std::unexpected(std::move(s.error()));
  if (s->record && !s->gadget) return replay(std::move(*s->record), s->decomposition.global_factor());
  if (s->record)
    return QuantumState(std::move(s->record->record), std::move(*s->gadget), s->decomposition.global_factor(),
                        s->record->maybe_zero);
  if (s->gadget) return QuantumState(std::move(s->decomposition), std::move(*s->gadget));
  return QuantumState(std::move(s->decomposition));
}

std::expected<QuantumState, DecodeError> QuantumState::replay(SavedRecord saved, std::complex<double> global_factor) {
  // The compiled circuit, then every step through this class's own code, as the state was made;
  // the replayed record, flag and global factor must be the saved ones, bit for bit.
  const OperationRecord& record = saved.record;
  QuantumState state(OperationRecord(record.circuit()), GadgetForm::compile(record.circuit().num_qubits(), record.circuit().gates()),
                     {1.0, 0.0}, false);
  for (const RecordedStep& step : record.steps()) {
    parallel::poll_interruption();
    Status done;
    switch (step.kind) {
      case RecordedStep::Kind::Gate:
        // A gate on a zero vector builds the terms, so no record goes on past one.
        if (state.maybe_zero_ && state.gadget_->squared_norm().is_zero())
          return std::unexpected(DecodeError{"a record that goes on past a zero vector"});
        done = state.apply_clifford(step.gate);
        break;
      case RecordedStep::Kind::Projection: done = state.project_unnormalized(step.qubit, step.outcome); break;
      case RecordedStep::Kind::Normalization: state.set_global_factor(step.global_factor); break;
    }
    if (!done) return std::unexpected(DecodeError{"a record step the state refuses: " + done.error().message()});
  }
  const auto same_bits = [](std::complex<double> a, std::complex<double> b) {
    return std::bit_cast<std::uint64_t>(a.real()) == std::bit_cast<std::uint64_t>(b.real()) &&
           std::bit_cast<std::uint64_t>(a.imag()) == std::bit_cast<std::uint64_t>(b.imag());
  };
  if (!same_bits(state.global_factor_, global_factor) || state.maybe_zero_ != saved.maybe_zero)
    return std::unexpected(DecodeError{"a record that does not replay to the saved global factor"});
  return state;
}

Result<double> QuantumState::probability(std::span<const std::size_t> qubits,
                                         std::span<const std::uint8_t> outcomes) const {
  if (auto valid = StabilizerDecomposedState::validate_qargs(num_qubits(), qubits); !valid)
    return std::unexpected(std::move(valid.error()));
  if (outcomes.size() != qubits.size())
    return std::unexpected(
        Error::from_ch_form(pelmar::Error::invalid_qubit_state_length(outcomes.size(), qubits.size())));
  std::vector<std::pair<std::size_t, bool>> pairs;
  pairs.reserve(qubits.size());
  for (std::size_t k = 0; k < qubits.size(); ++k) pairs.emplace_back(qubits[k], outcomes[k] != 0);
  auto p = evaluator().probability(pairs);
  if (!p) return std::unexpected(std::move(p.error()));
  return p->value;
}

}  // namespace kelvra
