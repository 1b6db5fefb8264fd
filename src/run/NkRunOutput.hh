#ifndef NK_RUNOUTPUT_HH
#define NK_RUNOUTPUT_HH

// What a run writes: numbers in a fixed round-trip format, the per-step
// CSV, the comparison table and the two SVG pictures.

#include <ostream>
#include <string>
#include <vector>

#include "host/NkTypes.hh"
#include "run/NkStepPoint.hh"
#include "run/NkTracker.hh"

// What the trajectory picture shows besides the points.
struct NkTrajectoryPicture {
  std::string title;
  std::string field;        // one line on the field, shown under the title
  Hep3Vector uniformField;  // drawn as a symbol when non-zero (CLHEP units)
  long steps = 0;           // of the whole run (the points may be thinned)
};

class NkRunOutput {
 public:
  NkRunOutput() = delete;  // writes text, no object

  // Ten significant digits, the format of every number in the summary and in
  // the comparison CSV, so that they compare equal as text.
  static std::string Number(double value);
  // Seventeen, which read back to the same double: the per-step CSV of `run`
  // (as `gun` writes its rows).
  static std::string ExactNumber(double value);

  // One row per step point (the start is step 0): the header, then the rows
  // one at a time as the points are made, or all at once.  Columns: step, s_mm
  // (curve length), x_mm y_mm z_mm, px_MeV py_MeV pz_MeV (MeV/c), ekin_MeV,
  // t_ns (laboratory time of flight), spin_x spin_y spin_z (unit vector, 0
  // without spin tracking).
  static void WriteStepsCsvHeader(std::ostream& out);
  static void WriteStepsCsvRow(std::ostream& out, long step,
                               const NkStepPoint& point);
  static void WriteStepsCsv(std::ostream& out,
                            const std::vector<NkStepPoint>& points);

  // The x-y and z-r projections side by side, the step points marked, the
  // start and the end drawn apart, and the field noted.
  static void WriteTrajectorySvg(std::ostream& out,
                                 const NkTrajectoryPicture& picture,
                                 const std::vector<NkStepPoint>& points);

  // Whether two output paths name the same file (also through "./" or links).
  static bool SameFile(const std::string& a, const std::string& b);

  static void WriteComparisonCsv(std::ostream& out,
                                 const std::vector<NkComparisonRow>& rows);

  // End-point error against field evaluations, both on log scales.
  static void WriteComparisonSvg(std::ostream& out, const std::string& title,
                                 const std::vector<NkComparisonRow>& rows);
};

#endif
