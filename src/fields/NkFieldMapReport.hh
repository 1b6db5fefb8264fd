#ifndef NK_FIELDMAPREPORT_HH
#define NK_FIELDMAPREPORT_HH

#include <cstdint>
#include <string>

// What went wrong while a field map was built, read or written: the kind of
// problem, the file, where in it (a line of a text map, a byte offset of a
// binary one) and a sentence saying what is wrong.  A report without a
// problem means success.
class NkFieldMapReport {
 public:
  enum Problem {
    kNone = 0,
    kCannotOpen,        // the file cannot be opened, read or written
    kBadHeader,         // a header line is missing, repeated or not understood
    kUnknownUnit,       // a length or field unit the reader does not know
    kWrongColumnCount,  // a data row with too few or too many columns
    kNotNumeric,        // a column that is not a number
    kNotFinite,         // an infinite or not-a-number value
    kIrregularGrid,     // coordinates not on one regular grid
    kMissingNode,       // a node of the grid has no row
    kDuplicateNode,     // a node with two rows
    kBadGrid,           // too few nodes, zero or negative spacing, r < 0
    kTooLarge,          // the grid does not fit in the memory of the machine
    kTruncated,         // a binary map that ends before its grid does
    kBadMagic,          // not a binary field map
    kBadVersion,        // a binary format version this reader does not know
    kCorrupted,         // the checksum does not match, or bytes after the end
  };

  // No line or byte offset.
  static constexpr long kNoLine = 0;
  static constexpr std::int64_t kNoOffset = -1;

  bool Ok() const { return fProblem == kNone; }
  Problem GetProblem() const { return fProblem; }
  const std::string& File() const { return fFile; }
  long Line() const { return fLine; }
  std::int64_t ByteOffset() const { return fOffset; }
  const std::string& Detail() const { return fDetail; }

  // "file:line: detail", "file: byte N: detail" or "file: detail".
  std::string Text() const;

  void Set(Problem problem, const std::string& detail) {
    fProblem = problem;
    fDetail = detail;
  }
  void SetFile(const std::string& file) { fFile = file; }
  void SetLine(long line) { fLine = line; }
  void SetByteOffset(std::int64_t offset) { fOffset = offset; }
  void Clear();

 private:
  Problem fProblem = kNone;
  std::string fFile;
  long fLine = kNoLine;
  std::int64_t fOffset = kNoOffset;
  std::string fDetail;
};

#endif
