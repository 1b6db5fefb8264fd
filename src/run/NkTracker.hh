#ifndef NKTRACK_TRACKER_HH
#define NKTRACK_TRACKER_HH

// Tracks one particle as a transport host does: a field manager holds a
// chord finder (built from the chosen stepper through its own driver), and
// the track advances by AdvanceChordLimited calls until it has travelled the
// requested length.  The field is wrapped by a counting field, so every
// field evaluation of the stepping is counted.

#include <functional>
#include <string>
#include <vector>

#include "run/NkRunCatalogue.hh"
#include "host/NkTypes.hh"

class NkChordFinder;
class NkFieldTrack;

namespace nktrack {

// The state after one step (the start is step 0).
struct StepPoint {
  double s;             // curve length, mm
  Hep3Vector position;  // mm
  Hep3Vector momentum;  // MeV
  double kineticEnergy; // MeV
  double time;          // laboratory time of flight, ns
  Hep3Vector spin;
};

// Everything a run needs, in CLHEP units.
struct Settings {
  const FieldEntry* field = nullptr;
  FieldParameters fieldParameters;
  // A field of the caller's to track through instead of one the entry
  // makes (not owned); `field` still gives its kind and name.
  const NkField* callerField = nullptr;
  bool printWarnings = true;  // the first few library warnings on stderr
  std::string particleName;
  double charge = 0;
  double mass = 0;
  double magneticCharge = 0;
  double anomaly = 0;
  double momentum = 0;      // |p|, MeV
  Hep3Vector direction;     // unit vector
  Hep3Vector position;      // mm
  Hep3Vector spin;          // unit vector, or zero for no spin tracking
  double edmCoupling = 0;   // eta of the electric dipole moment (with spin)
  bool backward = false;    // reverse the force, to track back along a path
  double fieldCache = 0;    // mm; > 0 wraps the field in NkCachedMagneticField
  double deltaChord = 0;    // mm
  double accuracy = 0;      // relative
  double minimumStep = 0;   // mm
  double length = 0;        // mm
  double maximumStep = 0;   // mm
  long maximumSteps = 0;    // step budget of one run
  // Called with every step point as it is made (the start first), so that
  // a caller can stream them; with keepPoints false the result keeps only
  // the start and the last point, and a run of any length needs no more
  // memory than one.
  std::function<void(const StepPoint&)> onPoint;
  bool keepPoints = true;
  // |p| held at its start value after each step where the field and the
  // equation cannot change the energy (NkFieldManager); nktrack's
  // --free-momentum and the Python module's hold_momentum=False clear it.
  bool holdMomentum = true;
  // Called after every step with the states at its two ends and the chord
  // finder that made it, so that a host can look for crossings on the
  // step's curve (the chord finder's driver integrates curve points).
  std::function<void(const NkFieldTrack& before, const NkFieldTrack& after,
                     NkChordFinder& chordFinder)>
      onStep;
  // How the caller raises the step budget, for the message of a run that
  // spends it (nktrack's flags; the Python module names its arguments).
  std::string budgetAdvice = "raise --max-steps or --delta-chord";
  // Carry the Jacobian of the track parameters (nktrack run --covariance):
  // the stepper must keep its stage fields, and |p| is then not held.
  bool carryJacobian = false;
};


struct RunResult {
  std::string equation;
  long steps = 0;
  long trials = 0;
  long accurateAdvances = 0;  // steps integrated again by the driver
  long fieldEvaluations = 0;  // of the field itself (behind any cache)
  long fieldCalls = 0;        // asked of the cache, when there is one
  long warnings = 0;
  std::vector<StepPoint> points;  // start, then one per step (see keepPoints)
  double seconds = 0;             // wall time of the stepping
  bool completed = false;
  std::string failure;            // why the run stopped early
  // Origin and code of the library's report that ended the run, if one did.
  std::string failureOrigin;
  std::string failureCode;
  std::vector<std::string> shownWarnings;  // the first few, one line each
  // Distance of the step points from the exact helix, for the uniform
  // magnetic field with the Lorentz force only.
  bool hasHelix = false;
  double helixEndDistance = 0;
  double helixMaxDistance = 0;
  // Lookups of a field map (NkMappedMagField) outside its grid, where the
  // field is taken as zero.
  long outsideLookups = 0;
  // Through the solenoid fit (NkDELPHIMagField): the first step point
  // outside the region the fit describes, if the track left it.
  bool leftFitRegion = false;
  StepPoint firstOutsideFit{};
  // With carryJacobian: d bound(end) / d bound(start), bound parameters
  // (two local coordinates, phi, theta, q/p, t) in the curvilinear frames
  // of the start and of the end (track/NkSurfaceFrame.hh).
  bool hasJacobian = false;
  double boundJacobian[6][6] = {};
};

// One row of `nktrack compare`.
struct ComparisonRow {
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
struct ComparisonReference {
  std::string description;
  Hep3Vector end;
  std::string failure;  // non-empty when the reference track stopped
};

ComparisonReference ReferenceFor(const Settings& settings);
ComparisonRow CompareStepper(const Settings& settings,
                             const StepperEntry& stepper,
                             const ComparisonReference& reference);

// Installs, once for the process, the report handler that passes each
// library report to the run of the calling thread (and to the handler
// installed before it outside runs).  Track calls it; a host that starts
// threads calls it before.  A host installs its own handler first: one
// installed after the first run takes the place of the routing.
void PrepareReports();

// The equation a run uses (UsageError when there is none).
const EquationEntry& EquationFor(const Settings& settings);

// Tracks the particle with the stepper.  UsageError for combinations that
// cannot run; a report of the library that ends the run is in `failure`.
RunResult Track(const Settings& settings, const StepperEntry& stepper);

// Exact helix in a uniform magnetic field: the position after a path s from
// position x0 with unit direction u0, for a particle of the charge and
// momentum given.
Hep3Vector HelixPosition(const Hep3Vector& x0, const Hep3Vector& u0,
                         double charge, double momentum,
                         const Hep3Vector& field, double s);

// Whether the run's field and coupling have the exact helix as reference,
// and the helix position after a path s.
bool HasExactHelix(const Settings& settings);
Hep3Vector ExactHelixPosition(const Settings& settings, double s);

}  // namespace nktrack

#endif
