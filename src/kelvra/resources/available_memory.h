#pragma once
/// How much memory a call may still take before the operating system steps in. Linux grants
/// allocations it cannot back (overcommit) and later kills the process that touches them, so a
/// result of gigabytes is checked against this figure first and refused with MemoryError instead.

#include <cstdint>
#include <optional>

namespace kelvra::resources {

/// Bytes this process can still allocate and touch: the least of the kernel's estimate of available
/// memory (MemAvailable), the room left under every memory limit of the process's control group
/// and its ancestors (cgroup v2 memory.max − memory.current, or v1 limit − usage), and the room
/// left under the address-space limit (RLIMIT_AS − current size). Nothing when no figure can be
/// read.
std::optional<std::uint64_t> available_memory();

}  // namespace kelvra::resources
