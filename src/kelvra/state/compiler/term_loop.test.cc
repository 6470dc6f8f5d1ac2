#include "kelvra/state/compiler/term_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kelvra/parallel/thread_pool.h"
#include "pelmar/error.h"

namespace kelvra {
namespace {

// What one term does: go through, fail with a value, or throw. `delay` holds the term up first,
// so that a low failing term can finish long after a higher one.
enum class Outcome { Pass, Fail, ThrowBadAlloc, ThrowFault };

struct Term {
  std::size_t index;
  Outcome outcome;
  std::chrono::milliseconds delay{0};
};

struct TermLoopCase {
  const char* id;
  std::size_t count;
  std::vector<Term> scripted;  // every other term passes at once
  // Expected answer: the lowest failing index and how it fails, or Pass.
  std::size_t first = SIZE_MAX;
  Outcome first_outcome = Outcome::Pass;
};

std::ostream& operator<<(std::ostream& os, const TermLoopCase& c) { return os << c.id; }

constexpr auto kSlow = std::chrono::milliseconds(30);
constexpr auto kShort = std::chrono::milliseconds(10);

const TermLoopCase kCases[] = {
    {"AllPass", 40, {}},
    {"OneFailure", 40, {{17, Outcome::Fail}}, 17, Outcome::Fail},
    {"FirstTermFails", 40, {{0, Outcome::Fail}}, 0, Outcome::Fail},
    {"LastTermFails", 40, {{39, Outcome::Fail}}, 39, Outcome::Fail},
    // The lower failure finishes long after the higher one: the lower is still the answer.
    {"SlowLowFailureBeatsFastHighFailure", 40, {{5, Outcome::Fail, kSlow}, {6, Outcome::Fail}}, 5, Outcome::Fail},
    {"SlowLowFailureBeatsFastHighThrow", 40, {{5, Outcome::Fail, kSlow}, {9, Outcome::ThrowBadAlloc}}, 5,
     Outcome::Fail},
    {"SlowLowThrowBeatsFastHighFailure", 40, {{3, Outcome::ThrowFault, kSlow}, {4, Outcome::Fail}}, 3,
     Outcome::ThrowFault},
    {"SlowLowBadAllocBeatsFastHighFault", 40, {{2, Outcome::ThrowBadAlloc, kSlow}, {30, Outcome::ThrowFault}}, 2,
     Outcome::ThrowBadAlloc},
    // Both have started before either fails, and the higher one fails last: it must not replace
    // the lower one.
    {"LowFailureThenSlowerHighFailure", 40, {{5, Outcome::Fail, kShort}, {6, Outcome::Fail, kSlow}}, 5,
     Outcome::Fail},
    {"LowFailureThenSlowerHighThrow", 40, {{5, Outcome::Fail, kShort}, {6, Outcome::ThrowFault, kSlow}}, 5,
     Outcome::Fail},
    // A slow passing term below the failure must still have finished when the loop returns.
    {"SlowPassBelowFailure", 40, {{1, Outcome::Pass, kSlow}, {8, Outcome::Fail}}, 8, Outcome::Fail},
    {"OneTerm", 1, {{0, Outcome::ThrowFault}}, 0, Outcome::ThrowFault},
    {"NoTerms", 0, {}},
};

// Threads of the pool, and whether the loop uses it (with one thread the pool runs the bodies in
// order on the calling thread too).
struct Mode {
  std::size_t threads;
  bool in_parallel;
};

std::ostream& operator<<(std::ostream& os, const Mode& m) {
  return os << (m.in_parallel ? "pool of " : "inline, ") << m.threads << " threads";
}

class TermLoop : public ::testing::TestWithParam<std::tuple<TermLoopCase, Mode>> {
 protected:
  void TearDown() override { parallel::set_thread_count(0); }
};

// The answer of the sequential loop that stops at the first failing term, whatever the threads
// and the timing; every term below the first failure has run exactly once and finished before the
// loop returned, and on the calling thread no term above it has run.
TEST_P(TermLoop, AnswersAsTheSequentialLoop) {
  const auto& [c, mode] = GetParam();
  const bool in_parallel = mode.in_parallel;
  parallel::set_thread_count(mode.threads);
  std::vector<Term> plan(c.count);
  for (std::size_t j = 0; j < c.count; ++j) plan[j] = {j, Outcome::Pass};
  for (const Term& t : c.scripted) plan[t.index] = t;
  std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[c.count + 1]());
  std::unique_ptr<std::atomic<int>[]> passed(new std::atomic<int>[c.count + 1]());

  std::optional<pelmar::Error> result;
  Outcome got = Outcome::Pass;
  try {
    result = for_each_term<pelmar::Error>(c.count, in_parallel, [&](std::size_t j) -> std::optional<pelmar::Error> {
      runs[j].fetch_add(1);
      std::this_thread::sleep_for(plan[j].delay);
      switch (plan[j].outcome) {
        case Outcome::Pass: passed[j].fetch_add(1); return std::nullopt;
        case Outcome::Fail: return pelmar::Error::cannot_discard_qubit(j);
        case Outcome::ThrowBadAlloc: throw std::bad_alloc();
        case Outcome::ThrowFault: throw pelmar::InternalFault("term " + std::to_string(j));
      }
      return std::nullopt;
    });
    if (result) got = Outcome::Fail;
  } catch (const std::bad_alloc&) {
    got = Outcome::ThrowBadAlloc;
  } catch (const pelmar::InternalFault& f) {
    got = Outcome::ThrowFault;
    EXPECT_EQ(std::string(f.what()), "term " + std::to_string(c.first));
  }

  EXPECT_EQ(got, c.first_outcome);
  if (got == Outcome::Fail) {
    EXPECT_EQ(*result, pelmar::Error::cannot_discard_qubit(c.first));
  }
  const std::size_t below = c.first == SIZE_MAX ? c.count : c.first;
  for (std::size_t j = 0; j <= below && j < c.count; ++j) EXPECT_EQ(runs[j].load(), 1) << "term " << j;
  for (std::size_t j = 0; j < below; ++j) EXPECT_EQ(passed[j].load(), 1) << "term " << j;
  for (std::size_t j = below + 1; j < c.count; ++j) {
    EXPECT_LE(runs[j].load(), 1) << "term " << j;
    if (!in_parallel) {
      EXPECT_EQ(runs[j].load(), 0) << "term " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TermLoop,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Mode{1, false}, Mode{1, true}, Mode{2, true},
                                                              Mode{5, true})),
                         [](const auto& info) {
                           const Mode& m = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).id) +
                                  (m.in_parallel ? "_Pool" + std::to_string(m.threads) : std::string("_Inline"));
                         });

}  // namespace
}  // namespace kelvra
