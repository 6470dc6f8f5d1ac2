#pragma once
/// The kernels of the dense core: a vector φ of 2^w amplitudes over the active qubits (bit c of
/// an index is core bit c), and what the shot core does to it.
///   * A rotation exp(−i·θ·P′) = cos θ − i·sin θ·P′ about P′ = i^phase·X^x·Z^z, θ = ±π/8 (a T or
///     T† pulled back through the Clifford frame): (P′φ)(y) = i^phase·(−1)^(z·(y ⊕ x))·φ(y ⊕ x).
///   * The Clifford gates H, S, CX and CZ on core bits, which bring a measured Pauli to one Z.
///   * A measurement of Z_c: the weight Σ|φ(y)|² of y with bit c set, and the collapse onto one
///     outcome, which removes bit c and renormalises.
/// Each kernel has a portable loop and, on x86-64, AVX2 and AVX-512 variants chosen at run time
/// from what the processor supports. The variants do the portable loop's operations in its order
/// for each amplitude (no contraction, no reassociation), vectorised across amplitudes, so every
/// level gives the same doubles. Σ|φ|² is summed in eight partial sums, one per y mod 8, combined
/// as ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)) at every level.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pelmar/clifford_circuit.h"

namespace kelvra::dynamic {

using Amplitude = std::complex<double>;

/// The instruction sets a kernel may use, in increasing order.
enum class KernelLevel { Portable = 0, Avx2 = 1, Avx512 = 2 };

/// The highest level this processor (and the build) supports.
KernelLevel best_kernel_level();
/// The level the kernels use: the best one unless KELVRA_KERNELS (read once, at the first kernel
/// call: "portable", "avx2" or "avx512") or set_kernel_level asked for a lower one.
KernelLevel kernel_level();
/// Uses `wanted`, or the best level if it is higher than that; returns the level now in use.
KernelLevel set_kernel_level(KernelLevel wanted);
/// "portable", "avx2" or "avx512".
const char* kernel_level_name(KernelLevel level);

/// The rotation exp(−i·θ·P′) for P′ = i^phase·X^x·Z^z on a core of 2^width amplitudes, set up
/// once for all the branches it acts on, at the kernel level in use when it is made. With
/// −i·i^phase = f ∈ {1, i, −1, −i} the rotated amplitude is
///   φ′(y) = cos θ·φ(y) + sin|θ|·(±1)·(−1)^(z·(y ⊕ x))·f·φ(y ⊕ x),
/// where f·φ swaps the real and imaginary parts when f is imaginary and every sign is a flip of
/// the sign bit of the product sin|θ|·part, never a multiplication.
class Rotation {
 public:
  static constexpr double kCos = 0.92387953251128675613, kSin = 0.38268343236508977173;  // of π/8

  /// `signs` holds the portable loop's table of (−1)^(z·y) (reused from rotation to rotation); the
  /// vector variants compute the signs as they go and leave it alone.
  Rotation(std::size_t size, std::uint64_t x, std::uint64_t z, unsigned phase, std::vector<double>& signs);

  /// φ ← cos θ·φ − i·sin θ·P′φ for θ = ±π/8 (`minus`), with (P′φ)(y) = i^phase·(−1)^(z·(y ⊕ x))·
  /// φ(y ⊕ x). φ has the size given to the constructor.
  void apply(std::vector<Amplitude>& phi, bool minus) const;

 private:
  std::uint64_t x_, z_;
  bool swap_;                   // f imaginary: f·φ takes the real part from the imaginary one
  std::uint64_t flip_re_, flip_im_;  // sign-bit masks of f's real and imaginary lanes
  KernelLevel level_;
  std::vector<double>& sign_;
};

/// φ ← G·φ for G one of H, S, CX, CZ on core bits.
void apply_gate(std::vector<Amplitude>& phi, const pelmar::CliffordGate& g);

/// The Clifford that brings a measured Pauli on the core to Z_c, as one pass:
///   with `h` (the Pauli had X on c): H_c·S_c^s·Π_{w ∈ cz} CZ(c, w)·Π_{t ∈ cx} CX(c, t), so that
///     (Cφ)(y₀) = (u₀ + u₁)/√2 and (Cφ)(y₀ + 2^c) = (u₀ − u₁)/√2 for y₀ with bit c clear, where
///     u₀ = φ(y₀) and u₁ = (−1)^(cz·y₀)·i^s·φ(y₀ ⊕ 2^c ⊕ cx);
///   without: Π_{w ∈ cx} CX(w, c), the permutation (Cφ)(y) = φ(y ⊕ 2^c·(cx·y mod 2)).
/// The permutation and the phases are exact and the sums are those of the gate-by-gate H, so the
/// doubles are those of apply_gate applied gate by gate.
struct CoreReduction {
  std::size_t c = 0;
  std::uint64_t cx = 0, cz = 0;
  bool s = false, h = false;
  bool operator==(const CoreReduction&) const = default;
};
/// `out` is scratch: it ends with φ's old buffer, to be reused by the next call.
void apply_reduction(std::vector<Amplitude>& phi, const CoreReduction& r, std::vector<Amplitude>& out);

/// Σ|φ(y)|² over y with bit c set, and over all y.
std::pair<double, double> weight_of_one(const std::vector<Amplitude>& phi, std::size_t c);

/// φ restricted to bit c = b, with bit c removed and renormalised (`weight` is the restricted
/// squared norm).
std::vector<Amplitude> collapse(const std::vector<Amplitude>& phi, std::size_t c, bool b, double weight);
/// The same into `out` (resized; its buffer reused when large enough).
void collapse(const std::vector<Amplitude>& phi, std::size_t c, bool b, double weight, std::vector<Amplitude>& out);

}  // namespace kelvra::dynamic
