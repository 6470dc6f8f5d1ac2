#include "kelvra/parallel/interruption.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kelvra::parallel {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> runs{0};
std::atomic<bool> answer{false};

bool counting_check() {
  runs.fetch_add(1);
  return answer.load();
}

class InterruptionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    runs.store(0);
    answer.store(false);
    set_interruption_check(counting_check);
  }
  void TearDown() override { set_interruption_check(nullptr); }
};

// Each run of the check from polling comes at least kPollInterval after the previous run, so over
// a span of d polling adds at most ⌊d / kPollInterval⌋ runs to the one check_interruption_now made;
// and a poll after a full interval always runs it.
TEST_F(InterruptionCheck, PollingRunsTheCheckAtMostOncePerInterval) {
  const auto start = Clock::now();
  check_interruption_now();
  while (Clock::now() - start < 5 * kPollInterval) poll_interruption();
  const auto elapsed = Clock::now() - start;
  EXPECT_LE(runs.load(), 1 + elapsed / kPollInterval);

  const int before = runs.load();
  std::this_thread::sleep_for(kPollInterval + std::chrono::milliseconds(2));
  poll_interruption();
  EXPECT_EQ(runs.load(), before + 1);
}

TEST_F(InterruptionCheck, CheckingNowAlwaysRunsTheCheck) {
  for (int i = 0; i < 5; ++i) check_interruption_now();
  EXPECT_EQ(runs.load(), 5);
  EXPECT_FALSE(interruption_requested());
  EXPECT_EQ(runs.load(), 6);
}

TEST_F(InterruptionCheck, ACheckSayingStopThrowsFromPollsAndChecksButNotFromTheQuery) {
  answer.store(true);
  EXPECT_TRUE(interruption_requested());
  EXPECT_THROW(check_interruption_now(), Interrupted);
  std::this_thread::sleep_for(kPollInterval + std::chrono::milliseconds(2));
  EXPECT_THROW(poll_interruption(), Interrupted);
}

TEST_F(InterruptionCheck, WithoutACheckNothingStops) {
  set_interruption_check(nullptr);
  EXPECT_FALSE(interruption_requested());
  EXPECT_NO_THROW(check_interruption_now());
  EXPECT_EQ(runs.load(), 0);
}

}  // namespace
}  // namespace kelvra::parallel
