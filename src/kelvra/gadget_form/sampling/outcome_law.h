#pragma once
/// The joint law of the outcomes of measuring listed qubits of a state, read off its gadget form
/// (gadget_form.h) once and shared by every shot.
///
/// Outcome b_k of the k-th listed qubit q_k is the constraint (−1)^(b_k) P_k, P_k = W†Z_(q_k)W; the
/// P_k commute with each other. Taken in list order:
///   * A P that anticommutes with a constraint g (the other constraints that do are first
///     multiplied by g, which keeps the group) has a uniform outcome, independent of the rest:
///     Π_g Π_P B Π_g = Π_g B / 2 for every B that commutes with P and g. A later P_j that
///     anticommutes with g is replaced by P·P_j, whose outcome is b_j ⊕ (the outcome of P): signs
///     stay linear in the bits.
///   * Every other outcome becomes a constraint (−1)^(μ·b) Q whose mask μ has top bit k.
/// With those constraints G grows to a group whose sum (group_sum.h) gives, for every b,
///     P(b) ∝ [ρ_i·b = c_i for every rule i] · Σ_h v_h (−1)^(μ_h·b),
/// h over the elements of H/K that do not vanish on |0^n, T^t⟩ (v_h = ±2^(−w_h/2), w_h the X count
/// on magic qubits), a rule for each dependent row and each row of K (data Z's read +1 on |0⟩).
/// Rules are reduced by their top bits, element masks by the rules (an element times a row of K is
/// the same coset, and its sign follows), and elements of equal mask are merged. Then summing out
/// the bits after k leaves exactly the elements whose mask has top bit ≤ k:
///     P(b_0 … b_k) ∝ Σ_{top(μ_h) ≤ k} v_h (−1)^(μ_h·b),
/// and each bit is Fixed (the top bit of a rule: a parity of earlier bits), Weighted (the top bit of
/// some element masks: P(b_k | earlier) = (A ± B)/2A, A over the elements below k and B over those
/// at k) or Uniform (neither: exactly 1/2). Values are integers a + b·√2 over one common power of
/// two, so every probability is exact until its one conversion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kelvra/gadget_form/gadget_form.h"

namespace kelvra {

/// What a law may cost: at most 2^pattern_bits X-patterns walked (dx, the X rows on the magic
/// qubits) and `elements` contributing elements kept.
struct LawBudget {
  std::size_t pattern_bits = 39;
  std::size_t elements = std::size_t{1} << 22;
};

class OutcomeLaw {
 public:
  enum class Kind : std::uint8_t { Uniform, Fixed, Weighted };
  /// An exact value a + b·√2 (times the law's common positive factor).
  struct Value {
    std::int64_t a = 0, b = 0;
    bool is_zero() const { return a == 0 && b == 0; }
    double to_double() const;
  };

  /// The law of the outcomes of `qubits` (distinct valid indices of the form's state), or nullopt
  /// when it would exceed the budget, or its values do not fit the integers above.
  static std::optional<OutcomeLaw> of(const GadgetForm& form, std::span<const std::size_t> qubits,
                                      LawBudget budget = {});
  /// The same from the rows themselves: generators of the constraint group (−I in it when
  /// `minus_identity`) and the pulled-back W†Z_qW of each listed qubit, in order, on n data and t
  /// magic qubits. A subgroup whose qubits no other constraint touches gives the law of the
  /// qubits whose pull-backs stay on its qubits.
  static std::optional<OutcomeLaw> of_rows(pelmar::PauliTable constraints, bool minus_identity,
                                           const pelmar::PauliTable& pulled, std::size_t n, std::size_t t,
                                           LawBudget budget = {});

  std::size_t size() const { return kind_.size(); }
  /// Words per mask: masks are bit vectors over the outcomes.
  std::size_t words() const { return words_; }
  /// The state is the zero vector (−I in its group): no outcome has a probability.
  bool zero() const { return zero_; }
  Kind kind(std::size_t k) const { return kind_[k]; }

  /// For a Fixed bit: b_k = fixed_value(k) ⊕ parity(fixed_mask(k) ∧ b), the mask over bits below k.
  const std::uint64_t* fixed_mask(std::size_t k) const { return &fixed_mask_[k * words_]; }
  bool fixed_value(std::size_t k) const { return fixed_value_[k] != 0; }

  /// Elements with no mask bits (their sum is ∝ the squared norm) are 0 … first_term(0) − 1; those
  /// with top bit k are first_term(k) … first_term(k + 1) − 1 (defined for k ≤ size()).
  std::size_t first_term(std::size_t k) const { return first_term_[k + 1]; }
  std::size_t constant_terms() const { return first_term_[1]; }
  const Value& value(std::size_t i) const { return values_[i]; }
  const std::uint64_t* term_mask(std::size_t i) const { return &term_mask_[i * words_]; }
  std::size_t num_terms() const { return values_.size(); }

  /// The law of σ_i = β_i·b for the echelon basis β_0 … β_(e−1) of the span of the element masks,
  /// ordered by top bit: every element mask is a sum of β's, so P(b) depends on b only through σ
  /// (and the rules), and σ has this law with the same values, no Fixed bits and e bits. `basis`
  /// receives the β's (e rows of words() words) and `tops` their top bits, increasing.
  OutcomeLaw core(std::vector<std::uint64_t>& basis, std::vector<std::size_t>& tops) const;

 private:
  std::size_t words_ = 0;
  bool zero_ = false;
  std::vector<Kind> kind_;
  std::vector<std::uint64_t> fixed_mask_;
  std::vector<std::uint8_t> fixed_value_;
  std::vector<std::size_t> first_term_;  // 0, then the start of top bit k at k + 1, then the end
  std::vector<Value> values_;
  std::vector<std::uint64_t> term_mask_;
};

}  // namespace kelvra
