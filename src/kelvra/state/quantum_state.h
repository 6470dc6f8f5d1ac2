#pragma once
/// The one state type of the Python layer: a facade over one decomposition, the state of record,
/// and, for a state made from a circuit, its gadget form (gadget_form/gadget_form.h), kept in step
/// by every operation. Quadratic queries go through the evaluator (evaluator.h), which picks the
/// method.
///
/// A state compiled from a circuit (without CCX) starts without its terms: it keeps the gadget
/// form, the global factor and a record of what was done (operation_record.h), and builds the
/// terms by replaying the record the first time something needs them (the rank, state vectors,
/// amplitudes, inner products, discards, the evaluator's term-based methods); from then on both
/// views are kept in step. Everything checks its arguments as the decomposition would, so errors
/// are those of an eager build, at the same call.
///
/// A narrow state also has a dense view (gadget_form/dense/dense_vector.h), its amplitudes computed
/// from the gates when a query finds it the cheapest method, and from then on kept in step too.
/// Copies share its amplitudes until a gate changes them. State vectors, amplitudes and inner
/// products read it instead of the terms where that is cheaper (Evaluator::statevector_source and
/// the like), so a narrow state dense in T gates gives them without building its terms.

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kelvra/circuit/quantum_circuit.h"
#include "kelvra/error.h"
#include "kelvra/gadget_form/dense/dense_vector.h"
#include "kelvra/gadget_form/gadget_form.h"
#include "kelvra/gadget_form/sampling/law_cache.h"
#include "kelvra/gadget_form/sampling/law_sampler.h"
#include "kelvra/state/deferred/operation_record.h"
#include "kelvra/state/evaluator.h"
#include "kelvra/state/serialization.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/pauli_string.h"

namespace kelvra {

class QuantumState {
 public:
  /// Compiles the circuit; a CompileError becomes Compile.
  static Result<QuantumState> from_circuit(const QuantumCircuit& circuit);
  /// A state without a gadget form: its queries use the decomposition alone.
  explicit QuantumState(StabilizerDecomposedState state) : terms_(std::move(state)) {}

  std::size_t num_qubits() const { return terms_ ? terms_->num_qubits() : gadget_->num_qubits(); }
  /// The terms, built now if they are not yet: std::bad_alloc (before anything is allocated) when
  /// they cannot be held, Interrupted when stopped; the state is unchanged then.
  const StabilizerDecomposedState& decomposition() const;
  std::size_t stabilizer_rank() const { return decomposition().stabilizer_rank(); }
  /// Whether the terms have been built.
  bool has_terms() const { return terms_.has_value(); }
  /// The dense view, built now if it is not yet; null when the state is too wide for it (or,
  /// without a record, has no terms to read it from cheaply).
  const DenseVector* dense_view() const;
  const GadgetForm* gadget_form() const { return gadget_ ? &*gadget_ : nullptr; }

  Status apply_gate(const QuantumGate& gate);
  Status apply_gates(std::span<const QuantumGate> gates);
  Status apply_h(std::size_t q);
  Status apply_s(std::size_t q);
  Status apply_sdg(std::size_t q);
  Status apply_x(std::size_t q);
  Status apply_y(std::size_t q);
  Status apply_z(std::size_t q);
  Status apply_sqrt_x(std::size_t q);
  Status apply_sqrt_xdg(std::size_t q);
  Status apply_cx(std::size_t control, std::size_t target);
  Status apply_cz(std::size_t a, std::size_t b);
  Status apply_swap(std::size_t a, std::size_t b);

  /// The least outcome law measure may build for a run of qubits. By default the evaluator widens
  /// it to what measuring the rest qubit by qubit would cost, or narrows it to what drawing from
  /// the dense view would; past it, shorter runs, and one qubit at a time from the evaluator where
  /// no run fits (or the rest from the dense view). Tests fix the budget, and may keep the dense
  /// view out, to take every route; all draw alike (to rounding).
  /// The widest state whose sample_array plans an active core
  /// (gadget_form/active_core/active_core.h) beside its law, and the law it tries before planning
  /// one.
  static constexpr std::size_t kCorePlanQubits = 256;
  static constexpr LawBudget kQuickLawBudget{.pattern_bits = 10, .elements = std::size_t{1} << 12};
  static constexpr LawBudget kMeasureLawBudget{.pattern_bits = 16, .elements = std::size_t{1} << 16};
  Result<std::vector<bool>> measure(std::span<const std::size_t> qubits, const std::optional<pelmar::Seed>& seed,
                                    std::optional<LawBudget> fixed_budget = std::nullopt, bool dense_view = true);
  Result<std::vector<bool>> measure_all(const std::optional<pelmar::Seed>& seed);
  Result<SampleResult> sample(std::span<const std::size_t> qubits, std::uint64_t shots,
                              const std::optional<pelmar::Seed>& seed) const;
  /// `shots` independent shots of the listed qubits (any number of distinct qubits), written shot
  /// by shot into `out`, which holds shots · qubits.size() bytes: out[s · m + j] is 1 when qubit
  /// qubits[j] read 1 in shot s, else 0. The shots come in random order, so any run of them is an
  /// unbiased subsample. The qubit list is checked as sample checks it, with no limit on its length.
  Status sample_array(std::span<const std::size_t> qubits, std::uint64_t shots,
                      const std::optional<pelmar::Seed>& seed, std::span<std::uint8_t> out) const;
  Result<double> exp_value(const pelmar::PauliString& pauli) const;
  /// ⟨this|other⟩. States of different widths fail as their terms would (QubitCountMismatch), without
  /// building them when both are known to have terms.
  Result<std::complex<double>> inner_product(const QuantumState& other) const;
  Result<double> norm() const;
  /// Projects and renormalises; ImpossibleProjection when the outcome has probability zero (the
  /// unnormalised projection is kept).
  Status project_normalized(std::size_t qubit, bool outcome);
  Status project_unnormalized(std::size_t qubit, bool outcome);
  Status discard(std::size_t qubit);
  /// The 2^n amplitudes of the decomposition's vector, global factor included (to rounding, when
  /// the dense view gives them); StatevectorTooLarge for more than
  /// StabilizerDecomposedState::kMaxStatevectorQubits qubits, before anything is built.
  /// std::bad_alloc when the source the evaluator chose cannot be held.
  Result<std::vector<std::complex<double>>> to_statevector() const;
  /// The same amplitudes written into `out` (2^n entries).
  Status write_statevector(std::span<std::complex<double>> out) const;
  /// ⟨x|ψ⟩ for one 0/1 byte per qubit, qubit 0 first; ChForm(InvalidQubitStateLength) for another
  /// length, before anything is built.
  Result<std::complex<double>> amplitude(std::span<const std::uint8_t> bits) const;
  /// Where those reads take the amplitudes from (the evaluator's choice). The terms, when they are
  /// not built yet, are what a std::bad_alloc of the read could not hold.
  AmplitudeSource statevector_source() const { return evaluator().statevector_source(); }
  AmplitudeSource amplitude_source() const { return evaluator().amplitude_source(); }
  AmplitudeSource inner_product_source(const QuantumState& other) const {
    return Evaluator::inner_product_source(evaluator(), other.evaluator());
  }
  /// ‖P ψ‖² for the projector P onto outcomes[k] of qubits[k] for every k: the marginal probability
  /// of those outcomes for a normalised state (like exp_value, not divided by the squared norm).
  /// The qubit list is checked as measure checks it; outcomes of another length than the list are
  /// ChForm(InvalidQubitStateLength(outcomes, qubits)). The state is unchanged.
  Result<double> probability(std::span<const std::size_t> qubits, std::span<const std::uint8_t> outcomes) const;

  /// Exact bytes of the state and the state they describe (serialization.h): the terms when they
  /// are built, else the record.
  std::size_t serialized_size() const;
  void serialize_into(std::span<std::byte> out) const;
  static std::expected<QuantumState, DecodeError> deserialize(std::span<const std::byte> bytes);

 private:
  QuantumState(StabilizerDecomposedState state, GadgetForm gadget) : terms_(std::move(state)), gadget_(std::move(gadget)) {}
  QuantumState(OperationRecord record, GadgetForm gadget, std::complex<double> global_factor, bool maybe_zero)
      : record_(std::move(record)), gadget_(std::move(gadget)), global_factor_(global_factor), maybe_zero_(maybe_zero) {}
  /// The state a saved record describes: its gadget form replayed from the record.
  static std::expected<QuantumState, DecodeError> replay(SavedRecord saved, std::complex<double> global_factor);
  /// The gate on the decomposition (or its record), then, when that succeeded, on the gadget form.
  Status apply_clifford(const pelmar::CliffordGate& gate);
  /// measure's two ways to the same draws, on the state being measured: a run of listed qubits
  /// from their outcome law, or one qubit from the evaluator's two probabilities. Outcomes are
  /// appended; an error leaves the qubits measured before it measured. `normalised`: the state has
  /// unit norm (a qubit was measured before), so the evaluator need not find its norm.
  Status measure_by_law(const FactoredLaw& law, std::span<const std::size_t> qubits, pelmar::ChaChaRng& rng,
                        std::vector<bool>& outcomes, bool normalised);
  /// The rest of the list from the dense view's outcome table.
  Status measure_by_dense_view(std::span<const std::size_t> qubits, pelmar::ChaChaRng& rng, std::vector<bool>& outcomes);
  /// Projects and renormalises the drawn outcomes of `qubits`; the squared norm scales the first
  /// probability, which is exact (a group sum) or not.
  Status commit_draw(const std::optional<MeasurementDraw>& draw, std::span<const std::size_t> qubits,
                     Quantity norm, std::vector<bool>& outcomes);
  /// About how many passes over its amplitudes building the dense view takes: 0 when it is built,
  /// HUGE_VAL when it cannot be.
  double dense_view_passes() const;
  /// The dense view, when it is built, for a change to it.
  DenseVector* own_dense_view() { return dense_ ? &*dense_ : nullptr; }
  /// The dense view for a read that chose it, built now if it is not yet; std::bad_alloc when the
  /// memory free now cannot hold it.
  const DenseVector& dense_view_to_read() const;
  /// Whether the state has at least one term, known without building them: false when unknown.
  bool known_to_have_terms() const { return terms_ ? terms_->num_pairs() > 0 : !maybe_zero_; }
  Status measure_by_evaluator(std::size_t qubit, pelmar::ChaChaRng& rng, std::vector<bool>& outcomes);
  /// Whether the record shows a unit norm (to rounding): nothing projected since the last
  /// normalisation, or since compiling.
  bool known_normalised() const;
  /// The global factor times 1/√p: unit norm again after an outcome of probability p was projected.
  void renormalise_after(double p);
  /// The unnormalised projection on every view.
  Status project_views(std::size_t qubit, bool outcome);
  /// The global factor set to g and rebalanced, on every view.
  void set_global_factor(std::complex<double> g);
  std::complex<double> global_factor() const { return terms_ ? terms_->global_factor() : global_factor_; }
  Evaluator evaluator() const;

  // At least one of terms_ and record_ holds: decomposition() builds the terms from the record,
  // which is kept (the dense view is read from it) until a discard, which it cannot record.
  mutable std::optional<StabilizerDecomposedState> terms_;
  mutable std::optional<OperationRecord> record_;
  std::optional<GadgetForm> gadget_;
  mutable std::optional<DenseVector> dense_;      // the dense view, once a query built it
  std::complex<double> global_factor_{1.0, 0.0};  // the decomposition's, while it is not built
  bool maybe_zero_ = false;  // not built, and an unnormalised projection may have left no terms
  LawCache laws_;            // cleared whenever gadget_ changes
};

}  // namespace kelvra
