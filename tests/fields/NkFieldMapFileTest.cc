// Field map files: text and binary round trips and conversions, the text
// format's freedoms (any row order, commas, comments, units), and one table
// of bad text files and one of bad binary files, each row with the report
// it gets.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapFile.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkPrivateFolder.hh"
#include "support/NkTestSupport.hh"

namespace {

using Geometry = NkFieldMapGeometry;
using Problem = NkFieldMapReport::Problem;

std::string TempPath(const std::string& name) {
  return nktest::ScratchFolder() + "nk_fieldmap_" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::unique_ptr<NkFieldMap> SampledSolenoid(Geometry geometry, bool single) {
  NkDELPHIMagField solenoid;
  NkFieldMapAxis axes[3];
  axes[0] = {geometry == Geometry::kCartesian ? 9 : 17,
             geometry == Geometry::kCartesian ? -400.0 : 0.0, 50.0};
  axes[1] = {7, -300.0, 100.0};
  axes[2] = {5, -200.0, 100.0};
  NkFieldMapReport report;
  NkFieldMap* map = NkFieldMap::Sample(solenoid, geometry, axes, single, report);
  EXPECT_NE(map, nullptr) << report.Text();
  return std::unique_ptr<NkFieldMap>(map);
}

::testing::AssertionResult SameMaps(const NkFieldMap& a, const NkFieldMap& b,
                                    double relativeTolerance) {
  if (a.Geometry() != b.Geometry() || a.ValueCount() != b.ValueCount()) {
    return ::testing::AssertionFailure() << "different grids";
  }
  for (int i = 0; i < a.AxisCount(); ++i) {
    const NkFieldMapAxis& x = a.Axis(i);
    const NkFieldMapAxis& y = b.Axis(i);
    const double epsLength = 1e-12 * (std::fabs(x.first) + x.spacing * x.count);
    if (x.count != y.count || std::fabs(x.first - y.first) > epsLength ||
        std::fabs(x.spacing - y.spacing) > epsLength) {
      return ::testing::AssertionFailure() << "axis " << i << " differs";
    }
  }
  for (std::size_t k = 0; k < a.ValueCount(); ++k) {
    const double tolerance = relativeTolerance * std::fabs(a.Value(k));
    if (std::fabs(a.Value(k) - b.Value(k)) > tolerance) {
      return ::testing::AssertionFailure()
             << "value " << k << ": " << a.Value(k) << " vs " << b.Value(k);
    }
  }
  return ::testing::AssertionSuccess();
}

// Binary round trips are exact in every precision; text round trips come
// back to within the unit conversion's rounding.  Reading a file in the
// other precision converts.
TEST(NkFieldMapFile, RoundTripsAndConversionsKeepTheMap) {
  const double kUnitRounding = 4 * std::numeric_limits<double>::epsilon();
  const double kFloatRounding = std::numeric_limits<float>::epsilon();
  for (Geometry geometry : {Geometry::kCartesian, Geometry::kCylindrical}) {
    for (bool single : {false, true}) {
      SCOPED_TRACE(std::string(geometry == Geometry::kCartesian ? "cartesian" : "cylindrical") +
                   (single ? " float" : " double"));
      auto map = SampledSolenoid(geometry, single);
      const std::string binary = TempPath("roundtrip.nkmap");
      const std::string text = TempPath("roundtrip.txt");
      NkFieldMapReport report;
      ASSERT_TRUE(NkFieldMapFile::WriteBinary(*map, binary, report)) << report.Text();
      std::unique_ptr<NkFieldMap> back(NkFieldMapFile::Read(binary, single, report));
      ASSERT_NE(back, nullptr) << report.Text();
      EXPECT_TRUE(SameMaps(*map, *back, 0.0));
      // Binary to text (in cm and kG) and back.
      ASSERT_TRUE(NkFieldMapFile::WriteText(*back, text, report, "cm", "kG"));
      std::unique_ptr<NkFieldMap> fromText(NkFieldMapFile::Read(text, single, report));
      ASSERT_NE(fromText, nullptr) << report.Text();
      EXPECT_TRUE(SameMaps(*map, *fromText, single ? kFloatRounding : kUnitRounding));
      // The other precision on reading.
      std::unique_ptr<NkFieldMap> other(NkFieldMapFile::Read(binary, !single, report));
      ASSERT_NE(other, nullptr) << report.Text();
      EXPECT_EQ(other->SinglePrecision(), !single);
      EXPECT_TRUE(SameMaps(*map, *other, kFloatRounding));
      std::remove(binary.c_str());
      std::remove(text.c_str());
    }
  }
}

// Files of several megabytes are read on several threads, in stretches
// that meet inside values and inside text rows: the maps are those read
// from the same bytes in memory on one thread.
TEST(NkFieldMapFile, LargeFilesReadOnSeveralThreadsKeepTheMap) {
  NkDELPHIMagField solenoid;
  NkFieldMapAxis axes[3];
  for (NkFieldMapAxis& a : axes) a = {72, -710.0, 20.0};  // 9 MB binary, 28 MB text
  NkFieldMapReport report;
  std::unique_ptr<NkFieldMap> map(
      NkFieldMap::Sample(solenoid, Geometry::kCartesian, axes, false, report));
  ASSERT_NE(map, nullptr) << report.Text();
  const std::string binary = TempPath("large.nkmap");
  const std::string text = TempPath("large.txt");
  ASSERT_TRUE(NkFieldMapFile::WriteBinary(*map, binary, report)) << report.Text();
  ASSERT_TRUE(NkFieldMapFile::WriteText(*map, text, report)) << report.Text();
  std::unique_ptr<NkFieldMap> fromBinary(NkFieldMapFile::Read(binary, false, report));
  ASSERT_NE(fromBinary, nullptr) << report.Text();
  EXPECT_TRUE(SameMaps(*map, *fromBinary, 0.0));
  std::unique_ptr<NkFieldMap> fromText(NkFieldMapFile::Read(text, false, report));
  ASSERT_NE(fromText, nullptr) << report.Text();
  const std::string bytes = Slurp(text);
  std::unique_ptr<NkFieldMap> oneThread(
      NkFieldMapFile::ParseText(bytes.data(), bytes.size(), text, false, report, 1));
  ASSERT_NE(oneThread, nullptr) << report.Text();
  EXPECT_TRUE(SameMaps(*oneThread, *fromText, 0.0));
  std::remove(binary.c_str());
  std::remove(text.c_str());
}

// Rows in any order, commas or blanks, comments, blank lines, Windows line
// ends and other units give the same map as the plain file.
TEST(NkFieldMapFile, TextFreedomsGiveTheSameMap) {
  const std::string plain =
      "geometry cylindrical\nlength-unit mm\nfield-unit T\n"
      "0 0 0 1.5\n0 10 0 1.5\n0 20 0 1.4\n"
      "5 0 0.1 1.5\n5 10 0.2 1.5\n5 20 0.3 1.4\n";
  const std::string free =
      "# a map as exchanged\r\n"
      "\n"
      "field-unit = kG   # ten kilogauss a tesla\r\n"
      "geometry: cylindrical\r\n"
      "length-unit cm\r\n"
      "0.5, 2.0, 3, 14  # last node first\r\n"
      "  0.0,1.0 , 0,15\r\n"
      "+0.5 1e0 2 15\r\n"
      "0 0 0 15\r\n"
      "0.5\t0\t1\t15\r\n"
      "0 2 0 14";
  NkFieldMapReport report;
  std::unique_ptr<NkFieldMap> a(
      NkFieldMapFile::ParseText(plain.data(), plain.size(), "plain", false, report));
  ASSERT_NE(a, nullptr) << report.Text();
  std::unique_ptr<NkFieldMap> b(
      NkFieldMapFile::ParseText(free.data(), free.size(), "free", false, report));
  ASSERT_NE(b, nullptr) << report.Text();
  EXPECT_TRUE(SameMaps(*a, *b, 4 * std::numeric_limits<double>::epsilon()));
  EXPECT_EQ(a->Axis(0).count, 2);
  EXPECT_EQ(a->Axis(1).count, 3);
  EXPECT_DOUBLE_EQ(a->Axis(1).spacing, 10.0 * CLHEP::mm);
  // Bz of node (r = 5 mm, z = 20 mm) in library units.
  EXPECT_DOUBLE_EQ(a->Value((1 * 3 + 2) * 2 + 1), 1.4 * CLHEP::tesla);
}

// A table exported with a row of column names (a data frame's default
// export has an unnamed index column first) gives the map of the same
// numbers in the reader's own header, whatever the order of the columns and
// wherever the units are named.
TEST(NkFieldMapFile, ColumnNameRowsGiveTheSameMap) {
  struct Case {
    const char* name;
    std::string text;
    std::string same;  // the map in the reader's own layout
  };
  const std::string cylindrical =
      "geometry cylindrical\nlength-unit mm\nfield-unit T\n"
      "0 0 0 1.5\n0 10 0 1.5\n5 0 0.1 1.5\n5 10 0.2 1.4\n";
  const std::string cartesian =
      "geometry cartesian\nlength-unit cm\nfield-unit G\n"
      "0 0 0 1 2 3\n0 0 1 1 2 4\n0 1 0 1 5 3\n0 1 1 1 2 6\n"
      "1 0 0 7 2 3\n1 0 1 1 2 8\n1 1 0 9 2 3\n1 1 1 1 2 1\n";
  const Case cases[] = {
      {"data_frame_export_with_index",
       ",r_mm,z_mm,Br_T,Bz_T\n0,0,0,0,1.5\n1,0,10,0,1.5\n2,5,0,0.1,1.5\n3,5,10,0.2,1.4\n",
       cylindrical},
      {"columns_in_any_order_units_in_brackets",
       "Bz [T], r [mm], Br [T], z [mm]\n1.5,0,0,0\n1.5,0,0,10\n1.5,5,0.1,0\n1.4,5,0.2,10\n",
       cylindrical},
      {"units_in_header_lines_blank_separated",
       "# from a measurement\nlength-unit cm\nfield-unit kG\n"
       "z  r  Bz  Br\n0 0 15 0\n1 0 15 0  # comment\n\n0 0.5 15 1\n1 0.5 14 2\n",
       cylindrical},
      {"cartesian_with_units_in_parentheses",
       "x(cm),y(cm),z(cm),Bx(G),By(G),Bz(G)\n"
       "0,0,0,1,2,3\n0,0,1,1,2,4\n0,1,0,1,5,3\n0,1,1,1,2,6\n"
       "1,0,0,7,2,3\n1,0,1,1,2,8\n1,1,0,9,2,3\n1,1,1,1,2,1\n",
       cartesian},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NkFieldMapReport report;
    std::unique_ptr<NkFieldMap> expected(
        NkFieldMapFile::ParseText(c.same.data(), c.same.size(), "same", false, report));
    ASSERT_NE(expected, nullptr) << report.Text();
    std::unique_ptr<NkFieldMap> named(
        NkFieldMapFile::ParseText(c.text.data(), c.text.size(), c.name, false, report));
    ASSERT_NE(named, nullptr) << report.Text();
    EXPECT_TRUE(SameMaps(*expected, *named, 4 * std::numeric_limits<double>::epsilon()));
  }
}

// A cylindrical map may carry Bphi: read from a table with a Bphi column or
// a header naming the geometry cylindrical-bphi, the same map, which both
// formats write and read back.
TEST(NkFieldMapFile, AzimuthalComponentReadsAndRoundTrips) {
  const std::string table =
      "r [cm], z [cm], Bphi [G], Br [G], Bz [G]\n"
      "0,0,0,0,5\n0,1,0,0,5\n1,0,2,0.5,5\n1,1,3,0.5,4\n";
  const std::string header =
      "geometry cylindrical-bphi\nlength-unit mm\nfield-unit T\n"
      "0 0 0 5e-4 0\n0 10 0 5e-4 0\n10 0 5e-5 5e-4 2e-4\n10 10 5e-5 4e-4 3e-4\n";
  NkFieldMapReport report;
  std::unique_ptr<NkFieldMap> a(
      NkFieldMapFile::ParseText(table.data(), table.size(), "table", false, report));
  ASSERT_NE(a, nullptr) << report.Text();
  std::unique_ptr<NkFieldMap> b(
      NkFieldMapFile::ParseText(header.data(), header.size(), "header", false, report));
  ASSERT_NE(b, nullptr) << report.Text();
  EXPECT_EQ(a->Geometry(), Geometry::kCylindricalWithAzimuthal);
  EXPECT_EQ(a->ComponentCount(), 3);
  EXPECT_TRUE(SameMaps(*a, *b, 4 * std::numeric_limits<double>::epsilon()));
  // Node (r = 10 mm, z = 10 mm): Br, Bz, Bphi.
  EXPECT_DOUBLE_EQ(a->Value(3 * 3 + 2), 3.0 * CLHEP::gauss);
  const std::string text = TempPath("bphi.txt");
  const std::string binary = TempPath("bphi.nkmap");
  ASSERT_TRUE(NkFieldMapFile::WriteText(*a, text, report, "cm", "G")) << report.Text();
  ASSERT_TRUE(NkFieldMapFile::WriteBinary(*a, binary, report)) << report.Text();
  for (const std::string& path : {text, binary}) {
    std::unique_ptr<NkFieldMap> again(NkFieldMapFile::Read(path, false, report));
    ASSERT_NE(again, nullptr) << report.Text();
    EXPECT_TRUE(SameMaps(*a, *again, 4 * std::numeric_limits<double>::epsilon())) << path;
    std::remove(path.c_str());
  }
}

// Column-name rows that cannot be read: each report names the line of the
// file (not of the rows as rewritten) and what is wrong.
TEST(NkFieldMapFile, BadColumnNameRowsGetAReport) {
  struct Case {
    const char* name;
    std::string text;
    Problem problem;
    long line;
    const char* detail;
  };
  const Case cases[] = {
      {"no_units_anywhere", "x,y,z,Bx,By,Bz\n0,0,0,0,0,1\n", NkFieldMapReport::kBadHeader, 1,
       "no length unit"},
      {"no_field_unit", "r_mm,z_mm,Br,Bz\n0,0,0,1\n", NkFieldMapReport::kBadHeader, 1,
       "no field unit"},
      {"unknown_column", "r_mm,z_mm,Br_T,Bq_T\n", NkFieldMapReport::kBadHeader, 1,
       "unknown column 'Bq_T'"},
      {"missing_column", "r_mm,z_mm,Br_T,Br_T,\n", NkFieldMapReport::kBadHeader, 1,
       "named twice"},
      {"unknown_unit_in_name", "r_in,z_in,Br_T,Bz_T\n", NkFieldMapReport::kBadHeader, 1,
       "unknown length unit 'in'"},
      {"two_length_units", "r_mm,z_cm,Br_T,Bz_T\n", NkFieldMapReport::kBadHeader, 1,
       "two length units"},
      {"unit_line_disagrees", "length-unit cm\nr_mm,z_mm,Br_T,Bz_T\n",
       NkFieldMapReport::kBadHeader, 2, "the length-unit line 'cm'"},
      {"geometry_line_disagrees", "geometry cartesian\nr_mm,z_mm,Br_T,Bz_T\n",
       NkFieldMapReport::kBadHeader, 2, "the geometry line says otherwise"},
      {"azimuthal_column_in_a_cartesian_table", "x_mm,y_mm,z_mm,Bx_T,By_T,Bz_T,Bphi_T\n",
       NkFieldMapReport::kBadHeader, 1, "unknown column 'Bphi_T'"},
      {"short_row", "r_mm,z_mm,Br_T,Bz_T\n0,0,0,1\n\n0,10,0\n",
       NkFieldMapReport::kWrongColumnCount, 4, "3 columns; the column-name row names 4"},
      {"word_in_a_row", "# exported\nr_mm,z_mm,Br_T,Bz_T\n0,0,0,1\n0,10,abc,1\n",
       NkFieldMapReport::kNotNumeric, 4, "'abc', is not a number"},
      {"missing_node", "r_mm,z_mm,Br_T,Bz_T\n0,0,0,1\n0,10,0,1\n5,0,0,1\n",
       NkFieldMapReport::kMissingNode, 0, "no row for the node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NkFieldMapReport report;
    NkFieldMap* map =
        NkFieldMapFile::ParseText(c.text.data(), c.text.size(), c.name, false, report);
    EXPECT_EQ(map, nullptr);
    delete map;
    EXPECT_EQ(report.GetProblem(), c.problem) << report.Text();
    EXPECT_EQ(report.Line(), c.line) << report.Text();
    EXPECT_NE(report.Detail().find(c.detail), std::string::npos) << report.Text();
  }
}

// A cylindrical 2 x 2 map whose rows the cases below spoil.
const char* const kHeader = "geometry cylindrical\nlength-unit mm\nfield-unit T\n";
const char* const kRows = "0 0 0 1\n0 10 0 1\n5 0 0.1 1\n5 10 0.1 1\n";

TEST(NkFieldMapFile, BadTextFilesGetAReportAndNoMap) {
  struct Case {
    const char* name;
    std::string text;
    Problem problem;
    long line;               // 0: the report names no line
    const char* detail;      // a part of the report's sentence
  };
  const std::string h = kHeader;
  const Case cases[] = {
      {"missing_node", h + "0 0 0 1\n0 10 0 1\n5 0 0.1 1\n", NkFieldMapReport::kMissingNode,
       0, "no row for the node at (r = 5, z = 10) mm"},
      {"duplicate_node", h + "0 0 0 1\n0 10 0 1\n5 0 0.1 1\n0 10 0 1\n",
       NkFieldMapReport::kDuplicateNode, 7, "given again (first on line 5)"},
      {"irregular_grid", h + kRows + "0 25 0 1\n5 25 0.1 1\n",
       NkFieldMapReport::kIrregularGrid, 5, "the grid is not regular"},
      {"not_numeric", h + "0 0 0 1\n0 10 0 1\n5 abc 0.1 1\n5 10 0.1 1\n",
       NkFieldMapReport::kNotNumeric, 6, "column 2, 'abc', is not a number"},
      {"number_with_trailing_text", h + "0 0 0 1\n0 10 0 1x\n", NkFieldMapReport::kNotNumeric,
       5, "column 4, '1x'"},
      {"word_row_after_data", h + "0 0 0 1\nBr Bz\n", NkFieldMapReport::kNotNumeric, 5,
       "'Br', is not a number"},
      {"not_a_number_value", h + "0 0 0 1\n0 10 nan 1\n", NkFieldMapReport::kNotFinite, 5,
       "column 3, 'nan', is not a finite value"},
      {"infinite_value", h + "0 0 0 1\n0 10 0 -inf\n", NkFieldMapReport::kNotFinite, 5,
       "column 4"},
      {"value_beyond_double", h + "0 0 1e999 1\n", NkFieldMapReport::kNotFinite, 4,
       "'1e999'"},
      {"value_beyond_any_field", h + "0 0 0 1\n0 10 0 -1e104\n", NkFieldMapReport::kNotFinite,
       5, "of at most 1e100 in the library's units"},
      {"too_few_columns", h + "0 0 0 1\n0 10 0\n", NkFieldMapReport::kWrongColumnCount, 5,
       "3 columns; rows of a cylindrical map have 4 (r z Br Bz)"},
      {"too_many_columns", h + "0 0 0 1 2 3 4 5 6 7\n", NkFieldMapReport::kWrongColumnCount,
       4, "10 columns"},
      {"unknown_length_unit", "geometry cylindrical\nlength-unit inch\nfield-unit T\n",
       NkFieldMapReport::kUnknownUnit, 2, "unknown length unit 'inch'; mm, cm or m"},
      {"unknown_field_unit", "geometry cylindrical\nlength-unit m\nfield-unit mT\n",
       NkFieldMapReport::kUnknownUnit, 3, "unknown field unit 'mT'; T, kG or G"},
      {"unknown_geometry", "geometry spherical\n", NkFieldMapReport::kBadHeader, 1,
       "unknown geometry 'spherical'"},
      {"header_incomplete", "geometry cylindrical\nlength-unit mm\n0 0 0 1\n",
       NkFieldMapReport::kBadHeader, 3, "before the header has named the field unit"},
      {"header_repeated", h + "length-unit cm\n", NkFieldMapReport::kBadHeader, 4,
       "'length-unit' given twice"},
      {"header_after_data", h + "0 0 0 1\nfield-unit T\n", NkFieldMapReport::kBadHeader, 5,
       "after the first data row"},
      {"unknown_header_line", "grid 2 2\n", NkFieldMapReport::kBadHeader, 1,
       "unknown header line 'grid'"},
      {"no_header", "", NkFieldMapReport::kBadHeader, 0, "does not name the geometry"},
      {"no_rows", h + "# nothing\n", NkFieldMapReport::kMissingNode, 0, "no data rows"},
      {"single_radius", h + "0 0 0 1\n0 10 0 1\n", NkFieldMapReport::kBadGrid, 0,
       "every row has r = 0 mm"},
      // Closer than 1e-7 of the axis's extent is the same grid line.
      {"coordinates_too_close", h + "0 0 0 1\n0 0.00001 0 1\n0 1000 0 1\n5 0 0 1\n",
       NkFieldMapReport::kDuplicateNode, 5, "(r = 0, z = 0) mm is given again"},
      // Few rows spanning a grid of 10^8 nodes: no storage is made for it.
      {"sparse_rows_of_a_large_grid", h + "0 0 0 1\n1 1 0 1\n10000 10000 0 1\n",
       NkFieldMapReport::kMissingNode, 0, "the grid has 10001 x 10001 nodes and the file 3 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NkFieldMapReport report;
    NkFieldMap* map =
        NkFieldMapFile::ParseText(c.text.data(), c.text.size(), c.name, false, report);
    EXPECT_EQ(map, nullptr);
    delete map;
    EXPECT_EQ(report.GetProblem(), c.problem) << report.Text();
    EXPECT_EQ(report.File(), c.name);
    EXPECT_EQ(report.Line(), c.line) << report.Text();
    EXPECT_NE(report.Detail().find(c.detail), std::string::npos) << report.Text();
    const std::string where =
        std::string(c.name) + (c.line ? ":" + std::to_string(c.line) + ": " : ": ");
    EXPECT_EQ(report.Text().rfind(where, 0), 0u) << report.Text();
    // Cut into stretches of a line or two, the file gets the same report.
    for (int threads : {2, 3, 5}) {
      NkFieldMapReport cut;
      NkFieldMap* cutMap = NkFieldMapFile::ParseText(c.text.data(), c.text.size(), c.name,
                                                     false, cut, threads);
      EXPECT_EQ(cutMap, nullptr) << threads << " threads";
      delete cutMap;
      EXPECT_EQ(cut.Text(), report.Text()) << threads << " threads";
    }
  }
}

// A map parsed on several threads is the one parsed on one, to the bit, and
// when a file has several faults the one on the first line is reported,
// wherever the threads cut the file.
TEST(NkFieldMapFile, ThreadsGiveTheSameMapAndTheFirstFault) {
  std::unique_ptr<NkFieldMap> sampled = SampledSolenoid(Geometry::kCartesian, false);
  const std::string path = TempPath("threads.txt");
  NkFieldMapReport report;
  ASSERT_TRUE(NkFieldMapFile::WriteText(*sampled, path, report, "cm", "kG")) << report.Text();
  // The rows in reverse order, so that every node lands far from its line.
  const std::string written = Slurp(path);
  std::remove(path.c_str());
  std::vector<std::string> lines;
  std::istringstream in(written);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const std::size_t headerLines = 5;  // two comments and three header lines
  ASSERT_GT(lines.size(), headerLines + 300);
  std::reverse(lines.begin() + headerLines, lines.end());
  auto join = [](const std::vector<std::string>& l) {
    std::string text;
    for (const std::string& x : l) text += x + "\n";
    return text;
  };
  const std::string good = join(lines);
  std::unique_ptr<NkFieldMap> one(
      NkFieldMapFile::ParseText(good.data(), good.size(), "good", false, report, 1));
  ASSERT_NE(one, nullptr) << report.Text();
  for (int threads : {2, 7, 16}) {
    std::unique_ptr<NkFieldMap> many(
        NkFieldMapFile::ParseText(good.data(), good.size(), "good", false, report, threads));
    ASSERT_NE(many, nullptr) << report.Text();
    EXPECT_TRUE(SameMaps(*one, *many, 0.0)) << threads << " threads";
  }

  struct Fault {
    std::size_t line;  // counted from 1
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Problem problem;
    long line;
  };
  const Case cases[] = {
      // A later stretch's fault is found before the earlier one's.
      {"not_numeric_then_columns", {{40, "1 2 x 4 5 6"}, {300, "1 2 3"}},
       NkFieldMapReport::kNotNumeric, 40},
      {"columns_then_not_numeric", {{300, "1 2 x 4 5 6"}, {40, "1 2 3"}},
       NkFieldMapReport::kWrongColumnCount, 40},
      {"header_after_data_last", {{310, "geometry cartesian"}}, NkFieldMapReport::kBadHeader,
       310},
      // A duplicate whose first row is in another stretch.
      {"duplicate_far_away", {{320, ""}}, NkFieldMapReport::kDuplicateNode, 320},
      {"off_grid_twice", {{60, "-33 -30 -20 0 0 0"}, {250, "-32 -30 -20 0 0 0"}},
       NkFieldMapReport::kIrregularGrid, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> spoilt = lines;
    for (const Fault& f : c.faults) {
      // An empty text copies the first data row there.
      spoilt[f.line - 1] = *f.text ? f.text : spoilt[headerLines];
    }
    const std::string text = join(spoilt);
    NkFieldMapReport first;
    EXPECT_EQ(NkFieldMapFile::ParseText(text.data(), text.size(), c.name, false, first, 1),
              nullptr);
    EXPECT_EQ(first.GetProblem(), c.problem) << first.Text();
    EXPECT_EQ(first.Line(), c.line) << first.Text();
    for (int threads : {2, 7, 16}) {
      NkFieldMapReport cut;
      EXPECT_EQ(NkFieldMapFile::ParseText(text.data(), text.size(), c.name, false, cut,
                                          threads),
                nullptr);
      EXPECT_EQ(cut.Text(), first.Text()) << threads << " threads";
    }
  }
}

// A single-precision map refuses values a float cannot hold (1e42 T is
// 1e39 in library units, beyond the largest float).
TEST(NkFieldMapFile, SinglePrecisionRefusesValuesBeyondFloat) {
  const std::string text = std::string(kHeader) + "0 0 0 1\n0 10 0 1e42\n5 0 0 1\n5 10 0 1\n";
  NkFieldMapReport report;
  EXPECT_EQ(NkFieldMapFile::ParseText(text.data(), text.size(), "big", true, report), nullptr);
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kNotFinite);
  EXPECT_EQ(report.Line(), 5);
}

std::string GoodBinary() {
  const std::string text = std::string(kHeader) + kRows;
  NkFieldMapReport report;
  std::unique_ptr<NkFieldMap> map(
      NkFieldMapFile::ParseText(text.data(), text.size(), "good", false, report));
  EXPECT_NE(map, nullptr) << report.Text();
  const std::string path = TempPath("good.nkmap");
  EXPECT_TRUE(NkFieldMapFile::WriteBinary(*map, path, report)) << report.Text();
  const std::string bytes = Slurp(path);
  std::remove(path.c_str());
  return bytes;
}

template <class T>
void Put(std::string& bytes, std::size_t offset, T value) {
  std::memcpy(&bytes[offset], &value, sizeof value);
}

void Reseal(std::string& bytes) {
  const std::size_t body = bytes.size() - NkFieldMapFile::kChecksumBytes;
  Put(bytes, body,
      NkFieldMapFile::Checksum(reinterpret_cast<const unsigned char*>(bytes.data()), body));
}

TEST(NkFieldMapFile, BadBinaryFilesGetAReportAndNoMap) {
  const std::string good = GoodBinary();
  // 96 header bytes, 2 x 2 nodes of two doubles, the checksum.
  ASSERT_EQ(good.size(), 96u + 8 * 8 + 8);
  const std::int64_t checksumAt = 96 + 8 * 8;
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    bool single;
    Problem problem;
    std::int64_t offset;
    const char* detail;
  };
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, false, NkFieldMapReport::kTruncated, 0,
       "before the magic word"},
      {"ends_in_header", [](std::string& b) { b.resize(50); }, false,
       NkFieldMapReport::kTruncated, 50, "inside the header"},
      {"ends_in_values", [](std::string& b) { b.resize(150); }, false,
       NkFieldMapReport::kTruncated, 150, "its grid of 2 x 2 nodes needs 168 bytes"},
      {"bytes_after_checksum", [](std::string& b) { b += '\0'; }, false,
       NkFieldMapReport::kCorrupted, 168, "1 bytes follow the checksum"},
      {"wrong_magic", [](std::string& b) { b[0] = 'X'; }, false, NkFieldMapReport::kBadMagic,
       0, "not a binary field map"},
      {"later_version", [](std::string& b) { Put<std::uint32_t>(b, 8, 2); Reseal(b); }, false,
       NkFieldMapReport::kBadVersion, 8, "format version 2"},
      {"unknown_geometry", [](std::string& b) { Put<std::uint32_t>(b, 12, 7); }, false,
       NkFieldMapReport::kBadGrid, 12, "unknown geometry code 7"},
      {"odd_value_size", [](std::string& b) { Put<std::uint32_t>(b, 16, 3); }, false,
       NkFieldMapReport::kBadGrid, 16, "3 bytes per value"},
      {"reserved_word_set", [](std::string& b) { Put<std::uint32_t>(b, 20, 1); }, false,
       NkFieldMapReport::kCorrupted, 20, "reserved word"},
      {"one_node_on_z", [](std::string& b) { Put<std::int64_t>(b, 48, 1); }, false,
       NkFieldMapReport::kBadGrid, 48, "axis z: 1 nodes"},
      {"negative_spacing", [](std::string& b) { Put<double>(b, 40, -5.0); }, false,
       NkFieldMapReport::kBadGrid, 24, "positive spacing"},
      {"nan_first_node", [](std::string& b) { Put<double>(b, 56, std::nan("")); }, false,
       NkFieldMapReport::kBadGrid, 48, "finite values"},
      {"grid_beyond_memory",
       [](std::string& b) { Put<std::int64_t>(b, 24, 1 << 23); Put<std::int64_t>(b, 48, 1 << 23); },
       false, NkFieldMapReport::kTooLarge, 48, " of memory are available to this process"},
      {"third_axis_of_cylinder", [](std::string& b) { b[80] = 1; }, false,
       NkFieldMapReport::kBadGrid, 72, "unused third axis"},
      {"value_bit_flipped", [](std::string& b) { b[100] ^= 0x10; }, false,
       NkFieldMapReport::kCorrupted, checksumAt, "checksum mismatch"},
      {"checksum_bit_flipped", [](std::string& b) { b[checksumAt + 3] ^= 1; }, false,
       NkFieldMapReport::kCorrupted, checksumAt, "checksum mismatch"},
      {"nan_value_resealed",
       [](std::string& b) { Put<double>(b, 96 + 8 * 5, std::nan("")); Reseal(b); }, false,
       NkFieldMapReport::kNotFinite, 96 + 8 * 5, "value 5 (component 1 of node 2)"},
      {"beyond_any_field_resealed",
       [](std::string& b) { Put<double>(b, 96 + 8 * 2, -1e101); Reseal(b); }, false,
       NkFieldMapReport::kNotFinite, 96 + 8 * 2, "beyond 1e+100"},
      {"beyond_float_resealed",
       [](std::string& b) { Put<double>(b, 96 + 8 * 3, 1e300); Reseal(b); }, true,
       NkFieldMapReport::kNotFinite, 96 + 8 * 3, "not finite in single precision"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.spoil(bytes);
    NkFieldMapReport report;
    NkFieldMap* map =
        NkFieldMapFile::ParseBinary(bytes.data(), bytes.size(), c.name, c.single, report);
    EXPECT_EQ(map, nullptr);
    delete map;
    EXPECT_EQ(report.GetProblem(), c.problem) << report.Text();
    EXPECT_EQ(report.ByteOffset(), c.offset) << report.Text();
    EXPECT_EQ(report.Line(), NkFieldMapReport::kNoLine);
    EXPECT_NE(report.Detail().find(c.detail), std::string::npos) << report.Text();
    EXPECT_EQ(report.Text().rfind(std::string(c.name) + ": byte " +
                                      std::to_string(c.offset) + ": ", 0),
              0u)
        << report.Text();
    // The file reader gives the same report as the memory reader.
    const std::string path = TempPath(c.name);
    Spit(path, bytes);
    NkFieldMapReport fromFile;
    EXPECT_EQ(NkFieldMapFile::ReadBinary(path, c.single, fromFile), nullptr);
    EXPECT_EQ(fromFile.GetProblem(), c.problem);
    EXPECT_EQ(fromFile.ByteOffset(), c.offset);
    std::remove(path.c_str());
  }
}

// Files that cannot be opened, read or written get a report; a failed write
// leaves no file behind.
TEST(NkFieldMapFile, UnreadableAndUnwritablePaths) {
  NkFieldMapReport report;
  EXPECT_EQ(NkFieldMapFile::Read(TempPath("does-not-exist"), false, report), nullptr);
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kCannotOpen);
  EXPECT_EQ(NkFieldMapFile::Read(::testing::TempDir(), false, report), nullptr);
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kCannotOpen);
  EXPECT_NE(report.Detail().find("not a regular file"), std::string::npos);

  auto map = SampledSolenoid(Geometry::kCylindrical, false);
  const std::string missingDirectory = TempPath("no-such-directory/map.nkmap");
  EXPECT_FALSE(NkFieldMapFile::WriteBinary(*map, missingDirectory, report));
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kCannotOpen);
  const std::string text = TempPath("unknown-unit.txt");
  EXPECT_FALSE(NkFieldMapFile::WriteText(*map, text, report, "mm", "gamma"));
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kUnknownUnit);
  EXPECT_EQ(std::fopen(text.c_str(), "r"), nullptr);
}

}  // namespace

namespace {

// A float file read into a float map takes the direct path: an infinity
// there is refused too, at its byte.
TEST(NkFieldMapFile, InfinityInAFloatFileIsRefused) {
  auto map = SampledSolenoid(Geometry::kCylindrical, true);
  const std::string path = TempPath("float.nkmap");
  NkFieldMapReport report;
  ASSERT_TRUE(NkFieldMapFile::WriteBinary(*map, path, report)) << report.Text();
  std::string bytes = Slurp(path);
  std::remove(path.c_str());
  const std::size_t at = NkFieldMapFile::kHeaderBytes + 7 * sizeof(float);
  Put(bytes, at, std::numeric_limits<float>::infinity());
  Reseal(bytes);
  EXPECT_EQ(NkFieldMapFile::ParseBinary(bytes.data(), bytes.size(), "f", true, report),
            nullptr);
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kNotFinite) << report.Text();
  EXPECT_EQ(report.ByteOffset(), static_cast<std::int64_t>(at));
}

}  // namespace

namespace {

// Map files meeting the file system: device nodes, links, FIFOs, a file
// rewritten while it is read, files far too large.  Each in a private
// folder of the test.
class NkFieldMapFileSafety : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Made()); }
  nktest::PrivateFolder folder;
};

mode_t TypeOf(const std::string& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0 ? (s.st_mode & S_IFMT) : 0;
}

// Both writers stream into a device and leave it a device; a full device
// gets a report; a link is written through and stays a link.
TEST_F(NkFieldMapFileSafety, WritersKeepDevicesAndLinks) {
  auto map = SampledSolenoid(Geometry::kCylindrical, false);
  NkFieldMapReport report;
  const std::string real = folder.Path("real.nkmap");
  const std::string link = folder.Path("link.nkmap");
  ASSERT_EQ(symlink("real.nkmap", link.c_str()), 0);
  ASSERT_TRUE(NkFieldMapFile::WriteBinary(*map, link, report)) << report.Text();
  EXPECT_EQ(TypeOf(link), static_cast<mode_t>(S_IFLNK));
  std::unique_ptr<NkFieldMap> back(NkFieldMapFile::Read(real, false, report));
  ASSERT_NE(back, nullptr) << report.Text();
  EXPECT_TRUE(SameMaps(*map, *back, 0.0));

  if (!nktest::IsRoot()) GTEST_SKIP() << "making device nodes needs root";
  const std::string null = folder.Path("null");
  const std::string full = folder.Path("full");
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  EXPECT_TRUE(NkFieldMapFile::WriteBinary(*map, null, report)) << report.Text();
  EXPECT_TRUE(NkFieldMapFile::WriteText(*map, null, report)) << report.Text();
  EXPECT_FALSE(NkFieldMapFile::WriteBinary(*map, full, report));
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kCannotOpen);
  EXPECT_EQ(report.Detail(), "cannot write the map: No space left on device");
  for (const std::string& path : {null, full}) {
    EXPECT_EQ(TypeOf(path), static_cast<mode_t>(S_IFCHR)) << path;
  }
  EXPECT_EQ(folder.Names().size(), 4u) << "no temporary left behind";
}

// The writer once used "<path>.part<pid>": a link planted there pointed
// the map at a victim.  The temporary's name is now made by mkstemp.
TEST_F(NkFieldMapFileSafety, LinkPlantedAtAPredictableNameIsNotFollowed) {
  auto map = SampledSolenoid(Geometry::kCylindrical, false);
  const std::string path = folder.Path("out.nkmap");
  const std::string victim = folder.Path("victim");
  Spit(victim, "precious\n");
  ASSERT_EQ(symlink(victim.c_str(), (path + ".part" + std::to_string(getpid())).c_str()), 0);
  NkFieldMapReport report;
  ASSERT_TRUE(NkFieldMapFile::WriteBinary(*map, path, report)) << report.Text();
  EXPECT_TRUE(NkFieldMapFile::WriteText(*map, path, report)) << report.Text();
  EXPECT_EQ(Slurp(victim), "precious\n");
  EXPECT_EQ(TypeOf(path), static_cast<mode_t>(S_IFREG));
}

// Files that are no regular file are refused at once, before any byte is
// read (a FIFO once blocked the reader for ever), and so is a path that a
// NUL byte would cut short.
TEST_F(NkFieldMapFileSafety, SpecialFilesAsMapsAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    const char* detail;
  };
  std::vector<Case> cases = {
      {"Fifo", folder.Path("fifo"), "not a regular file (a FIFO)"},
      {"Directory", folder.Path(""), "not a regular file (a directory)"},
      {"NulInThePath", folder.Path("fifo") + std::string("\0.nkmap", 7),
       "the path contains a NUL byte"},
  };
  if (nktest::IsRoot()) {
    ASSERT_EQ(mknod(folder.Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    cases.push_back({"Device", folder.Path("null"), "not a regular file (a device)"});
  }
  using Reader = NkFieldMap* (*)(const std::string&, bool, NkFieldMapReport&);
  for (const Case& c : cases) {
    for (Reader read : {&NkFieldMapFile::Read, &NkFieldMapFile::ReadText,
                        &NkFieldMapFile::ReadBinary}) {
      SCOPED_TRACE(c.name);
      NkFieldMapReport report;
      EXPECT_EQ(read(c.path, false, report), nullptr);
      EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kCannotOpen);
      EXPECT_EQ(report.Detail(), c.detail);
    }
  }
  auto map = SampledSolenoid(Geometry::kCylindrical, false);
  NkFieldMapReport report;
  EXPECT_FALSE(NkFieldMapFile::WriteBinary(*map, cases.back().path + std::string("\0x", 2),
                                           report));
  EXPECT_EQ(report.Detail(), "cannot open for writing: the path contains a NUL byte");
  EXPECT_FALSE(NkFieldMapFile::WriteBinary(*map, folder.Path("fifo"), report));
  EXPECT_EQ(report.Detail(), "cannot open for writing: is a FIFO that no process reads");
}

// A text map overwritten in place, in pieces, while it is read again and
// again.  The two versions have rows of one length, so that the file keeps
// its size and a mixture of them parses as a map: every map read is one
// whole version (all Bz 1 T or all 2 T), and every other read says the
// file changed.
TEST_F(NkFieldMapFileSafety, TextMapRewrittenWhileReadIsNeverMixed) {
  constexpr int kReads = 100;
  constexpr int kNodes = 12;  // per axis
  constexpr std::size_t kPiece = 4096;
  const std::string path = folder.Path("changing.txt");
  std::string versions[2];
  for (int v = 0; v < 2; ++v) {
    std::string& text = versions[v];
    text = "geometry cartesian\nlength-unit mm\nfield-unit T\n";
    char row[128];
    for (int i = 0; i < kNodes * kNodes * kNodes; ++i) {
      std::snprintf(row, sizeof row, "%+.6e %+.6e %+.6e %+.6e %+.6e %+.6e\n",
                    10.0 * (i / (kNodes * kNodes)), 10.0 * (i / kNodes % kNodes),
                    10.0 * (i % kNodes), 0.0, 0.0, v + 1.0);
      text += row;
    }
  }
  ASSERT_EQ(versions[0].size(), versions[1].size());
  Spit(path, versions[0]);
  std::atomic<bool> stop{false};
  std::atomic<long> cycles{0};
  std::thread writer([&] {
    for (int v = 1; !stop; v ^= 1, ++cycles) {
      const int out = open(path.c_str(), O_WRONLY);
      if (out < 0) return;
      for (std::size_t at = 0; at < versions[v].size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, versions[v].size() - at);
        if (write(out, versions[v].data() + at, n) != static_cast<ssize_t>(n)) break;
      }
      close(out);
    }
  });
  // Reads start once the writer is at work (not while it is being started).
  while (cycles == 0) std::this_thread::yield();
  int whole = 0, changed = 0, mixed = 0;
  for (int k = 0; k < kReads; ++k) {
    NkFieldMapReport report;
    std::unique_ptr<NkFieldMap> map(NkFieldMapFile::ReadText(path, false, report));
    if (map) {
      ++whole;
      const double bz = map->Value(map->ValueCount() - 1);
      for (std::size_t n = 2; n < map->ValueCount(); n += 3) {
        if (map->Value(n) != bz) {
          ++mixed;
          break;
        }
      }
    } else if (report.Detail().rfind("the file changed while it was read", 0) == 0) {
      ++changed;
    } else {
      ADD_FAILURE() << report.Text();
    }
  }
  stop = true;
  writer.join();
  SCOPED_TRACE(::testing::Message() << whole << " whole, " << changed << " changed");
  EXPECT_EQ(mixed, 0) << "maps mixing the two versions";
}

// A large file that is no text map is refused at its first unusable line,
// before the rest is read or memory is sought for it: here the files are
// sparse, 8 GiB long, and the first mebibyte decides.
TEST_F(NkFieldMapFileSafety, LargeFileThatIsNoTextMapIsRefusedAtItsFirstBadLine) {
  constexpr off_t kLength = off_t(8) << 30;
  struct Case {
    const char* name;
    std::string start;
    long line;
    const char* detail;
  };
  const Case cases[] = {
      {"Zeros", "", 1, "line 1 is longer than 1.0 MiB: not a text field map"},
      {"BadFifthLine",
       "geometry cylindrical\nlength-unit mm\nfield-unit T\n0 0 0 0\n0 0 x 0\n", 5,
       "column 3, 'x', is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.Path(c.name);
    Spit(path, c.start);
    ASSERT_EQ(truncate(path.c_str(), kLength), 0);
    NkFieldMapReport report;
    EXPECT_EQ(NkFieldMapFile::ReadText(path, false, report), nullptr);
    EXPECT_EQ(report.Line(), c.line) << report.Text();
    EXPECT_EQ(report.Detail(), c.detail);
    std::remove(path.c_str());
  }
}

// A grid beyond what the process can obtain is refused with the size it
// needs and the size available, before anything is allocated.
TEST(NkFieldMapFile, GridBeyondTheAvailableMemoryIsRefusedWithBothSizes) {
  const NkFieldMapAxis axes[3] = {{1 << 20, 0.0, 1.0}, {1 << 20, 0.0, 1.0}, {1 << 10, 0.0, 1.0}};
  NkFieldMapReport report;
  EXPECT_FALSE(NkFieldMap::CheckGrid(Geometry::kCartesian, axes, false, report));
  EXPECT_EQ(report.GetProblem(), NkFieldMapReport::kTooLarge);
  EXPECT_EQ(report.Detail().rfind("grid of 1048576 x 1048576 x 1024 nodes needs 24.0 PiB; ", 0),
            0u)
      << report.Detail();
  EXPECT_NE(report.Detail().find(" of memory are available to this process ("),
            std::string::npos)
      << report.Detail();
}

}  // namespace
