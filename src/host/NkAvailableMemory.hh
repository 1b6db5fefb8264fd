#ifndef NK_AVAILABLEMEMORY_HH
#define NK_AVAILABLEMEMORY_HH

#include <cstdint>
#include <string>

// How much more memory this process can obtain: the least of the memory
// the system has available (MemAvailable), what is left under the
// address-space and data limits (RLIMIT_AS, RLIMIT_DATA) and what is left
// under the memory limit of the process's control group (memory.max, or
// memory.limit_in_bytes).  Read afresh at each call, from /proc and /sys
// (only the process's control group is found once, on the first call).  A
// large allocation is checked against it before it is made, so that a
// request too large is refused with both sizes rather than swapped, killed
// or answered with std::bad_alloc.
class NkAvailableMemory {
 public:
  // The bytes, and in bound (when given) what sets them.
  static std::uint64_t Bytes(std::string* bound = nullptr);
  // Whether bytes can be had; when not, refusal says how much that is and
  // how much can be had: "needs 19.1 GiB of memory; 3.2 GiB are available
  // to this process (the address-space limit, ulimit -v)".
  static bool Enough(std::uint64_t bytes, std::string& refusal);
  // "512 KiB", "3.2 GiB".
  static std::string Describe(std::uint64_t bytes);
};

#endif
