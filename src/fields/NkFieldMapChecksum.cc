/*
 * Scrambles a 64-bit word for the checksum: Final applies it to the length, to each lane and to
 * the combined result.
 */
#include "fields/NkFieldMapChecksum.hh"


#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "host/NkAvailableMemory.hh"
#include "host/NkOutputFile.hh"


std::uint64_t NkFieldMapChecksum::Mix(std::uint64_t h) {
  // Each step can be undone, so different inputs never give one result.
  h ^= h >> 30;
  h *= kMixMultiplierA;
  h ^= h >> 27;
  h *= kMixMultiplierB;
  return h ^ (h >> 31);
}
