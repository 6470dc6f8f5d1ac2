#include "kelvra/state/projection.h"

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/stabilizer_decomposed_state.h"

namespace kelvra {

Status StabilizerDecomposedState::project_unnormalized(std::size_t qubit, bool outcome) {
  if (qubit >= num_qubits_) return std::unexpected(Error::qubit_index_out_of_bounds(qubit, num_qubits_));
  // P·φ for one term is φ itself (qubit already has the value), φ'/√2 with φ' the normalised
  // projection (qubit in superposition), or 0 (qubit has the other value: the CH-form projection
  // refuses, and the pair is dropped). The terms are projected in place on the pool, as one step
  // that either finishes or does not start; the kept pairs are then compacted to the front in
  // their order.
  const std::size_t m = num_pairs();
  std::vector<std::uint8_t> kept(m);
  parallel::for_each_index(
      m,
      [&](std::size_t i) {
        auto determined = terms_[i].project(qubit, outcome);
        if (!determined) return;
        if (!*determined) coefficients_[i] = coefficients_[i].times_inv_sqrt2();
        kept[i] = 1;
      },
      {.interruptible = false, .threaded = parallel::worth_threads(m, num_qubits_)});
  std::size_t count = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (!kept[i]) continue;
    if (count != i) {
      std::swap(terms_[count], terms_[i]);
      std::swap(coefficients_[count], coefficients_[i]);
    }
    ++count;
  }
  terms_.erase(terms_.begin() + static_cast<std::ptrdiff_t>(count), terms_.end());
  coefficients_.erase(coefficients_.begin() + static_cast<std::ptrdiff_t>(count), coefficients_.end());
  return {};
}

namespace {

template <class State>
OutcomeBranches split_impl(State&& state, std::size_t q) {
  constexpr bool kMove = !std::is_lvalue_reference_v<State>;
  const std::size_t m = state.num_pairs();
  auto& terms = state.terms();
  const auto& coefficients = state.coefficients();

  // Each term's share of the two branches, computed on the pool, then gathered in term order.
  struct Share {
    std::optional<pelmar::StabilizerCHForm> zero, one;
    Scalar c0, c1;
  };
  std::vector<Share> shares(m);
  parallel::for_each_index(m, [&](std::size_t i) {
    Share& share = shares[i];
    auto take = [&]() -> pelmar::StabilizerCHForm {
      if constexpr (kMove) {
        return std::move(terms[i]);
      } else {
        return terms[i];
      }
    };
    // A projected term goes to its branch exactly as project_unnormalized treats it.
    auto add_projected = [&](pelmar::StabilizerCHForm&& t, bool outcome) {
      auto determined = t.project(q, outcome);
      if (!determined) return;
      Scalar c = coefficients[i];
      if (!*determined) c = c.times_inv_sqrt2();
      (outcome ? share.one : share.zero).emplace(std::move(t));
      (outcome ? share.c1 : share.c0) = c;
    };
    auto qs = terms[i].get_qubit_state(q);
    if (!qs) return;  // a projection of this term fails for both outcomes and drops it
    switch (*qs) {
      case pelmar::QubitState::Zero:
        share.zero.emplace(take());
        share.c0 = coefficients[i];
        break;
      case pelmar::QubitState::One:
        share.one.emplace(take());
        share.c1 = coefficients[i];
        break;
      case pelmar::QubitState::Superposition: {
        pelmar::StabilizerCHForm copy = terms[i];
        add_projected(std::move(copy), false);
        add_projected(take(), true);
        break;
      }
    }
  }, {.threaded = parallel::worth_threads(m, state.num_qubits())});

  std::vector<pelmar::StabilizerCHForm> terms0, terms1;
  std::vector<Scalar> coefficients0, coefficients1;
  terms0.reserve(m);
  terms1.reserve(m);
  coefficients0.reserve(m);
  coefficients1.reserve(m);
  for (Share& share : shares) {
    if (share.zero) {
      terms0.push_back(std::move(*share.zero));
      coefficients0.push_back(share.c0);
    }
    if (share.one) {
      terms1.push_back(std::move(*share.one));
      coefficients1.push_back(share.c1);
    }
  }

  OutcomeBranches out{StabilizerDecomposedState(std::move(terms0), std::move(coefficients0), state.num_qubits()),
                      StabilizerDecomposedState(std::move(terms1), std::move(coefficients1), state.num_qubits())};
  out.zero.set_global_factor(state.global_factor());
  out.one.set_global_factor(state.global_factor());
  return out;
}

}  // namespace

OutcomeBranches split_on_qubit(const StabilizerDecomposedState& state, std::size_t q) { return split_impl(state, q); }

OutcomeBranches split_on_qubit(StabilizerDecomposedState&& state, std::size_t q) {
  OutcomeBranches out = split_impl(std::move(state), q);
  // The moved-from forms must not stay behind looking like terms.
  state.terms().clear();
  state.coefficients().clear();
  return out;
}

}  // namespace kelvra
