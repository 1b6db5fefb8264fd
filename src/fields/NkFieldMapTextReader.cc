#include "fields/NkFieldMapTextReader.hh"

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
#include "fields/NkFieldMapFile.hh"
#include "fields/NkFieldMapFileReader.hh"
#include "fields/NkFieldMapFormat.hh"
#include "fields/NkFieldMapTextParser.hh"

namespace {

// The rows of a text map take at most this many bytes of memory per byte
// of text (a shortest row, "0 0 0 0 0 0\n", becomes six doubles, a line
// number and a node index).
constexpr std::uint64_t kTextMemoryPerByte = 6;
// The first bytes of a large text map, checked before the rest is read:
// far more than any header, and many rows.
constexpr std::size_t kHeadBytes = std::size_t(1) << 20;

// The first stretch of a large text map is parsed on its own, before the
// rest is read or memory is sought for it: a file that is no text map
// (binary data, a disk image, a file of zeros) is refused at its first
// unusable line.  A problem of one line there is the problem of the whole
// file, the first by line winning either way.
bool HeadIsUsable(int descriptor, const std::string& path, bool single,
                  NkFieldMapReport& report) {
  std::unique_ptr<char[]> head(new (std::nothrow) char[kHeadBytes]);
  if (!head) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kTooLarge, "no memory for the text");
    return false;
  }
  if (!NkFieldMapFileReader::ReadAll(descriptor, head.get(), 0, kHeadBytes, 1)) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen, "cannot read the file");
    return false;
  }
  const void* lastNewline = memrchr(head.get(), '\n', kHeadBytes);
  if (!lastNewline) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader,
         "line 1 is longer than " + NkAvailableMemory::Describe(kHeadBytes) +
             ": not a text field map",
         1);
    return false;
  }
  const std::size_t whole =
      static_cast<std::size_t>(static_cast<const char*>(lastNewline) - head.get()) + 1;
  NkFieldMapReport early;
  delete NkFieldMapFile::ParseText(head.get(), whole, path, single, early, 1);
  const NkFieldMapReport::Problem p = early.GetProblem();
  const bool ofOneLine = early.Line() != NkFieldMapReport::kNoLine &&
                         (p == NkFieldMapReport::kBadHeader ||
                          p == NkFieldMapReport::kUnknownUnit ||
                          p == NkFieldMapReport::kWrongColumnCount ||
                          p == NkFieldMapReport::kNotNumeric ||
                          p == NkFieldMapReport::kNotFinite);
  if (!ofOneLine) return true;
  report = early;
  return false;
}

}  // namespace

NkFieldMap* NkFieldMapTextReader::ReadText(const std::string& path, bool singlePrecision,
                                     NkFieldMapReport& report) {
  report.Clear();
  report.SetFile(path);
  std::size_t size = 0;
  struct stat before;
  std::FILE* file = NkFieldMapFileReader::OpenForReading(path, size, before, report);
  if (!file) return nullptr;
  const int descriptor = fileno(file);
  if (size > kHeadBytes && !HeadIsUsable(descriptor, path, singlePrecision, report)) {
    std::fclose(file);
    return nullptr;
  }
  // The text itself and its rows.
  const std::uint64_t needed = static_cast<std::uint64_t>(size) >
                                       ~std::uint64_t(0) / (kTextMemoryPerByte + 1)
                                   ? ~std::uint64_t(0)
                                   : static_cast<std::uint64_t>(size) * (kTextMemoryPerByte + 1);
  std::string refusal;
  if (!NkAvailableMemory::Enough(needed, refusal)) {
    std::fclose(file);
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kTooLarge,
                "a text map of " + NkAvailableMemory::Describe(size) + " " + refusal);
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[size ? size : 1]);
  if (!text) {
    std::fclose(file);
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kTooLarge, "no memory for the text");
  }
  const bool read = NkFieldMapFileReader::ReadAll(descriptor, text.get(), 0, size, NkFieldMapFileReader::ThreadsFor(size));
  bool changed = NkFieldMapFileReader::ChangedSince(descriptor, before);
  if (read && !changed && NkFieldMapFileReader::WaitUntilSettled(before)) {
    changed = NkFieldMapFileReader::ChangedSince(descriptor, before) || !NkFieldMapFileReader::StillHolds(descriptor, text.get(), size) ||
              NkFieldMapFileReader::ChangedSince(descriptor, before);
  }
  std::fclose(file);
  if (!read) return NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen, "cannot read the file");
  if (changed) return NkFieldMapFileReader::ChangedWhileRead(report);
  return NkFieldMapTextParser::ParseText(text.get(), size, path, singlePrecision, report);
}
