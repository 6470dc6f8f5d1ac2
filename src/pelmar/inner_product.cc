// The inner product kernel: the five layers of the bra's reduction (inner_product.h), applied to
// the bra and the ket in lockstep for one pair, or recorded once and applied to many kets.
//
// Rows are held in W words known at compile time (W = 1 up to 64 qubits, 2 up to 128) or in the
// form's stride (W = 0). Indices come from the bra's own structure, so no gate is checked; the one
// check is the qubit count of the pair. Scratch forms and masks belong to the thread and are
// reused, so a pair allocates nothing once the scratch has grown to the width.

#include "pelmar/inner_product.h"

#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmar {

template <std::size_t W>
struct ReductionKernel {
  static std::size_t words(const StabilizerCHForm& f) {
    if constexpr (W != 0) {
      return W;
    } else {
      return f.g_.stride();
    }
  }

  static bool bit(const std::uint64_t* row, std::size_t j) { return (row[j >> 6] >> (j & 63)) & 1; }

  template <class F>
  static void for_each_bit(const std::uint64_t* mask, std::size_t words, F&& f) {
    for (std::size_t k = 0; k < words; ++k)
      for (std::uint64_t w = mask[k]; w; w &= w - 1) f(64 * k + static_cast<std::size_t>(std::countr_zero(w)));
  }

  /// CX(c, t): X_c → X_c X_t, Z_t → Z_c Z_t; G_t ⊕= G_c, F_c ⊕= F_t, M_c ⊕= M_t, and γ_c gains γ_t
  /// and the reordering sign 4·parity(M_c ∧ F_t).
  static void cx(StabilizerCHForm& f, std::size_t c, std::size_t t) {
    const std::size_t S = words(f);
    std::uint64_t *gc = f.g_.row(c), *gt = f.g_.row(t);
    std::uint64_t *fc = f.f_.row(c), *ft = f.f_.row(t);
    std::uint64_t *mc = f.m_.row(c), *mt = f.m_.row(t);
    std::uint64_t acc = 0;
    for (std::size_t k = 0; k < S; ++k) {
      acc ^= mc[k] & ft[k];
      gt[k] ^= gc[k];
      fc[k] ^= ft[k];
      mc[k] ^= mt[k];
    }
    f.gamma_[c] = static_cast<std::uint8_t>((f.gamma_[c] + f.gamma_[t] + 4 * parity(acc)) & 7);
  }

  /// CX(r, w) CX(w, r) CX(r, w): exchanges the images of qubits r and w.
  static void exchange(StabilizerCHForm& f, std::size_t r, std::size_t w) {
    cx(f, r, w);
    cx(f, w, r);
    cx(f, r, w);
  }

  /// CX(c, t) for every t in the mask (c not in it). The gates share the control, so G_c, F_t, M_t
  /// and γ_t stay fixed while F_c, M_c and γ_c accumulate.
  static void cx_fan(StabilizerCHForm& f, std::size_t c, const std::uint64_t* mask) {
    const std::size_t S = words(f);
    std::uint64_t* g = f.g_.row(0);
    std::uint64_t* fm = f.f_.row(0);
    std::uint64_t* m = f.m_.row(0);
    std::uint8_t* gamma = f.gamma_.data();
    unsigned phase = gamma[c];
    std::uint64_t acc = 0;
    if constexpr (W == 1) {
      const std::uint64_t gc = g[c];
      std::uint64_t fc = fm[c], mc = m[c];
      for (std::uint64_t rest = mask[0]; rest; rest &= rest - 1) {
        const std::size_t t = static_cast<std::size_t>(std::countr_zero(rest));
        g[t] ^= gc;
        acc ^= mc & fm[t];
        fc ^= fm[t];
        mc ^= m[t];
        phase += gamma[t];
      }
      fm[c] = fc;
      m[c] = mc;
    } else {
      const std::uint64_t* gc = g + c * S;
      std::uint64_t* fc = fm + c * S;
      std::uint64_t* mc = m + c * S;
      for_each_bit(mask, S, [&](std::size_t t) {
        std::uint64_t* gt = g + t * S;
        const std::uint64_t* ft = fm + t * S;
        const std::uint64_t* mt = m + t * S;
        for (std::size_t k = 0; k < S; ++k) {
          gt[k] ^= gc[k];
          acc ^= mc[k] & ft[k];
          fc[k] ^= ft[k];
          mc[k] ^= mt[k];
        }
        phase += gamma[t];
      });
    }
    gamma[c] = static_cast<std::uint8_t>((phase + 4 * parity(acc)) & 7);
  }

  /// CZ(x, y) for every y in the mask: M_x ⊕= G_y and M_y ⊕= G_x.
  static void cz_fan(StabilizerCHForm& f, std::size_t x, const std::uint64_t* mask) {
    const std::size_t S = words(f);
    const std::uint64_t* g = f.g_.row(0);
    std::uint64_t* m = f.m_.row(0);
    std::uint64_t* mx = m + x * S;
    const std::uint64_t* gx = g + x * S;
    for_each_bit(mask, S, [&](std::size_t y) {
      std::uint64_t* my = m + y * S;
      const std::uint64_t* gy = g + y * S;
      for (std::size_t k = 0; k < S; ++k) {
        mx[k] ^= gy[k];
        my[k] ^= gx[k];
      }
    });
  }

  /// S†(q): the X-image of q takes on its Z-image and the factor i.
  static void sdg(StabilizerCHForm& f, std::size_t q) {
    f.m_.xor_row_from(q, f.g_, q);
    f.gamma_[q] = static_cast<std::uint8_t>((f.gamma_[q] + 2) & 7);
  }

  /// H(q) and X(q) through the form's own updates; their indices are in range by construction.
  static void h(StabilizerCHForm& f, std::size_t q) {
    if (auto r = f.left_multiply_h(q); !r) throw InternalFault("Inner product reduction left the qubit range.");
  }
  static void x(StabilizerCHForm& f, std::size_t q) {
    f.omega_ = static_cast<std::uint8_t>((f.omega_ + f.x_on_basis(q, f.s_.words())) & 7);
  }

  /// Rows r ≠ w with G[r][w] = 1.
  static void g_column(const StabilizerCHForm& f, std::size_t w, std::uint64_t* mask) {
    const std::size_t S = words(f), n = f.n_;
    const std::size_t wk = w >> 6, wb = w & 63;
    const std::uint64_t* g = f.g_.row(0);
    for (std::size_t k = 0; k < S; ++k) mask[k] = 0;
    for (std::size_t r = 0; r < n; ++r) mask[r >> 6] |= ((g[r * S + wk] >> wb) & 1) << (r & 63);
    mask[wk] &= ~(std::uint64_t{1} << wb);
  }

  /// The lowest r > w in the mask, or n.
  static std::size_t lowest_above(const std::uint64_t* mask, std::size_t S, std::size_t w, std::size_t n) {
    for (std::size_t k = (w + 1) >> 6; k < S; ++k) {
      std::uint64_t word = mask[k];
      if (k == ((w + 1) >> 6)) word &= ~std::uint64_t{0} << ((w + 1) & 63);
      if (word) return 64 * k + static_cast<std::size_t>(std::countr_zero(word));
    }
    return n;
  }

  /// Reduces `a` layer by layer, applying every layer also to `b` (when given) and recording it in
  /// `record` (when given). `mask` holds one row of scratch words.
  static void reduce(StabilizerCHForm& a, StabilizerCHForm* b, BraReduction* record, std::uint64_t* mask) {
    const std::size_t n = a.n_, S = words(a);
    auto keep = [&](std::vector<std::uint64_t>& into, std::size_t at) {
      for (std::size_t k = 0; k < S; ++k) into[at * S + k] = mask[k];
    };

    // 1. G → I.
    for (std::size_t w = 0; w < n; ++w) {
      g_column(a, w, mask);
      if (!bit(a.g_.row(w), w)) {
        const std::size_t r = lowest_above(mask, S, w, n);
        if (r == n) throw InternalFault("G matrix is not full rank, invalid stabilizer state.");
        exchange(a, r, w);
        if (b) exchange(*b, r, w);
        if (record) record->exchange_[w] = static_cast<std::uint32_t>(r);
        mask[r >> 6] &= ~(std::uint64_t{1} << (r & 63));  // G[r][w] is now the old G[w][w] = 0
      }
      cx_fan(a, w, mask);
      if (b) cx_fan(*b, w, mask);
      if (record) keep(record->cx_fans_, w);
    }
    // 2. M off the diagonal: a fan per row over the bits above the diagonal, which the fans of
    // the rows before it leave alone.
    for (std::size_t x = 0; x < n; ++x) {
      const std::uint64_t* mx = a.m_.row(x);
      for (std::size_t k = 0, first = x + 1; k < S; ++k) {
        const std::size_t lo = 64 * k;
        mask[k] = lo + 64 <= first ? 0 : lo >= first ? mx[k] : mx[k] & (~std::uint64_t{0} << (first - lo));
      }
      cz_fan(a, x, mask);
      if (b) cz_fan(*b, x, mask);
      if (record) keep(record->cz_fans_, x);
    }
    // 3–5. M on the diagonal, the Hadamards, the ones of s (as H leaves it).
    for (std::size_t k = 0; k < S; ++k) mask[k] = 0;
    for (std::size_t w = 0; w < n; ++w) mask[w >> 6] |= static_cast<std::uint64_t>(bit(a.m_.row(w), w)) << (w & 63);
    for_each_bit(mask, S, [&](std::size_t q) {
      sdg(a, q);
      if (b) sdg(*b, q);
    });
    if (record) record->sdg_.assign(mask, mask + S);
    for (std::size_t k = 0; k < S; ++k) mask[k] = a.v_.words()[k];
    for_each_bit(mask, S, [&](std::size_t q) {
      h(a, q);
      if (b) h(*b, q);
    });
    if (record) record->h_.assign(mask, mask + S);
    for (std::size_t k = 0; k < S; ++k) mask[k] = a.s_.words()[k];
    for_each_bit(mask, S, [&](std::size_t q) {
      x(a, q);
      if (b) x(*b, q);
    });
    if (record) record->x_.assign(mask, mask + S);
  }

  /// The recorded layers applied to `b`.
  static void replay(const BraReduction& r, StabilizerCHForm& b) {
    const std::size_t n = r.n_, S = words(b);
    for (std::size_t w = 0; w < n; ++w) {
      if (r.exchange_[w] != n) exchange(b, r.exchange_[w], w);
      cx_fan(b, w, &r.cx_fans_[w * S]);
    }
    for (std::size_t x = 0; x < n; ++x) cz_fan(b, x, &r.cz_fans_[x * S]);
    for_each_bit(r.sdg_.data(), S, [&](std::size_t q) { sdg(b, q); });
    for_each_bit(r.h_.data(), S, [&](std::size_t q) { h(b, q); });
    for_each_bit(r.x_.data(), S, [&](std::size_t q) { x(b, q); });
  }

  /// ⟨0…0|W|φ_B⟩ read off the reduced ket, times conj(global_phase_A · e^(iπ·ω_A/4)).
  static std::complex<double> finish(const StabilizerCHForm& b, std::uint8_t omega_a, std::complex<double> phase_a) {
    const std::uint64_t* bs = b.s_.words();
    const std::uint64_t* bv = b.v_.words();
    for (std::size_t k = 0; k < words(b); ++k)
      if (bs[k] & ~bv[k]) return {0.0, 0.0};
    const auto k = static_cast<std::uint8_t>((b.omega_ + 8 - omega_a) & 7);
    return scaled_phase(std::conj(phase_a) * b.global_phase_, b.v_.popcount(), k);
  }
};

namespace {

/// Runs f.template operator()<W>() with W the compile-time row width for `stride`.
template <class F>
decltype(auto) with_width(std::size_t stride, F&& f) {
  if (stride == 1) return f.template operator()<1>();
  if (stride == 2) return f.template operator()<2>();
  return f.template operator()<0>();
}

}  // namespace

Result<std::complex<double>> StabilizerCHForm::inner_product(const StabilizerCHForm& other) const {
  if (other.n_ != n_)
    return std::unexpected(Error::qubit_count_mismatch("calculating inner product", n_, other.n_));
  thread_local StabilizerCHForm a, b;
  thread_local std::vector<std::uint64_t> mask;
  a = *this;
  b = other;
  mask.resize(g_.stride() + 1);
  return with_width(g_.stride(), [&]<std::size_t W>() {
    ReductionKernel<W>::reduce(a, &b, nullptr, mask.data());
    return ReductionKernel<W>::finish(b, a.omega_, a.global_phase_);
  });
}

BraReduction::BraReduction(const StabilizerCHForm& bra)
    : n_(bra.n_),
      stride_(bra.g_.stride()),
      exchange_(bra.n_, static_cast<std::uint32_t>(bra.n_)),
      cx_fans_(checked_mul(bra.n_, bra.g_.stride())),
      cz_fans_(checked_mul(bra.n_, bra.g_.stride())),
      global_phase_(bra.global_phase_) {
  if (n_ > UINT32_MAX) throw std::bad_alloc();
  thread_local StabilizerCHForm a;
  a = bra;
  std::vector<std::uint64_t> mask(stride_ + 1);
  with_width(stride_, [&]<std::size_t W>() { ReductionKernel<W>::reduce(a, nullptr, this, mask.data()); });
  omega_ = a.omega_;
}

Result<std::complex<double>> BraReduction::inner_product(const StabilizerCHForm& ket) const {
  if (ket.n_ != n_) return std::unexpected(Error::qubit_count_mismatch("calculating inner product", n_, ket.n_));
  thread_local StabilizerCHForm b;
  b = ket;
  return with_width(stride_, [&]<std::size_t W>() {
    ReductionKernel<W>::replay(*this, b);
    return ReductionKernel<W>::finish(b, omega_, global_phase_);
  });
}

}  // namespace pelmar
