/*
 * Lets a table with named columns be read by rewriting it in a fixed layout. ColumnRow decides
 * whether a line is a row of names and, if so, fills a Layout with the geometry, the units and the
 * place of each column. RewriteRows then uses that Layout to put the cells of each data row in
 * order. It may run only after ColumnRow has returned true without setting a problem. ColumnRow
 * clears neither the problem nor the units in the Layout, so both must come in empty.
 */
#include "fields/NkFieldMapColumnNames.hh"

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
#include "fields/NkFieldMapFormat.hh"

namespace {

using Geometry = NkFieldMapGeometry;



// The cut of a name into its quantity and its unit, lower-cased quantity.
void SplitName(const std::string& name, std::string& quantity, std::string& unit) {
  // "Bz [T]" gives bz and T, "x_mm" gives x and mm, "Bphi" gives bphi and no unit. The quantity
  // ends at the first character that is not a letter, so "xmm" stays one unknown quantity.
  std::size_t i = 0;
  while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) ++i;
  quantity = name.substr(0, i);
  for (char& c : quantity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const char* const kUnitMarks = " _[]()/";
  const std::size_t first = name.find_first_not_of(kUnitMarks, i);
  const std::size_t last = name.find_last_not_of(kUnitMarks);
  unit = first == std::string::npos ? "" : name.substr(first, last - first + 1);
}

// The names of a row: split at commas when it has any, else at blanks.
std::vector<std::string> SplitNames(const char* begin, const char* end) {
  std::vector<std::string> names;
  // Commas keep empty names, so ",x,y" has three, the first empty; runs of blanks make only one
  // cut. A name with a blank inside, such as "Bz [T]", stays whole only in a row with commas.
  const bool commas = std::find(begin, end, ',') != end;
  std::string current;
  auto flush = [&]() {
    // Quotes are stripped along with blanks, and so is the carriage return that a Windows line end
    // leaves on the last name.
    const std::size_t a = current.find_first_not_of(" \t\r\"'");
    const std::size_t b = current.find_last_not_of(" \t\r\"'");
    names.push_back(a == std::string::npos ? "" : current.substr(a, b - a + 1));
    current.clear();
  };
  for (const char* p = begin; p < end; ++p) {
    const bool cut = commas ? *p == ',' : (*p == ' ' || *p == '\t');
    if (!cut) {
      current += *p;
    } else if (commas || !current.empty()) {
      flush();
    }
  }
  // The last name has no separator behind it. With commas it is kept even when empty, so "x,y,"
  // counts three columns.
  if (commas || !current.empty()) flush();
  return names;
}

}  // namespace

// Whether the line is a row of column names (at least four names, two of
// them known), and if so its layout or the problem with it.
bool NkFieldMapColumnNames::ColumnRow(const char* begin, const char* end, const std::string& headerLength,
               const std::string& headerField, int headerGeometry, Layout& out,
               std::string& problem) {
  static const char* const kCartesianNames[] = {"x", "y", "z", "bx", "by", "bz"};
  static const char* const kCylindricalNames[] = {"r", "z", "br", "bz", "bphi"};
  const std::vector<std::string> names = SplitNames(begin, end);
  int known = 0;
  for (const std::string& name : names) {
    std::string q, u;
    SplitName(name, q, u);
    for (const char* k : {"x", "y", "z", "r", "bx", "by", "bz", "br", "bphi"}) {
      if (q == k) ++known;
    }
  }
  constexpr int kFewestColumns = 4;
  // A row of numbers ends here, since a name that starts with a digit or a sign has an empty
  // quantity. From here on the result is true, and a non-empty problem marks a row of names that
  // cannot be used.
  if (names.size() < static_cast<std::size_t>(kFewestColumns) || known < 2) return false;

  const auto has = [&](const char* quantity) {
    for (const std::string& name : names) {
      std::string q, u;
      SplitName(name, q, u);
      if (q == quantity) return true;
    }
    return false;
  };
  // z and Bz occur in both kinds of map and decide nothing; r or Br does. Bphi without either
  // leaves the map Cartesian and is then refused below as an unknown column.
  out.geometry = !(has("r") || has("br")) ? Geometry::kCartesian
                 : has("bphi")                 ? Geometry::kCylindricalWithAzimuthal
                                               : Geometry::kCylindrical;
  const char* const* wanted =
      out.geometry == Geometry::kCartesian ? kCartesianNames : kCylindricalNames;
  // Gives 6, 4 or 5 columns. Bphi stands last in the cylindrical names, so a count of 4 simply
  // leaves it out.
  out.columns = NkFieldMap::AxesOf(out.geometry) + NkFieldMap::ComponentsOf(out.geometry);
  const int axes = NkFieldMap::AxesOf(out.geometry);
  const std::string expected = out.geometry == Geometry::kCartesian
                                   ? "x, y, z, Bx, By, Bz"
                                   : "r, z, Br, Bz (and Bphi)";
  // A negative headerGeometry skips the comparison. Only Cartesian against cylindrical is
  // compared, so a plain cylindrical header goes with a Bphi column, and the names decide.
  if (headerGeometry >= 0 &&
      NkFieldMap::IsCylindrical(static_cast<Geometry>(headerGeometry)) !=
          NkFieldMap::IsCylindrical(out.geometry)) {
    problem = "the column names are those of a " +
              std::string(out.geometry == Geometry::kCartesian ? "Cartesian" : "cylindrical") +
              " map (" + expected + "), the geometry line says otherwise";
    return true;
  }
  std::vector<bool> seen(static_cast<std::size_t>(out.columns), false);
  // -1 marks a column that RewriteRows counts but drops.
  out.place.assign(names.size(), -1);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string q, unit;
    SplitName(names[i], q, unit);
    if (names[i].empty() || q == "index" || q == "unnamed") {
      if (i == 0) continue;  // a data frame's index
      problem = "column " + std::to_string(i + 1) + " has no name";
      return true;
    }
    // The place is the position in the rewritten row: the names z, r, Bz, Br get 1, 0, 3, 2.
    int place = -1;
    for (int k = 0; k < out.columns; ++k) {
      if (q == wanted[k]) place = k;
    }
    if (place < 0) {
      problem = "unknown column " + NkFieldMapFormat::Quoted(names[i]) + "; the columns of a " +
                std::string(out.geometry == Geometry::kCartesian ? "Cartesian" : "cylindrical") +
                " map are " + expected + " (a unit may follow: x_mm, Bz [T])";
      return true;
    }
    if (seen[static_cast<std::size_t>(place)]) {
      problem = "column " + NkFieldMapFormat::Quoted(names[i]) + " named twice";
      return true;
    }
    seen[static_cast<std::size_t>(place)] = true;
    out.place[i] = place;
    // All length columns share one unit and all field columns another, so a unit on one of them
    // holds for the rest: "x_mm, y, z" is all in mm.
    std::string& kept = place < axes ? out.lengthUnit : out.fieldUnit;
    if (!unit.empty()) {
      double factor = 0.0;
      // Only the verdict matters here; the factor is not used, as the unit is passed on by name.
      if (!NkFieldMapFormat::ParseUnit(unit, place < axes, factor)) {
        problem = "unknown " + std::string(place < axes ? "length" : "field") + " unit " +
                  NkFieldMapFormat::Quoted(unit) + " in column " + NkFieldMapFormat::Quoted(names[i]) +
                  (place < axes ? "; mm, cm or m" : "; T, kG or G");
        return true;
      }
      if (!kept.empty() && strcasecmp(kept.c_str(), unit.c_str()) != 0) {
        problem = "columns in two " + std::string(place < axes ? "length" : "field") +
                  " units, " + NkFieldMapFormat::Quoted(kept) + " and " + NkFieldMapFormat::Quoted(unit);
        return true;
      }
      kept = unit;
    }
  }
  // With doubles refused above, this leaves exactly one column for each place, which RewriteRows
  // relies on.
  for (int k = 0; k < out.columns; ++k) {
    if (!seen[static_cast<std::size_t>(k)]) {
      problem = "no column " + std::string(wanted[k]) + "; the columns of a " +
                std::string(out.geometry == Geometry::kCartesian ? "Cartesian" : "cylindrical") +
                " map are " + expected;
      return true;
    }
  }
  for (int length = 1; length >= 0; --length) {
    std::string& named = length ? out.lengthUnit : out.fieldUnit;
    const std::string& line = length ? headerLength : headerField;
    const char* what = length ? "length" : "field";
    if (!named.empty() && !line.empty() && strcasecmp(named.c_str(), line.c_str()) != 0) {
      problem = std::string("the column names give the ") + what + " unit " + NkFieldMapFormat::Quoted(named) +
                ", the " + what + "-unit line " + NkFieldMapFormat::Quoted(line);
      return true;
    }
    // A unit in the names needs no unit line; the line fills in only where the names are silent,
    // and where both speak they have to agree apart from case.
    if (named.empty()) named = line;
    if (named.empty()) {
      problem = std::string("no ") + what + " unit: give it in the column names (" +
                (length ? "x_mm, z [cm]" : "Bz_T, Bx [G]") + ") or in a " + what +
                "-unit line before them";
      return true;
    }
  }
  return true;
}

// The rows after a column-name row (from `rows` to `end`) in the reader's
// own layout, behind a header of three lines; a line of the file gives one
// line of the result.
bool NkFieldMapColumnNames::RewriteRows(const char* rows, const char* end, const Layout& layout,
                 long firstLine, std::string& out, long& badLine, std::string& problem) {
  out = std::string("geometry ") + NkFieldMapFormat::GeometryWord(layout.geometry) +
        "\nlength-unit " + layout.lengthUnit + "\nfield-unit " + layout.fieldUnit + "\n";
  // A rewritten row is never longer than its source, as cells are joined by single blanks; the
  // extra byte is for a last line without a newline. The text therefore grows without
  // reallocation.
  out.reserve(out.size() + static_cast<std::size_t>(end - rows) + 1);
  // Begin and end of each cell within the input text; nothing is copied until the row is complete.
  std::vector<std::pair<const char*, const char*>> cells(static_cast<std::size_t>(layout.columns));
  long line = firstLine;
  for (const char* p = rows; p < end; ++line) {
    const char* lineEnd =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lineEnd) lineEnd = end;
    const char* contentEnd =
        static_cast<const char*>(std::memchr(p, '#', static_cast<std::size_t>(lineEnd - p)));
    if (!contentEnd) contentEnd = lineEnd;
    std::size_t column = 0;
    for (const char* q = p; q < contentEnd;) {
      while (q < contentEnd && NkFieldMapFormat::IsSeparator(*q, false)) ++q;
      if (q == contentEnd) break;
      const char* start = q;
      while (q < contentEnd && !NkFieldMapFormat::IsSeparator(*q, false)) ++q;
      // With the places -1, 1, 0, 3, 2 the row "0 5 1 0.2 0.1" becomes "1 5 0.1 0.2". Surplus
      // cells are not stored but still counted, for the message below.
      if (column < layout.place.size() && layout.place[column] >= 0) {
        cells[static_cast<std::size_t>(layout.place[column])] = {start, q};
      }
      ++column;
    }
    // An empty line or one with only a comment has no columns and passes; it becomes a blank line,
    // which keeps the line numbers in step.
    if (column != 0 && column != layout.place.size()) {
      badLine = line;
      problem = std::to_string(column) + " columns; the column-name row names " +
                std::to_string(layout.place.size());
      return false;
    }
    // The column count matches, so every cell was set by this row and none is left over from the
    // one before.
    for (int k = 0; column != 0 && k < layout.columns; ++k) {
      if (k) out += ' ';
      const auto& cell = cells[static_cast<std::size_t>(k)];
      // Copied as text, so no digit is lost, and a cell that is not a number is passed on
      // unnoticed.
      out.append(cell.first, cell.second);
    }
    out += '\n';
    p = lineEnd + (lineEnd < end ? 1 : 0);
  }
  return true;
}


