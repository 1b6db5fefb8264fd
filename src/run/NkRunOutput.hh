#ifndef NKTRACK_OUTPUT_HH
#define NKTRACK_OUTPUT_HH

// What nktrack writes: numbers in a fixed round-trip format, the per-step
// CSV, the comparison table and the two SVG pictures.

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "run/NkTracker.hh"
#include "host/NkOutputFile.hh"

namespace nktrack {

// Ten significant digits, the format of every number in the summary and in
// the comparison CSV, so that they compare equal as text.
std::string Number(double value);
// Seventeen, which read back to the same double: the per-step CSV of `run`
// (as `gun` writes its rows).
std::string ExactNumber(double value);

// One row per step point (the start is step 0): the header, then the rows
// one at a time as the points are made, or all at once.  Columns: step, s_mm
// (curve length), x_mm y_mm z_mm, px_MeV py_MeV pz_MeV (MeV/c), ekin_MeV,
// t_ns (laboratory time of flight), spin_x spin_y spin_z (unit vector, 0
// without spin tracking).
void WriteStepsCsvHeader(std::ostream& out);
void WriteStepsCsvRow(std::ostream& out, long step, const StepPoint& point);
void WriteStepsCsv(std::ostream& out, const std::vector<StepPoint>& points);

// Keeps an evenly thinned selection of at most `capacity` points of a
// stream of any length, and always the last: every point while there is
// room, then every second, fourth, ... (dropping every other kept point
// each time it fills).
class PointThinner {
 public:
  explicit PointThinner(std::size_t capacity);
  void Add(const StepPoint& point);
  // The kept points in order, the last point of the stream at the end.
  std::vector<StepPoint> Points() const;
  long Seen() const { return fSeen; }

 private:
  std::size_t fCapacity;
  long fStride = 1;
  long fSeen = 0;
  std::vector<StepPoint> fKept;
  bool fHasLast = false;
  StepPoint fLast{};
};

// What the trajectory picture shows besides the points.
struct TrajectoryPicture {
  std::string title;
  std::string field;        // one line on the field, shown under the title
  Hep3Vector uniformField;  // drawn as a symbol when non-zero (CLHEP units)
  long steps = 0;           // of the whole run (the points may be thinned)
};

// The x-y and z-r projections side by side, the step points marked, the
// start and the end drawn apart, and the field noted.
void WriteTrajectorySvg(std::ostream& out, const TrajectoryPicture& picture,
                        const std::vector<StepPoint>& points);

// An output file of nktrack, opened before any tracking so that a bad path
// costs nothing (see NkOutputFile: a regular file is written under a
// temporary name in its folder and renamed to the path by Commit, so that a
// run that fails leaves no partial file and an earlier file of that name
// as it was; a device, a FIFO or standard output is written in place; a
// directory, or a file that is one of the inputs, is refused).  Removes the
// temporary file unless committed.  A path that cannot be written throws
// UsageError naming the option; a write that fails at the end throws
// std::runtime_error.
class OutputFile {
 public:
  OutputFile(const std::string& option, const std::string& path,
             const std::vector<std::string>& inputs = {});
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& Stream() { return fStream; }
  // Closes, checks and renames; prints "<what> written to <absolute path>".
  void Commit(const std::string& what);

 private:
  // Hands the stream's bytes to the file in blocks.
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(NkOutputFile& file);
    int sync() override;

   protected:
    int overflow(int c) override;

   private:
    static constexpr std::size_t kBytes = 1 << 16;
    NkOutputFile& fFile;
    char fBytes[kBytes];
  };

  std::string fOption;
  std::string fPath;
  NkOutputFile fFile;
  Buffer fBuffer;
  std::ostream fStream;
};

// Whether two output paths name the same file (also through "./" or links).
bool SameFile(const std::string& a, const std::string& b);

void WriteComparisonCsv(std::ostream& out,
                        const std::vector<ComparisonRow>& rows);

// End-point error against field evaluations, both on log scales.
void WriteComparisonSvg(std::ostream& out, const std::string& title,
                        const std::vector<ComparisonRow>& rows);

}  // namespace nktrack

#endif
