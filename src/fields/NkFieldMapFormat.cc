/*
 * Turns geometries, units, offending text and grid sizes into the words and factors of the map
 * formats, and files a problem in a report. The functions keep no state; the only shared data are
 * constant tables.
 */
#include "fields/NkFieldMapFormat.hh"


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


namespace {

using Geometry = NkFieldMapGeometry;

const char* const kCartesianAxes[] = {"x", "y", "z"};
const char* const kCylindricalAxes[] = {"r", "z"};

}  // namespace

// The index is not checked: a must be 0 to 2 for a Cartesian map and 0 or 1 for either cylindrical
// one.
const char* NkFieldMapFormat::AxisName(Geometry g, int a) {
  return g == Geometry::kCartesian ? kCartesianAxes[a] : kCylindricalAxes[a];
}
const char* NkFieldMapFormat::ColumnsOf(Geometry g) {
  return g == Geometry::kCartesian ? "x y z Bx By Bz"
         : g == Geometry::kCylindrical ? "r z Br Bz" : "r z Br Bz Bphi";
}
// The geometry's word in a text header.
const char* NkFieldMapFormat::GeometryWord(Geometry g) {
  // The last branch takes every remaining value, so a new geometry needs a case of its own here
  // and in ColumnsOf.
  return g == Geometry::kCartesian ? "cartesian"
         : g == Geometry::kCylindrical ? "cylindrical" : "cylindrical-bphi";
}

// On false, factor is left as it was.
bool NkFieldMapFormat::ParseUnit(const std::string& word, bool length, double& factor) {
  std::string w(word);
  // Case is ignored, so "kG" arrives below as "kg". The cast matters because tolower is undefined
  // for negative char values.
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (length) {
    if (w == "mm") factor = CLHEP::mm;
    else if (w == "cm") factor = CLHEP::cm;
    else if (w == "m") factor = CLHEP::m;
    else return false;
    return true;
  }
  if (w == "t") factor = CLHEP::tesla;
  else if (w == "kg") factor = CLHEP::kilogauss;
  else if (w == "g") factor = CLHEP::gauss;
  else return false;
  return true;
}

std::string NkFieldMapFormat::Quoted(const std::string& text) {
  constexpr std::size_t kShown = 40;
  std::string shown;
  for (char c : text.substr(0, kShown)) {
    // Bytes above 126 become '?' whether char is signed (negative, below 32) or unsigned.
    shown += (c >= 32 && c < 127) ? c : '?';
  }
  // The dots mark a cut: 41 characters show 40 and "...", while exactly 40 appear whole.
  return "'" + shown + (text.size() > kShown ? "...'" : "'");
}

NkFieldMap* NkFieldMapFormat::Fail(NkFieldMapReport& report, NkFieldMapReport::Problem problem,
                 const std::string& detail, long line,
                 std::int64_t offset) {
  // Line and offset are both overwritten, so the defaults erase an earlier position; the file name
  // stays.
  report.Set(problem, detail);
  report.SetLine(line);
  report.SetByteOffset(offset);
  return nullptr;
}

std::string NkFieldMapFormat::Describe(Geometry g, const NkFieldMapAxis axes[]) {
  std::ostringstream s;
  for (int a = 0; a < NkFieldMap::AxesOf(g); ++a) s << (a ? " x " : "") << axes[a].count;
  return s.str();
}
