#ifndef NK_FIELDMAPCOLUMNNAMES_HH
#define NK_FIELDMAPCOLUMNNAMES_HH

#include <string>
#include <vector>

#include "fields/NkFieldMap.hh"

// A text map whose header is a row of column names, as a table exported
// from a spreadsheet or a data frame writes it: "x,y,z,Bx,By,Bz" or
// "r,z,Br,Bz", in any order, a unit in a name ("x_mm", "Bz [T]", "z(cm)")
// or in a length-unit or field-unit line before the row, and an unnamed
// first column (a data frame's index) ignored.  The rows are rewritten in
// the reader's own layout, one line for each line of the file so that the
// lines of a report are those of the file, and parsed as such.
class NkFieldMapColumnNames {
 public:
  // The layout a column row gives.
  struct Layout {
    NkFieldMapGeometry geometry = NkFieldMapGeometry::kCartesian;
    // For each column of the file, its place in the reader's layout; -1 for
    // the index column.
    std::vector<int> place;
    int columns = 0;  // of the reader's layout
    std::string lengthUnit;
    std::string fieldUnit;
};

  // Whether the line is a row of column names (at least four names, two
  // of them known), and if so its layout or the problem with it.
  static bool ColumnRow(const char* begin, const char* end,
                        const std::string& headerLength,
                        const std::string& headerField, int headerGeometry,
                        Layout& out, std::string& problem);
  // The rows after a column-name row (from `rows` to `end`) in the
  // reader's own layout, behind a header of three lines; a line of the
  // file gives one line of the result.
  static bool RewriteRows(const char* rows, const char* end,
                          const Layout& layout, long firstLine,
                          std::string& out, long& badLine,
                          std::string& problem);
};

#endif
