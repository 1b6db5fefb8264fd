#ifndef NK_FIELDMAPFILE_HH
#define NK_FIELDMAPFILE_HH

#include <cstddef>
#include <cstdint>
#include <string>

#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"

class NkOutputFile;

// Reads and writes field maps in two formats.
//
// Text, for exchange: a header of three lines naming the geometry, the
// length unit and the field unit, then one row per node, in any order:
//   # comments start with '#', anywhere on a line
//   geometry cartesian          (or: cylindrical)
//   length-unit mm              (mm, cm, m)
//   field-unit T                (T, kG, G)
//   x y z Bx By Bz              Cartesian rows: six numbers
//   r z Br Bz                   cylindrical rows: four numbers
//   r z Br Bz Bphi              geometry cylindrical-bphi: five numbers
// Columns are separated by blanks or commas in any mix.  Every node of the
// regular grid spanned by the coordinates appears exactly once.  Instead
// of the geometry line, a row of column names (x, y, z, Bx, By, Bz or r, z,
// Br, Bz and optionally Bphi, in any order, a unit after each name unless
// header lines give them: "x_mm", "Bz [T]") may head the rows, as a
// spreadsheet or data frame exports them; an unnamed first column (a data
// frame's index) is ignored.
//
// Binary, for fast loading (little-endian):
//   byte  0  8 bytes  magic "NkFldMap"
//         8  uint32   format version (1)
//        12  uint32   geometry (0 Cartesian, 1 cylindrical, 2 with Bphi)
//        16  uint32   bytes per value (8 double, 4 float)
//        20  uint32   zero
//        24  3 x {int64 count, double first, double spacing}, mm; the
//                     third axis of a cylindrical map is all zero
//        96  values   in the order of NkFieldMap, library field units
//   end - 8  uint64   checksum of every byte before it
//
// Readers return a new map (the caller deletes it) or nullptr with the
// problem, the file, and the line (text) or byte offset (binary) in report.
// They check every byte before they use it: any file, however damaged,
// gives a map or a report and nothing else.  A map is built in double, or
// in float when singlePrecision is set, whatever the file holds.
//
// A map file of several megabytes is read on several threads, and a text
// map parsed on them, each a stretch of whole lines; nothing is shared
// between calls.  The map and any report are those of one thread, the
// problem on the first line winning.
//
// Writers write through NkOutputFile: to a temporary file next to a
// regular target, renamed over it, so that a failed write leaves no
// partial map behind; a device or FIFO is written in place, and nothing
// else that is not a regular file is replaced.
//
// Readers open without waiting and read only regular files (a FIFO or a
// device is refused at once), refuse a path holding a NUL byte, check the
// memory a map needs against what the process can obtain, and report a
// file that changes while it is read.
class NkFieldMapFile {
 public:
  static constexpr char kMagic[8] = {'N', 'k', 'F', 'l', 'd', 'M', 'a', 'p'};
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::size_t kHeaderBytes = 96;
  static constexpr std::size_t kChecksumBytes = 8;

  // Either format, told apart by the magic word.
  static NkFieldMap* Read(const std::string& path, bool singlePrecision,
                          NkFieldMapReport& report);
  static NkFieldMap* ReadText(const std::string& path, bool singlePrecision,
                              NkFieldMapReport& report);
  static NkFieldMap* ReadBinary(const std::string& path, bool singlePrecision,
                                NkFieldMapReport& report);

  // The same from bytes in memory; name stands for the file in reports.
  // A text map is parsed on the given number of threads, or on as many as
  // its size is worth when threads is 0; the map and the report are the
  // same for any number.
  static NkFieldMap* ParseText(const char* data, std::size_t size,
                               const std::string& name, bool singlePrecision,
                               NkFieldMapReport& report, int threads = 0);
  static NkFieldMap* ParseBinary(const char* data, std::size_t size,
                                 const std::string& name, bool singlePrecision,
                                 NkFieldMapReport& report);
  static bool IsBinary(const char* data, std::size_t size);

  // Text rows in the given units (a length unit and a field unit of the
  // text format); values are written so that they read back to the same
  // double up to the unit conversion.
  static bool WriteText(const NkFieldMap& map, const std::string& path,
                        NkFieldMapReport& report,
                        const std::string& lengthUnit = "mm",
                        const std::string& fieldUnit = "T");
  // Values in the map's own precision.
  static bool WriteBinary(const NkFieldMap& map, const std::string& path,
                          NkFieldMapReport& report);
  // The same into an output file opened (and its path checked) before the
  // map was made; committed here, or abandoned on failure.
  static bool WriteText(const NkFieldMap& map, NkOutputFile& file,
                        NkFieldMapReport& report,
                        const std::string& lengthUnit = "mm",
                        const std::string& fieldUnit = "T");
  static bool WriteBinary(const NkFieldMap& map, NkOutputFile& file,
                          NkFieldMapReport& report);

  // The checksum of the binary format.
  static std::uint64_t Checksum(const unsigned char* data, std::size_t size);
};

#endif
