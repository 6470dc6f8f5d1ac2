#pragma once
/// The dense view of a narrow state: its 2^n amplitudes ψ[i] in double precision, qubit j as bit j
/// of i, the global factor included. It is computed from the circuit's gates directly (a T gate is
/// diag(1, e^(iπ/4)), T† its conjugate) and kept in step with what is done to the state after:
/// Clifford gates, projections (the amplitudes of the other outcome set to zero), rescaling, and
/// the removal of a qubit in |0⟩. Its values agree with the exact views to rounding.
///
/// The vector is held as f · a[i] on the i that agree with a set of projected (qubit, outcome)
/// pairs, and 0 on the others: projections and rescaling (a measurement's, qubit by qubit) cost
/// nothing until the next gate, which first writes them into a in one pass; sums read them as
/// they are.
///
/// Copies share the amplitudes until a gate changes one of them, so a copy that is only
/// projected and rescaled (a measured copy) costs no pass.
///
/// Gates work in place, pair by pair: a one-qubit gate mixes ψ[i] and ψ[i | 2^q] for every i
/// without bit q, a two-qubit gate permutes or signs amplitudes. Runs of one-qubit gates on a qubit
/// are multiplied into one 2×2 matrix first, so a run costs one pass over the vector. Passes are
/// split into blocks of fixed size that run on the pool; sums are taken per block and added in
/// block order, so no value depends on the number of threads.

#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/circuit/quantum_gate.h"
#include "pelmar/clifford_circuit.h"
#include "pelmar/pauli_string.h"

namespace kelvra {

class DenseVector {
 public:
  using Amplitude = std::complex<double>;

  /// |0…0⟩ on n qubits; std::bad_alloc, before anything is allocated, when 2^n amplitudes cannot
  /// be addressed.
  explicit DenseVector(std::size_t n);
  /// Given amplitudes: 2^n of them.
  DenseVector(std::size_t n, std::vector<Amplitude> amplitudes);

  std::size_t num_qubits() const { return n_; }
  /// ψ, all 2^n amplitudes (a copy).
  std::vector<Amplitude> amplitudes() const;
  /// ψ written into `out`, which holds 2^n amplitudes.
  void write_amplitudes(std::span<Amplitude> out) const;
  /// ψ[i].
  Amplitude amplitude(std::size_t i) const { return (i & mask_) == want_ && !zero_ ? factor_ * (*a_)[i] : 0.0; }
  /// |ψ[i]|².
  double weight(std::size_t i) const {
    return (i & mask_) == want_ && !zero_ ? std::norm((*a_)[i]) * norm_factor_ : 0.0;
  }

  /// The gates in order (Clifford, T and T†; a CCX is an internal fault), polling for interruption
  /// between passes.
  void apply_gates(std::span<const QuantumGate> gates);
  void apply(const pelmar::CliffordGate& gate);
  /// Keeps the amplitudes whose bit q is `outcome`; the others become 0.
  void project(std::size_t q, bool outcome);
  void scale(Amplitude factor);
  /// Removes qubit q, keeping the amplitudes whose bit q is 0 (the state is |0⟩ there).
  void discard(std::size_t q);

  /// Σ |ψ[i]|² over the i that agree with every (qubit, outcome) pair (none: ‖ψ‖²).
  double probability(std::span<const std::pair<std::size_t, bool>> outcomes = {}) const;
  /// ⟨ψ|P|ψ⟩ for a Pauli string of at most n letters.
  double exp_value(const pelmar::PauliString& pauli) const;
  /// ⟨ψ|φ⟩ = Σ_i conj(ψ[i])·φ[i] for the view φ of another state of n qubits.
  Amplitude inner_product(const DenseVector& other) const;

 private:
  struct Matrix {
    Amplitude m00{1, 0}, m01{0, 0}, m10{0, 0}, m11{1, 0};
  };
  void apply_matrix(std::size_t q, const Matrix& m);
  void apply_two_qubit(const pelmar::CliffordGate& gate);

  /// Writes the pending factor and projections into the amplitudes, which it first makes this
  /// view's own; every change of them goes through it.
  std::vector<Amplitude>& settle();

  std::size_t n_;
  std::shared_ptr<std::vector<Amplitude>> a_;  // shared by copies until one of them changes it
  Amplitude factor_{1.0, 0.0};
  double norm_factor_ = 1.0;          // |factor_|²
  std::size_t mask_ = 0, want_ = 0;   // projected qubits, and their outcomes
  bool zero_ = false;                 // two projections of one qubit onto different outcomes
};

/// Whether a dense view of n qubits (and the tables read from it) may be held: at most 30 qubits,
/// and three times its bytes within the machine's memory, and, when `now`, free at this moment
/// (taken as free below 16 MiB).
bool dense_view_fits(std::size_t n, bool now = false);

}  // namespace kelvra
