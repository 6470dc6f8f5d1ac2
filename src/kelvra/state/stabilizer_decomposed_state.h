#pragma once
/// A weighted sum of stabilizer states: ψ = g · Σ_i c_i · φ_i with CH-form terms φ_i, exact
/// coefficients c_i and a complex global factor g (1 when made). The number of terms is the
/// stabilizer rank; only compilation, projection and tensor products change it.
///
/// Invariants: the term and coefficient lists have the same length (every walk pairs them and stops
/// at the shorter one should they ever differ); every term has `num_qubits` qubits; the lists may be
/// empty (the zero vector), and every per-term operation then succeeds doing nothing.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/circuit/quantum_gate.h"
#include "kelvra/error.h"
#include "kelvra/sample_result.h"
#include "kelvra/state/scalar.h"
#include "pelmar/ch_form.h"
#include "pelmar/clifford_circuit.h"
#include "pelmar/pauli_string.h"

namespace kelvra {

class StabilizerDecomposedState {
 public:
  StabilizerDecomposedState(std::vector<pelmar::StabilizerCHForm> terms, std::vector<Scalar> coefficients,
                            std::size_t num_qubits)
      : terms_(std::move(terms)), coefficients_(std::move(coefficients)), num_qubits_(num_qubits) {}

  /// The widest state whose vector is handed out: 2^28 amplitudes, 4 GiB.
  static constexpr std::size_t kMaxStatevectorQubits = 28;

  std::size_t num_qubits() const { return num_qubits_; }
  std::size_t stabilizer_rank() const { return terms_.size(); }
  /// Number of (term, coefficient) pairs that every walk visits.
  std::size_t num_pairs() const { return std::min(terms_.size(), coefficients_.size()); }

  const std::vector<pelmar::StabilizerCHForm>& terms() const { return terms_; }
  const std::vector<Scalar>& coefficients() const { return coefficients_; }
  std::vector<pelmar::StabilizerCHForm>& terms() { return terms_; }
  std::vector<Scalar>& coefficients() { return coefficients_; }
  std::complex<double> global_factor() const { return global_factor_; }
  void set_global_factor(std::complex<double> g) { global_factor_ = g; }
  void set_num_qubits(std::size_t n) { num_qubits_ = n; }
  /// Keeps the global factor within the range of a double: when |g| leaves [2^−512, 2^512], a
  /// power of two 2^e moves from g into every coefficient (exactly: their exponents change by 2e).
  /// Long runs of renormalising measurements would otherwise overflow it. Inside the range nothing
  /// changes. Returns e (0 when nothing moved).
  int rebalance_global_factor();
  /// The e that rebalance_global_factor moves for a global factor g.
  static int rebalance_exponent(std::complex<double> g);

  /// EmptyQubitIndices, then the first index ≥ n in list order, then the smallest repeated index.
  static Status validate_qargs(std::size_t n, std::span<const std::size_t> qargs);
  /// InvalidPauliStringLength unless the string fits n qubits.
  static Status check_pauli_width(const pelmar::PauliString& pauli, std::size_t n);

  // ---- Gates (gates.cc).
  /// T, Tdg and CCX: NonCliffordGateApplication before any term is touched; otherwise the CH-form
  /// gate on every term, the first failure returned as ChForm.
  Status apply_gate(const QuantumGate& gate);
  /// The CH-form gate on every term in order; the first failure is returned as ChForm.
  Status apply_clifford(const pelmar::CliffordGate& gate);
  /// X on every term.
  Status apply_x(std::size_t q);
  /// op on terms first … last−1 (on the pool when there are many, never interrupted); the first
  /// failure in term order is returned as ChForm.
  Status apply_to_terms(std::size_t first, std::size_t last,
                        const std::function<pelmar::Status(pelmar::StabilizerCHForm&)>& op);

  // ---- Norm, projection, measurement (norm.cc, projection.cc, measurement.cc).
  Result<double> norm_squared() const;
  /// The same sum on one thread over the gate-by-gate reference inner product: the old kernel,
  /// which norm_squared must equal bit for bit (tests and benchmarks compare them). Forms of the
  /// state's width are assumed.
  double norm_squared_by_reference() const;
  /// P·ψ for the projector P onto `outcome` of `qubit`; never renormalises. Terms whose qubit is
  /// determined with the other value are dropped.
  Status project_unnormalized(std::size_t qubit, bool outcome);
  Result<std::vector<bool>> measure(std::span<const std::size_t> qubits, const std::optional<pelmar::Seed>& seed);
  Result<std::vector<bool>> measure_all(const std::optional<pelmar::Seed>& seed);

  // ---- Sampling (sampling.cc).
  Result<SampleResult> sample(std::span<const std::size_t> qubits, std::uint64_t shots,
                              const std::optional<pelmar::Seed>& seed) const;

  // ---- Queries (exp_value.cc, inner_product.cc, statevector.cc).
  /// ⟨ψ|P|ψ⟩, not divided by the squared norm.
  Result<double> exp_value(const pelmar::PauliString& pauli) const;
  /// ⟨this|other⟩.
  Result<std::complex<double>> inner_product(const StabilizerDecomposedState& other) const;
  /// 2^n amplitudes; StatevectorTooLarge for more than kMaxStatevectorQubits qubits.
  Result<std::vector<std::complex<double>>> to_statevector() const;
  /// ⟨x|ψ⟩ = g · Σ_i c_i·⟨x|φ_i⟩ for the basis state x given by one 0/1 byte per qubit (qubit 0
  /// first), summed in term order; ChForm(InvalidQubitStateLength) when the length is not n
  /// (amplitude.cc).
  Result<std::complex<double>> amplitude(std::span<const std::uint8_t> bits) const;
  /// The 2^n amplitudes written into `out` (2^n entries), entry for entry the values of
  /// to_statevector; StatevectorTooLarge for more than kMaxStatevectorQubits qubits (statevector.cc).
  Status write_statevector(std::span<std::complex<double>> out) const;

  // ---- Structure (discard.cc, kron.cc).
  /// Removes a qubit that is |0⟩ in every term; checks every term before changing any.
  Status discard(std::size_t qubit);
  /// this ⊗ other, terms ordered this-major, coefficients multiplied, global factor 1.
  Result<StabilizerDecomposedState> kron(const StabilizerDecomposedState& other) const;

 private:
  std::vector<pelmar::StabilizerCHForm> terms_;
  std::vector<Scalar> coefficients_;
  std::size_t num_qubits_;
  std::complex<double> global_factor_{1.0, 0.0};
};

}  // namespace kelvra
