// Reading the memory a process may still use, from /proc, the control-group files and its limits.

#include "kelvra/resources/available_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace kelvra::resources {

namespace {

/// The first unsigned number of a file ("max" and unreadable files give nothing).
std::optional<std::uint64_t> read_number(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(word);
  } catch (...) {
    return std::nullopt;
  }
}

/// MemAvailable of /proc/meminfo, in bytes.
std::optional<std::uint64_t> mem_available() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib) {
    std::getline(in, unit);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return std::nullopt;
}

/// limit − usage for one control-group directory, when it has a numeric limit.
std::optional<std::uint64_t> cgroup_room(const std::string& limit_path, const std::string& usage_path) {
  const auto limit = read_number(limit_path);
  if (!limit) return std::nullopt;
  const std::uint64_t usage = read_number(usage_path).value_or(0);
  return *limit > usage ? *limit - usage : 0;
}

/// The tightest room under the control groups the process belongs to, walking up to the root.
std::optional<std::uint64_t> cgroup_available() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  std::optional<std::uint64_t> best;
  auto take = [&](std::optional<std::uint64_t> room) {
    if (room) best = best ? std::min(*best, *room) : *room;
  };
  while (std::getline(in, line)) {
    // "0::/path" for v2; "N:memory:/path" (or a list containing memory) for v1.
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    const bool v2 = controllers.empty();
    const bool v1_memory = !v2 && ("," + controllers + ",").find(",memory,") != std::string::npos;
    if (!v2 && !v1_memory) continue;
    const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
    for (;;) {
      const std::string dir = root + (path == "/" ? "" : path);
      if (v2) {
        take(cgroup_room(dir + "/memory.max", dir + "/memory.current"));
      } else {
        take(cgroup_room(dir + "/memory.limit_in_bytes", dir + "/memory.usage_in_bytes"));
      }
      if (path.empty() || path == "/") break;
      const auto slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return best;
}

/// RLIMIT_AS − the current size of the address space.
std::optional<std::uint64_t> address_space_room() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(in >> pages)) return std::nullopt;
  const long page = sysconf(_SC_PAGESIZE);
  const std::uint64_t size = pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > size ? cap - size : 0;
}

}  // namespace

std::optional<std::uint64_t> available_memory() {
  std::optional<std::uint64_t> best = mem_available();
  for (const auto room : {cgroup_available(), address_space_room()})
    if (room) best = best ? std::min(*best, *room) : *room;
  return best;
}

}  // namespace kelvra::resources
