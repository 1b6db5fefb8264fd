#include "host/NkAvailableMemory.hh"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr std::uint64_t kNoLimit = ~std::uint64_t(0);
constexpr std::uint64_t kKiB = 1024;
// A control group without a limit says so with a number this large or
// larger (cgroup v1 writes the largest page multiple of 2^63).
constexpr std::uint64_t kUnlimitedGroup = std::uint64_t(1) << 62;

// The small files read here (/proc/meminfo is the longest) fit in this.
constexpr std::size_t kFileBytes = 1 << 13;

std::uint64_t Left(std::uint64_t limit, std::uint64_t used) {
  return limit > used ? limit - used : 0;
}

// The start of a small file as a string (empty when it cannot be read);
// plain system calls, cheaper than a stream, since every large map
// allocation asks.
std::string Contents(const char* path) {
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return "";
  char buffer[kFileBytes];
  std::size_t used = 0;
  for (ssize_t n; used < sizeof buffer && (n = read(in, buffer + used, sizeof buffer - used)) > 0;) {
    used += static_cast<std::size_t>(n);
  }
  close(in);
  return std::string(buffer, used);
}

// A number from the start of a file, or kNoLimit ("max", absent).
std::uint64_t FileNumber(const std::string& path) {
  const std::string text = Contents(path.c_str());
  if (text.empty() || text[0] < '0' || text[0] > '9') return kNoLimit;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The process's control group for the given controller ("" for cgroup v2).
std::string GroupPath(const std::string& controller) {
  std::istringstream in(Contents("/proc/self/cgroup"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::stringstream list(controllers);
    for (std::string c; std::getline(list, c, ',');) {
      if (c == controller) return line.substr(second + 1);
    }
    if (controller.empty() && controllers.empty()) return line.substr(second + 1);
  }
  return "";
}

// Left under the group's limit: the group's own folder, or the mount's
// root where the group is the root of a container's view.
std::uint64_t GroupLeft() {
  struct Files {
    std::string folder;
    const char* limit;
    const char* usage;
  };
  // A process's control group is found once: it stays for its life.
  static const std::string v2 = GroupPath("");
  static const std::string v1 = GroupPath("memory");
  const Files candidates[] = {
      {"/sys/fs/cgroup" + v2, "memory.max", "memory.current"},
      {"/sys/fs/cgroup", "memory.max", "memory.current"},
      {"/sys/fs/cgroup/memory" + v1, "memory.limit_in_bytes", "memory.usage_in_bytes"},
      {"/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes"},
  };
  for (const Files& f : candidates) {
    const std::uint64_t limit = FileNumber(f.folder + "/" + f.limit);
    if (limit == kNoLimit) continue;
    if (limit >= kUnlimitedGroup) return kNoLimit;
    const std::uint64_t used = FileNumber(f.folder + "/" + f.usage);
    return Left(limit, used == kNoLimit ? 0 : used);
  }
  return kNoLimit;
}

std::uint64_t MemAvailable() {
  const std::string text = Contents("/proc/meminfo");
  const std::size_t at = text.find("MemAvailable:");
  if (at != std::string::npos) {
    return std::strtoull(text.c_str() + at + std::strlen("MemAvailable:"), nullptr, 10) * kKiB;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return kNoLimit;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// The process's address space and data segment now (/proc/self/statm:
// size, resident, shared, text, lib, data, in pages).
void Used(std::uint64_t& addressSpace, std::uint64_t& data) {
  addressSpace = data = 0;
  std::istringstream in(Contents("/proc/self/statm"));
  std::uint64_t size = 0, resident = 0, shared = 0, text = 0, lib = 0, pages = 0;
  if (!(in >> size >> resident >> shared >> text >> lib >> pages)) return;
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  addressSpace = size * static_cast<std::uint64_t>(pageSize);
  data = pages * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t LimitLeft(int resource, std::uint64_t used) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  return Left(static_cast<std::uint64_t>(limit.rlim_cur), used);
}

}  // namespace

std::uint64_t NkAvailableMemory::Bytes(std::string* bound) {
  std::uint64_t addressSpace = 0, data = 0;
  Used(addressSpace, data);
  const struct {
    std::uint64_t bytes;
    const char* what;
  } limits[] = {
      {MemAvailable(), "the memory the system has available"},
      {LimitLeft(RLIMIT_AS, addressSpace), "the address-space limit, ulimit -v"},
      {LimitLeft(RLIMIT_DATA, data), "the data-segment limit, ulimit -d"},
      {GroupLeft(), "the memory limit of its control group"},
  };
  std::uint64_t least = kNoLimit;
  const char* what = "no limit";
  for (const auto& l : limits) {
    if (l.bytes < least) {
      least = l.bytes;
      what = l.what;
    }
  }
  if (bound) *bound = what;
  return least;
}

bool NkAvailableMemory::Enough(std::uint64_t bytes, std::string& refusal) {
  std::string bound;
  const std::uint64_t available = Bytes(&bound);
  if (bytes <= available) return true;
  refusal = "needs " + Describe(bytes) + " of memory; " + Describe(available) +
            (available == 1 ? " is" : " are") + " available to this process (" + bound + ")";
  return false;
}

std::string NkAvailableMemory::Describe(std::uint64_t bytes) {
  const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= static_cast<double>(kKiB) && unit < 6) {
    value /= static_cast<double>(kKiB);
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}
