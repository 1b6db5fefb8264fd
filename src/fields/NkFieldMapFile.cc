/*
 * Front door to the field-map formats: the reading, parsing and writing methods hand their
 * arguments unchanged to the class that does the work and pass its result back. Read alone makes a
 * choice first: it looks at the opening bytes of the file and sends the path to the binary or the
 * text reader. Success shows in the returned pointer or bool, and the problem lands in the
 * caller's report. Nothing is kept here between calls, so the methods need no particular order.
 */
#include "fields/NkFieldMapFile.hh"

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

#include "fields/NkFieldMapBinaryReader.hh"
#include "fields/NkFieldMapChecksum.hh"
#include "fields/NkFieldMapFileReader.hh"
#include "fields/NkFieldMapTextParser.hh"
#include "fields/NkFieldMapTextReader.hh"
#include "fields/NkFieldMapWriter.hh"

// Feeds the whole buffer to a fresh local state in one Update and then takes Final, so no call
// depends on an earlier one.
std::uint64_t NkFieldMapFile::Checksum(const unsigned char* data, std::size_t size) {
  NkFieldMapChecksum state;
  state.Update(data, size);
  return state.Final();
}

// The size is tested first, so that memcmp never reads beyond a shorter buffer: 7 bytes give false
// without a look at data. kMagic has no closing NUL, hence the comparison over its 8 bytes and not
// as a string.
bool NkFieldMapFile::IsBinary(const char* data, std::size_t size) {
  return size >= sizeof kMagic && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}


NkFieldMap* NkFieldMapFile::Read(const std::string& path, bool singlePrecision,
                                 NkFieldMapReport& report) {
  // Clear also empties the file name, so it has to run before SetFile, or reports would lose the
  // path.
  report.Clear();
  report.SetFile(path);
  std::size_t size = 0;
  struct stat status;
  std::FILE* file = NkFieldMapFileReader::OpenForReading(path, size, status, report);
  if (!file) return nullptr;
  char magic[sizeof kMagic];
  // A file shorter than eight bytes, even an empty one, fails the count: magic is then not
  // examined half filled, and the file goes to the text reader.
  const bool binary = std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
                      IsBinary(magic, sizeof magic);
  // The chosen reader gets the path and not this stream, so the stream is closed on either outcome
  // and needs no rewinding.
  std::fclose(file);
  return binary ? ReadBinary(path, singlePrecision, report)
                : ReadText(path, singlePrecision, report);
}


NkFieldMap* NkFieldMapFile::ParseBinary(const char* data, std::size_t size,
                                        const std::string& name, bool singlePrecision,
                                        NkFieldMapReport& report) {
  return NkFieldMapBinaryReader::ParseBinary(data, size, name, singlePrecision, report);
}

NkFieldMap* NkFieldMapFile::ReadBinary(const std::string& path, bool singlePrecision,
                                       NkFieldMapReport& report) {
  return NkFieldMapBinaryReader::ReadBinary(path, singlePrecision, report);
}

NkFieldMap* NkFieldMapFile::ReadText(const std::string& path, bool singlePrecision,
                                     NkFieldMapReport& report) {
  return NkFieldMapTextReader::ReadText(path, singlePrecision, report);
}

NkFieldMap* NkFieldMapFile::ParseText(const char* data, std::size_t size,
                                      const std::string& name, bool singlePrecision,
                                      NkFieldMapReport& report, int threads) {
  return NkFieldMapTextParser::ParseText(data, size, name, singlePrecision, report,
                                         threads);
}

bool NkFieldMapFile::WriteText(const NkFieldMap& map, const std::string& path,
                               NkFieldMapReport& report, const std::string& lengthUnit,
                               const std::string& fieldUnit) {
  return NkFieldMapWriter::WriteText(map, path, report, lengthUnit, fieldUnit);
}

bool NkFieldMapFile::WriteBinary(const NkFieldMap& map, const std::string& path,
                                 NkFieldMapReport& report) {
  return NkFieldMapWriter::WriteBinary(map, path, report);
}

bool NkFieldMapFile::WriteText(const NkFieldMap& map, NkOutputFile& file,
                               NkFieldMapReport& report, const std::string& lengthUnit,
                               const std::string& fieldUnit) {
  return NkFieldMapWriter::WriteText(map, file, report, lengthUnit, fieldUnit);
}

bool NkFieldMapFile::WriteBinary(const NkFieldMap& map, NkOutputFile& file,
                                 NkFieldMapReport& report) {
  return NkFieldMapWriter::WriteBinary(map, file, report);
}
