#pragma once
/// Core vectors shared across batches and calls, keyed by their history.
///
/// Every shot walks the same core steps in the same order (shot_program.h); what differs from shot
/// to shot is only the history: the sign its frame gave each rotation and the outcome the core gave
/// each measurement. The core vector after a history is a function of that history alone, so it is
/// kept in a tree: a node is the vector after its path of choices from the root (φ = (1)), and its
/// child k the vector after the next core step taken with choice k (a rotation's sign, a
/// measurement's outcome, 0 for a gate). At low noise most shots follow a few paths, and the dense
/// work of a path is done once for every batch of every call, not once per batch.
///
/// A child is computed from its parent's vector by the same kernel a private branch would run, so
/// a vector read from the tree is bit for bit the one a branch would compute: results never depend
/// on the tree, its bound, or which thread built a node. Nodes are published once, whole, by an
/// atomic compare-and-swap and never change afterwards (a node's measurement weights are computed
/// once, on first use), so batches on several threads share the tree without locks.
///
/// Memory. The tree holds at most `bound` bytes of vectors. Past the bound a new history is not
/// kept: its branch carries its own vector (and its descendants do too), so nothing fails. At the
/// start of a call a tree that is more than half full is replaced by an empty one, so the paths
/// kept follow the shots being drawn now; calls still running keep the old tree alive until they
/// end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kelvra/dynamic_circuit/core_kernels.h"

namespace kelvra::dynamic {

class HistoryTree;

/// The core vector after one history.
class HistoryNode {
 public:
  explicit HistoryNode(std::vector<Amplitude> phi) : phi_(std::move(phi)) {}
  HistoryNode(const HistoryNode&) = delete;
  HistoryNode& operator=(const HistoryNode&) = delete;

  const std::vector<Amplitude>& phi() const { return phi_; }
  /// weight_of_one(phi(), c), computed on the first call (every call of one node asks for the same
  /// core bit: the next core step is the same for every shot at this node).
  std::pair<double, double> weights(std::size_t c) const;
  /// The child for choice k (0 or 1), or null when no batch has computed it yet.
  const HistoryNode* child(unsigned k) const { return children_[k].load(std::memory_order_acquire); }

 private:
  friend class HistoryTree;
  std::vector<Amplitude> phi_;
  mutable std::once_flag weighed_;
  mutable std::pair<double, double> weights_{0.0, 0.0};
  std::atomic<HistoryNode*> children_[2] = {nullptr, nullptr};
};

/// One tree of histories, from the root φ = (1).
class HistoryTree {
 public:
  explicit HistoryTree(std::size_t bound);
  ~HistoryTree();
  HistoryTree(const HistoryTree&) = delete;
  HistoryTree& operator=(const HistoryTree&) = delete;

  const HistoryNode* root() const { return root_; }
  /// Bytes of vectors held.
  std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  std::size_t bound() const { return bound_; }

  /// The child k of `parent`: the node already there, else a node holding `phi` when the bound
  /// allows (null otherwise, and `phi` stays with the caller).
  const HistoryNode* adopt(const HistoryNode* parent, unsigned k, std::vector<Amplitude>& phi);

 private:
  HistoryNode* root_;
  std::size_t bound_;
  std::atomic<std::size_t> bytes_{0};
};

/// The tree a sampler keeps across its calls (a call takes the current tree with `for_call`).
class HistoryCache {
 public:
  /// The default bound: 256 MiB, or a quarter of the memory available when that is less.
  static std::size_t default_bound();
  explicit HistoryCache(std::size_t bound = default_bound()) : bound_(bound) {}

  /// The tree for one call: the current one, or a fresh one when it is more than half full.
  std::shared_ptr<HistoryTree> for_call();
  /// A new bound, from the next call on (for tests and benchmarks: results do not depend on it).
  void set_bound(std::size_t bound);

 private:
  std::mutex mutex_;
  std::size_t bound_;
  std::shared_ptr<HistoryTree> tree_;
};

}  // namespace kelvra::dynamic
