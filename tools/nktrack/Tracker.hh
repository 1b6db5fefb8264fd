#ifndef NKTRACK_TRACKER_HH
#define NKTRACK_TRACKER_HH

// Tracks one particle as a transport host does: a field manager holds a
// chord finder (built from the chosen stepper through its own driver), and
// the track advances by AdvanceChordLimited calls until it has travelled the
// requested length.  The field is wrapped by a counting field, so every
// field evaluation of the stepping is counted.

#include <string>
#include <vector>

#include "Catalogue.hh"
#include "host/NkTypes.hh"

namespace nktrack {

// Everything a run needs, in CLHEP units.
struct Settings {
  const FieldEntry* field = nullptr;
  FieldParameters fieldParameters;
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
};

// The state after one step (the start is step 0).
struct StepPoint {
  double s;             // curve length, mm
  Hep3Vector position;  // mm
  Hep3Vector momentum;  // MeV
  double kineticEnergy; // MeV
  double time;          // laboratory time of flight, ns
  Hep3Vector spin;
};

struct RunResult {
  std::string equation;
  long steps = 0;
  long trials = 0;
  long accurateAdvances = 0;  // steps integrated again by the driver
  long fieldEvaluations = 0;  // of the field itself (behind any cache)
  long fieldCalls = 0;        // asked of the cache, when there is one
  long warnings = 0;
  std::vector<StepPoint> points;  // start, then one per step
  double seconds = 0;             // wall time of the stepping
  bool completed = false;
  std::string failure;            // why the run stopped early
  // Distance of the step points from the exact helix, for the uniform
  // magnetic field with the Lorentz force only.
  bool hasHelix = false;
  double helixEndDistance = 0;
  double helixMaxDistance = 0;
};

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
