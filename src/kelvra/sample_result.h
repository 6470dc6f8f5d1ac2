#pragma once
/// The counts a sampler returns, shared by every sampler of the engine: the decomposition's, the
/// outcome laws' and the dense view's.

#include <cstdint>
#include <utility>
#include <vector>

namespace kelvra {

/// One (outcome list, shot count) pair per distinct outcome, in the sampler's depth-first order.
using SampleResult = std::vector<std::pair<std::vector<bool>, std::uint64_t>>;

}  // namespace kelvra
