#include "fields/NkFieldMapTextParser.hh"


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

#include "fields/NkFieldMapColumnNames.hh"
#include "fields/NkFieldMapFile.hh"
#include "fields/NkFieldMapFileReader.hh"
#include "fields/NkFieldMapFormat.hh"

namespace {

using Geometry = NkFieldMapGeometry;

// Distinct coordinates of one axis are at least this fraction of the
// axis's extent apart; closer ones are the same grid line written twice.
// It also bounds the nodes per axis of a text map (1e7).
constexpr double kSameCoordinate = 1e-7;
// A coordinate lies on a grid line when it is within this fraction of a
// spacing of it: room for coordinates printed with few digits.
constexpr double kOnGridLine = 1e-3;

enum class Number { kOk, kNotNumeric, kNotFinite };

Number ParseNumber(const char* begin, const char* end, double& value) {
  const char* p = begin;
  if (p < end && *p == '+') {
    ++p;
    if (p < end && (*p == '-' || *p == '+')) return Number::kNotNumeric;
  }
  if (p == end) return Number::kNotNumeric;
  const std::from_chars_result r = std::from_chars(p, end, value);
  if (r.ptr != end) return Number::kNotNumeric;
  if (r.ec == std::errc::result_out_of_range) {
    // Too large, or so small that it is rounded: strtod says which.
    if (static_cast<std::size_t>(end - begin) >= NkFieldMapFormat::kLongestNumber) {
      return Number::kNotFinite;
    }
    char copy[NkFieldMapFormat::kLongestNumber];
    std::memcpy(copy, begin, static_cast<std::size_t>(end - begin));
    copy[end - begin] = '\0';
    value = std::strtod(copy, nullptr);
  } else if (r.ec != std::errc()) {
    return Number::kNotNumeric;
  }
  return std::isfinite(value) ? Number::kOk : Number::kNotFinite;
}

bool LooksNumeric(const char* b, const char* e) {
  const char c = *b;
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return true;
  const std::size_t n = static_cast<std::size_t>(e - b);
  return (n == 3 && (strncasecmp(b, "nan", 3) == 0 || strncasecmp(b, "inf", 3) == 0)) ||
         (n == 8 && strncasecmp(b, "infinity", 8) == 0);
}

struct Token {
  const char* begin;
  const char* end;
  std::string Text() const { return std::string(begin, end); }
};

// Splits [b, e) into tokens; keeps the first kMaxTokens and counts all.
constexpr int kMaxTokens = 8;
int Tokenise(const char* b, const char* e, bool header, Token tokens[kMaxTokens]) {
  int count = 0;
  const char* p = b;
  while (p < e) {
    while (p < e && NkFieldMapFormat::IsSeparator(*p, header)) ++p;
    if (p == e) break;
    const char* start = p;
    while (p < e && !NkFieldMapFormat::IsSeparator(*p, header)) ++p;
    if (count < kMaxTokens) tokens[count] = {start, p};
    ++count;
  }
  return count;
}

// A data row of exactly `columns` finite numbers in plain notation, each
// within the accepted range once in library units: the values, scaled, go
// to out.  Anything else (a sign '+', a word, infinities, a wrong count, an
// empty line) returns false for the detailed checks to report.
bool PlainRow(const char* p, const char* end, int columns, int axes,
              double lengthFactor, double fieldFactor, bool single, double* out) {
  for (int c = 0; c < columns; ++c) {
    while (p < end && NkFieldMapFormat::IsSeparator(*p, false)) ++p;
    if (p == end || *p == '+') return false;
    double v;
    const std::from_chars_result r = std::from_chars(p, end, v);
    if (r.ec != std::errc() || (r.ptr < end && !NkFieldMapFormat::IsSeparator(*r.ptr, false))) {
      return false;
    }
    const double scaled = v * (c < axes ? lengthFactor : fieldFactor);
    if (!NkFieldMap::Acceptable(scaled) ||
        (single && c >= axes && !std::isfinite(static_cast<float>(scaled)))) {
      return false;
    }
    out[c] = scaled;
    p = r.ptr;
  }
  while (p < end && NkFieldMapFormat::IsSeparator(*p, false)) ++p;
  return p == end;
}

// The owner of a node that no row has given yet.
constexpr std::uint64_t kNoRow = ~std::uint64_t(0);


// What the header of a text map says about its rows.
struct TextLayout {
  Geometry geometry;
  int columns;
  int axes;
  double lengthFactor;
  double fieldFactor;
  bool single;
};

// A stretch of whole data lines, parsed by one thread: its rows, or the
// first problem in it.  Lines are counted from the stretch's start.
struct TextChunk {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::unique_ptr<double[]> rows;  // `columns` values per row, library units
  std::unique_ptr<long[]> lines;   // the line of each row
  std::size_t rowCount = 0;
  long lineCount = 0;
  NkFieldMapReport::Problem problem = NkFieldMapReport::kNone;
  std::string detail;
  long problemLine = 0;
  // The grid index of each row, and the first row that is on no grid line
  // (rowCount when there is none) with the axis at fault.
  std::unique_ptr<std::int64_t[]> node;
  std::size_t offGrid = 0;
  int offGridAxis = 0;
  // The first row whose node an earlier row gives (rowCount when none).
  std::size_t duplicate = 0;
  double low[NkFieldMap::kMaxAxes] = {};
  double high[NkFieldMap::kMaxAxes] = {};
  double step[NkFieldMap::kMaxAxes] = {};
  // Where the stretch stands in the whole file.
  long firstLine = 0;
  std::size_t firstRow = 0;
};



enum class LineKind { kEmpty, kRow, kProblem };

// A data line that is not a plain row: empty, a row the careful checks
// accept, or the problem with it.
LineKind CheckedRow(const char* begin, const char* contentEnd, const TextLayout& t,
                    double* values, NkFieldMapReport::Problem& problem,
                    std::string& detail) {
  Token tokens[kMaxTokens];
  int count = Tokenise(begin, contentEnd, false, tokens);
  if (count == 0) return LineKind::kEmpty;
  if (!LooksNumeric(tokens[0].begin, tokens[0].end)) {
    count = Tokenise(begin, contentEnd, true, tokens);
    const std::string key = tokens[0].Text();
    const bool known = key == "geometry" || key == "length-unit" || key == "field-unit";
    problem = known ? NkFieldMapReport::kBadHeader : NkFieldMapReport::kNotNumeric;
    detail = known ? "header line '" + key + "' after the first data row"
                   : "column 1, " + NkFieldMapFormat::Quoted(tokens[0].Text()) + ", is not a number";
    return LineKind::kProblem;
  }
  if (count != t.columns) {
    problem = NkFieldMapReport::kWrongColumnCount;
    detail = std::to_string(count) + " columns; rows of a " +
             (t.geometry == Geometry::kCartesian ? "Cartesian" : "cylindrical") +
             " map have " + std::to_string(t.columns) + " (" + NkFieldMapFormat::ColumnsOf(t.geometry) + ")";
    return LineKind::kProblem;
  }
  for (int c = 0; c < t.columns; ++c) {
    double v = 0.0;
    const Number n = ParseNumber(tokens[c].begin, tokens[c].end, v);
    const double factor = c < t.axes ? t.lengthFactor : t.fieldFactor;
    if (n == Number::kNotNumeric) {
      problem = NkFieldMapReport::kNotNumeric;
      detail = "column " + std::to_string(c + 1) + ", " + NkFieldMapFormat::Quoted(tokens[c].Text()) +
               ", is not a number";
      return LineKind::kProblem;
    }
    if (n == Number::kNotFinite || !NkFieldMap::Acceptable(v * factor) ||
        (t.single && c >= t.axes && !std::isfinite(static_cast<float>(v * factor)))) {
      problem = NkFieldMapReport::kNotFinite;
      detail = "column " + std::to_string(c + 1) + ", " + NkFieldMapFormat::Quoted(tokens[c].Text()) +
               ", is not a finite value" +
               (n == Number::kOk ? " of at most 1e100 in the library's units" : "") +
               (t.single && n == Number::kOk ? " and single precision" : "");
      return LineKind::kProblem;
    }
    values[c] = v * factor;
  }
  return LineKind::kRow;
}

// Parses the lines of one chunk into its rows, up to the first problem.
void ParseChunk(const TextLayout& t, TextChunk& chunk) {
  // Room for a row on every line long enough to hold one (the numbers and
  // a blank between each two), so that the rows never move, and for the
  // line being read: blank lines and comments take none.
  const std::ptrdiff_t shortestRow = 2 * t.columns - 1;
  std::size_t capacity = 1;
  for (const char* p = chunk.begin; p < chunk.end;) {
    const char* n =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(chunk.end - p)));
    if ((n ? n : chunk.end) - p >= shortestRow) ++capacity;
    if (!n) break;
    p = n + 1;
  }
  chunk.rows.reset(new (std::nothrow) double[capacity * t.columns]);
  chunk.lines.reset(new (std::nothrow) long[capacity]);
  if (!chunk.rows || !chunk.lines) {
    chunk.problem = NkFieldMapReport::kTooLarge;
    chunk.detail = "no memory for the rows";
    chunk.problemLine = 1;
    return;
  }
  double* out = chunk.rows.get();
  long* lines = chunk.lines.get();
  std::size_t rows = 0;
  long line = 0;
  const char* end = chunk.end;
  for (const char* p = chunk.begin; p < end;) {
    ++line;
    const char* lineEnd =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lineEnd) lineEnd = end;
    const char* contentEnd =
        static_cast<const char*>(std::memchr(p, '#', static_cast<std::size_t>(lineEnd - p)));
    if (!contentEnd) contentEnd = lineEnd;
    const char* begin = p;
    p = lineEnd + (lineEnd < end ? 1 : 0);
    double* row = out + rows * t.columns;
    // Most rows are plain numbers: parsed in one pass, and handed to the
    // careful checks only when something about them is unusual.
    if (!PlainRow(begin, contentEnd, t.columns, t.axes, t.lengthFactor, t.fieldFactor,
                  t.single, row)) {
      const LineKind kind = CheckedRow(begin, contentEnd, t, row, chunk.problem, chunk.detail);
      if (kind == LineKind::kEmpty) continue;
      if (kind == LineKind::kProblem) {
        chunk.problemLine = line;
        chunk.rowCount = rows;
        return;
      }
    }
    lines[rows++] = line;
  }
  chunk.rowCount = rows;
  chunk.lineCount = line;
}


// What the header lines of a text map give, and where its rows start.
struct TextHeader {
  int geometryCode = -1;
  double lengthFactor = 0.0;
  double fieldFactor = 0.0;
  std::string lengthName;
  std::string fieldName;
  int columns = 0;
  // The last line before the rows (a column row: its own line).
  long line = 0;
  const char* dataStart = nullptr;
  // After a row of column names: the rows in the reader's own layout.
  std::string rewrittenRows;
};

enum class HeaderEnd { kRows, kColumnRow, kRefused };

// Reads the header lines from data up to the first data row.  kRefused:
// the problem is in report; kColumnRow: a row of column names heads the
// rows, which are in h.rewrittenRows.
HeaderEnd ReadHeader(const char* data, const char* end, NkFieldMapReport& report,
                     TextHeader& h) {
  long line = 0;
  // The header, up to the first data row.
  h.dataStart = end;
  for (const char* p = data; p < end;) {
    ++line;
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lineEnd) lineEnd = end;
    const char* contentEnd = static_cast<const char*>(std::memchr(p, '#', static_cast<std::size_t>(lineEnd - p)));
    if (!contentEnd) contentEnd = lineEnd;
    const char* begin = p;
    p = lineEnd + (lineEnd < end ? 1 : 0);

    Token tokens[kMaxTokens];
    int count = Tokenise(begin, contentEnd, false, tokens);
    if (count == 0) continue;
    if (LooksNumeric(tokens[0].begin, tokens[0].end)) {
      if (h.geometryCode < 0 || h.lengthFactor <= 0.0 || h.fieldFactor <= 0.0) {
        NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader,
                    std::string("a data row before the header has named the ") +
                        (h.geometryCode < 0 ? "geometry"
                                          : h.lengthFactor <= 0.0 ? "length unit" : "field unit"),
                    line);
        return HeaderEnd::kRefused;
      }
      h.dataStart = begin;
      --line;
      break;
    }
    count = Tokenise(begin, contentEnd, true, tokens);
    const std::string key = tokens[0].Text();
    const bool known = key == "geometry" || key == "length-unit" || key == "field-unit";
    NkFieldMapColumnNames::Layout named;
    std::string columnProblem;
    if (!known && NkFieldMapColumnNames::ColumnRow(begin, contentEnd, h.lengthName, h.fieldName, h.geometryCode, named,
                            columnProblem)) {
      if (!columnProblem.empty()) {
        NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader, columnProblem, line);
        return HeaderEnd::kRefused;
      }
      long badLine = 0;
      if (!NkFieldMapColumnNames::RewriteRows(p, end, named, line + 1, h.rewrittenRows, badLine, columnProblem)) {
        NkFieldMapFormat::Fail(report, NkFieldMapReport::kWrongColumnCount, columnProblem, badLine);
        return HeaderEnd::kRefused;
      }
      h.line = line;
      return HeaderEnd::kColumnRow;
    }
    if (!known) {
      NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader,
                  "unknown header line " + NkFieldMapFormat::Quoted(key) +
                      "; the header names geometry, length-unit and field-unit",
                  line);
      return HeaderEnd::kRefused;
    }
    if (count != 2) {
      NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader,
                  "header line '" + key + "' takes one value, not " +
                      std::to_string(count - 1),
                  line);
      return HeaderEnd::kRefused;
    }
    const std::string value = tokens[1].Text();
    const bool repeated = (key == "geometry" && h.geometryCode >= 0) ||
                          (key == "length-unit" && h.lengthFactor > 0.0) ||
                          (key == "field-unit" && h.fieldFactor > 0.0);
    if (repeated) {
      NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader,
                  "header line '" + key + "' given twice", line);
      return HeaderEnd::kRefused;
    }
    if (key == "geometry") {
      if (value == "cartesian") h.geometryCode = 0;
      else if (value == "cylindrical") h.geometryCode = 1;
      else if (value == "cylindrical-bphi") h.geometryCode = 2;
      else {
        NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader,
                    "unknown geometry " + NkFieldMapFormat::Quoted(value) +
                        "; cartesian, cylindrical or cylindrical-bphi",
                    line);
        return HeaderEnd::kRefused;
      }
      h.columns = h.geometryCode == 0 ? 6 : h.geometryCode == 1 ? 4 : 5;
    } else if (!NkFieldMapFormat::ParseUnit(value, key == "length-unit",
                          key == "length-unit" ? h.lengthFactor : h.fieldFactor)) {
      NkFieldMapFormat::Fail(report, NkFieldMapReport::kUnknownUnit,
                  "unknown " + std::string(key == "length-unit" ? "length" : "field") +
                      " unit " + NkFieldMapFormat::Quoted(value) +
                      (key == "length-unit" ? "; mm, cm or m" : "; T, kG or G"),
                  line);
      return HeaderEnd::kRefused;
    } else if (key == "length-unit") {
      h.lengthName = value;
    } else {
      h.fieldName = value;
    }
  }
  if (h.geometryCode < 0 || h.lengthFactor <= 0.0 || h.fieldFactor <= 0.0) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadHeader,
                "the header does not name the geometry, the length unit and the field unit");
    return HeaderEnd::kRefused;
  }
  h.line = line;
  return HeaderEnd::kRows;
}

// Parses the data rows from dataStart to end on the given number of threads
// (0: as many as their size is worth), in chunks of whole lines; counts
// the lines and rows.  False with the first problem by line in report.
bool ParseRows(const TextLayout& layout, const char* dataStart, const char* end,
               int threads, std::vector<TextChunk>& chunks, long& line,
               std::size_t& rowCount, NkFieldMapReport& report) {
  // The data lines, cut into chunks of whole lines, one per thread.
  const std::size_t dataBytes = static_cast<std::size_t>(end - dataStart);
  std::size_t chunkCount = 1;
  if (threads > 0) {
    chunkCount = static_cast<std::size_t>(threads);
  } else {
    chunkCount = NkFieldMapFileReader::ThreadsFor(dataBytes);
  }
  chunks.resize(chunkCount);
  const char* cut = dataStart;
  for (std::size_t k = 0; k < chunkCount; ++k) {
    chunks[k].begin = cut;
    if (k + 1 == chunkCount) {
      cut = end;
    } else {
      const char* target = std::max(cut, dataStart + dataBytes / chunkCount * (k + 1));
      const void* n = target < end
                          ? std::memchr(target, '\n', static_cast<std::size_t>(end - target))
                          : nullptr;
      cut = n ? static_cast<const char*>(n) + 1 : end;
    }
    chunks[k].end = cut;
  }
  NkFieldMapFileReader::OnThreads(chunkCount, [&](std::size_t k) { ParseChunk(layout, chunks[k]); });
  // The first problem by line wins: it is in the first chunk that has one,
  // and every chunk before that one was parsed to its end.
  rowCount = 0;
  for (TextChunk& c : chunks) {
    c.firstLine = line;
    c.firstRow = rowCount;
    if (c.problem != NkFieldMapReport::kNone) {
      NkFieldMapFormat::Fail(report, c.problem, c.detail, line + c.problemLine);
      return false;
    }
    line += c.lineCount;
    rowCount += c.rowCount;
  }
  if (rowCount == 0) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kMissingNode, "the map has no data rows");
    return false;
  }
  return true;
}

// The grid the rows span: each axis from its smallest coordinate, its
// largest and the smallest step above the smallest.  False with the
// problem in report.
bool GridOfRows(std::vector<TextChunk>& chunks, const TextLayout& layout,
                const std::string& lengthName, NkFieldMapAxis axes[],
                NkFieldMapReport& report) {
  const std::size_t chunkCount = chunks.size();
  const Geometry geometry = layout.geometry;
  const int axisCount = layout.axes;
  const int columns = layout.columns;
  const double lengthFactor = layout.lengthFactor;
  const bool single = layout.single;
  // The grid: each axis from its smallest coordinate, its largest and the
  // smallest step above the smallest.
  std::ostringstream what;
  what << std::setprecision(12);
  const std::size_t first =
      static_cast<std::size_t>(std::find_if(chunks.begin(), chunks.end(),
                                            [](const TextChunk& c) { return c.rowCount > 0; }) -
                               chunks.begin());
  NkFieldMapFileReader::OnThreads(chunkCount, [&](std::size_t k) {
    TextChunk& c = chunks[k];
    for (int a = 0; a < axisCount; ++a) {
      const double* r = c.rows.get();
      double low = chunks[first].rows[a];
      double high = low;
      for (std::size_t i = 0; i < c.rowCount; ++i) {
        low = std::min(low, r[i * columns + a]);
        high = std::max(high, r[i * columns + a]);
      }
      c.low[a] = low;
      c.high[a] = high;
    }
  });
  double low[NkFieldMap::kMaxAxes];
  double extent[NkFieldMap::kMaxAxes];
  for (int a = 0; a < axisCount; ++a) {
    low[a] = chunks[first].low[a];
    double high = chunks[first].high[a];
    for (const TextChunk& c : chunks) {
      low[a] = std::min(low[a], c.low[a]);
      high = std::max(high, c.high[a]);
    }
    extent[a] = high - low[a];
    if (!(extent[a] > 0.0)) {
      what << "every row has " << NkFieldMapFormat::AxisName(geometry, a) << " = " << low[a] / lengthFactor
           << " " << lengthName << ": a grid needs at least "
           << NkFieldMap::kMinNodesPerAxis << " nodes on each axis";
      NkFieldMapFormat::Fail(report, NkFieldMapReport::kBadGrid, what.str());
      return false;
    }
  }
  NkFieldMapFileReader::OnThreads(chunkCount, [&](std::size_t k) {
    TextChunk& c = chunks[k];
    for (int a = 0; a < axisCount; ++a) {
      const double* r = c.rows.get();
      double step = extent[a];
      for (std::size_t i = 0; i < c.rowCount; ++i) {
        const double d = r[i * columns + a] - low[a];
        if (d > kSameCoordinate * extent[a] && d < step) step = d;
      }
      c.step[a] = step;
    }
  });
  for (int a = 0; a < axisCount; ++a) {
    double step = extent[a];
    for (const TextChunk& c : chunks) step = std::min(step, c.step[a]);
    // At most 1 / kSameCoordinate cells: far below kMaxNodesPerAxis.
    const double cells = extent[a] / step;
    axes[a].count = std::llround(cells) + 1;
    axes[a].first = low[a];
    axes[a].spacing = extent[a] / static_cast<double>(axes[a].count - 1);
  }
  if (!NkFieldMap::CheckGrid(geometry, axes, single, report)) {
    report.SetLine(NkFieldMapReport::kNoLine);
    return false;
  }
  return true;
}

// Each row's node by index arithmetic.  False, with the first row that
// lies on no grid line in report, when the grid is not regular.
bool NodesOfRows(std::vector<TextChunk>& chunks, const TextLayout& layout,
                 const std::string& lengthName, const NkFieldMapAxis axes[],
                 NkFieldMapReport& report) {
  const std::size_t chunkCount = chunks.size();
  const Geometry geometry = layout.geometry;
  const int axisCount = layout.axes;
  const int columns = layout.columns;
  const double lengthFactor = layout.lengthFactor;
  std::ostringstream what;
  what << std::setprecision(12);
  bool noMemory = false;
  for (TextChunk& c : chunks) {
    c.node.reset(new (std::nothrow) std::int64_t[c.rowCount ? c.rowCount : 1]);
    noMemory = noMemory || !c.node;
  }
  if (noMemory) {
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kTooLarge, "no memory for the nodes");
    return false;
  }
  NkFieldMapFileReader::OnThreads(chunkCount, [&](std::size_t k) {
    TextChunk& c = chunks[k];
    c.offGrid = c.rowCount;
    for (std::size_t i = 0; i < c.rowCount; ++i) {
      std::int64_t index = 0;
      for (int a = 0; a < axisCount; ++a) {
        const double g = (c.rows[i * columns + a] - axes[a].first) / axes[a].spacing;
        const double nearest = std::round(g);
        if (std::fabs(g - nearest) > kOnGridLine) {
          c.offGrid = i;
          c.offGridAxis = a;
          return;
        }
        index = index * axes[a].count + static_cast<std::int64_t>(nearest);
      }
      c.node[i] = index;
    }
  });
  for (const TextChunk& c : chunks) {
    if (c.offGrid == c.rowCount) continue;
    const int a = c.offGridAxis;
    const double x = c.rows[c.offGrid * columns + a];
    const double g = (x - axes[a].first) / axes[a].spacing;
    const double below = axes[a].first + std::floor(g) * axes[a].spacing;
    what << NkFieldMapFormat::AxisName(geometry, a) << " = " << x / lengthFactor << " " << lengthName
         << " lies between the grid lines at " << below / lengthFactor << " and "
         << (below + axes[a].spacing) / lengthFactor << " " << lengthName
         << " (the grid is not regular)";
    NkFieldMapFormat::Fail(report, NkFieldMapReport::kIrregularGrid, what.str(),
                c.firstLine + c.lines[c.offGrid]);
    return false;
  }
  return true;
}

// The coordinates of a node, for a report.
std::string NodeText(std::int64_t index, const TextLayout& layout,
                     const std::string& lengthName, const NkFieldMapAxis axes[]) {
  const Geometry geometry = layout.geometry;
  const int axisCount = layout.axes;
  const double lengthFactor = layout.lengthFactor;
  std::ostringstream s;
  s << std::setprecision(12) << "(";
  std::int64_t i[NkFieldMap::kMaxAxes];
  for (int a = axisCount - 1; a >= 0; --a) {
    i[a] = index % axes[a].count;
    index /= axes[a].count;
  }
  for (int a = 0; a < axisCount; ++a) {
    s << (a ? ", " : "") << NkFieldMapFormat::AxisName(geometry, a) << " = "
      << (axes[a].first + static_cast<double>(i[a]) * axes[a].spacing) / lengthFactor;
  }
  s << ") " << lengthName;
  return s.str();
}

}  // namespace

NkFieldMap* NkFieldMapTextParser::ParseText(const char* data, std::size_t size,
                                      const std::string& name, bool single,
                                      NkFieldMapReport& report, int threads) {
  report.Clear();
  report.SetFile(name);
  const char* end = data + size;
  TextHeader h;
  const HeaderEnd headerEnd = ReadHeader(data, end, report, h);
  if (headerEnd == HeaderEnd::kRefused) return nullptr;
  if (headerEnd == HeaderEnd::kColumnRow) {
    NkFieldMap* map = ParseText(h.rewrittenRows.data(), h.rewrittenRows.size(), name,
                                single, report, threads);
    // Line k of the rewritten rows is line k - 3 after the column row.
    constexpr long kRewrittenHeaderLines = 3;
    if (!map && report.Line() != NkFieldMapReport::kNoLine) {
      report.SetLine(report.Line() - kRewrittenHeaderLines + h.line);
    }
    return map;
  }
  const Geometry geometry = static_cast<Geometry>(h.geometryCode);
  const int axisCount = NkFieldMap::AxesOf(geometry);
  const int columns = h.columns;
  const TextLayout layout = {geometry, columns, axisCount, h.lengthFactor, h.fieldFactor,
                             single};

  std::vector<TextChunk> chunks;
  long line = h.line;
  std::size_t rowCount = 0;
  if (!ParseRows(layout, h.dataStart, end, threads, chunks, line, rowCount, report)) {
    return nullptr;
  }
  const std::size_t chunkCount = chunks.size();
  NkFieldMapAxis axes[NkFieldMap::kMaxAxes];
  if (!GridOfRows(chunks, layout, h.lengthName, axes, report)) return nullptr;
  if (!NodesOfRows(chunks, layout, h.lengthName, axes, report)) return nullptr;
  std::uint64_t nodeCount = 1;
  for (int a = 0; a < axisCount; ++a) nodeCount *= static_cast<std::uint64_t>(axes[a].count);
  if (nodeCount > rowCount) {
    // Not every node has a row: name the first that has none.
    std::vector<std::int64_t> sorted;
    sorted.reserve(rowCount);
    for (const TextChunk& c : chunks) sorted.insert(sorted.end(), c.node.get(), c.node.get() + c.rowCount);
    std::sort(sorted.begin(), sorted.end());
    std::int64_t missing = 0;
    for (std::int64_t present : sorted) {
      if (present > missing) break;
      if (present == missing) ++missing;
    }
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kMissingNode,
                "no row for the node at " + NodeText(missing, layout, h.lengthName, axes) + "; the grid has " +
                    NkFieldMapFormat::Describe(geometry, axes) + " nodes and the file " +
                    std::to_string(rowCount) + " rows");
  }
  NkFieldMap* map = NkFieldMap::Allocate(geometry, axes, single, report);
  if (!map) return nullptr;
  // The first row of each node: the smallest row index of all that give
  // it, whichever thread gets there first.  A row whose node has an
  // earlier row is a duplicate; the first such row by line is the one a
  // reading from top to bottom would meet first, and its node's owner the
  // line it repeats.  The grid has no more nodes than rows.
  const std::size_t nodes = static_cast<std::size_t>(nodeCount);
  std::unique_ptr<std::atomic<std::uint64_t>[]> owner(
      new (std::nothrow) std::atomic<std::uint64_t>[nodes]);
  if (!owner) {
    delete map;
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kTooLarge, "no memory for the nodes");
  }
  NkFieldMapFileReader::OnThreads(chunkCount, [&](std::size_t k) {
    const std::size_t from = nodes / chunkCount * k;
    const std::size_t to = k + 1 == chunkCount ? nodes : nodes / chunkCount * (k + 1);
    for (std::size_t n = from; n < to; ++n) {
      owner[n].store(kNoRow, std::memory_order_relaxed);
    }
  });
  NkFieldMapFileReader::OnThreads(chunkCount, [&](std::size_t k) {
    const TextChunk& c = chunks[k];
    for (std::size_t i = 0; i < c.rowCount; ++i) {
      std::atomic<std::uint64_t>& o = owner[static_cast<std::size_t>(c.node[i])];
      const std::uint64_t row = c.firstRow + i;
      std::uint64_t seen = o.load(std::memory_order_relaxed);
      if (chunkCount == 1) {
        // Alone: no other thread to race with.
        if (row < seen) o.store(row, std::memory_order_relaxed);
        continue;
      }
      while (row < seen && !o.compare_exchange_weak(seen, row, std::memory_order_relaxed)) {
      }
    }
  });
  // Each node's values come from its first row; no two threads write one.
  const int components = NkFieldMap::ComponentsOf(geometry);
  NkFieldMapFileReader::OnThreads(chunkCount, [&](std::size_t k) {
    TextChunk& c = chunks[k];
    c.duplicate = c.rowCount;
    for (std::size_t i = 0; i < c.rowCount; ++i) {
      const std::size_t n = static_cast<std::size_t>(c.node[i]);
      if (owner[n].load(std::memory_order_relaxed) != c.firstRow + i) {
        c.duplicate = i;
        return;
      }
      const double* v = &c.rows[i * columns + axisCount];
      for (int m = 0; m < components; ++m) {
        if (single) map->fFloatValues[n * components + m] = static_cast<float>(v[m]);
        else map->fDoubleValues[n * components + m] = v[m];
      }
    }
  });
  for (const TextChunk& c : chunks) {
    if (c.duplicate == c.rowCount) continue;
    delete map;
    const std::int64_t n = c.node[c.duplicate];
    const std::size_t earliest = static_cast<std::size_t>(owner[n].load());
    std::size_t k = chunks.size() - 1;
    while (chunks[k].firstRow > earliest) --k;
    return NkFieldMapFormat::Fail(report, NkFieldMapReport::kDuplicateNode,
                "the node at " + NodeText(n, layout, h.lengthName, axes) + " is given again (first on line " +
                    std::to_string(chunks[k].firstLine +
                                   chunks[k].lines[earliest - chunks[k].firstRow]) +
                    ")",
                c.firstLine + c.lines[c.duplicate]);
  }
  return map;
}
