/*
 * Turns a field map in memory into a file, either binary with a trailing checksum or text rows in
 * chosen units. The overloads taking a path open an NkOutputFile and pass it to those taking a
 * file, which clear the report and prepare the content. Both formats then hand a lambda to
 * WriteInto, which runs it on the open file and commits only if it returned true. Text passes
 * through a TextWriter, whose last Flush must come before that commit, because buffered bytes and
 * write failures surface there.
 */
#include "fields/NkFieldMapWriter.hh"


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
#include "fields/NkFieldMapFormat.hh"

namespace {

using Geometry = NkFieldMapGeometry;

// Gathers small pieces so that a number does not cost a file write of its own. A failed write is
// only remembered in fOk while later Puts carry on, so the outcome is known from Flush.
class TextWriter {
 public:
  explicit TextWriter(NkOutputFile& file) : fFile(file) {}
  // The result is lost here, so WriteText flushes first and leaves this call an empty buffer.
  ~TextWriter() { Flush(); }
  void Put(const char* s, std::size_t n) {
    // A piece is not split across two writes, so n may be at most kBufferBytes.
    if (fUsed + n > sizeof fBuffer) Flush();
    std::memcpy(fBuffer + fUsed, s, n);
    fUsed += n;
  }
  void Put(const std::string& s) { Put(s.data(), s.size()); }
  void Number(double v, char after) {
    char text[NkFieldMapFormat::kLongestNumber];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // whatever the locale. One byte is held back for the separator.
    const std::to_chars_result r = std::to_chars(text, text + sizeof text - 1, v);
    *r.ptr = after;
    Put(text, static_cast<std::size_t>(r.ptr - text) + 1);
  }
  bool Flush() {
    if (fUsed && !fFile.Write(fBuffer, fUsed)) fOk = false;
    // Emptied even after a failure, which keeps the next Put within the buffer.
    fUsed = 0;
    return fOk;
  }

 private:
  static constexpr std::size_t kBufferBytes = 1 << 20;
  NkOutputFile& fFile;
  char fBuffer[kBufferBytes];
  std::size_t fUsed = 0;
  bool fOk = true;
};

// Runs write(file) on an open output file and commits it (see
// NkOutputFile: a temporary renamed over a regular file when everything
// was written, a device or FIFO in place, nothing else replaced).
template <class Write>
bool WriteInto(NkOutputFile& file, NkFieldMapReport& report, Write write) {
  if (!file.IsOpen()) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen,
         "cannot open for writing: " +
             (file.Error().empty() ? std::string("the file is not open") : file.Error()));
    return false;
  }
  const bool written = write(file);
  // A false from write skips the commit. If the file then has no error text, lack of memory is
  // reported, as when WriteText cannot allocate its TextWriter.
  if (!written || !file.Commit()) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen,
         "cannot write the map: " +
             (file.Error().empty() ? std::string("no memory") : file.Error()));
    file.Abandon();
    return false;
  }
  return true;
}

}  // namespace

bool NkFieldMapWriter::WriteBinary(const NkFieldMap& map, const std::string& path,
                                 NkFieldMapReport& report) {
  NkOutputFile file("nkmap");
  if (!file.Open(path)) {
    report.Clear();
    report.SetFile(path);
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen, "cannot open for writing: " + file.Error());
    return false;
  }
  return WriteBinary(map, file, report);
}

bool NkFieldMapWriter::WriteBinary(const NkFieldMap& map, NkOutputFile& output,
                                 NkFieldMapReport& report) {
  report.Clear();
  report.SetFile(output.Target());
  // Zeroed first, so header bytes not filled below, such as a third axis record the map does not
  // have, are written and summed as zeros.
  unsigned char header[NkFieldMapFile::kHeaderBytes] = {};
  std::memcpy(header, NkFieldMapFile::kMagic, sizeof NkFieldMapFile::kMagic);
  const std::uint32_t words[4] = {
      NkFieldMapFile::kVersion, static_cast<std::uint32_t>(map.Geometry()),
      static_cast<std::uint32_t>(map.SinglePrecision() ? sizeof(float) : sizeof(double)), 0};
  std::memcpy(header + NkFieldMapFormat::kVersionOffset, words, sizeof words);
  for (int a = 0; a < map.AxisCount(); ++a) {
    unsigned char* p = header + NkFieldMapFormat::kAxesOffset + a * NkFieldMapFormat::kAxisBytes;
    const NkFieldMapAxis& axis = map.Axis(a);
    std::memcpy(p, &axis.count, 8);
    std::memcpy(p + 8, &axis.first, 8);
    std::memcpy(p + 16, &axis.spacing, 8);
  }
  const unsigned char* values =
      map.SinglePrecision() ? reinterpret_cast<const unsigned char*>(map.FloatValues())
                            : reinterpret_cast<const unsigned char*>(map.DoubleValues());
  const std::size_t bytes = map.StorageBytes();
  // The sum takes header and values in the order they are written, and does not include itself.
  NkFieldMapChecksum checksum;
  checksum.Update(header, sizeof header);
  checksum.Update(values, bytes);
  const std::uint64_t sum = checksum.Final();
  return WriteInto(output, report, [&](NkOutputFile& file) {
    return file.Write(header, sizeof header) && file.Write(values, bytes) &&
           file.Write(&sum, sizeof sum);
  });
}

bool NkFieldMapWriter::WriteText(const NkFieldMap& map, const std::string& path,
                               NkFieldMapReport& report, const std::string& lengthUnit,
                               const std::string& fieldUnit) {
  NkOutputFile file("nkmap");
  if (!file.Open(path)) {
    report.Clear();
    report.SetFile(path);
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kCannotOpen, "cannot open for writing: " + file.Error());
    return false;
  }
  return WriteText(map, file, report, lengthUnit, fieldUnit);
}

bool NkFieldMapWriter::WriteText(const NkFieldMap& map, NkOutputFile& output,
                               NkFieldMapReport& report, const std::string& lengthUnit,
                               const std::string& fieldUnit) {
  report.Clear();
  report.SetFile(output.Target());
  double lengthFactor = 0.0;
  double fieldFactor = 0.0;
  if (!NkFieldMapFormat::ParseUnit(lengthUnit, true, lengthFactor) || !NkFieldMapFormat::ParseUnit(fieldUnit, false, fieldFactor)) {
    // The length unit is parsed first, so a length factor still at 0.0 means that unit failed.
    // With both units bad, only the length unit is named.
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kUnknownUnit,
         "unknown unit " + NkFieldMapFormat::Quoted(lengthFactor > 0.0 ? fieldUnit : lengthUnit));
    output.Abandon();
    return false;
  }
  const Geometry g = map.Geometry();
  const bool cartesian = g == Geometry::kCartesian;
  return WriteInto(output, report, [&](NkOutputFile& file) {
    // On the heap because the object contains its 1 MiB buffer.
    std::unique_ptr<TextWriter> out(new (std::nothrow) TextWriter(file));
    if (!out) return false;
    out->Put(std::string("# Nkmagneticfield field map\n# columns: ") + NkFieldMapFormat::ColumnsOf(g) +
             "\ngeometry " + NkFieldMapFormat::GeometryWord(g) +
             "\nlength-unit " + lengthUnit + "\nfield-unit " + fieldUnit + "\n");
    const int axes = map.AxisCount();
    const int components = map.ComponentCount();
    const std::int64_t n0 = map.Axis(0).count;
    const std::int64_t n1 = map.Axis(1).count;
    const std::int64_t n2 = cartesian ? map.Axis(2).count : 1;
    std::size_t k = 0;
    // The last axis runs fastest, matching the storage order, so k simply counts up through the
    // values. A map that is not Cartesian gets one pass of the l loop and no third coordinate.
    for (std::int64_t i = 0; i < n0; ++i) {
      for (std::int64_t j = 0; j < n1; ++j) {
        for (std::int64_t l = 0; l < n2; ++l) {
          const std::int64_t index[3] = {i, j, l};
          for (int a = 0; a < axes; ++a) {
            const NkFieldMapAxis& axis = map.Axis(a);
            // Computed from the index, not by adding steps, so rounding does not build up along an
            // axis. With first -100, spacing 50 and index 3 the position is 50, written as 5 for a
            // length factor of 10.
            out->Number((axis.first + static_cast<double>(index[a]) * axis.spacing) /
                            lengthFactor,
                        ' ');
          }
          for (int c = 0; c < components; ++c, ++k) {
            out->Number(map.Value(k) / fieldFactor, c + 1 < components ? ' ' : '\n');
          }
        }
      }
    }
    return out->Flush();
  });
}
