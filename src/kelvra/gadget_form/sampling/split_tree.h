#pragma once
/// Depth-first binomial splitting of shots over bits 0 … levels − 1, the one walk behind every
/// sampler of an outcome law: at a node of level k, `branch(k, node)` gives P(b_k = 0 | the bits
/// so far, held in `bits`) and the two children's nodes; one binomial draw splits the node's shots,
/// the 0 child goes first, and `leaf(bits, count)` gets every outcome that received shots, in that
/// depth-first order. The walk polls for interruption at every node.

#include <cstddef>
#include <cstdint>

#include "kelvra/error.h"
#include "kelvra/parallel/interruption.h"
#include "pelmar/chacha_rng.h"

namespace kelvra {

template <class Node>
struct Branches {
  double p0;  // P(b_k = 0 | the bits so far)
  Node zero, one;
};

template <class Node, class Branch, class Leaf>
Status split_tree(std::size_t levels, std::size_t k, std::uint64_t shots, const Node& node, pelmar::ChaChaRng& rng,
                  std::uint64_t* bits, const Branch& branch, const Leaf& leaf) {
  if (shots == 0) return {};
  if (k == levels) {
    leaf(static_cast<const std::uint64_t*>(bits), shots);
    return {};
  }
  parallel::poll_interruption();
  const Branches<Node> b = branch(k, node);
  auto zeros = rng.binomial(shots, b.p0);
  if (!zeros) return std::unexpected(Error::from_binomial(zeros.error()));
  if (*zeros > 0)
    if (auto r = split_tree(levels, k + 1, *zeros, b.zero, rng, bits, branch, leaf); !r) return r;
  if (*zeros == shots) return {};
  bits[k >> 6] |= std::uint64_t{1} << (k & 63);
  auto r = split_tree(levels, k + 1, shots - *zeros, b.one, rng, bits, branch, leaf);
  bits[k >> 6] &= ~(std::uint64_t{1} << (k & 63));
  return r;
}

}  // namespace kelvra
