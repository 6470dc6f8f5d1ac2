#include "kelvra/dynamic_circuit/history_cache.h"

#include <gtest/gtest.h>

namespace kelvra::dynamic {
namespace {

std::vector<Amplitude> vector_of(std::size_t n, double value) { return std::vector<Amplitude>(n, Amplitude{value, 0}); }

TEST(HistoryTree, KeepsEachHistoryOnceWithinItsBound) {
  HistoryTree tree(10 * sizeof(Amplitude));
  const HistoryNode* root = tree.root();
  EXPECT_EQ(root->phi().size(), 1u);
  std::vector<Amplitude> a = vector_of(4, 1.0);
  const HistoryNode* left = tree.adopt(root, 0, a);
  ASSERT_NE(left, nullptr);
  EXPECT_EQ(root->child(0), left);
  EXPECT_EQ(root->child(1), nullptr);
  // The same history again: the node already there, and the caller keeps its vector.
  std::vector<Amplitude> again = vector_of(4, 2.0);
  EXPECT_EQ(tree.adopt(root, 0, again), left);
  EXPECT_EQ(again.size(), 4u);
  EXPECT_EQ(left->phi()[0], Amplitude(1.0, 0));
  // 4 + 4 amplitudes fit the bound of 10, a third vector of 4 does not: it stays with the caller.
  std::vector<Amplitude> b = vector_of(4, 3.0);
  ASSERT_NE(tree.adopt(root, 1, b), nullptr);
  std::vector<Amplitude> c = vector_of(4, 4.0);
  EXPECT_EQ(tree.adopt(left, 1, c), nullptr);
  EXPECT_EQ(c.size(), 4u);
  EXPECT_EQ(tree.bytes(), 8 * sizeof(Amplitude));
}

TEST(HistoryNode, WeighsItsVectorOnce) {
  HistoryNode node({Amplitude{0.6, 0}, Amplitude{0, 0.8}});
  const auto [one, all] = node.weights(0);
  EXPECT_NEAR(one, 0.64, 1e-15);
  EXPECT_NEAR(all, 1.0, 1e-15);
  EXPECT_EQ(node.weights(0), std::make_pair(one, all));
}

TEST(HistoryCache, StartsAFreshTreeWhenHalfFullOrRebound) {
  HistoryCache cache(8 * sizeof(Amplitude));
  auto first = cache.for_call();
  EXPECT_EQ(cache.for_call(), first);
  std::vector<Amplitude> v = vector_of(5, 1.0);
  ASSERT_NE(first->adopt(first->root(), 0, v), nullptr);  // 5 of 8: more than half
  auto second = cache.for_call();
  EXPECT_NE(second, first);
  EXPECT_EQ(second->bytes(), 0u);
  EXPECT_NE(first->root()->child(0), nullptr);  // a call still holding the old tree keeps it whole
  cache.set_bound(1 << 20);
  EXPECT_NE(cache.for_call(), second);
}

}  // namespace
}  // namespace kelvra::dynamic
