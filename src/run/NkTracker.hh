#ifndef NK_TRACKER_HH
#define NK_TRACKER_HH

// Tracks one particle as a transport host does: a field manager holds a
// chord finder (built from the chosen stepper through its own driver), and
// the track advances by AdvanceChordLimited calls until it has travelled the
// requested length.  The field is wrapped by a counting field, so every
// field evaluation of the stepping is counted.

#include <string>

#include "host/NkTypes.hh"
#include "run/NkRunCatalogue.hh"
#include "run/NkRunResult.hh"
#include "run/NkRunSettings.hh"

// One row of `nktrack compare`.
struct NkComparisonRow {
  std::string stepper;
  bool applicable = true;  // the stepper can integrate the run's equation
  bool ran = false;
  std::string status;  // "ok", or why there is no result
  long steps = 0;
  long trials = 0;
  long fieldEvaluations = 0;
  double endError = 0;  // mm
  double seconds = 0;
};

// The end point `compare` measures errors against: the exact helix where
// there is one, else a track at a much tighter accuracy.
struct NkComparisonReference {
  std::string description;
  Hep3Vector end;
  std::string failure;  // non-empty when the reference track stopped
};

class NkTracker {
 public:
  NkTracker() = delete;  // the run loops, no object

  static NkComparisonReference ReferenceFor(const NkRunSettings& settings);
  static NkComparisonRow CompareStepper(const NkRunSettings& settings,
                                        const NkStepperEntry& stepper,
                                        const NkComparisonReference& reference);

  // Installs, once for the process, the report handler that passes each
  // library report to the run of the calling thread (and to the handler
  // installed before it outside runs).  Track calls it; a host that starts
  // threads calls it before.  A host installs its own handler first: one
  // installed after the first run takes the place of the routing.
  static void PrepareReports();

  // The equation a run uses (NkUsageError when there is none).
  static const NkEquationEntry& EquationFor(const NkRunSettings& settings);

  // Tracks the particle with the stepper.  NkUsageError for combinations that
  // cannot run; a report of the library that ends the run is in `failure`.
  static NkRunResult Track(const NkRunSettings& settings,
                           const NkStepperEntry& stepper);

  // Exact helix in a uniform magnetic field: the position after a path s from
  // position x0 with unit direction u0, for a particle of the charge and
  // momentum given.
  static Hep3Vector HelixPosition(const Hep3Vector& x0, const Hep3Vector& u0,
                                  double charge, double momentum,
                                  const Hep3Vector& field, double s);

  // Whether the run's field and coupling have the exact helix as reference,
  // and the helix position after a path s.
  static bool HasExactHelix(const NkRunSettings& settings);
  static Hep3Vector ExactHelixPosition(const NkRunSettings& settings, double s);
};

#endif
