/*
 * Implements the shared history tree. A node's measurement weights are computed lazily and only
 * once. `adopt` first reserves bytes against the bound with a compare-and-swap loop, then
 * publishes the child with a second compare-and-swap, and undoes the reservation if it loses the
 * race. The cache gives each call a tree under a mutex, replacing it when the bound changed or
 * more than half of it is in use.
 */
#include "kelvra/dynamic_circuit/history_cache.h"

#include <algorithm>

#include "kelvra/resources/available_memory.h"

namespace kelvra::dynamic {

std::pair<double, double> HistoryNode::weights(std::size_t c) const {
  // call_once lets concurrent first callers share one computation; later calls return the cached
  // pair whatever `c` they pass.
  std::call_once(weighed_, [&] { weights_ = weight_of_one(phi_, c); });
  return weights_;
}

HistoryTree::HistoryTree(std::size_t bound) : root_(new HistoryNode({Amplitude{1, 0}})), bound_(bound) {}

HistoryTree::~HistoryTree() {
  // Iteratively: a path is as deep as the circuit has core steps.
  std::vector<HistoryNode*> stack{root_};
  while (!stack.empty()) {
    HistoryNode* node = stack.back();
    stack.pop_back();
    for (auto& child : node->children_)
      if (HistoryNode* c = child.load(std::memory_order_relaxed)) stack.push_back(c);
    delete node;
  }
}

const HistoryNode* HistoryTree::adopt(const HistoryNode* parent, unsigned k, std::vector<Amplitude>& phi) {
  auto& slot = const_cast<HistoryNode*>(parent)->children_[k];
  // A child that is already published is returned as is, and the caller's `phi` is left untouched.
  if (HistoryNode* there = slot.load(std::memory_order_acquire)) return there;
  const std::size_t size = phi.size() * sizeof(Amplitude);
  std::size_t held = bytes_.load(std::memory_order_relaxed);
  // Bytes are reserved before allocating; on failure compare_exchange_weak reloads `held`, so the
  // bound is rechecked against the latest total. With a bound of 10 amplitudes and 8 held, 4 more
  // gives 12 > 10 and null.
  do {
    if (held + size > bound_) return nullptr;
  } while (!bytes_.compare_exchange_weak(held, held + size, std::memory_order_relaxed));
  auto* node = new HistoryNode(std::move(phi));
  HistoryNode* expected = nullptr;
  // Publishes only into an empty slot; on failure `expected` holds the winner's node.
  if (slot.compare_exchange_strong(expected, node, std::memory_order_acq_rel)) return node;
  // Another batch published the same history first: the same vector, bit for bit.
  phi = std::move(node->phi_);
  delete node;
  bytes_.fetch_sub(size, std::memory_order_relaxed);
  return expected;
}

std::size_t HistoryCache::default_bound() {
  std::size_t bound = std::size_t{256} << 20;
  // When no available-memory figure is given, the 256 MiB default stands.
  if (const auto free = resources::available_memory()) bound = std::min<std::size_t>(bound, *free / 4);
  return bound;
}

std::shared_ptr<HistoryTree> HistoryCache::for_call() {
  std::lock_guard lock(mutex_);
  // With a bound of 8 amplitudes and 5 held, 5 > 8/2, so a new tree starts; shared_ptr keeps the
  // old tree alive for callers still holding it.
  if (!tree_ || tree_->bound() != bound_ || tree_->bytes() > bound_ / 2) tree_ = std::make_shared<HistoryTree>(bound_);
  return tree_;
}

void HistoryCache::set_bound(std::size_t bound) {
  std::lock_guard lock(mutex_);
  bound_ = bound;
}

}  // namespace kelvra::dynamic
