#ifndef NK_FIELDMAPFORMAT_HH
#define NK_FIELDMAPFORMAT_HH

#include <cstddef>
#include <cstdint>
#include <string>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"

// What the readers and the writer of the map formats (NkFieldMapFile)
// share: the layout of the binary header, the words of the text header,
// and how a problem is reported.
class NkFieldMapFormat {
 public:
  // Longest number the reader hands to strtod when from_chars finds it out
  // of range, and the longest the writer prints.
  static constexpr std::size_t kLongestNumber = 64;

  // Byte offsets in the binary header.
  static constexpr std::size_t kVersionOffset = 8;
  static constexpr std::size_t kGeometryOffset = 12;
  static constexpr std::size_t kValueBytesOffset = 16;
  static constexpr std::size_t kReservedOffset = 20;
  static constexpr std::size_t kAxesOffset = 24;
  static constexpr std::size_t kAxisBytes = 24;

  // Name of coordinate axis a of the geometry ("x", "r", ...).
  static const char* AxisName(NkFieldMapGeometry g, int a);
  // The columns of the geometry's rows, as a report names them.
  static const char* ColumnsOf(NkFieldMapGeometry g);
  // The word of the geometry line.
  static const char* GeometryWord(NkFieldMapGeometry g);
  // The factor of a length unit (length set) or a field unit of the text
  // format; false for any other word.
  static bool ParseUnit(const std::string& word, bool length, double& factor);
  // A text as a report shows it: its start, unprintable bytes as '?'.
  static std::string Quoted(const std::string& text);
  // Sets the problem, line and byte offset of report; returns nullptr.
  static NkFieldMap* Fail(NkFieldMapReport& report,
                          NkFieldMapReport::Problem problem,
                          const std::string& detail,
                          long line = NkFieldMapReport::kNoLine,
                          std::int64_t offset = NkFieldMapReport::kNoOffset);
  // The node counts of the axes, "n x m".
  static std::string Describe(NkFieldMapGeometry g, const NkFieldMapAxis axes[]);

  // Whether c separates the values of a text row (blanks and commas), or,
  // in a header line, a key from its value ('=' and ':' as well).  Inline:
  // the text reader asks it for every character.
  static bool IsSeparator(char c, bool header) {
    const unsigned char k = kSeparators.kind[static_cast<unsigned char>(c)];
    return k == 1 || (header && k == 2);
  }

 private:
  struct SeparatorTable {
    unsigned char kind[256] = {};
    SeparatorTable() {
      for (unsigned char c : {' ', '\t', ',', '\r', '\v', '\f'}) kind[c] = 1;
      kind[static_cast<unsigned char>('=')] = 2;
      kind[static_cast<unsigned char>(':')] = 2;
    }
  };
  static inline const SeparatorTable kSeparators;
};

#endif
