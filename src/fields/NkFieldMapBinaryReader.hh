#ifndef NK_FIELDMAPBINARYREADER_HH
#define NK_FIELDMAPBINARYREADER_HH

#include <cstddef>
#include <string>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"

// The reader of the binary map format for NkFieldMapFile (which describes
// the format and the contract): from memory, or from a file whose values
// are read on several threads.
class NkFieldMapBinaryReader {
 public:
  static NkFieldMap* ParseBinary(const char* data, std::size_t size,
                                 const std::string& name, bool singlePrecision,
                                 NkFieldMapReport& report);
  static NkFieldMap* ReadBinary(const std::string& path, bool singlePrecision,
                                NkFieldMapReport& report);
};

#endif
