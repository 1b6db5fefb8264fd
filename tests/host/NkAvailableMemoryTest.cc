// The memory a process can obtain: below what the machine has, bound by an
// address-space limit when one is set, and a refusal that names both the
// size asked and the size available.

#include "host/NkAvailableMemory.hh"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::uint64_t AddressSpaceNow() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  in >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(NkAvailableMemory, IsAtMostTheMachinesMemory) {
  std::string bound;
  const std::uint64_t bytes = NkAvailableMemory::Bytes(&bound);
  const std::uint64_t machine = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, machine) << bound;
  EXPECT_FALSE(bound.empty());
}

// In a child, so that the limit ends with it: 64 MiB above what the
// process uses now leaves at most 64 MiB, and the limit is named.
TEST(NkAvailableMemory, FollowsTheAddressSpaceLimit) {
  constexpr std::uint64_t kHeadroom = std::uint64_t(64) << 20;
  EXPECT_EXIT(
      {
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = AddressSpaceNow() + kHeadroom;
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        std::string bound;
        const std::uint64_t bytes = NkAvailableMemory::Bytes(&bound);
        std::string refusal;
        const bool enough = NkAvailableMemory::Enough(2 * kHeadroom, refusal);
        const bool named = bound.find("ulimit -v") != std::string::npos &&
                           refusal.find("needs 128.0 MiB of memory; ") == 0 &&
                           refusal.find("ulimit -v") != std::string::npos;
        std::_Exit(bytes <= kHeadroom && !enough && named ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NkAvailableMemory, RefusalNamesBothSizes) {
  std::string refusal;
  EXPECT_TRUE(NkAvailableMemory::Enough(1, refusal));
  EXPECT_TRUE(refusal.empty());
  EXPECT_FALSE(NkAvailableMemory::Enough(std::uint64_t(1) << 62, refusal));
  EXPECT_EQ(refusal.rfind("needs 4.0 EiB of memory; ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find(" available to this process ("), std::string::npos) << refusal;
  EXPECT_EQ(NkAvailableMemory::Describe(512), "512 bytes");
  EXPECT_EQ(NkAvailableMemory::Describe(3 << 20), "3.0 MiB");
}

}  // namespace
