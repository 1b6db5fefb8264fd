#ifndef NK_FIELDMAPCHECKSUM_HH
#define NK_FIELDMAPCHECKSUM_HH

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The checksum: four lanes over little-endian 64-bit words, each step
// (lane ^ word) * odd constant, a bijection, so that any change of one word
// changes the result; the lanes and the length are mixed at the end.
class NkFieldMapChecksum {
 public:
  void Update(const unsigned char* p, std::size_t n) {
    fTotal += n;
    if (fPendingSize) {
      const std::size_t take = std::min(kBlockBytes - fPendingSize, n);
      std::memcpy(fPending + fPendingSize, p, take);
      fPendingSize += take;
      p += take;
      n -= take;
      if (fPendingSize < kBlockBytes) return;
      Block(fPending);
      fPendingSize = 0;
    }
    for (; n >= kBlockBytes; p += kBlockBytes, n -= kBlockBytes) Block(p);
    if (n) {
      std::memcpy(fPending, p, n);
      fPendingSize = n;
    }
  }
  std::uint64_t Final() {
    if (fPendingSize) {
      std::memset(fPending + fPendingSize, 0, kBlockBytes - fPendingSize);
      Block(fPending);
      fPendingSize = 0;
    }
    std::uint64_t h = Mix(fTotal);
    for (int k = 0; k < kLanes; ++k) h = (h ^ Mix(fLane[k])) * kLaneMultiplier;
    return Mix(h);
  }

 private:
  // Mixing constants of the checksum (odd, from the golden ratio and from
  // splitmix64).
  static constexpr std::uint64_t kLaneMultiplier = 0x9E3779B97F4A7C15ULL;
  static constexpr std::uint64_t kMixMultiplierA = 0xBF58476D1CE4E5B9ULL;
  static constexpr std::uint64_t kMixMultiplierB = 0x94D049BB133111EBULL;
  static constexpr int kLanes = 4;
  static constexpr std::size_t kBlockBytes = kLanes * sizeof(std::uint64_t);

  static std::uint64_t Mix(std::uint64_t h);
  void Block(const unsigned char* p) {
    for (int k = 0; k < kLanes; ++k) {
      std::uint64_t w;
      std::memcpy(&w, p + k * sizeof w, sizeof w);
      fLane[k] = (fLane[k] ^ w) * kLaneMultiplier;
    }
  }
  std::uint64_t fLane[kLanes] = {1, 2, 3, 4};
  unsigned char fPending[kBlockBytes];
  std::size_t fPendingSize = 0;
  std::uint64_t fTotal = 0;
};

#endif
