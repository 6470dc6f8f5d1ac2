/*
 * Carries out the bit-sliced frame updates. The two FrameBits conversions turn a Pauli product
 * into per-qubit flags. `multiply` XORs these flags into the X and Z rows for a mask of shots, and
 * `multiply_one` does the same for a single shot. `anticommuting` folds them into a per-shot
 * parity, and `apply` rewrites the rows for one Clifford gate across all words.
 */
#include "kelvra/dynamic_circuit/pauli_frame.h"

#include <algorithm>
#include <utility>

#include "pelmar/error.h"

namespace kelvra::dynamic {

using pelmar::CliffordGateKind;

std::vector<FrameBits> as_frame_pauli(const std::vector<PauliFactor>& pauli) {
  std::vector<FrameBits> out;
  // X sets only x, Z sets only z, and Y sets both.
  for (const PauliFactor& f : pauli) out.push_back({f.qubit, f.letter != 'Z', f.letter != 'X'});
  return out;
}

std::vector<FrameBits> anticommutation_test(const std::vector<PauliFactor>& pauli) {
  std::vector<FrameBits> out;
  // The reading is swapped: an X factor reads the frame's z bit, a Z factor its x bit, and Y reads
  // both. This is because X anticommutes exactly with a frame that carries Z or Y on that qubit.
  for (const PauliFactor& f : pauli) out.push_back({f.qubit, f.letter != 'X', f.letter != 'Z'});
  return out;
}

void PauliFrames::multiply(const std::vector<FrameBits>& pauli, const std::uint64_t* when) {
  for (const FrameBits& f : pauli)
    for (std::size_t k = 0; k < words_; ++k) {
      if (f.x) x(f.qubit)[k] ^= when[k];
      if (f.z) z(f.qubit)[k] ^= when[k];
    }
}

void PauliFrames::multiply_one(const std::vector<FrameBits>& pauli, std::size_t shot) {
  // Shot s lives in word s >> 6 at bit s & 63; shot 70, for example, is bit 6 of word 1.
  const std::uint64_t bit = std::uint64_t{1} << (shot & 63);
  for (const FrameBits& f : pauli) {
    if (f.x) x(f.qubit)[shot >> 6] ^= bit;
    if (f.z) z(f.qubit)[shot >> 6] ^= bit;
  }
}

void PauliFrames::anticommuting(const std::vector<FrameBits>& test, std::uint64_t* out) const {
  // `out` is cleared first, so a test with no factors gives parity 0 for every shot.
  std::fill(out, out + words_, 0);
  for (const FrameBits& f : test)
    for (std::size_t k = 0; k < words_; ++k) {
      // A Y test on a Y frame XORs both bits, 1 ⊕ 1 = 0, so they commute.
      if (f.x) out[k] ^= x(f.qubit)[k];
      if (f.z) out[k] ^= z(f.qubit)[k];
    }
}

void PauliFrames::apply(const pelmar::CliffordGate& g) {
  std::uint64_t *xa = x(g.q0), *za = z(g.q0);
  switch (g.kind) {
    case CliffordGateKind::H:
      for (std::size_t k = 0; k < words_; ++k) std::swap(xa[k], za[k]);
      return;
    case CliffordGateKind::S:
    // Signs are not kept, so S and Sdg share one rule, as do SqrtX and SqrtXdg.
    case CliffordGateKind::Sdg:
      for (std::size_t k = 0; k < words_; ++k) za[k] ^= xa[k];
      return;
    case CliffordGateKind::SqrtX:
    case CliffordGateKind::SqrtXdg:
      for (std::size_t k = 0; k < words_; ++k) xa[k] ^= za[k];
      return;
    default:
      break;
  }
  // Only two-qubit kinds get this far, so q1 is read only for them.
  std::uint64_t *xb = x(g.q1), *zb = z(g.q1);
  switch (g.kind) {
    case CliffordGateKind::CX:
      // CX: an X on the control spreads to the target, and a Z on the target spreads back to the
      // control.
      for (std::size_t k = 0; k < words_; ++k) {
        xb[k] ^= xa[k];
        za[k] ^= zb[k];
      }
      return;
    case CliffordGateKind::CZ:
      for (std::size_t k = 0; k < words_; ++k) {
        // CZ: an X on either qubit adds a Z on the other.
        za[k] ^= xb[k];
        zb[k] ^= xa[k];
      }
      return;
    case CliffordGateKind::Swap:
      for (std::size_t k = 0; k < words_; ++k) {
        std::swap(xa[k], xb[k]);
        std::swap(za[k], zb[k]);
      }
      return;
    default:
      throw pelmar::InternalFault("A frame gate of an unknown kind.");
  }
}

}  // namespace kelvra::dynamic
