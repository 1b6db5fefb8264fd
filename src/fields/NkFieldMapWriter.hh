/*
 * Declares text and binary writing, each for a path or for a file the caller has opened.
 */
#ifndef NK_FIELDMAPWRITER_HH
#define NK_FIELDMAPWRITER_HH

#include <string>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"

// Used only by reference here, so a declaration is enough.
class NkOutputFile;

// The writer of both map formats for NkFieldMapFile (which describes them
// and how a write is committed).
class NkFieldMapWriter {
 public:
  static bool WriteText(const NkFieldMap& map, const std::string& path,
                        NkFieldMapReport& report,
                        const std::string& lengthUnit = "mm",
                        const std::string& fieldUnit = "T");
  static bool WriteBinary(const NkFieldMap& map, const std::string& path,
                          NkFieldMapReport& report);
  // The caller opens the file, but the call commits it; an unknown unit abandons it before
  // anything is written.
  static bool WriteText(const NkFieldMap& map, NkOutputFile& file,
                        NkFieldMapReport& report,
                        const std::string& lengthUnit = "mm",
                        const std::string& fieldUnit = "T");
  static bool WriteBinary(const NkFieldMap& map, NkOutputFile& file,
                          NkFieldMapReport& report);
};

#endif
