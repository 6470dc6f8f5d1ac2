#pragma once
/// Outcomes of a circuit drawn from a dense core over its active width, beside a Clifford frame.
///
/// Folded (phase_folding.h), a circuit is W·R_t ⋯ R_1|0^n⟩ with odd rotations R_j = exp(−i·m_j·π/8·P_j)
/// about Paulis of the input frame and the Clifford W of its other gates. Kept is the state
///     R_j ⋯ R_1|0^n⟩ = V·(φ ⊗ |0⟩_D),
/// V a Clifford, φ a dense vector over the active qubits A and |0⟩ on the dormant rest D. The next
/// rotation about P acts on φ as the rotation about P′ = V†PV: its Z's on D read +1; if it has X on
/// dormant qubits, CX(a → b) from the first such a to the others (identity on |0⟩_D, so V ← V·CX
/// keeps the state) leaves X on a alone, and a joins A with φ ← φ ⊗ |0⟩. One pass over φ a
/// rotation: ψ(y) ← cos θ·ψ(y) − i·sin θ·(P′ψ)(y).
///
/// Measuring listed qubits measures Q_q = (WV)†Z_q(WV). A rotation that commutes with every Q_q and
/// every rotation after it does not change their law, so such rotations are dropped from the end
/// first, and the active width is what the rest needs. Rows of the Q_q are reduced (tracking which
/// products they are): generators with X on a dormant qubit have uniform outcomes independent of
/// the rest; the others act on φ alone, as X-generators (an X pivot on A each) and Z-generators,
/// or as ±I (a fixed outcome). CX from each pivot to its generator's other X bits (one permutation
/// of φ), the diagonal d(y) = Π_j [y_cj]·i^(t_j)·(−1)^(w_j·y) that turns X-generator j into ±X on
/// its pivot c_j (t_j its Z on c_j, w_j its other Z's, a pivot pair once), and H on the pivots
/// make every generator ±Z on a pivot or a parity of bits: a draw of y from |φ(y)|² gives them all,
/// and the measured bits are the inverse of the reduction applied to them.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvra/circuit/quantum_gate.h"
#include "kelvra/error.h"
#include "pelmar/chacha_rng.h"

namespace kelvra {

class ActiveCore {
 public:
  /// The plan for drawing `qubits` (distinct, valid) of the circuit of n qubits (Clifford and
  /// T-type gates): everything but the amplitudes. Nullopt when the active width would pass
  /// kWidest.
  static std::optional<ActiveCore> plan(std::size_t n, std::span<const QuantumGate> gates,
                                        std::span<const std::size_t> qubits);
  static constexpr std::size_t kWidest = 30;

  /// The active width the draws need.
  std::size_t width() const { return width_; }
  /// About how many amplitude updates running the plan and drawing `shots` rows take.
  double cost(std::uint64_t shots = 0) const {
    return cost_ + static_cast<double>(shots) * static_cast<double>(2 * width_ + outcomes_.size() + 8);
  }

  /// Runs the core: 2^width amplitudes (std::bad_alloc when they cannot be held); polls for
  /// interruption between passes.
  void run();
  /// P(outcomes) for every outcome string of the listed qubits (bit k of the index is qubits[k]),
  /// from the run core: the whole law, for tests (2^m entries).
  std::vector<double> law() const;
  /// `shots` rows of qubits.size() bytes into `out`, from the run core.
  Status sample_rows(std::uint64_t shots, pelmar::ChaChaRng& rng, std::span<std::uint8_t> out) const;

 private:
  struct Rotation {
    std::uint64_t x = 0, z = 0;  // on core bits
    std::uint8_t phase = 0;      // P′ = i^phase X^x Z^z on the core
    unsigned eighths = 1;        // θ = eighths · π/8
    bool grows = false;          // a new core bit (the highest) joins first
  };
  std::vector<Rotation> rotations_;
  std::size_t width_ = 0;
  double cost_ = 0.0;
  // The reduction: the fan-out CX's, the diagonal, the pivots for H.
  std::vector<std::pair<std::size_t, std::uint64_t>> fan_out_;  // (pivot bit, targets)
  struct Phase {
    std::size_t pivot;
    unsigned t;
    std::uint64_t w;
  };
  std::vector<Phase> diagonal_;
  std::uint64_t pivots_ = 0;
  // Each reduced generator's outcome: a fresh uniform bit, a parity of y's bits, or a constant;
  // plus a flip.
  struct Outcome {
    enum class Kind : std::uint8_t { Uniform, Parity } kind = Kind::Parity;
    std::uint64_t mask = 0;
    bool flip = false;
  };
  std::vector<Outcome> outcomes_;
  std::vector<std::uint64_t> inverse_;  // m rows of words_: measured bit q = parity(row q ∧ o)
  std::size_t words_ = 0;
  std::vector<std::complex<double>> amplitudes_;
  std::vector<double> cumulative_;
  std::vector<std::uint32_t> guide_;  // the first y whose prefix sum passes each slice's start
};

}  // namespace kelvra
