// libFuzzer target: the bytes become a field map file, read as text, as
// binary or by its magic word, in double or float.  The first byte chooses
// the reader, the precision, whether the binary checksum is recomputed
// before reading (so that mutations reach the grid and the values behind
// it) and the mirrors of the field built on a map that loads.  Besides the
// sanitizers it checks that a refused file leaves a report with a problem
// and a sentence, that a loaded map holds only finite values, and that the
// field is finite everywhere and zero at points that are not numbers or
// infinite, and that a text gives the same map or report on one thread as
// on several.
//
// With the file bit set the bytes go through the file system instead: they
// are written to a file in a private folder, read back with Read, ReadText
// or ReadBinary (the same choice), and the result must be the one from
// memory; a map that loads is written with WriteBinary and WriteText and
// read back, the binary copy giving the same values, and nothing may be
// left beside the files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <streambuf>
#include <filesystem>
#include <string>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapFile.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"

namespace {

constexpr std::uint8_t kBinaryBit = 1;
constexpr std::uint8_t kSniffBit = 2;
constexpr std::uint8_t kSingleBit = 4;
constexpr std::uint8_t kResealBit = 8;
constexpr int kMirrorShift = 4;  // two bits: none, z even, z odd, all axes
constexpr std::uint8_t kFileBit = 64;
// Written files are dated this far back, so that the reader takes them as
// settled and does not wait to read them a second time.
constexpr time_t kSettledAge = 3600;
// Threads a text input is parsed on besides one.
constexpr int kThreads = 3;

class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

class ReturningHandler : public NkExceptionHandler {
 public:
  void Notify(const char*, const char*, NkExceptionSeverity, const std::string&,
              const std::string&) override {}
};

NullBuffer gNullBuffer;
ReturningHandler gHandler;
// The private folder of the file mode, made at start and emptied after
// each input.
std::string gFolder;

[[noreturn]] void Fail(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "NkFieldMapFuzzer: %s %s\n", what, detail.c_str());
  std::error_code ignored;
  if (!gFolder.empty()) std::filesystem::remove_all(gFolder, ignored);
  std::abort();
}

// Looks the field up at the nodes' corners, the centre, just outside each
// face and at points that are not numbers.
void Probe(const NkFieldMap& map, const NkMappedMagField& field) {
  const bool cartesian = map.Geometry() == NkFieldMapGeometry::kCartesian;
  double low[3] = {0, 0, 0};
  double high[3] = {0, 0, 0};
  for (int a = 0; a < map.AxisCount(); ++a) {
    const int slot = cartesian ? a : (a == 0 ? 0 : 2);
    low[slot] = map.Axis(a).first;
    high[slot] = map.Axis(a).Last();
  }
  const double fractions[] = {0.0, 0.37, 0.5, 1.0};
  double point[4] = {0, 0, 0, 0};
  double value[kMaxFieldComponents];
  for (double fx : fractions) {
    for (double fz : fractions) {
      point[0] = low[0] + fx * (high[0] - low[0]);
      point[1] = cartesian ? low[1] + fz * (high[1] - low[1]) : 0.0;
      point[2] = low[2] + fz * (high[2] - low[2]);
      field.GetFieldValue(point, value);
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(value[c])) Fail("non-finite field inside the grid");
      }
    }
  }
  // Points that are not numbers or infinite are outside every grid; a huge
  // finite one may lie inside a huge grid, so only its finiteness is
  // checked.
  const double beyond[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300};
  for (double b : beyond) {
    for (int slot = 0; slot < 3; ++slot) {
      point[0] = point[1] = point[2] = 0.0;
      point[slot] = b;
      field.GetFieldValue(point, value);
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(value[c])) Fail("non-finite field far away");
        if (!std::isfinite(b) && value[c] != 0.0) Fail("non-zero field outside the grid");
      }
    }
  }
}


// Dates a file kSettledAge back.
void Settle(const std::string& path) {
  const struct timespec past[2] = {{time(nullptr) - kSettledAge, 0},
                                   {time(nullptr) - kSettledAge, 0}};
  utimensat(AT_FDCWD, path.c_str(), past, 0);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) Fail("cannot create the input file", path);
  if (!bytes.empty() && write(out, bytes.data(), bytes.size()) !=
                            static_cast<ssize_t>(bytes.size())) {
    Fail("cannot write the input file", path);
  }
  close(out);
  Settle(path);
}

// The same report; of a grid too large, the same size asked (the memory
// available changes from one moment to the next).
bool SameReport(const NkFieldMapReport& a, const NkFieldMapReport& b) {
  const bool large = a.GetProblem() == NkFieldMapReport::kTooLarge;
  const std::string da = large ? a.Detail().substr(0, a.Detail().find("; ")) : a.Detail();
  const std::string db = large ? b.Detail().substr(0, b.Detail().find("; ")) : b.Detail();
  return a.GetProblem() == b.GetProblem() && da == db && a.Line() == b.Line() &&
         a.ByteOffset() == b.ByteOffset();
}

// The bytes through a file: the same map or report as from memory, and a
// loaded map written and read back.
void ThroughFiles(const std::string& bytes, bool binary, bool sniff, bool single,
                  const NkFieldMap* fromMemory, const NkFieldMapReport& memoryReport) {
  const std::string path = gFolder + "/input";
  WriteFile(path, bytes);
  NkFieldMapReport report;
  std::unique_ptr<NkFieldMap> map(
      sniff    ? NkFieldMapFile::Read(path, single, report)
      : binary ? NkFieldMapFile::ReadBinary(path, single, report)
               : NkFieldMapFile::ReadText(path, single, report));
  if (!SameReport(report, memoryReport)) Fail("the file gives another report", report.Text());
  if (!map != !fromMemory) Fail("the file gives another outcome");
  for (std::size_t k = 0; map && k < map->ValueCount(); ++k) {
    if (!(map->Value(k) == fromMemory->Value(k))) Fail("the file gives another value");
  }
  if (map) {
    const std::string copy = gFolder + "/copy";
    for (int text = 0; text < 2; ++text) {
      NkFieldMapReport written;
      const bool ok = text ? NkFieldMapFile::WriteText(*map, copy, written)
                           : NkFieldMapFile::WriteBinary(*map, copy, written);
      if (!ok) Fail("a loaded map cannot be written", written.Text());
      Settle(copy);
      NkFieldMapReport again;
      std::unique_ptr<NkFieldMap> back(NkFieldMapFile::Read(copy, single, again));
      // The text format holds coordinates up to 1e100 mm on grids its
      // reader can tell apart; a binary grid may reach beyond, so a text
      // copy is only read (for the sanitizers), the binary one compared.
      if (text) continue;
      if (!back) Fail("a written binary map cannot be read", again.Text());
      if (back->ValueCount() != map->ValueCount()) Fail("a binary copy changes its grid");
      for (std::size_t k = 0; k < map->ValueCount(); ++k) {
        if (!(back->Value(k) == map->Value(k))) Fail("a binary copy changes a value");
      }
    }
  }
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(gFolder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name != "input" && name != "copy") Fail("a file is left behind", name);
  }
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(gFolder + "/copy", ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Nkcout.rdbuf(&gNullBuffer);
  Nkcerr.rdbuf(&gNullBuffer);
  NkSetExceptionHandler(&gHandler);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/nk_fieldmap_fuzz_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make the private folder");
  gFolder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(gFolder, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((mode & kResealBit) && bytes.size() >= NkFieldMapFile::kChecksumBytes) {
    const std::size_t body = bytes.size() - NkFieldMapFile::kChecksumBytes;
    const std::uint64_t sum = NkFieldMapFile::Checksum(
        reinterpret_cast<const unsigned char*>(bytes.data()), body);
    std::memcpy(&bytes[body], &sum, sizeof sum);
  }
  // The reader gets exactly the bytes it may read, in a buffer of their own
  // size, so that AddressSanitizer sees any read beyond them.
  std::unique_ptr<char[]> exact(new char[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  const bool single = (mode & kSingleBit) != 0;
  bool binary = (mode & kBinaryBit) != 0;
  if (mode & kSniffBit) binary = NkFieldMapFile::IsBinary(exact.get(), bytes.size());
  NkFieldMapReport report;
  NkFieldMap* map =
      binary ? NkFieldMapFile::ParseBinary(exact.get(), bytes.size(), "input", single, report)
             : NkFieldMapFile::ParseText(exact.get(), bytes.size(), "input", single, report);
  if (!binary) {
    // Cut into stretches of a few lines, the text gives the same map or
    // the same report.
    NkFieldMapReport cutReport;
    std::unique_ptr<NkFieldMap> cut(NkFieldMapFile::ParseText(
        exact.get(), bytes.size(), "input", single, cutReport, kThreads));
    if (cutReport.Text() != report.Text()) Fail("threads change the report", cutReport.Text());
    if (!cut != !map) Fail("threads change whether a map is built");
    for (std::size_t k = 0; map && k < map->ValueCount(); ++k) {
      if (!(cut->Value(k) == map->Value(k))) Fail("threads change a value");
    }
  }
  if (mode & kFileBit) {
    ThroughFiles(bytes, (mode & kBinaryBit) != 0, (mode & kSniffBit) != 0, single, map,
                 report);
  }
  if (!map) {
    if (report.Ok() || report.Detail().empty()) Fail("no map and no report");
    if (report.Text().empty()) Fail("empty report text");
    return 0;
  }
  if (!report.Ok()) Fail("a map together with a report", report.Text());
  if (map->SinglePrecision() != single) Fail("wrong precision");
  for (std::size_t k = 0; k < map->ValueCount(); ++k) {
    if (!std::isfinite(map->Value(k))) Fail("non-finite value in a loaded map");
  }
  NkFieldMapPlacement placement;
  switch ((mode >> kMirrorShift) & 3) {
    case 1:
      placement.mirror[2] = NkMapMirror::kNormalEven;
      break;
    case 2:
      placement.mirror[2] = NkMapMirror::kNormalOdd;
      break;
    case 3:
      for (NkMapMirror& m : placement.mirror) m = NkMapMirror::kNormalOdd;
      break;
    default:
      break;
  }
  // A refused placement is reported and gives a zero field: probed as well.
  NkMappedMagField field(map, placement, true);
  Probe(*map, field);
  return 0;
}
