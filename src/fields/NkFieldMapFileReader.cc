#include "fields/NkFieldMapFileReader.hh"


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

#include "fields/NkFieldMapFormat.hh"

namespace {

// A map file of this many bytes or more is read (and a text map parsed) on
// several threads, each taking about this much of it; small maps are not
// worth starting a thread.
constexpr std::size_t kBytesPerThread = std::size_t(1) << 22;
// Threads a map is read on at most: beyond this the copy out of the page
// cache no longer speeds up, and the serial checks dominate.
constexpr unsigned kMaxThreads = 8;

}  // namespace

// Threads worth starting for the given bytes of a map.
std::size_t NkFieldMapFileReader::ThreadsFor(std::size_t bytes) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(
      1, std::min<std::size_t>({bytes / kBytesPerThread, cores, kMaxThreads}));
}

// Reads size bytes from offset on of a file into buffer, in as many
// stretches at once as threads: the copy out of the page cache and the
// first touch of each page of buffer are shared out.  False when the file
// gives fewer bytes.
bool NkFieldMapFileReader::ReadAll(int descriptor, char* buffer, std::size_t offset, std::size_t size,
             std::size_t threads) {
  std::vector<char> complete(threads, 0);
  OnThreads(threads, [&](std::size_t k) {
    std::size_t at = size / threads * k;
    const std::size_t stop = k + 1 == threads ? size : size / threads * (k + 1);
    while (at < stop) {
      const ssize_t n = pread(descriptor, buffer + at, stop - at, static_cast<off_t>(offset + at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
    complete[k] = 1;
  });
  return std::find(complete.begin(), complete.end(), 0) == complete.end();
}

// Opens a regular file for reading and gives its size and state.  The
// file is opened without waiting (a FIFO or a device would block before
// anything is read) and its type checked before any byte is read.
std::FILE* NkFieldMapFileReader::OpenForReading(const std::string& path, std::size_t& size,
                          struct stat& status, NkFieldMapReport& report) {
  if (path.find('\0') != std::string::npos) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen, "the path contains a NUL byte");
    return nullptr;
  }
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen,
         std::string("cannot open for reading: ") + std::strerror(errno));
    return nullptr;
  }
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen,
         S_ISDIR(status.st_mode) ? "not a regular file (a directory)"
         : S_ISFIFO(status.st_mode) ? "not a regular file (a FIFO)"
         : S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) ? "not a regular file (a device)"
                                                              : "not a regular file");
    return nullptr;
  }
  const int flags = fcntl(descriptor, F_GETFL);
  std::FILE* file = flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0
                        ? nullptr
                        : fdopen(descriptor, "rb");
  if (!file) {
    close(descriptor);
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen,
         std::string("cannot open for reading: ") + std::strerror(errno));
    return nullptr;
  }
  size = static_cast<std::size_t>(status.st_size);
  return file;
}

// Whether a file read from an open descriptor changed since `before` was
// taken: its size, modification or change time.
bool NkFieldMapFileReader::ChangedSince(int descriptor, const struct stat& before) {
  struct stat now;
  if (fstat(descriptor, &now) != 0) return true;
  return now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
         now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
         now.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
}

namespace {

// File times advance in steps of the kernel's coarse clock (a few ms), so
// a write during the read may leave them as they were; and a writer that
// paused half-way leaves a file that reads the same twice.  A file changed
// less than this long ago is therefore read again once it has been left
// alone this long, and compared: a writer still at work shows (one paused
// longer than this cannot be told from one that has finished).
constexpr double kSettledSeconds = 0.05;
// Bytes compared per read of that second pass.
constexpr std::size_t kCompareBytes = std::size_t(1) << 20;

// How long ago the file's contents were last changed, in seconds (0 when
// unknown).
double AgeOf(const struct stat& status) {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0.0;
  return static_cast<double>(now.tv_sec - status.st_mtim.tv_sec) +
         1e-9 * static_cast<double>(now.tv_nsec - status.st_mtim.tv_nsec);
}

}  // namespace

// Waits until a file changed less than kSettledSeconds ago has been left
// alone that long; false when it was settled already.
bool NkFieldMapFileReader::WaitUntilSettled(const struct stat& status) {
  const double age = AgeOf(status);
  if (!(age < kSettledSeconds)) return false;
  const double wait = kSettledSeconds - std::max(0.0, age);
  struct timespec pause;
  pause.tv_sec = static_cast<time_t>(wait);
  pause.tv_nsec = static_cast<long>((wait - static_cast<double>(pause.tv_sec)) * 1e9);
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
  return true;
}

// Whether the file still holds the size bytes of text from its start.
bool NkFieldMapFileReader::StillHolds(int descriptor, const char* text, std::size_t size) {
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kCompareBytes]);
  if (!chunk) return false;
  for (std::size_t at = 0; at < size;) {
    const std::size_t want = std::min(kCompareBytes, size - at);
    const ssize_t n = pread(descriptor, chunk.get(), want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(chunk.get(), text + at, static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

NkFieldMap* NkFieldMapFileReader::ChangedWhileRead(NkFieldMapReport& report) {
  return NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen,
              "the file changed while it was read (its size or times differ): "
              "read it again once it is complete");
}
