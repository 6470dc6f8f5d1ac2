#include "kelvra/gadget_form/sampling/outcome_law.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "kelvra/parallel/interruption.h"
#include "pelmar/error.h"

namespace kelvra {

namespace {

using pelmar::PauliTable;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

bool test(const std::uint64_t* m, std::size_t k) { return (m[k >> 6] >> (k & 63)) & 1; }
void flip(std::uint64_t* m, std::size_t k) { m[k >> 6] ^= std::uint64_t{1} << (k & 63); }
void xor_into(std::uint64_t* dst, const std::uint64_t* src, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) dst[i] ^= src[i];
}
/// The highest set bit, or kNone for the zero vector.
std::size_t top_bit(const std::uint64_t* m, std::size_t words) {
  for (std::size_t i = words; i-- > 0;)
    if (m[i]) return 64 * i + 63 - static_cast<std::size_t>(std::countl_zero(m[i]));
  return kNone;
}

/// The highest set bit below bit k, or kNone.
std::size_t top_bit_below(const std::uint64_t* m, std::size_t k) {
  const std::size_t w = k >> 6;
  const std::uint64_t low = m[w] & ((std::uint64_t{1} << (k & 63)) - 1);
  if (low) return 64 * w + 63 - static_cast<std::size_t>(std::countl_zero(low));
  return top_bit(m, w);
}

/// The first set bit in [lo, hi), or kNone.
std::size_t first_set(const std::uint64_t* m, std::size_t lo, std::size_t hi) {
  for (std::size_t k = lo; k < hi;) {
    const std::uint64_t w = m[k >> 6] >> (k & 63);
    if (w) {
      const std::size_t c = k + static_cast<std::size_t>(std::countr_zero(w));
      return c < hi ? c : kNone;
    }
    k = (k | 63) + 1;
  }
  return kNone;
}

/// Rows of masks over the outcomes, `words` words each.
struct Masks {
  std::size_t words;
  std::vector<std::uint64_t> bits;
  std::uint64_t* row(std::size_t r) { return bits.data() + r * words; }
  const std::uint64_t* row(std::size_t r) const { return bits.data() + r * words; }
  std::size_t append(const std::uint64_t* m = nullptr) {
    const std::size_t r = bits.size() / std::max<std::size_t>(words, 1);
    if (m) bits.insert(bits.end(), m, m + words);
    else bits.resize(bits.size() + words, 0);
    return r;
  }
  void swap_rows(std::size_t a, std::size_t b) { std::swap_ranges(row(a), row(a) + words, row(b)); }
};

/// Parities ρ·b = c kept by distinct top bits: a rule with top bit k fixes b_k.
class Rules {
 public:
  Rules(std::size_t bits, std::size_t words) : words_(words), at_(bits, kNone), masks_{words, {}} {}
  /// Adds ρ·b = c; false when it contradicts the others (0 = 1).
  bool add(std::vector<std::uint64_t> rho, bool c) {
    for (std::size_t top = top_bit(rho.data(), words_); top != kNone; top = top_bit(rho.data(), words_)) {
      if (at_[top] == kNone) {
        at_[top] = masks_.append(rho.data());
        values_.push_back(c);
        return true;
      }
      xor_into(rho.data(), masks_.row(at_[top]), words_);
      c ^= values_[at_[top]];
    }
    return !c;
  }
  /// Adds rules to μ until no bit of μ is a rule's top bit; returns the parity of their values.
  bool reduce(std::uint64_t* mu) const {
    bool c = false;
    for (std::size_t k = top_bit(mu, words_); k != kNone;) {
      if (at_[k] != kNone && test(mu, k)) {
        xor_into(mu, masks_.row(at_[k]), words_);
        c ^= values_[at_[k]];
      }
      k = top_bit_below(mu, k);
    }
    return c;
  }
  std::size_t at(std::size_t k) const { return at_[k]; }
  const std::uint64_t* mask(std::size_t r) const { return masks_.row(r); }
  bool value(std::size_t r) const { return values_[r]; }

 private:
  std::size_t words_;
  std::vector<std::size_t> at_;
  Masks masks_;
  std::vector<bool> values_;
};

/// A contributing element before scaling: its mask, sign and X count on magic qubits.
struct Element {
  std::size_t mask;  // row in the element masks
  int sign;
  std::size_t weight;
};

/// The quotient H/K with masks: dx X rows and dz pure-Z rows on the magic qubits, the Z rows in
/// reduced echelon form with pivot columns `z_pivot`.
struct Quotient {
  PauliTable x_rows, z_rows;
  Masks x_masks, z_masks;
  std::vector<std::size_t> z_pivot;
};

/// Lists the elements a·Π z_i^(c_i) that do not vanish on |T^t⟩ for every X-pattern a: Z only
/// where a has X. c_i is forced to a_z at Z pivots off a_x; the rows with a pivot under a_x solve
/// the rest (an affine set, walked by a Gray code over its kernel). False past `limit` elements or
/// 2^39 patterns.
bool list_elements(const Quotient& q, std::size_t t, std::size_t words, std::size_t limit, Masks& masks,
                   std::vector<Element>& out) {
  const std::size_t dx = q.x_rows.size(), dz = q.z_rows.size(), tw = pelmar::words_for(t);
  if (dx >= 40) return false;
  PauliTable a(t, 1);
  std::vector<std::uint64_t> a_mu(words, 0), mu(words), z(tw), target(tw);
  std::vector<std::size_t> free;
  // Scratch reused by every pattern.
  std::vector<std::uint64_t> vec, comb, tcomb, kz, kmu;
  std::vector<unsigned> kphase;
  const std::size_t cw = pelmar::words_for(std::max<std::size_t>(dz, 1));
  for (std::uint64_t g = 0; g < (std::uint64_t{1} << dx); ++g) {
    if (g != 0) {
      const std::size_t i = static_cast<std::size_t>(std::countr_zero(g));
      a.multiply_right(0, q.x_rows, i);
      xor_into(a_mu.data(), q.x_masks.row(i), words);
    }
    if ((g & 255) == 0) parallel::poll_interruption();
    const std::uint64_t* ax = a.x(0);
    std::size_t weight = 0;
    for (std::size_t k = 0; k < tw; ++k) weight += pelmar::popcount64(ax[k]);
    // Forced rows, and the free ones.
    std::copy(a.z(0), a.z(0) + tw, z.begin());
    unsigned phase = a.phase(0);
    mu = a_mu;
    free.clear();
    for (std::size_t i = 0; i < dz; ++i) {
      const std::size_t p = q.z_pivot[i];
      if (test(ax, p)) {
        free.push_back(i);
      } else if (test(z.data(), p)) {
        xor_into(z.data(), q.z_rows.z(i), tw);
        phase += q.z_rows.phase(i);
        xor_into(mu.data(), q.z_masks.row(i), words);
      }
    }
    // Solve Σ_free c_f z_f = z off a_x.
    const std::size_t f = free.size();
    vec.assign(f * tw, 0);
    comb.assign(f * cw, 0);
    for (std::size_t r = 0; r < f; ++r) {
      for (std::size_t k = 0; k < tw; ++k) vec[r * tw + k] = q.z_rows.z(free[r])[k] & ~ax[k];
      flip(&comb[r * cw], r);
    }
    for (std::size_t k = 0; k < tw; ++k) target[k] = z[k] & ~ax[k];
    tcomb.assign(cw, 0);
    std::size_t rank = 0;
    for (std::size_t col = 0; col < t && rank < f; ++col) {
      if (test(ax, col)) continue;
      std::size_t p = rank;
      while (p < f && !test(&vec[p * tw], col)) ++p;
      if (p == f) continue;
      std::swap_ranges(&vec[p * tw], &vec[p * tw] + tw, &vec[rank * tw]);
      std::swap_ranges(&comb[p * cw], &comb[p * cw] + cw, &comb[rank * cw]);
      for (std::size_t r = 0; r < f; ++r)
        if (r != rank && test(&vec[r * tw], col)) {
          xor_into(&vec[r * tw], &vec[rank * tw], tw);
          xor_into(&comb[r * cw], &comb[rank * cw], cw);
        }
      if (test(target.data(), col)) {
        xor_into(target.data(), &vec[rank * tw], tw);
        xor_into(tcomb.data(), &comb[rank * cw], cw);
      }
      ++rank;
    }
    if (std::any_of(target.begin(), target.end(), [](std::uint64_t w) { return w != 0; })) continue;
    auto add_comb = [&](const std::uint64_t* c, std::uint64_t* zz, unsigned& ph, std::uint64_t* mm) {
      for (std::size_t r = 0; r < f; ++r)
        if (test(c, r)) {
          xor_into(zz, q.z_rows.z(free[r]), tw);
          ph += q.z_rows.phase(free[r]);
          xor_into(mm, q.z_masks.row(free[r]), words);
        }
    };
    add_comb(tcomb.data(), z.data(), phase, mu.data());
    // Kernel vectors: the combinations of rows rank … f − 1, which vanish off a_x.
    const std::size_t kdim = f - rank;
    if (out.size() + (std::size_t{1} << std::min<std::size_t>(kdim, 63)) > limit || kdim >= 63) return false;
    kz.assign(kdim * tw, 0);
    kmu.assign(kdim * words, 0);
    kphase.assign(kdim, 0);
    for (std::size_t j = 0; j < kdim; ++j) add_comb(&comb[(rank + j) * cw], &kz[j * tw], kphase[j], &kmu[j * words]);
    for (std::uint64_t h = 0; h < (std::uint64_t{1} << kdim); ++h) {
      if (h != 0) {
        const std::size_t j = static_cast<std::size_t>(std::countr_zero(h));
        xor_into(z.data(), &kz[j * tw], tw);
        phase += kphase[j];
        xor_into(mu.data(), &kmu[j * words], words);
      }
      unsigned p = phase;
      for (std::size_t k = 0; k < tw; ++k) p += 3 * pelmar::popcount64(z[k]);  // ⟨T|XZ|T⟩ = −i/√2
      if (p & 1) throw pelmar::InternalFault("A constraint group element has a non-real value.");
      out.push_back({masks.append(mu.data()), (p & 2) ? -1 : 1, weight});
    }
  }
  return true;
}

}  // namespace

double OutcomeLaw::Value::to_double() const {
  const double x = static_cast<double>(a), y = static_cast<double>(b) * std::numbers::sqrt2;
  if ((a < 0) == (b < 0) || a == 0 || b == 0) return x + y;
  // Opposite signs cancel: a + b√2 = (a² − 2b²)/(a − b√2), whose numerator is an exact integer
  // (|a|, |b| < 2^62, so it fits 128 bits) and is nonzero, √2 being irrational, and whose
  // denominator adds two numbers of one sign. A few ulps, where x + y may lose every digit.
  const __int128 norm = static_cast<__int128>(a) * a - 2 * (static_cast<__int128>(b) * b);
  return static_cast<double>(norm) / (x - y);
}

std::optional<OutcomeLaw> OutcomeLaw::of(const GadgetForm& form, std::span<const std::size_t> qubits,
                                         LawBudget budget) {
  PauliTable pulled(form.num_data() + form.num_magic(), 0);
  for (const std::size_t q : qubits) pulled.append(form.pulled_z(q, false), 0);
  return of_rows(form.constraints().rows(), form.constraints().contains_minus_identity(), pulled, form.num_data(),
                 form.num_magic(), budget);
}

std::optional<OutcomeLaw> OutcomeLaw::of_rows(PauliTable all, bool minus_identity, const PauliTable& pulled,
                                              std::size_t n, std::size_t t, LawBudget budget) {
  const std::size_t m = pulled.size(), N = n + t;
  OutcomeLaw law;
  law.words_ = std::max<std::size_t>(pelmar::words_for(m), 1);
  const std::size_t words = law.words_;
  law.kind_.assign(m, Kind::Uniform);
  law.fixed_mask_.assign(m * words, 0);
  law.fixed_value_.assign(m, 0);
  law.first_term_.assign(m + 2, 0);
  if (minus_identity) {
    law.zero_ = true;
    return law;
  }

  // Outcomes in order: uniform ones pair with a constraint; the others become masked constraints.
  Masks masks{words, std::vector<std::uint64_t>(all.size() * words, 0)};
  const std::size_t constraints = all.size();
  std::vector<std::uint8_t> paired(constraints, 0);
  std::vector<std::size_t> pair_constraint;
  PauliTable pair_pauli(N, 0);
  Masks pair_masks{words, {}};
  std::vector<std::uint64_t> mu(words);
  for (std::size_t k = 0; k < m; ++k) {
    if ((k & 63) == 0) parallel::poll_interruption();
    PauliTable p(N, 0);
    p.append(pulled, k);
    std::fill(mu.begin(), mu.end(), 0);
    flip(mu.data(), k);
    for (std::size_t i = 0; i < pair_constraint.size(); ++i)
      if (p.anticommutes(0, all, pair_constraint[i])) {
        p.multiply_right(0, pair_pauli, i);
        xor_into(mu.data(), pair_masks.row(i), words);
      }
    std::size_t g = kNone;
    for (std::size_t j = 0; j < constraints; ++j) {
      if (paired[j] || !p.anticommutes(0, all, j)) continue;
      if (g == kNone) g = j;
      else all.multiply_right(j, all, g);
    }
    if (g != kNone) {
      paired[g] = 1;
      pair_constraint.push_back(g);
      pair_pauli.append(p, 0);
      pair_masks.append(mu.data());
      continue;
    }
    all.append(p, 0);
    masks.append(mu.data());
  }

  // Echelon form in the column order x data, x magic, z magic, z data (group_sum.h), one row at a
  // time: a row's leading column is the first it has in that order, and a basis row with the same
  // leading column is multiplied in until the row leads with a new column or is a scalar. The
  // leading columns then split the group: a product of basis rows leads with the first leading
  // column among them, so H (no data X) is spanned by the rows that lead past x data, K by those
  // that lead in z data, and H/K by those that lead on magic columns.
  Rules rules(m, words);
  auto rule = [&](const PauliTable& table, std::size_t r, const std::uint64_t* mask) {
    if (table.phase(r) & 1) throw pelmar::InternalFault("A constraint group element has a non-real value.");
    if (!rules.add(std::vector<std::uint64_t>(mask, mask + words), table.phase(r) == 2)) law.zero_ = true;
  };
  const std::size_t columns = 2 * N;
  auto leading = [&](const PauliTable& table, std::size_t r, std::size_t from) {
    if (from < N)
      if (const std::size_t c = first_set(table.x(r), from, N); c != kNone) return c;
    if (from < N + t)
      if (const std::size_t c = first_set(table.z(r), n + (from > N ? from - N : 0), N); c != kNone) return N + c - n;
    const std::size_t c = first_set(table.z(r), from > N + t ? from - N - t : 0, n);
    return c == kNone ? columns : N + t + c;
  };
  PauliTable basis(N, 0);
  Masks basis_masks{words, {}};
  std::vector<std::size_t> lead, row_of(columns, kNone);
  for (std::size_t r = 0; r < all.size(); ++r) {
    if ((r & 63) == 0) parallel::poll_interruption();
    std::size_t c = leading(all, r, 0);
    while (c < columns && row_of[c] != kNone) {
      all.multiply_right(r, basis, row_of[c]);
      xor_into(masks.row(r), basis_masks.row(row_of[c]), words);
      c = leading(all, r, c + 1);
    }
    if (c == columns) {  // a scalar: a rule, or −I
      rule(all, r, masks.row(r));
      continue;
    }
    row_of[c] = basis.append(all, r);
    basis_masks.append(masks.row(r));
    lead.push_back(c);
  }

  Quotient q{PauliTable(t, 0), PauliTable(t, 0), Masks{words, {}}, Masks{words, {}}, {}};
  for (std::size_t c = 0; c < columns; ++c) {
    const std::size_t r = row_of[c];
    if (r == kNone || c < n) continue;
    if (c >= N + t) {
      rule(basis, r, basis_masks.row(r));
      continue;
    }
    const bool is_x = c < N;
    PauliTable& into = is_x ? q.x_rows : q.z_rows;
    const std::size_t i = into.append_identity();
    pelmar::copy_bits(basis.x(r), n, t, into.x(i));
    pelmar::copy_bits(basis.z(r), n, t, into.z(i));
    into.phase(i) = basis.phase(r);
    (is_x ? q.x_masks : q.z_masks).append(basis_masks.row(r));
    if (!is_x) q.z_pivot.push_back(c - N);
  }
  // The Z rows reduced on each other's pivots, as list_elements needs.
  for (std::size_t i = q.z_rows.size(); i-- > 0;)
    for (std::size_t j = 0; j < q.z_rows.size(); ++j)
      if (j != i && q.z_rows.z_bit(j, q.z_pivot[i])) {
        q.z_rows.multiply_right(j, q.z_rows, i);
        xor_into(q.z_masks.row(j), q.z_masks.row(i), words);
      }
  if (law.zero_) return law;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t r = rules.at(k);
    if (r == kNone) continue;
    law.kind_[k] = Kind::Fixed;
    std::copy(rules.mask(r), rules.mask(r) + words, law.fixed_mask_.begin() + static_cast<std::ptrdiff_t>(k * words));
    flip(&law.fixed_mask_[k * words], k);
    law.fixed_value_[k] = rules.value(r);
  }

  // The contributing elements, reduced by the rules, as integers over one power of two.
  Masks element_masks{words, {}};
  std::vector<Element> elements;
  if (q.x_rows.size() > budget.pattern_bits ||
      !list_elements(q, t, words, budget.elements, element_masks, elements))
    return std::nullopt;
  std::size_t max_weight = 0, min_weight = t;
  for (Element& e : elements) {
    if (rules.reduce(element_masks.row(e.mask))) e.sign = -e.sign;
    max_weight = std::max(max_weight, e.weight);
    min_weight = std::min(min_weight, e.weight);
  }
  max_weight += max_weight & 1;
  const std::size_t magnitude_bits = (max_weight - std::min(min_weight, max_weight)) / 2 + 1;
  if (magnitude_bits + static_cast<std::size_t>(std::bit_width(elements.size())) + 2 > 62) return std::nullopt;

  // Sorted by top bit (constants first), then by mask; equal masks merged.
  std::vector<std::size_t> top(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) top[i] = top_bit(element_masks.row(elements[i].mask), words);
  std::vector<std::size_t> order(elements.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto key_less = [&](std::size_t i, std::size_t j) {
    const std::size_t ti = top[i] + 1, tj = top[j] + 1;  // kNone + 1 = 0: constants first
    if (ti != tj) return ti < tj;
    const std::uint64_t* a = element_masks.row(elements[i].mask);
    const std::uint64_t* b = element_masks.row(elements[j].mask);
    return std::lexicographical_compare(a, a + words, b, b + words);
  };
  std::sort(order.begin(), order.end(), key_less);
  Masks term_masks{words, {}};
  std::vector<std::size_t> term_top;
  for (std::size_t idx = 0; idx < order.size(); ++idx) {
    const Element& e = elements[order[idx]];
    const std::size_t exponent = max_weight - e.weight;
    Value v;
    (exponent % 2 == 0 ? v.a : v.b) = e.sign * (std::int64_t{1} << (exponent / 2));
    const std::uint64_t* mask = element_masks.row(e.mask);
    if (!law.values_.empty() && term_top.back() == top[order[idx]] &&
        std::equal(mask, mask + words, term_masks.row(law.values_.size() - 1))) {
      law.values_.back().a += v.a;
      law.values_.back().b += v.b;
      continue;
    }
    law.values_.push_back(v);
    term_masks.append(mask);
    term_top.push_back(top[order[idx]]);
  }
  // Drop the merged zeros; index the rest by top bit.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < law.values_.size(); ++i) {
    if (law.values_[i].is_zero()) continue;
    law.values_[kept] = law.values_[i];
    std::copy(term_masks.row(i), term_masks.row(i) + words, term_masks.row(kept));
    term_top[kept] = term_top[i];
    ++kept;
  }
  law.values_.resize(kept);
  term_top.resize(kept);
  term_masks.bits.resize(kept * words);
  law.term_mask_ = std::move(term_masks.bits);
  std::size_t i = 0;
  while (i < kept && term_top[i] == kNone) ++i;
  law.first_term_[1] = i;
  for (std::size_t k = 0; k < m; ++k) {
    while (i < kept && term_top[i] == k) ++i;
    law.first_term_[k + 2] = i;
    if (law.first_term_[k + 2] != law.first_term_[k + 1]) {
      if (law.kind_[k] != Kind::Uniform) throw pelmar::InternalFault("An outcome is both fixed and weighted.");
      law.kind_[k] = Kind::Weighted;
    }
  }
  return law;
}

OutcomeLaw OutcomeLaw::core(std::vector<std::uint64_t>& basis, std::vector<std::size_t>& tops) const {
  const std::size_t words = words_;
  // Echelon basis by top bit: the element masks as parities (their values play no part).
  Rules beta(size(), words);
  for (std::size_t i = 0; i < num_terms(); ++i) (void)beta.add(std::vector<std::uint64_t>(term_mask(i), term_mask(i) + words), false);
  tops.clear();
  for (std::size_t k = 0; k < size(); ++k)
    if (beta.at(k) != kNone) tops.push_back(k);
  const std::size_t e = tops.size();
  basis.assign(e * words, 0);
  std::vector<std::size_t> index(size(), kNone);
  for (std::size_t i = 0; i < e; ++i) {
    std::copy(beta.mask(beta.at(tops[i])), beta.mask(beta.at(tops[i])) + words, basis.begin() + static_cast<std::ptrdiff_t>(i * words));
    index[tops[i]] = i;
  }
  std::vector<std::uint64_t> mu(words);

  OutcomeLaw c;
  c.words_ = std::max<std::size_t>(pelmar::words_for(e), 1);
  c.zero_ = zero_;
  c.kind_.assign(e, Kind::Uniform);
  c.fixed_mask_.assign(e * c.words_, 0);
  c.fixed_value_.assign(e, 0);
  c.first_term_.assign(e + 2, 0);
  c.values_ = values_;
  c.term_mask_.assign(num_terms() * c.words_, 0);
  // Coordinates over σ: reduce each mask by the basis, from the top; its top bit is a basis top,
  // so the terms stay ordered by top.
  std::vector<std::size_t> term_top(num_terms(), kNone);
  for (std::size_t i = 0; i < num_terms(); ++i) {
    std::copy(term_mask(i), term_mask(i) + words, mu.begin());
    std::uint64_t* coords = &c.term_mask_[i * c.words_];
    for (std::size_t k = top_bit(mu.data(), words); k != kNone; k = top_bit(mu.data(), words)) {
      const std::size_t j = index[k];
      if (j == kNone) throw pelmar::InternalFault("An element mask outside its own span.");
      if (term_top[i] == kNone) term_top[i] = j;
      flip(coords, j);
      xor_into(mu.data(), &basis[j * words], words);
    }
  }
  std::size_t i = 0;
  while (i < num_terms() && term_top[i] == kNone) ++i;
  c.first_term_[1] = i;
  for (std::size_t k = 0; k < e; ++k) {
    while (i < num_terms() && term_top[i] == k) ++i;
    c.first_term_[k + 2] = i;
    if (c.first_term_[k + 2] != c.first_term_[k + 1]) c.kind_[k] = Kind::Weighted;
  }
  if (i != num_terms()) throw pelmar::InternalFault("Element masks out of order.");
  return c;
}

}  // namespace kelvra
