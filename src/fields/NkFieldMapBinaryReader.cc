/*
 * Turns the bytes of a binary field map into an NkFieldMap, or returns nullptr with the problem in
 * the report. Both entry points wrap their input in a source, memory or an open file, and hand it
 * to LoadBinary, which has CheckBinaryHeader settle grid and size before a map is allocated. The
 * values then fill the map's array while the same bytes feed the checksum. A source keeps its own
 * position and is read strictly forwards: header, values, stored checksum. A wrong checksum is
 * reported ahead of a bad value, because damaged bytes can look like one.
 */
#include "fields/NkFieldMapBinaryReader.hh"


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

#include "fields/NkFieldMapChecksum.hh"
#include "fields/NkFieldMapFile.hh"
#include "fields/NkFieldMapFileReader.hh"
#include "fields/NkFieldMapFormat.hh"

namespace {

using Geometry = NkFieldMapGeometry;

// Values converted between precisions per chunk of a binary map.
constexpr std::size_t kChunkValues = 1 << 14;
// Values read per chunk when the file has the map's precision (256 KiB of
// doubles: well inside the second-level cache).
constexpr std::size_t kDirectChunkValues = 1 << 15;

// Bytes of a binary map: from memory, or from an open file.
class MemorySource {
 public:
  // The values are copied chunk by chunk, each checked while in the cache.
  static constexpr bool kWholeValues = false;
  // Keeps the pointer without copying, so the bytes must outlive the source.
  MemorySource(const char* data, std::size_t size)
      : fData(reinterpret_cast<const unsigned char*>(data)), fSize(size) {}
  std::size_t Size() const { return fSize; }
  bool Read(void* destination, std::size_t n) {
    // Compared with what is left rather than as fPosition + n > fSize, which a huge n could wrap
    // around. fPosition never passes fSize, so the subtraction cannot wrap either.
    if (n > fSize - fPosition) return false;
    // memcpy wants valid pointers even for zero bytes, and an empty buffer may come with a null
    // one.
    if (n) std::memcpy(destination, fData + fPosition, n);
    fPosition += n;
    return true;
  }
  // LoadBinary chooses between Read and ReadLarge with an ordinary if, so both calls must compile
  // for both sources.
  bool ReadLarge(void* destination, std::size_t n) { return Read(destination, n); }

 private:
  const unsigned char* fData;
  std::size_t fSize;
  std::size_t fPosition = 0;
};

class FileSource {
 public:
  // The values of a map file are read in one go, on several threads.
  static constexpr bool kWholeValues = true;
  // Borrows the stream, which ReadBinary closes. fPosition starts at 0, so the stream has to stand
  // at the beginning of the file.
  FileSource(std::FILE* file, std::size_t size) : fFile(file), fSize(size) {}
  std::size_t Size() const { return fSize; }
  bool Read(void* destination, std::size_t n) {
    // After a short read the stream may have moved while fPosition has not, so the source must not
    // be read again after a failure; LoadBinary stops at the first one.
    if (std::fread(destination, 1, n, fFile) != n) return false;
    fPosition += n;
    return true;
  }
  // The same for many bytes: read past the stream's buffer, which then
  // moves on to behind them.
  bool ReadLarge(void* destination, std::size_t n) {
    // The stream has usually buffered more than the header, so the descriptor's own offset says
    // nothing about fPosition. That is why the offset is passed explicitly. The range test comes
    // first and keeps a request past the end from starting a read.
    if (n > fSize - fPosition ||
        !NkFieldMapFileReader::ReadAll(fileno(fFile), static_cast<char*>(destination), fPosition, n, NkFieldMapFileReader::ThreadsFor(n))) {
      return false;
    }
    fPosition += n;
    // Throws away what the stream had buffered, so that the next Read, for the stored checksum,
    // begins right behind the values.
    return std::fseek(fFile, static_cast<long>(fPosition), SEEK_SET) == 0;
  }

 private:
  std::FILE* fFile;
  std::size_t fSize;
  std::size_t fPosition = 0;
};

// Reads an unsigned header field of type T through memcpy, since p need not be aligned for T.
// Widening to 64 bits lets the caller compare and print each field in one type.
template <class T>
std::uint64_t Get(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<std::uint64_t>(v);
}

// Copies n values of type From into To storage, checking that each is
// finite in the storage's precision; returns the index of the first bad
// value or n.
template <class From, class To>
std::size_t Convert(const From* from, To* to, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // The test comes after the cast because the cast can spoil a good value: 1e50 is an acceptable
    // double but becomes infinite as a float. Values behind a bad one stay unset in this chunk,
    // which does no harm as LoadBinary then deletes the map.
    const To v = static_cast<To>(from[i]);
    if (!std::isfinite(v) || !NkFieldMap::Acceptable(v)) return i;
    to[i] = v;
  }
  return n;
}

// Values checked together without a branch, so that the check vectorises;
// only a block with a bad value is searched.
constexpr std::size_t kCheckBlock = 64;

template <class T>
std::size_t FirstNotFinite(const T* v, std::size_t n) {
  // Every finite float is below the largest value: the bound for floats is
  // their own largest, which infinities and NaNs fail.
  const T largest = static_cast<T>(
      std::min<double>(NkFieldMap::kLargestValue, std::numeric_limits<T>::max()));
  // With n = 100 the blocks are 0 to 63 and 64 to 99; n = 0 runs no block and returns 0, which
  // equals n and so means no bad value.
  for (std::size_t start = 0; start < n; start += kCheckBlock) {
    const std::size_t end = std::min(n, start + kCheckBlock);
    bool good = true;
    // A NaN compares false with everything, so it clears good just as a value that is too large
    // does.
    for (std::size_t i = start; i < end; ++i) good &= std::fabs(v[i]) <= largest;
    if (good) continue;
    // Both tests refuse the same values: a float above its own largest is infinite, and infinities
    // and NaNs fail Acceptable too. A block marked bad therefore always yields an index here.
    for (std::size_t i = start; i < end; ++i) {
      if (!NkFieldMap::Acceptable(v[i])) return i;
    }
  }
  return n;
}

// Reads and checks the header of a binary map into header: the geometry,
// the grid, the bytes per value and the number of values, and a size that
// fits them.  False with the problem in report.
template <class Source>
bool CheckBinaryHeader(Source& source, bool single, NkFieldMapReport& report,
                       unsigned char header[NkFieldMapFile::kHeaderBytes], Geometry& geometry,
                       NkFieldMapAxis axes[NkFieldMap::kMaxAxes], std::uint64_t& valueBytes,
                       std::uint64_t& values) {
  const std::size_t size = source.Size();
  const std::size_t minimum = NkFieldMapFile::kHeaderBytes + NkFieldMapFile::kChecksumBytes;
  // A file shorter than the header is still read as far as it goes, so that a short file of
  // another kind is reported as having a bad magic word, not as a truncated map. An empty file
  // reads zero bytes and ends up as truncated.
  const std::size_t headerRead = std::min(size, NkFieldMapFile::kHeaderBytes);
  if (!source.Read(header, headerRead)) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen, "cannot read the header", 0, 0);
    return false;
  }
  if (size < sizeof NkFieldMapFile::kMagic) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kTruncated,
                "the file ends before the magic word", NkFieldMapReport::kNoLine,
                static_cast<std::int64_t>(size));
    return false;
  }
  if (std::memcmp(header, NkFieldMapFile::kMagic, sizeof NkFieldMapFile::kMagic) != 0) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadMagic,
                "not a binary field map: the magic word is not 'NkFldMap'",
                NkFieldMapReport::kNoLine, 0);
    return false;
  }
  if (size < minimum) {
    std::ostringstream what;
    what << "the file ends inside the header (" << minimum
         << " bytes with the checksum)";
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kTruncated, what.str(),
                NkFieldMapReport::kNoLine, static_cast<std::int64_t>(size));
    return false;
  }
  // Tested before the other fields, whose meaning and place depend on the version.
  const std::uint64_t version = Get<std::uint32_t>(header + NkFieldMapFormat::kVersionOffset);
  if (version != NkFieldMapFile::kVersion) {
    std::ostringstream what;
    what << "format version " << version << "; this reader knows version "
         << NkFieldMapFile::kVersion;
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadVersion, what.str(),
                NkFieldMapReport::kNoLine, NkFieldMapFormat::kVersionOffset);
    return false;
  }
  const std::uint64_t geometryCode = Get<std::uint32_t>(header + NkFieldMapFormat::kGeometryOffset);
  // Must precede the cast below: past this point geometry is one of the three enumerators, which
  // AxesOf and ComponentsOf rely on.
  if (geometryCode > 2) {
    std::ostringstream what;
    what << "unknown geometry code " << geometryCode
         << " (0 Cartesian, 1 cylindrical)";
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadGrid, what.str(),
                NkFieldMapReport::kNoLine, NkFieldMapFormat::kGeometryOffset);
    return false;
  }
  geometry = static_cast<Geometry>(geometryCode);
  // This is the precision of the file, which may differ from the one asked for in single;
  // LoadBinary converts when they differ.
  valueBytes = Get<std::uint32_t>(header + NkFieldMapFormat::kValueBytesOffset);
  if (valueBytes != sizeof(double) && valueBytes != sizeof(float)) {
    std::ostringstream what;
    what << valueBytes << " bytes per value; 8 (double) or 4 (float) expected";
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadGrid, what.str(),
                NkFieldMapReport::kNoLine, NkFieldMapFormat::kValueBytesOffset);
    return false;
  }
  if (Get<std::uint32_t>(header + NkFieldMapFormat::kReservedOffset) != 0) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCorrupted, "the reserved word is not zero",
                NkFieldMapReport::kNoLine, NkFieldMapFormat::kReservedOffset);
    return false;
  }
  // Copies all three axes whatever the geometry, 24 bytes each: count, first, spacing. For a
  // cylindrical map the loop after this one makes sure that the third holds nothing.
  for (int a = 0; a < NkFieldMap::kMaxAxes; ++a) {
    const unsigned char* p = header + NkFieldMapFormat::kAxesOffset + a * NkFieldMapFormat::kAxisBytes;
    std::memcpy(&axes[a].count, p, sizeof axes[a].count);
    std::memcpy(&axes[a].first, p + 8, sizeof axes[a].first);
    std::memcpy(&axes[a].spacing, p + 16, sizeof axes[a].spacing);
  }
  const int axisCount = NkFieldMap::AxesOf(geometry);
  for (int a = axisCount; a < NkFieldMap::kMaxAxes; ++a) {
    const unsigned char* p = header + NkFieldMapFormat::kAxesOffset + a * NkFieldMapFormat::kAxisBytes;
    // Compares raw bytes, not numbers, so a spacing of -0.0 is refused as well.
    if (std::any_of(p, p + NkFieldMapFormat::kAxisBytes, [](unsigned char c) { return c != 0; })) {
      NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadGrid,
                  "the unused third axis of a cylindrical map is not zero",
                  NkFieldMapReport::kNoLine,
                  static_cast<std::int64_t>(NkFieldMapFormat::kAxesOffset + a * NkFieldMapFormat::kAxisBytes));
      return false;
    }
  }
  // The file's own values must fit as well as the map's.
  int badAxis = 0;
  // The grid is checked once in the precision of the map and once in that of the file: a double
  // file loaded as float needs only half its size in memory, yet its own values must also pass the
  // limit. Counts are untrusted until both calls succeed, so no product of them is formed earlier.
  if (!NkFieldMap::CheckGrid(geometry, axes, single, report, &badAxis) ||
      !NkFieldMap::CheckGrid(geometry, axes, valueBytes == sizeof(float), report,
                             &badAxis)) {
    report.SetLine(NkFieldMapReport::kNoLine);
    // CheckGrid leaves the position open; the offset given is the start of the axis at fault, or
    // of the first axis when none was named.
    report.SetByteOffset(static_cast<std::int64_t>(NkFieldMapFormat::kAxesOffset + badAxis * NkFieldMapFormat::kAxisBytes));
    return false;
  }
  // For a Cartesian grid of 10 x 20 x 30 nodes this gives 3 * 6000 = 18000 values, or 144000 bytes
  // as double. The products stay in range because CheckGrid has held the storage against the
  // machine's memory.
  values = static_cast<std::uint64_t>(NkFieldMap::ComponentsOf(geometry));
  for (int a = 0; a < axisCount; ++a) values *= static_cast<std::uint64_t>(axes[a].count);
  const std::uint64_t valueEnd = NkFieldMapFile::kHeaderBytes + values * valueBytes;
  const std::uint64_t expected = valueEnd + NkFieldMapFile::kChecksumBytes;
  // Settled before anything is allocated, so a short file whose header claims a huge grid costs no
  // memory.
  if (size < expected) {
    std::ostringstream what;
    what << "the file ends at byte " << size << "; its grid of "
         << NkFieldMapFormat::Describe(geometry, axes) << " nodes needs " << expected << " bytes";
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kTruncated, what.str(),
                NkFieldMapReport::kNoLine, static_cast<std::int64_t>(size));
    return false;
  }
  // The length must match exactly: even one newline behind the checksum is refused. The offset
  // reported is that of the first extra byte.
  if (size > expected) {
    std::ostringstream what;
    what << (size - expected) << " bytes follow the checksum";
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCorrupted, what.str(),
                NkFieldMapReport::kNoLine, static_cast<std::int64_t>(expected));
    return false;
  }
  return true;
}

// Fills a map from either source. Of the two accessors only the one that matches single gives a
// non-null array, so the other must not be used. Every failure after the allocation has to delete
// the map, which is held by a plain pointer.
template <class Source>
NkFieldMap* LoadBinary(Source& source, bool single, NkFieldMapReport& report,
                       NkFieldMap* (*allocate)(Geometry, const NkFieldMapAxis[],
                                               bool, NkFieldMapReport&),
                       double* (*doubles)(NkFieldMap*), float* (*floats)(NkFieldMap*)) {
  const std::size_t size = source.Size();
  unsigned char header[NkFieldMapFile::kHeaderBytes] = {};
  Geometry geometry = Geometry::kCartesian;
  NkFieldMapAxis axes[NkFieldMap::kMaxAxes];
  std::uint64_t valueBytes = 0;
  std::uint64_t values = 0;
  if (!CheckBinaryHeader(source, single, report, header, geometry, axes, valueBytes, values)) {
    return nullptr;
  }
  const std::uint64_t valueEnd = NkFieldMapFile::kHeaderBytes + values * valueBytes;

  NkFieldMap* map = allocate(geometry, axes, single, report);
  if (!map) return nullptr;
  NkFieldMapChecksum checksum;
  // The header counts towards the checksum, so a changed spacing that still makes a valid grid is
  // caught too.
  checksum.Update(header, NkFieldMapFile::kHeaderBytes);
  const std::size_t n = static_cast<std::size_t>(values);
  // bad == n stands for no bad value found so far.
  std::size_t bad = n;
  bool readAll = true;
  // True for a float file with single and for a double file without it; the two mixed cases go
  // through the conversion below.
  if ((valueBytes == sizeof(float)) == single) {
    // Same precision: the values go straight into the map's array.
    unsigned char* storage = single ? reinterpret_cast<unsigned char*>(floats(map))
                                    : reinterpret_cast<unsigned char*>(doubles(map));
    // From memory, read in chunks that the checksum and the value check
    // then find in the cache: one pass over memory instead of three.  From
    // a file, read in one go on several threads, then checked chunk by
    // chunk.
    if (Source::kWholeValues) readAll = source.ReadLarge(storage, n * valueBytes);
    // Does nothing if ReadLarge failed. With n = 40000 the chunks hold 32768 and 7232 values.
    for (std::size_t done = 0; done < n && readAll;) {
      const std::size_t m = std::min(kDirectChunkValues, n - done);
      unsigned char* chunk = storage + done * valueBytes;
      if (!Source::kWholeValues) readAll = source.Read(chunk, m * valueBytes);
      if (!readAll) break;
      checksum.Update(chunk, m * valueBytes);
      // Only the first bad value is kept for the report, but reading goes on after it: the
      // checksum needs every byte to tell damage from a file that really holds such a value.
      if (bad == n) {
        const std::size_t k = single ? FirstNotFinite(floats(map) + done, m)
                                     : FirstNotFinite(doubles(map) + done, m);
        if (k < m) bad = done + k;
      }
      done += m;
    }
  } else {
    // Allocated without exceptions, so that lack of memory reaches the caller through the report
    // and the map can be deleted first.
    std::unique_ptr<double[]> doubleChunk(new (std::nothrow) double[kChunkValues]);
    std::unique_ptr<float[]> floatChunk(new (std::nothrow) float[kChunkValues]);
    if (!doubleChunk || !floatChunk) {
      delete map;
      return NkFieldMapFormat::Fail(report, NkFieldMapReport::kTooLarge, "no memory for reading");
    }
    for (std::size_t done = 0; done < n && readAll;) {
      const std::size_t m = std::min(kChunkValues, n - done);
      // The file holds the other precision than the map.
      unsigned char* raw = single ? reinterpret_cast<unsigned char*>(doubleChunk.get())
                                  : reinterpret_cast<unsigned char*>(floatChunk.get());
      // valueBytes is the size of the file's type, and raw is the buffer of that same type, so m
      // values fit exactly; a full chunk of doubles is 16384 * 8 = 131072 bytes.
      readAll = source.Read(raw, m * valueBytes);
      if (!readAll) break;
      // Sums the bytes as they stand in the file, before the conversion changes them.
      checksum.Update(raw, m * valueBytes);
      if (bad == n) {
        const std::size_t k = single ? Convert(doubleChunk.get(), floats(map) + done, m)
                                     : Convert(floatChunk.get(), doubles(map) + done, m);
        if (k < m) bad = done + k;
      }
      done += m;
    }
  }
  unsigned char stored[NkFieldMapFile::kChecksumBytes];
  // The size matched the header earlier, so this happens only if a read fails or the file shrinks
  // meanwhile.
  if (!readAll || !source.Read(stored, sizeof stored)) {
    delete map;
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kTruncated,
                "the file could not be read to its end", NkFieldMapReport::kNoLine,
                static_cast<std::int64_t>(size));
  }
  const std::uint64_t computed = checksum.Final();
  std::uint64_t expectedSum;
  std::memcpy(&expectedSum, stored, sizeof expectedSum);
  if (computed != expectedSum) {
    delete map;
    std::ostringstream what;
    what << "checksum mismatch: the file holds " << std::hex << expectedSum
         << ", its contents give " << computed << " (the file is corrupted)";
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kCorrupted, what.str(),
                NkFieldMapReport::kNoLine, static_cast<std::int64_t>(valueEnd));
  }
  // For a Cartesian double map, bad = 3001 is component 1 of node 1000, and its byte offset is the
  // header plus 24008.
  if (bad < n) {
    delete map;
    std::ostringstream what;
    what << "value " << bad << " (component " << bad % NkFieldMap::ComponentsOf(geometry)
         << " of node " << bad / NkFieldMap::ComponentsOf(geometry)
         << ") is not finite" << (single ? " in single precision" : "")
         << " or beyond " << NkFieldMap::kLargestValue;
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kNotFinite, what.str(),
                NkFieldMapReport::kNoLine,
                static_cast<std::int64_t>(NkFieldMapFile::kHeaderBytes + bad * valueBytes));
  }
  return map;
}

}  // namespace

// The values are copied into the map, so data is needed only during the call. The name serves the
// report alone.
NkFieldMap* NkFieldMapBinaryReader::ParseBinary(const char* data, std::size_t size,
                                        const std::string& name, bool singlePrecision,
                                        NkFieldMapReport& report) {
  report.Clear();
  report.SetFile(name);
  MemorySource source(data, size);
  // Allocate and the arrays are private to NkFieldMap, which befriends this class but not the
  // template; the address and the lambdas, formed inside a member function, pass that access on.
  return LoadBinary(
      source, singlePrecision, report, &NkFieldMap::Allocate,
      [](NkFieldMap* m) { return m->fDoubleValues; },
      [](NkFieldMap* m) { return m->fFloatValues; });
}

NkFieldMap* NkFieldMapBinaryReader::ReadBinary(const std::string& path, bool singlePrecision,
                                       NkFieldMapReport& report) {
  report.Clear();
  report.SetFile(path);
  std::size_t size = 0;
  struct stat before;
  std::FILE* file = NkFieldMapFileReader::OpenForReading(path, size, before, report);
  if (!file) return nullptr;
  FileSource source(file, size);
  NkFieldMap* map = LoadBinary(
      source, singlePrecision, report, &NkFieldMap::Allocate,
      [](NkFieldMap* m) { return m->fDoubleValues; },
      [](NkFieldMap* m) { return m->fFloatValues; });
  // The checksum catches a mixture of two versions; this says why.
  const bool changed = NkFieldMapFileReader::ChangedSince(fileno(file), before);
  std::fclose(file);
  // Also replaces a failure of LoadBinary: a truncation or checksum error in a file that was being
  // rewritten is reported as the change that led to it. map may be null here, which delete
  // accepts.
  if (changed) {
    delete map;
    report.Clear();
    report.SetFile(path);
    return NkFieldMapFileReader::ChangedWhileRead(report);
  }
  return map;
}
