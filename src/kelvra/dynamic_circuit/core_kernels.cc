#include "kelvra/dynamic_circuit/core_kernels.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "pelmar/error.h"

namespace kelvra::dynamic {

using pelmar::CliffordGate;
using pelmar::CliffordGateKind;

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr double kHalfSqrt2 = 0.70710678118654752440;

/// v with its sign bit flipped where `mask` has it: the exact negation the vector variants do
/// with an exclusive or.
double flip(double v, std::uint64_t mask) { return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^ mask); }

KernelLevel detected_level() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"))
    return __builtin_cpu_supports("avx512f") ? KernelLevel::Avx512 : KernelLevel::Avx2;
#endif
  return KernelLevel::Portable;
}

std::atomic<KernelLevel>& level_in_use() {
  static std::atomic<KernelLevel> level = [] {
    const KernelLevel best = best_kernel_level();
    const char* env = std::getenv("KELVRA_KERNELS");
    const std::string_view wanted = env ? env : "";
    for (KernelLevel l : {KernelLevel::Portable, KernelLevel::Avx2, KernelLevel::Avx512})
      if (wanted == kernel_level_name(l)) return std::min(l, best);
    return best;
  }();
  return level;
}

/// The level in use, lowered to one whose vectors (2 amplitudes for AVX2, 4 for AVX-512) fit in
/// a core of `size` amplitudes.
KernelLevel level_for(std::uint64_t size) {
  const KernelLevel fits = size >= 4 ? KernelLevel::Avx512 : size >= 2 ? KernelLevel::Avx2 : KernelLevel::Portable;
  return std::min(kernel_level(), fits);
}

// ---- The portable loops: the reference every variant equals. ----

/// c·a + s·(f·b with its lanes' signs flipped by fr, fi): one amplitude of a rotation.
Amplitude rotated(Amplitude a, Amplitude b, bool swap, std::uint64_t fr, std::uint64_t fi) {
  const double br = swap ? b.imag() : b.real(), bi = swap ? b.real() : b.imag();
  return {Rotation::kCos * a.real() + flip(Rotation::kSin * br, fr), Rotation::kCos * a.imag() + flip(Rotation::kSin * bi, fi)};
}

void rotate_portable(Amplitude* a, std::uint64_t size, std::uint64_t x, const double* sign, bool swap, std::uint64_t fr, std::uint64_t fi) {
  const auto g = [sign](std::uint64_t y) { return std::bit_cast<std::uint64_t>(sign[y]) & kSignBit; };
  if (x == 0) {
    for (std::uint64_t y = 0; y < size; ++y) a[y] = rotated(a[y], a[y], swap, fr ^ g(y), fi ^ g(y));
    return;
  }
  // Pairs (y, y ⊕ x) with the highest bit of x clear in y, in runs of consecutive y.
  const std::uint64_t high = std::bit_floor(x);
  for (std::uint64_t base = 0; base < size; base += 2 * high)
    for (std::uint64_t y = base; y < base + high; ++y) {
      const std::uint64_t y1 = y ^ x;
      const Amplitude a0 = a[y], a1 = a[y1];
      a[y] = rotated(a0, a1, swap, fr ^ g(y1), fi ^ g(y1));
      a[y1] = rotated(a1, a0, swap, fr ^ g(y), fi ^ g(y));
    }
}

void gate_portable(Amplitude* phi, std::uint64_t size, const CliffordGate& g) {
  const std::uint64_t a = std::uint64_t{1} << g.q0, b = std::uint64_t{1} << g.q1;
  switch (g.kind) {
    case CliffordGateKind::H:
      for (std::uint64_t y = 0; y < size; ++y)
        if (!(y & a)) {
          const Amplitude a0 = phi[y], a1 = phi[y | a];
          phi[y] = (a0 + a1) * kHalfSqrt2;
          phi[y | a] = (a0 - a1) * kHalfSqrt2;
        }
      return;
    case CliffordGateKind::S:
      for (std::uint64_t y = 0; y < size; ++y)
        if (y & a) phi[y] = Amplitude{-phi[y].imag(), phi[y].real()};
      return;
    case CliffordGateKind::CX:
      for (std::uint64_t y = 0; y < size; ++y)
        if ((y & a) && !(y & b)) std::swap(phi[y], phi[y | b]);
      return;
    case CliffordGateKind::CZ:
      for (std::uint64_t y = 0; y < size; ++y)
        if ((y & a) && (y & b)) phi[y] = -phi[y];
      return;
    default:
      throw pelmar::InternalFault("A core gate that is not H, S, CX or CZ.");
  }
}

void reduce_portable(const Amplitude* phi, Amplitude* out, std::uint64_t size, const CoreReduction& r) {
  const std::uint64_t bit = std::uint64_t{1} << r.c;
  if (!r.h) {
    for (std::uint64_t y = 0; y < size; ++y) out[y] = phi[y ^ (std::popcount(r.cx & y) & 1 ? bit : 0)];
  } else {
    for (std::uint64_t base = 0; base < size; base += 2 * bit)
      for (std::uint64_t y0 = base; y0 < base + bit; ++y0) {
        const Amplitude u0 = phi[y0];
        Amplitude u1 = phi[(y0 | bit) ^ r.cx];
        if (r.s) u1 = Amplitude{-u1.imag(), u1.real()};
        if (std::popcount(r.cz & y0) & 1) u1 = -u1;
        out[y0] = (u0 + u1) * kHalfSqrt2;
        out[y0 | bit] = (u0 - u1) * kHalfSqrt2;
      }
  }
}

/// The eight partial sums of |φ(y)|², one per y mod 8, combined in a fixed tree.
double combined(const double (&s)[8]) { return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7])); }

std::pair<double, double> weight_portable(const Amplitude* phi, std::uint64_t size, std::size_t c) {
  double one[8] = {}, all[8] = {};
  for (std::uint64_t y = 0; y < size; ++y) {
    const double p = phi[y].real() * phi[y].real() + phi[y].imag() * phi[y].imag();
    all[y & 7] += p;
    one[y & 7] += (y >> c) & 1 ? p : 0.0;
  }
  return {combined(one), combined(all)};
}

void collapse_portable(const Amplitude* phi, Amplitude* out, std::uint64_t size, std::size_t c, bool b, double scale) {
  const std::uint64_t low = (std::uint64_t{1} << c) - 1;
  for (std::uint64_t y = 0; y < size; ++y) {
    const std::uint64_t full = ((y & ~low) << 1) | (y & low) | (std::uint64_t{b} << c);
    out[y] = phi[full] * scale;
  }
}

#if defined(__x86_64__)
// ---- The vector variants: L amplitudes a vector, as 2L lanes re, im, re, im, ... ----
// The bodies are templates inlined into functions compiled for their instruction set (GCC's
// vector extensions: the same source for AVX2 and AVX-512); nothing here runs unless the
// dispatch below has checked the processor. They pass vectors by value only to functions always
// inlined into those, so the calling convention of vectors never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

template <int L>
struct Lanes {
  typedef double D __attribute__((vector_size(16 * L)));
  typedef std::int64_t M __attribute__((vector_size(16 * L)));
};

#define KELVRA_INLINE [[gnu::always_inline]] inline

template <class V>
KELVRA_INLINE V load(const Amplitude* p) {
  V v;
  __builtin_memcpy(&v, reinterpret_cast<const double*>(p), sizeof v);
  return v;
}

template <class V>
KELVRA_INLINE void store(Amplitude* p, V v) {
  __builtin_memcpy(reinterpret_cast<double*>(p), &v, sizeof v);
}

/// The lanes of v with amplitude j taken from amplitude j ⊕ (P >> 1), and real and imaginary
/// parts exchanged if P is odd.
template <int L, unsigned P, std::size_t... K>
KELVRA_INLINE typename Lanes<L>::D permuted_lanes(typename Lanes<L>::D v, std::index_sequence<K...>) {
  return __builtin_shufflevector(v, v, static_cast<int>((((K >> 1) ^ (P >> 1)) << 1) | ((K & 1) ^ (P & 1)))...);
}

template <int L, unsigned P>
KELVRA_INLINE typename Lanes<L>::D permuted(typename Lanes<L>::D v) {
  return permuted_lanes<L, P>(v, std::make_index_sequence<2 * L>{});
}

/// The rotation with x mod L = P >> 1 and f·φ swapping parts if P is odd. `pattern` holds, per
/// lane, f's sign and the sign of θ and (−1)^(z·(j ⊕ (x mod L))) for the lane's amplitude j; the
/// parity of the block's higher bits is added per block.
template <int L, unsigned P>
KELVRA_INLINE void rotate_lanes(Amplitude* a, std::uint64_t size, std::uint64_t x, std::uint64_t z, typename Lanes<L>::M pattern) {
  using D = typename Lanes<L>::D;
  using M = typename Lanes<L>::M;
  const D c = D{} + Rotation::kCos, s = D{} + Rotation::kSin;
  // The pattern with every sign bit flipped when z·y is odd, picked per block by that parity (a
  // splat of the parity inside the loop would be built lane by lane).
  const M signs[2] = {pattern, pattern ^ (M{} + static_cast<std::int64_t>(std::uint64_t{1} << 63))};
  const std::uint64_t xh = x & ~std::uint64_t{L - 1};
  if (xh == 0) {
    for (std::uint64_t y = 0; y < size; y += L) {
      const D b = load<D>(a + y);
      store(a + y, c * b + (D)((M)(s * permuted<L, P>(b)) ^ signs[__builtin_parityll(z & y)]));
    }
    return;
  }
  const std::uint64_t high = std::uint64_t{1} << (63 - __builtin_clzll(xh));
  for (std::uint64_t base = 0; base < size; base += 2 * high)
    for (std::uint64_t y0 = base; y0 < base + high; y0 += L) {
      const std::uint64_t y1 = y0 ^ xh;
      const D b0 = load<D>(a + y0), b1 = load<D>(a + y1);
      store(a + y0, c * b0 + (D)((M)(s * permuted<L, P>(b1)) ^ signs[__builtin_parityll(z & y1)]));
      store(a + y1, c * b1 + (D)((M)(s * permuted<L, P>(b0)) ^ signs[__builtin_parityll(z & y0)]));
    }
}

template <int L, unsigned... P>
KELVRA_INLINE void rotate_vector(Amplitude* a, std::uint64_t size, std::uint64_t x, std::uint64_t z, bool swap, std::uint64_t fr, std::uint64_t fi,
                                 std::integer_sequence<unsigned, P...>) {
  const std::uint64_t xl = x & (L - 1);
  typename Lanes<L>::M pattern;
  for (int k = 0; k < 2 * L; ++k)
    pattern[k] = static_cast<std::int64_t>(((k & 1) ? fi : fr) ^ (std::uint64_t(std::popcount(z & ((k >> 1) ^ xl)) & 1) << 63));
  const unsigned p = static_cast<unsigned>(xl << 1 | swap);
  ((p == P ? rotate_lanes<L, P>(a, size, x, z, pattern) : void()), ...);
}

/// The gate on the core if both its bits are at or above the vector width (else false, untouched).
template <int L>
KELVRA_INLINE bool gate_vector(Amplitude* phi, std::uint64_t size, const CliffordGate& g) {
  using D = typename Lanes<L>::D;
  using M = typename Lanes<L>::M;
  const std::uint64_t a = std::uint64_t{1} << g.q0, b = std::uint64_t{1} << g.q1;
  const M all_signs = M{} + static_cast<std::int64_t>(kSignBit);
  switch (g.kind) {
    case CliffordGateKind::H:
      if (a < std::uint64_t{L}) return false;
      for (std::uint64_t base = 0; base < size; base += 2 * a)
        for (std::uint64_t y = base; y < base + a; y += L) {
          const D a0 = load<D>(phi + y), a1 = load<D>(phi + y + a);
          store(phi + y, (a0 + a1) * kHalfSqrt2);
          store(phi + y + a, (a0 - a1) * kHalfSqrt2);
        }
      return true;
    case CliffordGateKind::S: {
      if (a < std::uint64_t{L}) return false;
      M real_signs = {};
      for (int k = 0; k < 2 * L; k += 2) real_signs[k] = static_cast<std::int64_t>(kSignBit);
      for (std::uint64_t base = a; base < size; base += 2 * a)
        for (std::uint64_t y = base; y < base + a; y += L) store(phi + y, (D)((M)permuted<L, 1>(load<D>(phi + y)) ^ real_signs));
      return true;
    }
    case CliffordGateKind::CX:
      if (a < std::uint64_t{L} || b < std::uint64_t{L}) return false;
      for (std::uint64_t y = 0; y < size; y += L)
        if ((y & a) && !(y & b)) {
          const D v0 = load<D>(phi + y), v1 = load<D>(phi + (y | b));
          store(phi + y, v1);
          store(phi + (y | b), v0);
        }
      return true;
    case CliffordGateKind::CZ:
      if (a < std::uint64_t{L} || b < std::uint64_t{L}) return false;
      for (std::uint64_t y = 0; y < size; y += L)
        if ((y & a) && (y & b)) store(phi + y, (D)((M)load<D>(phi + y) ^ all_signs));
      return true;
    default:
      return false;  // the portable loop reports it
  }
}

/// The partial sums of the portable loop, lane for lane: vector j of a block of eight amplitudes
/// holds the sums of y mod 8 = j·L .. j·L + L − 1 (each twice: p lands on both lanes of its
/// amplitude). Needs size ≥ 8.
template <int L>
KELVRA_INLINE std::pair<double, double> weight_vector(const Amplitude* phi, std::uint64_t size, std::size_t c) {
  using D = typename Lanes<L>::D;
  using M = typename Lanes<L>::M;
  constexpr int J = 8 / L;
  D one[J] = {}, all[J] = {};
  M low[J];  // lanes of amplitudes with bit c set, for c < 3
  for (int j = 0; j < J; ++j)
    for (int k = 0; k < 2 * L; ++k) low[j][k] = c >= 3 || (((j * L + (k >> 1)) >> c) & 1) ? -1 : 0;
  for (std::uint64_t y = 0; y < size; y += 8) {
    const M block = M{} - static_cast<std::int64_t>(c < 3 || ((y >> c) & 1));
    for (int j = 0; j < J; ++j) {
      const D v = load<D>(phi + y + j * L), sq = v * v;
      const D p = sq + permuted<L, 1>(sq);
      all[j] += p;
      one[j] += (D)((M)p & low[j] & block);
    }
  }
  double one_s[8], all_s[8];
  for (int k = 0; k < 8; ++k) {
    one_s[k] = one[k / L][(k % L) * 2];
    all_s[k] = all[k / L][(k % L) * 2];
  }
  return {combined(one_s), combined(all_s)};
}

/// The collapse if the runs of bit c are at least a vector long (else false).
template <int L>
KELVRA_INLINE bool collapse_vector(const Amplitude* phi, Amplitude* out, std::uint64_t size, std::size_t c, bool b, double scale) {
  using D = typename Lanes<L>::D;
  const std::uint64_t run = std::uint64_t{1} << c;
  if (run < std::uint64_t{L}) return false;
  for (std::uint64_t r = 0; r < size; r += run) {
    const Amplitude* from = phi + 2 * r + (b ? run : 0);
    for (std::uint64_t k = 0; k < run; k += L) store(out + r + k, load<D>(from + k) * scale);
  }
  return true;
}

/// The reduction (core_kernels.h) into `out` with its pairs at least a vector apart (bit c at or
/// above the vector width; else false). With H, u₁'s vector is loaded from (y₀ ⊕ 2^c ⊕ cx) with
/// cx's low bits as a lane permutation P, i^s as the swap of parts with the real part's sign
/// flipped, and (−1)^(cz·y₀) as a sign per lane and per block; without, each lane takes its
/// amplitude from y or y ⊕ 2^c by the parity of cx·y, a selection of bits.
template <int L, unsigned P>
KELVRA_INLINE void reduce_lanes(const Amplitude* phi, Amplitude* out, std::uint64_t size, const CoreReduction& r,
                                typename Lanes<L>::M pattern) {
  using D = typename Lanes<L>::D;
  using M = typename Lanes<L>::M;
  const std::uint64_t bit = std::uint64_t{1} << r.c, xh = r.cx & ~std::uint64_t{L - 1};
  const M signs[2] = {pattern, pattern ^ (M{} + static_cast<std::int64_t>(kSignBit))};
  const D h = D{} + kHalfSqrt2;
  for (std::uint64_t base = 0; base < size; base += 2 * bit)
    for (std::uint64_t y0 = base; y0 < base + bit; y0 += L) {
      const D u0 = load<D>(phi + y0);
      const D u1 = (D)((M)permuted<L, P>(load<D>(phi + ((y0 | bit) ^ xh))) ^ signs[__builtin_parityll(r.cz & y0)]);
      store(out + y0, (u0 + u1) * h);
      store(out + (y0 | bit), (u0 - u1) * h);
    }
}

template <int L, unsigned... P>
KELVRA_INLINE bool reduce_vector(const Amplitude* phi, Amplitude* out, std::uint64_t size, const CoreReduction& r,
                                 std::integer_sequence<unsigned, P...>) {
  using D = typename Lanes<L>::D;
  using M = typename Lanes<L>::M;
  const std::uint64_t bit = std::uint64_t{1} << r.c, xl = r.cx & (L - 1);
  if (bit < std::uint64_t{L}) return false;
  M lanes;  // per lane: H's sign pattern, or the lanes that take y ⊕ 2^c
  for (int k = 0; k < 2 * L; ++k) {
    const std::uint64_t j = static_cast<std::uint64_t>(k >> 1);
    const bool odd = r.h ? (std::popcount(r.cz & j) & 1) : (std::popcount(r.cx & j) & 1);
    lanes[k] = static_cast<std::int64_t>(r.h ? ((odd ? kSignBit : 0) ^ (r.s && !(k & 1) ? kSignBit : 0)) : (odd ? ~std::uint64_t{0} : 0));
  }
  if (r.h) {
    const unsigned p = static_cast<unsigned>(xl << 1 | r.s);
    ((p == P ? reduce_lanes<L, P>(phi, out, size, r, lanes) : void()), ...);
    return true;
  }
  const M masks[2] = {lanes, ~lanes};
  for (std::uint64_t y = 0; y < size; y += L) {
    const M m = masks[__builtin_parityll(r.cx & y & ~std::uint64_t{L - 1})];
    store(out + y, (D)(((M)load<D>(phi + (y ^ bit)) & m) | ((M)load<D>(phi + y) & ~m)));
  }
  return true;
}

#define KELVRA_VARIANTS(ns, target_isa, L)                                                                                              \
  namespace ns {                                                                                                                      \
  [[gnu::target(target_isa)]] void rotate(Amplitude* a, std::uint64_t size, std::uint64_t x, std::uint64_t z, bool swap,            \
                                          std::uint64_t fr, std::uint64_t fi) {                                                     \
    rotate_vector<L>(a, size, x, z, swap, fr, fi, std::make_integer_sequence<unsigned, 2 * L>{});                                   \
  }                                                                                                                                 \
  [[gnu::target(target_isa)]] bool gate(Amplitude* phi, std::uint64_t size, const CliffordGate& g) {                               \
    return gate_vector<L>(phi, size, g);                                                                                            \
  }                                                                                                                                 \
  [[gnu::target(target_isa)]] bool reduce(const Amplitude* phi, Amplitude* out, std::uint64_t size, const CoreReduction& r) {       \
    return reduce_vector<L>(phi, out, size, r, std::make_integer_sequence<unsigned, 2 * L>{});                                      \
  }                                                                                                                                 \
  [[gnu::target(target_isa)]] std::pair<double, double> weight(const Amplitude* phi, std::uint64_t size, std::size_t c) {          \
    return weight_vector<L>(phi, size, c);                                                                                          \
  }                                                                                                                                 \
  [[gnu::target(target_isa)]] bool collapse(const Amplitude* phi, Amplitude* out, std::uint64_t size, std::size_t c, bool b,       \
                                            double scale) {                                                                         \
    return collapse_vector<L>(phi, out, size, c, b, scale);                                                                         \
  }                                                                                                                                 \
  }
KELVRA_VARIANTS(avx2, "avx2,popcnt", 2)
KELVRA_VARIANTS(avx512, "avx512f,popcnt", 4)
#undef KELVRA_VARIANTS
#undef KELVRA_INLINE
#endif

}  // namespace

KernelLevel best_kernel_level() {
  static const KernelLevel best = detected_level();
  return best;
}

KernelLevel kernel_level() { return level_in_use().load(std::memory_order_relaxed); }

KernelLevel set_kernel_level(KernelLevel wanted) {
  const KernelLevel level = std::min(wanted, best_kernel_level());
  level_in_use().store(level, std::memory_order_relaxed);
  return level;
}

const char* kernel_level_name(KernelLevel level) {
  switch (level) {
    case KernelLevel::Avx2: return "avx2";
    case KernelLevel::Avx512: return "avx512";
    default: return "portable";
  }
}

Rotation::Rotation(std::size_t size, std::uint64_t x, std::uint64_t z, unsigned phase, std::vector<double>& signs)
    : x_(x), z_(z), level_(level_for(size)), sign_(signs) {
  // f = −i·i^phase = i^k: 1, i, −1, −i; f·(re, im) = (re, im), (−im, re), (−re, −im), (im, −re).
  const unsigned k = (phase + 3) & 3;
  swap_ = k & 1;
  flip_re_ = k == 1 || k == 2 ? kSignBit : 0;
  flip_im_ = k == 2 || k == 3 ? kSignBit : 0;
  if (level_ != KernelLevel::Portable) return;
  // (−1)^(z·y), doubling the table one bit of y at a time.
  sign_.resize(size);
  sign_[0] = 1.0;
  for (std::uint64_t h = 1; h < size; h <<= 1)
    for (std::uint64_t y = 0; y < h; ++y) sign_[y + h] = z & h ? -sign_[y] : sign_[y];
}

void Rotation::apply(std::vector<Amplitude>& phi, bool minus) const {
  const std::uint64_t fr = flip_re_ ^ (minus ? kSignBit : 0), fi = flip_im_ ^ (minus ? kSignBit : 0);
  switch (level_) {
#if defined(__x86_64__)
    case KernelLevel::Avx512: return avx512::rotate(phi.data(), phi.size(), x_, z_, swap_, fr, fi);
    case KernelLevel::Avx2: return avx2::rotate(phi.data(), phi.size(), x_, z_, swap_, fr, fi);
#endif
    default: return rotate_portable(phi.data(), phi.size(), x_, sign_.data(), swap_, fr, fi);
  }
}

void apply_gate(std::vector<Amplitude>& phi, const CliffordGate& g) {
  switch (level_for(phi.size())) {
#if defined(__x86_64__)
    case KernelLevel::Avx512:
      if (avx512::gate(phi.data(), phi.size(), g)) return;
      [[fallthrough]];
    case KernelLevel::Avx2:
      if (avx2::gate(phi.data(), phi.size(), g)) return;
      [[fallthrough]];
#endif
    default: gate_portable(phi.data(), phi.size(), g);
  }
}

void apply_reduction(std::vector<Amplitude>& phi, const CoreReduction& r, std::vector<Amplitude>& out) {
  out.resize(phi.size());
  switch (level_for(phi.size())) {
#if defined(__x86_64__)
    case KernelLevel::Avx512:
      if (avx512::reduce(phi.data(), out.data(), phi.size(), r)) break;
      [[fallthrough]];
    case KernelLevel::Avx2:
      if (avx2::reduce(phi.data(), out.data(), phi.size(), r)) break;
      [[fallthrough]];
#endif
    default: reduce_portable(phi.data(), out.data(), phi.size(), r);
  }
  phi.swap(out);
}

std::pair<double, double> weight_of_one(const std::vector<Amplitude>& phi, std::size_t c) {
  if (phi.size() >= 8) switch (kernel_level()) {
#if defined(__x86_64__)
      case KernelLevel::Avx512: return avx512::weight(phi.data(), phi.size(), c);
      case KernelLevel::Avx2: return avx2::weight(phi.data(), phi.size(), c);
#endif
      default: break;
    }
  return weight_portable(phi.data(), phi.size(), c);
}

void collapse(const std::vector<Amplitude>& phi, std::size_t c, bool b, double weight, std::vector<Amplitude>& out) {
  out.resize(phi.size() / 2);
  const double scale = 1.0 / std::sqrt(weight);
  switch (level_for(out.size())) {
#if defined(__x86_64__)
    case KernelLevel::Avx512:
      if (avx512::collapse(phi.data(), out.data(), out.size(), c, b, scale)) return;
      [[fallthrough]];
    case KernelLevel::Avx2:
      if (avx2::collapse(phi.data(), out.data(), out.size(), c, b, scale)) return;
      [[fallthrough]];
#endif
    default: collapse_portable(phi.data(), out.data(), out.size(), c, b, scale);
  }
}

std::vector<Amplitude> collapse(const std::vector<Amplitude>& phi, std::size_t c, bool b, double weight) {
  std::vector<Amplitude> out;
  collapse(phi, c, b, weight, out);
  return out;
}

}  // namespace kelvra::dynamic
