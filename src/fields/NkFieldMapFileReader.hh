#ifndef NK_FIELDMAPFILEREADER_HH
#define NK_FIELDMAPFILEREADER_HH

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"

// How NkFieldMapFile reads a map file: opened without waiting and refused
// unless it is a regular file, read on several threads when it is large,
// and checked for a change while it was read.  Nothing is shared between
// calls.
class NkFieldMapFileReader {
 public:
  // Threads worth starting for the given bytes of a map.
  static std::size_t ThreadsFor(std::size_t bytes);
  // Runs work(k) for every k below n: on n - 1 threads and the calling one.
  // Each k writes only its own chunk, so the results do not depend on the
  // order in which the threads run, nor on how many could be started (a
  // thread that cannot be started is replaced by a call here).
  template <class Work>
  static void OnThreads(std::size_t n, const Work& work) {
    std::vector<std::thread> threads;
    std::vector<std::size_t> unstarted;
    threads.reserve(n);
    for (std::size_t k = 1; k < n; ++k) {
      try {
        threads.emplace_back([&work, k] { work(k); });
      } catch (const std::system_error&) {
        unstarted.push_back(k);
      }
    }
    if (n) work(0);
    for (std::size_t k : unstarted) work(k);
    for (std::thread& t : threads) t.join();
  }

  // Reads size bytes from offset on of a file into buffer, in as many
  // stretches at once as threads.  False when the file gives fewer bytes.
  static bool ReadAll(int descriptor, char* buffer, std::size_t offset,
                      std::size_t size, std::size_t threads);
  // Opens a regular file for reading and gives its size and state, or
  // nullptr with the problem in report.
  static std::FILE* OpenForReading(const std::string& path, std::size_t& size,
                                   struct stat& status,
                                   NkFieldMapReport& report);
  // Whether the file changed since `before` was taken.
  static bool ChangedSince(int descriptor, const struct stat& before);
  // Waits until a file changed only just now has been left alone a while;
  // false when it was settled already.
  static bool WaitUntilSettled(const struct stat& status);
  // Whether the file still holds the size bytes of text from its start.
  static bool StillHolds(int descriptor, const char* text, std::size_t size);
  // The report of a file that changed while it was read; nullptr.
  static NkFieldMap* ChangedWhileRead(NkFieldMapReport& report);
};

#endif
