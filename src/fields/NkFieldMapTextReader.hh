#ifndef NK_FIELDMAPTEXTREADER_HH
#define NK_FIELDMAPTEXTREADER_HH

#include <string>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"

// The reading of a text map file for NkFieldMapFile: the head of a large
// file parsed first, the memory checked, the rest read on several threads
// and checked for a change, then handed to NkFieldMapTextParser.
class NkFieldMapTextReader {
 public:
  static NkFieldMap* ReadText(const std::string& path, bool singlePrecision,
                              NkFieldMapReport& report);
};

#endif
