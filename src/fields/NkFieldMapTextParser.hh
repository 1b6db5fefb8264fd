#ifndef NK_FIELDMAPTEXTPARSER_HH
#define NK_FIELDMAPTEXTPARSER_HH

#include <cstddef>
#include <string>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"

// The parser of the text map format for NkFieldMapFile (which describes
// the format and the contract): the rows are parsed on several threads,
// each a stretch of whole lines.
class NkFieldMapTextParser {
 public:
  static NkFieldMap* ParseText(const char* data, std::size_t size,
                               const std::string& name, bool singlePrecision,
                               NkFieldMapReport& report, int threads = 0);
};

#endif
