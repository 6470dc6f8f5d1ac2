// The state vector: 2^n amplitudes, built block by block of indices, each block adding the terms
// in order, and written into a buffer the caller owns (a numpy array, say, so that no second copy
// of 2^n amplitudes is ever alive) or into a new vector.

#include <algorithm>
#include <complex>
#include <span>
#include <utility>
#include <vector>

#include "kelvra/parallel/interruption.h"
#include "kelvra/parallel/thread_pool.h"
#include "kelvra/state/stabilizer_decomposed_state.h"
#include "pelmar/bits.h"

namespace kelvra {

namespace {
/// Entries per block of the parallel loop: 2^14, 256 KiB of scratch per thread.
constexpr std::size_t kBlockQubits = 14;
}  // namespace

Result<std::vector<std::complex<double>>> StabilizerDecomposedState::to_statevector() const {
  if (num_qubits_ > kMaxStatevectorQubits) return std::unexpected(Error::statevector_too_large(num_qubits_));
  const std::size_t dim = std::size_t{1} << num_qubits_;
  // The result and a term's amplitudes were once alive together: 2 · 16 · 2^n bytes, which a
  // narrow size_t may not hold. The bound is kept so that the same requests are refused.
  (void)pelmar::checked_mul(pelmar::checked_mul(dim, sizeof(std::complex<double>)), 2);
  std::vector<std::complex<double>> amplitudes(dim);
  if (auto r = write_statevector(amplitudes); !r) return std::unexpected(std::move(r.error()));
  return amplitudes;
}

Status StabilizerDecomposedState::write_statevector(std::span<std::complex<double>> out) const {
  if (num_qubits_ > kMaxStatevectorQubits) return std::unexpected(Error::statevector_too_large(num_qubits_));
  const std::size_t dim = std::size_t{1} << num_qubits_;
  if (out.size() != dim) throw pelmar::InternalFault("State vector buffer of the wrong size.");
  const std::size_t m = num_pairs();
  for (std::size_t i = 0; i < m; ++i)
    if (terms_[i].num_qubits() != num_qubits_)
      throw pelmar::InternalFault("Decomposition term has a different qubit count than the state.");

  // Every entry is g · (… (0 + c_0·a_0) + c_1·a_1 …), the terms added in order, whichever block
  // of indices it falls in. Blocks write only their own entries, so an interrupted call leaves a
  // partly written buffer and nothing else.
  const std::size_t k = std::min(num_qubits_, kBlockQubits);
  const std::size_t size = std::size_t{1} << k;
  parallel::for_each_index(dim >> k, [&](std::size_t block) {
    thread_local std::vector<std::complex<double>> term;
    term.resize(size);
    std::complex<double>* entries = out.data() + (block << k);
    std::fill(entries, entries + size, std::complex<double>{0.0, 0.0});
    for (std::size_t i = 0; i < m; ++i) {
      parallel::poll_interruption();
      terms_[i].amplitudes_of_block(block << k, k, term.data());
      const std::complex<double> c = coefficients_[i].value();
      for (std::size_t t = 0; t < size; ++t) entries[t] += c * term[t];
    }
    for (std::size_t t = 0; t < size; ++t) entries[t] *= global_factor_;
  }, {.threaded = parallel::worth_threads((dim >> 6) * std::max<std::size_t>(m, 1), 0)});
  return {};
}

}  // namespace kelvra
