#ifndef NK_RUNSETTINGS_HH
#define NK_RUNSETTINGS_HH

#include <functional>
#include <string>

#include "host/NkTypes.hh"
#include "run/NkRunCatalogue.hh"
#include "run/NkStepPoint.hh"

class NkChordFinder;
class NkField;
class NkFieldTrack;

// Everything a run needs, in CLHEP units.  For() fills it from names, so
// that a host tracks a named particle through a named field in three lines:
//
//   NkRunSettings run = NkRunSettings::For("uniform", "e-", 50 * MeV,
//                                          Hep3Vector(1, 0, 1), 2 * m);
//   NkRunResult result = NkTracker::Track(
//       run, NkRunCatalogue::FindStepper("NkClassicalRK4"));
//   Hep3Vector end = result.points.back().position;
struct NkRunSettings {
  // nktrack's defaults, which For() takes: a chord within a quarter
  // millimetre of the curve, a relative accuracy of 1e-5 per step, and
  // sub-steps no shorter than ten micrometres.
  static constexpr double kDefaultDeltaChord = 0.25;  // mm
  static constexpr double kDefaultAccuracy = 1e-5;
  static constexpr double kDefaultMinimumStep = 0.01;  // mm
  static constexpr long kDefaultMaximumSteps = 1000000;

  // The settings of a run of `particle` (a name of NkRunCatalogue::
  // Particles) through `field` (a name of NkRunCatalogue::Fields) with the
  // field parameters nktrack takes by default (uniform and em: B = 1 T
  // along z; electric and em: E = 1 kV/mm along z; quadrupole: 10 T/m;
  // line-current: 1e6 A; gravity: 9.81 m/s^2 along -y), starting at the
  // origin with momentum |p| along `direction` (normalised here), for a
  // path of `length`, with the default stepping above and a maximum step of
  // the whole length.  Change any member afterwards.  Throws NkUsageError
  // for an unknown name, a direction that cannot be normalised, a momentum
  // or length that is not positive, and for the map field, whose map the
  // caller gives in fieldParameters.map.
  static NkRunSettings For(const std::string& field,
                           const std::string& particle, double momentum,
                           const Hep3Vector& direction, double length);

  const NkFieldEntry* field = nullptr;
  NkFieldParameters fieldParameters;
  // A field of the caller's to track through instead of one the entry
  // makes (not owned); `field` still gives its kind and name.
  const NkField* callerField = nullptr;
  bool printWarnings = true;  // the first few library warnings on stderr
  std::string particleName;
  double charge = 0;
  double mass = 0;
  double magneticCharge = 0;
  double anomaly = 0;
  double momentum = 0;     // |p|, MeV
  Hep3Vector direction;    // unit vector
  Hep3Vector position;     // mm
  Hep3Vector spin;         // unit vector, or zero for no spin tracking
  double edmCoupling = 0;  // eta of the electric dipole moment (with spin)
  bool backward = false;   // reverse the force, to track back along a path
  double fieldCache = 0;   // mm; > 0 wraps the field in NkCachedMagneticField
  double deltaChord = 0;   // mm
  double accuracy = 0;     // relative
  double minimumStep = 0;  // mm
  double length = 0;       // mm
  double maximumStep = 0;  // mm
  long maximumSteps = 0;   // step budget of one run
  // Called with every step point as it is made (the start first), so that
  // a caller can stream them; with keepPoints false the result keeps only
  // the start and the last point, and a run of any length needs no more
  // memory than one.
  std::function<void(const NkStepPoint&)> onPoint;
  bool keepPoints = true;
  // Count the steps the driver integrated again (NkRunResult's
  // accurateAdvances; 0 when false): the count watches the chord finder's
  // search, at some cost per step.
  bool countReintegrations = true;
  // Measure each point against the exact helix (uniform field) and check
  // it against the region the solenoid fit describes (NkRunResult's helix
  // distances and leftFitRegion; none when false).
  bool checksAlongPath = true;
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

#endif
