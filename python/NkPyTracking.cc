// track() and compare(): one particle through a field with a stepper of
// the catalogue, as `nktrack run` and `nktrack compare` do (the same
// tracking loop, particle table and stepper catalogue), with the GIL
// released while the particle moves.
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>
#include <thread>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "NkPyCommon.hh"
#include "NkPyCrossing.hh"
#include "NkPySurfaceTransport.hh"
#include "chord/NkCrossingLocator.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkElectroMagneticField.hh"
#include "fields/NkMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "run/NkRunCatalogue.hh"
#include "run/NkRunInput.hh"
#include "run/NkRunOutput.hh"
#include "run/NkTracker.hh"
#include "track/NkCrossingSurface.hh"

namespace nkpy {

namespace {

// Bounds that keep every product of the stepping finite, those of nktrack.
const double kLowestMomentum = 1e-6 * CLHEP::MeV;
// The limits here and below are in CLHEP's internal units, where MeV, mm and ns are 1, so a plain
// Python number is read as MeV or mm. The lowest momentum is above zero, which keeps the divisions
// by p further down defined.
const double kHighestMomentum = 1e9 * CLHEP::MeV;
const double kLargestLength = 1e9 * CLHEP::mm;
const double kShortestStep = 1e-9 * CLHEP::mm;
constexpr double kLowestAccuracy = 1e-12;
constexpr double kHighestAccuracy = 0.1;
constexpr double kLargestCharge = 1e4;
const double kLargestMass = 1e9 * CLHEP::MeV;
constexpr long kLargestStepBudget = 1000000000;

// Table entries for a field of the caller's: they give the kind, which
// selects the equation of motion.
const NkFieldEntry kCallerMagnetic = {"magnetic",
                                      "a magnetic field of the caller's",
                                      NkFieldKind::kMagnetic, nullptr};
// Build stores the address of one of these entries in the settings, so they must live as long as a
// run does; at namespace scope they do.
const NkFieldEntry kCallerElectroMagnetic = {
    "electromagnetic", "an electromagnetic field of the caller's",
    NkFieldKind::kElectroMagnetic, nullptr};
const NkFieldEntry kCallerGravity = {"gravity",
                                     "a gravity field of the caller's",
                                     NkFieldKind::kGravity, nullptr};

std::string TypeName(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

// Both limits are allowed values. The unit text is appended as it is, so a caller passes it with
// its leading space, as in " MeV".
void RequireIn(const char* argument, double value, double low, double high,
               const char* unit) {
  // Written as a negated test so that NaN, which compares false both ways, is refused too.
  if (!(value >= low && value <= high)) {
    std::ostringstream text;
    text << argument << ": must be within [" << low << ", " << high << "]"
         << unit << ", got " << value;
    throw py::value_error(text.str());
  }
}

// A catalogue look-up whose NkUsageError ("unknown stepper 'x'; valid
// steppers: ...") becomes a ValueError naming the argument.
template <class Lookup>
auto Looked(const char* argument, Lookup lookup) -> decltype(lookup()) {
  // The lookups passed in return the address of a catalogue entry. A lambda that returned the
  // entry itself, with no reference return type, would hand back a copy, and the stepper's address
  // is kept after this returns. Exceptions of other types pass through unchanged.
  try {
    return lookup();
  } catch (const NkUsageError& e) {
    throw py::value_error(std::string(argument) + ": " + e.what());
  }
}

// What the result remembers of the settings for its summary.
struct RunDescription {
  std::string stepper;
  std::string fieldName;
  std::string particle;
  double charge = 0;
  double mass = 0;
  double momentum = 0;
  Hep3Vector direction;
  Hep3Vector position;
  double deltaChord = 0;
  double accuracy = 0;
  double minimumStep = 0;
  double maximumStep = 0;
  double length = 0;
  bool conservesMomentum = false;
  bool cached = false;
  bool spin = false;
};

// What Build hands back. settings.callerField points at the field object the caller passed, so
// this must not outlive the call that holds the field. The stepper stays null when Build got an
// empty name.
struct TrackArguments {
  NkRunSettings settings;
  RunDescription description;
  const NkStepperEntry* stepper = nullptr;
};

// Checks the Python arguments shared by the three entry points and turns them into run settings.
// Nothing is tracked here, so a bad argument raises before a step is taken. The order matters: the
// field's kind and the particle must be set before the checks on spin, backward tracking and the
// cache, and the settings must be complete before EquationFor reads them.
TrackArguments Build(py::handle field, const std::string& particle,
                     double momentum, py::handle direction, double length,
                     const std::string& stepper, double deltaChord,
                     double accuracy, py::handle spin, py::handle position,
                     double minimumStep, py::handle maximumStep,
                     long maximumSteps, double fieldCache, double edm,
                     py::handle charge, py::handle mass, bool backward) {
  TrackArguments a;
  NkRunSettings& s = a.settings;
  RunDescription& d = a.description;
  // Tested by itself because pybind11 casts None to a null pointer without complaint, and f is
  // dereferenced below.
  if (field.is_none()) {
    throw py::value_error("field: None is not a field; give a field object, "
                          "e.g. NkUniformMagField((0, 0, 1 * units.tesla))");
  }
  NkField* f = nullptr;
  try {
    f = field.cast<NkField*>();
  } catch (const py::cast_error&) {
    throw py::value_error("field: must be a field (NkField), not " +
                          TypeName(field));
  }
  s.callerField = f;
  // The order of the tests decides the entry. A uniform field is tried first: it gets the
  // catalogue's own entry and hands over its constant value, where a test further down might
  // settle for a generic entry. Gravity comes last, asked of the field itself and not of its type.
  if (auto* uniform = dynamic_cast<NkUniformMagField*>(f)) {
    s.field = &NkRunCatalogue::FindField("uniform");
    s.fieldParameters.magnetic = uniform->GetConstantFieldValue();
  } else if (dynamic_cast<NkMagneticField*>(f)) {
    s.field = &kCallerMagnetic;
  } else if (dynamic_cast<NkElectroMagneticField*>(f)) {
    s.field = &kCallerElectroMagnetic;
  } else if (f->HasGravity()) {
    s.field = &kCallerGravity;
  } else {
    throw py::value_error("field: " + TypeName(field) +
                          " is neither electromagnetic nor gravity");
  }
  d.fieldName = TypeName(field);
  // The library's messages are not printed. They come back in the result, and Deliver or
  // WarnOfBatch issues them as Python warnings.
  s.printWarnings = false;
  s.budgetAdvice = "raise max_steps or delta_chord";

  const NkParticleEntry& p = *Looked(
      "particle", [&] { return &NkRunCatalogue::FindParticle(particle); });
  s.particleName = p.name;
  s.charge = p.charge;
  s.mass = p.mass;
  s.magneticCharge = p.magneticCharge;
  s.anomaly = p.anomaly;
  // A given charge replaces the table's value and is added to the particle's name, so the summary
  // shows that this is no longer the plain table entry. The limit applies to the size alone: -2 is
  // as good as 2. The magnetic charge and anomaly stay those of the named particle.
  if (!charge.is_none()) {
    s.charge = Finite(charge.cast<double>(), "charge");
    RequireIn("charge", std::fabs(s.charge), 0, kLargestCharge, " (absolute)");
    s.particleName += " with charge " + NkRunOutput::Number(s.charge);
  }
  if (!mass.is_none()) {
    s.mass = Finite(mass.cast<double>(), "mass");
    RequireIn("mass", s.mass, 0, kLargestMass, " MeV");
    s.particleName += " with mass " + NkRunOutput::Number(s.mass) + " MeV";
  }
  s.momentum = Finite(momentum, "momentum");
  RequireIn("momentum", s.momentum, kLowestMomentum, kHighestMomentum, " MeV");
  s.direction = ToVector(direction, "direction");
  // Must come before unit(), which has no direction to give for a zero vector. The input's length
  // has no other effect: (0, 3, 4) becomes (0, 0.6, 0.8), and the size of the momentum comes from
  // the momentum argument alone.
  if (s.direction.mag2() == 0.0) {
    throw py::value_error("direction: must not be the zero vector");
  }
  s.direction = s.direction.unit();
  s.position = ToVector(position, "position");
  RequireIn("position", s.position.mag(), 0, kLargestLength, " mm from the origin");
  if (!spin.is_none()) {
    s.spin = ToVector(spin, "spin");
    if (s.spin.mag2() == 0.0) {
      throw py::value_error("spin: must not be the zero vector (None: no spin)");
    }
    // The table's word on spin holds for the particle as listed. Once the charge or mass is
    // overridden this check is skipped, and a spin is accepted together with the table's anomaly.
    if (!p.hasSpin && charge.is_none() && mass.is_none()) {
      throw py::value_error("spin: " + std::string(p.name) +
                            " is tracked without spin");
    }
    if (s.mass == 0.0) {
      throw py::value_error("spin: a massless particle's spin cannot be tracked");
    }
    s.spin = s.spin.unit();
  }
  s.edmCoupling = Finite(edm, "edm");
  if (s.edmCoupling != 0.0 && spin.is_none()) {
    throw py::value_error("edm: needs a spin (spin=(x, y, z))");
  }
  s.backward = backward;
  // Each of three conditions alone rules out backward tracking: a spin, a magnetic charge, or a
  // field that is not of the magnetic kind. The magnetic charge comes from the particle table and
  // cannot be overridden by an argument.
  if (backward && (!spin.is_none() || s.magneticCharge != 0.0 ||
                   s.field->kind != NkFieldKind::kMagnetic)) {
    throw py::value_error("backward: only a charged particle without spin in "
                          "a magnetic field is tracked backwards");
  }
  s.fieldCache = Finite(fieldCache, "field_cache");
  if (s.fieldCache < 0.0) {
    throw py::value_error("field_cache: must not be negative");
  }
  // Zero means no cache, so it passes for every kind of field; a positive value needs a magnetic
  // one.
  if (s.fieldCache > 0.0 && s.field->kind != NkFieldKind::kMagnetic) {
    throw py::value_error("field_cache: only magnetic fields are cached");
  }
  s.deltaChord = Finite(deltaChord, "delta_chord");
  RequireIn("delta_chord", s.deltaChord, kShortestStep, kLargestLength, " mm");
  s.accuracy = Finite(accuracy, "accuracy");
  RequireIn("accuracy", s.accuracy, kLowestAccuracy, kHighestAccuracy, "");
  s.minimumStep = Finite(minimumStep, "min_step");
  RequireIn("min_step", s.minimumStep, kShortestStep, kLargestLength, " mm");
  s.length = Finite(length, "length");
  RequireIn("length", s.length, kShortestStep, kLargestLength, " mm");
  // Without max_step one step may be as long as the whole track. A given maximum may also exceed
  // the length, since it is checked against the general limits alone.
  s.maximumStep = s.length;
  if (!maximumStep.is_none()) {
    s.maximumStep = Finite(maximumStep.cast<double>(), "max_step");
    RequireIn("max_step", s.maximumStep, kShortestStep, kLargestLength, " mm");
  }
  RequireIn("max_steps", static_cast<double>(maximumSteps), 1,
            static_cast<double>(kLargestStepBudget), "");
  s.maximumSteps = maximumSteps;

  // Chosen from the finished settings, so it has to stay below the lines that fill them. A usage
  // error raised here is reported as one of the particle argument.
  const NkEquationEntry& equation =
      *Looked("particle", [&] { return &NkTracker::EquationFor(s); });
  // compare() passes an empty name because it runs the whole catalogue; a.stepper then stays null
  // and no compatibility is checked here. The callers that dereference it refuse an empty name
  // before they call Build.
  if (!stepper.empty()) {
    a.stepper = Looked("stepper",
                       [&] { return &NkRunCatalogue::FindStepper(stepper); });
    const std::string incompatible =
        NkRunCatalogue::StepperIncompatibility(*a.stepper, equation);
    // An empty text means that the stepper suits this equation; otherwise it holds the reason,
    // which becomes the message.
    if (!incompatible.empty()) {
      throw py::value_error("stepper: " + incompatible);
    }
    d.stepper = a.stepper->name;
  }

  d.particle = s.particleName;
  d.charge = s.charge;
  d.mass = s.mass;
  d.momentum = s.momentum;
  d.direction = s.direction;
  d.position = s.position;
  d.deltaChord = s.deltaChord;
  d.accuracy = s.accuracy;
  d.minimumStep = s.minimumStep;
  d.maximumStep = s.maximumStep;
  d.length = s.length;
  // A magnetic force is at right angles to the velocity, so |p| should stay constant and a
  // difference is numerical error. A magnetic charge is accelerated along the field, which makes
  // the change physical. The summary picks its label, drift or change, from this.
  d.conservesMomentum =
      s.field->kind == NkFieldKind::kMagnetic && s.magneticCharge == 0.0;
  d.cached = s.fieldCache > 0.0;
  d.spin = !spin.is_none();
  return a;
}

std::string Vector(const Hep3Vector& v) {
  return NkRunOutput::Number(v.x()) + " " + NkRunOutput::Number(v.y()) + " " +
         NkRunOutput::Number(v.z());
}

// The figures `nktrack run` prints, in its layout.
std::string Summary(const RunDescription& d, const NkRunResult& r) {
  std::ostringstream out;
  // Pads the label with its colon to 34 characters so that the values line up: "steps:" is
  // followed by 28 blanks. A longer label would not be cut, it would push its value to the right.
  auto line = [&out](const std::string& label, const std::string& value) {
    out << std::left << std::setw(34) << (label + ":") << value << '\n';
  };
  out << "nkfield.track: " << d.stepper << ", " << d.particle << " (charge "
      << NkRunOutput::Number(d.charge) << " e, mass "
      << NkRunOutput::Number(d.mass)
      << " MeV), |p| = " << NkRunOutput::Number(d.momentum)
      << " MeV/c, direction " << Vector(d.direction) << ", from "
      << Vector(d.position) << " mm\n"
      << "  field " << d.fieldName << "; equation " << r.equation << '\n'
      << "  delta chord " << NkRunOutput::Number(d.deltaChord)
      << " mm, accuracy " << NkRunOutput::Number(d.accuracy)
      << ", minimum step " << NkRunOutput::Number(d.minimumStep)
      << " mm, maximum step " << NkRunOutput::Number(d.maximumStep)
      << " mm, length " << NkRunOutput::Number(d.length) << " mm\n";
  line("steps", std::to_string(r.steps));
  line("trials", std::to_string(r.trials));
  line("accurate re-integrations", std::to_string(r.accurateAdvances));
  line("field evaluations", std::to_string(r.fieldEvaluations));
  if (d.cached) line("field calls (cache)", std::to_string(r.fieldCalls));
  const NkStepPoint& end = r.points.back();
  line("final s [mm]", NkRunOutput::Number(end.s));
  line("final position [mm]", Vector(end.position));
  line("final momentum [MeV/c]", Vector(end.momentum));
  line("final kinetic energy [MeV]", NkRunOutput::Number(end.kineticEnergy));
  line("final time [ns]", NkRunOutput::Number(end.time));
  line("final spin", Vector(end.spin));
  // Relative to the momentum asked for: 1000 MeV/c at the start and 999.9 at the end give -0.0001.
  line(d.conservesMomentum ? "|p| drift (relative)" : "|p| change (relative)",
       NkRunOutput::Number(end.momentum.mag() / d.momentum - 1.0));
  if (r.hasHelix) {
    line("distance from exact helix [mm]",
         "end " + NkRunOutput::Number(r.helixEndDistance) + ", largest " +
             NkRunOutput::Number(r.helixMaxDistance));
  }
  line("wall time [s]", NkRunOutput::Number(r.seconds));
  line("steps per second", r.seconds > 0
                               ? NkRunOutput::Number(r.steps / r.seconds)
                               : std::string("n/a"));
  if (r.warnings > 0) line("library warnings", std::to_string(r.warnings));
  if (!r.completed) line("stopped", r.failure);
  return out.str();
}

// The outcome of track(): per-step arrays, the counts and the summary.
class TrackResult {
 public:
  TrackResult(RunDescription description, NkRunResult result)
      : fDescription(std::move(description)), fResult(std::move(result)) {}

  // One column of the step points (the start is row 0).
  template <class Get>
  py::array_t<double> Column(Get get) const {
    // Each call builds a new array from the stored points. Python may change it without touching
    // the result, but a loop that reads result.x at every turn pays for a full copy each time.
    py::array_t<double> out(static_cast<py::ssize_t>(fResult.points.size()));
    auto o = out.mutable_unchecked<1>();
    for (size_t i = 0; i < fResult.points.size(); ++i) {
      o(static_cast<py::ssize_t>(i)) = get(fResult.points[i]);
    }
    return out;
  }
  template <class Get>
  py::array_t<double> Rows(Get get) const {
    const auto n = static_cast<py::ssize_t>(fResult.points.size());
    py::array_t<double> out({n, static_cast<py::ssize_t>(3)});
    auto o = out.mutable_unchecked<2>();
    for (py::ssize_t i = 0; i < n; ++i) {
      const Hep3Vector v = get(fResult.points[static_cast<size_t>(i)]);
      o(i, 0) = v.x();
      o(i, 1) = v.y();
      o(i, 2) = v.z();
    }
    return out;
  }

  const RunDescription& Description() const { return fDescription; }
  const NkRunResult& Result() const { return fResult; }

  // The crossings of track(surfaces=...), one dict each (a list).
  void SetSurfaces(py::object surfaces) { fSurfaces = std::move(surfaces); }
  py::object Surfaces() const { return fSurfaces; }

  // The start covariance of a run that carried the Jacobian.
  void SetStartCovariance(const double C[6][6]) {
    // The matrix is copied because the caller's is a local of the binding. Without the flag
    // Jacobian() and Covariance() return None.
    fHasCovariance = true;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) fStartCovariance[i][j] = C[i][j];
  }
  // The bound Jacobian (curvilinear frames at the start and the end), or
  // None when it was not carried.
  py::object Jacobian() const {
    if (!fHasCovariance || !fResult.hasJacobian) return py::none();
    py::array_t<double> out({6, 6});
    auto o = out.mutable_unchecked<2>();
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) o(i, j) = fResult.boundJacobian[i][j];
    return out;
  }
  // T C T^T at the end, or None.
  py::object Covariance() const {
    if (!fHasCovariance || !fResult.hasJacobian) return py::none();
    const auto& T = fResult.boundJacobian;
    double TC[6][6] = {};
    // Two triple loops, first T C and then its product with T transposed, need 2 x 216 products
    // where one sum over four indices would have 6^4 = 1296 terms. Take T as the identity except
    // T[0][2] = 100, and C diagonal with C[0][0] = 0.01 and C[2][2] = 1e-6: TC[0][2] is 1e-4, and
    // element [0][0] of the result is 0.01 + 1e-4 * 100 = 0.02.
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k) TC[i][j] += T[i][k] * fStartCovariance[k][j];
    py::array_t<double> out({6, 6});
    auto o = out.mutable_unchecked<2>();
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 6; ++k) sum += TC[i][k] * T[j][k];
        o(i, j) = sum;
      }
    }
    return out;
  }
  std::string SummaryText() const { return Summary(fDescription, fResult); }

 private:
  RunDescription fDescription;
  NkRunResult fResult;
  bool fHasCovariance = false;
  py::object fSurfaces = py::none();
  double fStartCovariance[6][6] = {};
};

using Point = NkStepPoint;

// Warnings of the run as one Python warning; a run that did not complete
// raises FieldError (with the result attached) unless `check` is off.
// The warning of a track that left the region the solenoid fit describes.
std::string FitRegionWarning(const NkStepPoint& first) {
  return "the track left the region where the solenoid fit describes the "
         "magnet "
         "(r <= " +
         NkRunOutput::Number(NkDELPHIMagField::kFitRadius) + " mm, |z| <= " +
         NkRunOutput::Number(NkDELPHIMagField::kFitHalfLength) +
         " mm) at s = " + NkRunOutput::Number(first.s) + " mm, position " +
         Vector(first.position) +
         " mm; the fit's values beyond are not a magnet's";
}

void Warn(const std::string& text) {
  const py::object category =
      py::module_::import("nkfield._core").attr("FieldWarning");
  // A stack level of 2 points the warning at the calling frame instead of the innermost Python
  // one. A nonzero return means that the user's filters turned the warning into an exception,
  // which is already set and has to be thrown on as it is.
  if (PyErr_WarnEx(category.ptr(), text.c_str(), 2) != 0) {
    throw py::error_already_set();
  }
}

// Needs the GIL. Warnings go out before the error, so a run that both warned and stopped reports
// both. If a filter turns one of them into an exception, that exception is raised and the rest is
// not reached.
void Deliver(const NkRunResult& r, py::object result, bool check) {
  if (r.leftFitRegion) Warn(FitRegionWarning(r.firstOutsideFit));
  if (r.outsideLookups > 0) {
    Warn(std::to_string(r.outsideLookups) +
         " field lookups fell outside the map's grid, where the field is taken "
         "as zero");
  }
  if (r.warnings > 0) {
    std::string text = std::to_string(r.warnings) +
                       " library warning(s) while tracking; the first: " +
                       r.shownWarnings.front();
    const py::object category =
        py::module_::import("nkfield._core").attr("FieldWarning");
    if (PyErr_WarnEx(category.ptr(), text.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
  // With check off a stopped run is returned like a finished one, and the caller has to look at
  // completed and failure.
  if (r.completed || !check) return;
  const py::object fieldError =
      py::module_::import("nkfield._core").attr("FieldError");
  // An empty origin means that the failure came without a library origin and code, so the
  // function's name and TrackStopped are used in their place.
  const bool library = !r.failureOrigin.empty();
  py::object error =
      fieldError(library ? r.failureOrigin : std::string("nkfield.track"),
                 library ? r.failureCode : std::string("TrackStopped"),
                 r.failure);
  // Attached before the raise, so an except block can still read the steps taken up to the stop
  // from error.result.
  error.attr("result") = result;
  PyErr_SetObject(fieldError.ptr(), error.ptr());
  throw py::error_already_set();
}

// The batch call: N particles on several threads.
constexpr long kMostThreads = 1024;

// One particle of a batch and what became of it.
struct BatchParticle {
  // Particles of one type share one NkRunSettings. What differs from particle to particle is kept
  // here, and TrackBatchParticle puts it into its own copy of those settings.
  int type = 0;  // index of its settings
  double momentum = 0;
  Hep3Vector direction;
  Hep3Vector position;
};

struct BatchHit {
  int surface;
  double s, t;
  Hep3Vector position, momentum;
};

// The defaults are what a particle shows when its tracking throws: not completed, with zero steps
// and a zero end state.
struct BatchOutcome {
  bool completed = false;
  long steps = 0;
  long fieldEvaluations = 0;
  long hitEvaluations = 0;  // of those, spent locating crossings
  double s = 0, t = 0, kineticEnergy = 0;
  Hep3Vector position, momentum;
  std::string failure;
  long warnings = 0;
  std::string firstWarning;
  long outsideLookups = 0;
  bool leftFitRegion = false;
  NkStepPoint firstOutsideFit{};
  std::vector<BatchHit> hits;
};

// The rows of an (N, 3) array, or N copies of one 3-vector; N is `count`,
// or taken from the array when count is 0.
std::vector<Hep3Vector> VectorRows(py::handle value, const char* argument,
                                   std::size_t& count) {
  // forcecast turns lists and integer arrays into doubles. When that fails, ensure gives a null
  // array instead of raising, and the value falls through to ToVector below together with the
  // single vectors.
  const auto in =
      py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
  if (in && in.ndim() == 2) {
    // The first array of rows fixes N and later ones must match it. With count 0 an array of shape
    // (5, 3) is accepted and sets 5; a (4, 3) array after it is refused.
    if (in.shape(1) != 3 ||
        (count != 0 && static_cast<std::size_t>(in.shape(0)) != count)) {
      throw py::value_error(std::string(argument) + ": expected shape (" +
                            (count ? std::to_string(count) : std::string("N")) +
                            ", 3) or (3,), got (" + std::to_string(in.shape(0)) +
                            ", " + std::to_string(in.shape(1)) + ")");
    }
    count = static_cast<std::size_t>(in.shape(0));
    std::vector<Hep3Vector> rows(count);
    auto x = in.unchecked<2>();
    for (std::size_t i = 0; i < count; ++i) {
      const auto k = static_cast<py::ssize_t>(i);
      rows[i] = Hep3Vector(Finite(x(k, 0), argument), Finite(x(k, 1), argument),
                           Finite(x(k, 2), argument));
    }
    return rows;
  }
  // One vector gives a list of length one and leaves count alone, so it does not settle N; Row
  // later serves it to every particle.
  return {ToVector(value, argument)};
}

std::vector<double> NumberRows(py::handle value, const char* argument,
                               std::size_t& count) {
  const auto in =
      py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
  if (!in) throw py::value_error(std::string(argument) + ": must be numbers");
  // A bare number leaves count open, while a list of one number sets it to 1 and so fixes N.
  if (in.ndim() == 0) return {Finite(*in.data(), argument)};
  if (in.ndim() != 1 ||
      (count != 0 && static_cast<std::size_t>(in.shape(0)) != count)) {
    throw py::value_error(std::string(argument) + ": expected one number or " +
                          (count ? std::to_string(count) : std::string("N")) +
                          " of them");
  }
  count = static_cast<std::size_t>(in.shape(0));
  std::vector<double> rows(count);
  for (std::size_t i = 0; i < count; ++i) {
    rows[i] = Finite(in.data()[i], argument);
  }
  return rows;
}

template <class T>
const T& Row(const std::vector<T>& rows, std::size_t i) {
  // A list of one row answers for every i; otherwise i must be below the list's size, which is not
  // checked here.
  return rows.size() == 1 ? rows[0] : rows[i];
}

// Tracks one particle of a batch with its own chain (nktrack's Track), so
// that its result does not depend on which thread took it, and records
// its crossings of the surfaces after each step.  One locator serves the
// particle's whole track, so that the derivatives it took at a step's end
// serve again at the next step's start.
void TrackBatchParticle(const NkRunSettings& type,
                        const NkStepperEntry& stepper, bool integratesTime,
                        const std::vector<const NkCrossingSurface*>& surfaces,
                        double tolerance, const BatchParticle& particle,
                        BatchOutcome& outcome) {
  // A private copy: the settings of the type are shared by the threads and must stay unchanged.
  NkRunSettings s = type;
  s.momentum = particle.momentum;
  s.direction = particle.direction;
  s.position = particle.position;
  // The step points are not kept, which saves memory over a large batch. The end state is still
  // read from points.back() below, so the run has to leave its last point there.
  s.keepPoints = false;
  const double m = s.mass, p = s.momentum;
  // Time per length at constant speed, E / (p c), for equations that do not integrate the time
  // themselves. For a massless particle it is 1/c, so a crossing at s = 1000 mm gets about 3.336
  // ns; with m = p it is sqrt(2) times that, about 4.717 ns. p is above zero because each batch
  // momentum has been range-checked.
  const double inverseSpeed = std::sqrt(p * p + m * m) / (p * CLHEP::c_light);
  std::vector<StepCrossing> crossings;
  std::unique_ptr<NkCrossingLocator> locator;
  NkChordFinder* locatorChordFinder = nullptr;
  std::unique_ptr<NkStepCrossings> scratch;
  if (!surfaces.empty()) {
    // Called from within Track while the GIL is released, so it must not touch Python objects. It
    // captures locals of this function by reference, which works because they stay alive until
    // Track has returned.
    s.onStep = [&](const NkFieldTrack& before, const NkFieldTrack& after,
                   NkChordFinder& chordFinder) {
      // A locator is tied to the chord finder it was made with, so a different one calls for a new
      // locator. The address is remembered to notice the change.
      if (!locator || locatorChordFinder != &chordFinder) {
        locator = std::make_unique<NkCrossingLocator>(&chordFinder);
        locatorChordFinder = &chordFinder;
        scratch = std::make_unique<NkStepCrossings>();
      }
      crossings.clear();
      outcome.hitEvaluations += CrossingsOfStep(
          *locator, surfaces, before, after, tolerance, *scratch, crossings);
      for (const StepCrossing& c : crossings) {
        const double length = c.crossing.GetCurveLength();
        // length * inverseSpeed assumes that the speed stays that of the start. Where the equation
        // integrates the time, the state's own lab time is used instead.
        outcome.hits.push_back(
            {c.surface, length,
             integratesTime ? c.crossing.GetLabTime() : length * inverseSpeed,
             c.crossing.GetPosition(), c.crossing.GetMomentum()});
      }
    };
  }
  // An exception must not leave this function: on a worker thread it would end the whole process
  // through std::terminate, and the other particles would be lost with it. It becomes this
  // particle's failure text instead.
  try {
    const NkRunResult r = NkTracker::Track(s, stepper);
    const NkStepPoint& end = r.points.back();
    outcome.completed = r.completed;
    outcome.failure = r.failure;
    outcome.steps = r.steps;
    outcome.fieldEvaluations = r.fieldEvaluations;
    outcome.s = end.s;
    outcome.t = end.time;
    outcome.kineticEnergy = end.kineticEnergy;
    outcome.position = end.position;
    outcome.momentum = end.momentum;
    outcome.warnings = r.warnings;
    outcome.outsideLookups = r.outsideLookups;
    outcome.leftFitRegion = r.leftFitRegion;
    outcome.firstOutsideFit = r.firstOutsideFit;
    if (!r.shownWarnings.empty()) outcome.firstWarning = r.shownWarnings.front();
  } catch (const std::exception& e) {
    // Hits recorded before the exception stay in outcome.hits, although the step count and the end
    // state were not filled in.
    outcome.completed = false;
    outcome.failure = e.what();
  }
}

template <class Get>
py::array_t<double> BatchColumn(const std::vector<BatchOutcome>& outcomes, Get get) {
  py::array_t<double> out(static_cast<py::ssize_t>(outcomes.size()));
  auto o = out.mutable_unchecked<1>();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    o(static_cast<py::ssize_t>(i)) = get(outcomes[i]);
  }
  return out;
}

template <class Get>
py::array_t<double> BatchRows(const std::vector<BatchOutcome>& outcomes, Get get) {
  const auto n = static_cast<py::ssize_t>(outcomes.size());
  py::array_t<double> out({n, static_cast<py::ssize_t>(3)});
  auto o = out.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i) {
    const Hep3Vector v = get(outcomes[static_cast<std::size_t>(i)]);
    o(i, 0) = v.x();
    o(i, 1) = v.y();
    o(i, 2) = v.z();
  }
  return out;
}

// Needs the GIL, so it is called after the threads have ended. The first pass also adds up the
// hits, because the flat hit arrays are allocated at their final size.
py::dict BatchArrays(const std::vector<BatchOutcome>& outcomes) {
  py::dict d;
  const auto n = static_cast<py::ssize_t>(outcomes.size());
  py::array_t<bool> completed(n);
  py::array_t<long> steps(n), evaluations(n), hitEvaluations(n), hitCounts(n),
      outside(n);
  py::list failures;
  std::size_t hits = 0;
  for (py::ssize_t i = 0; i < n; ++i) {
    const BatchOutcome& o = outcomes[static_cast<std::size_t>(i)];
    completed.mutable_at(i) = o.completed;
    steps.mutable_at(i) = o.steps;
    evaluations.mutable_at(i) = o.fieldEvaluations;
    hitEvaluations.mutable_at(i) = o.hitEvaluations;
    // hit_count lets a caller cut the flat hit arrays into particles: with counts 2, 0, 3 the
    // particle column reads 0, 0, 2, 2, 2, and the hits of particle 2 start at row 2 + 0 = 2.
    hitCounts.mutable_at(i) = static_cast<long>(o.hits.size());
    outside.mutable_at(i) = o.outsideLookups;
    failures.append(o.failure);
    hits += o.hits.size();
  }
  d["completed"] = completed;
  d["failure"] = failures;
  d["steps"] = steps;
  d["field_evaluations"] = evaluations;
  d["hit_field_evaluations"] = hitEvaluations;
  d["hit_count"] = hitCounts;
  d["outside_lookups"] = outside;
  d["s"] = BatchColumn(outcomes, [](const BatchOutcome& o) { return o.s; });
  d["t"] = BatchColumn(outcomes, [](const BatchOutcome& o) { return o.t; });
  d["kinetic_energy"] =
      BatchColumn(outcomes, [](const BatchOutcome& o) { return o.kineticEnergy; });
  d["position"] =
      BatchRows(outcomes, [](const BatchOutcome& o) { return o.position; });
  d["momentum"] =
      BatchRows(outcomes, [](const BatchOutcome& o) { return o.momentum; });

  // The hits, particle after particle, each particle's in curve order.
  const auto m = static_cast<py::ssize_t>(hits);
  // Without hits these arrays have length zero and the vectors shape (0, 3), so the caller sees
  // the same keys and dimensions in either case.
  py::array_t<long> particle(m), surface(m);
  py::array_t<double> s(m), t(m), position({m, static_cast<py::ssize_t>(3)}),
      momentum({m, static_cast<py::ssize_t>(3)});
  auto x = position.mutable_unchecked<2>();
  auto p = momentum.mutable_unchecked<2>();
  py::ssize_t k = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    for (const BatchHit& h : outcomes[i].hits) {
      particle.mutable_at(k) = static_cast<long>(i);
      surface.mutable_at(k) = h.surface;
      s.mutable_at(k) = h.s;
      t.mutable_at(k) = h.t;
      for (int c = 0; c < 3; ++c) {
        x(k, c) = h.position[c];
        p(k, c) = h.momentum[c];
      }
      ++k;
    }
  }
  py::dict h;
  h["particle"] = particle;
  h["surface"] = surface;
  h["s"] = s;
  h["t"] = t;
  h["position"] = position;
  h["momentum"] = momentum;
  d["hits"] = h;
  return d;
}

void BindTrackResult(py::module_& m) {
  // No py::init is bound, so Python code cannot make a TrackResult itself; it gets one from
  // _track.
  py::class_<TrackResult>(m, "TrackResult",
                          "One tracked particle: per-step numpy arrays (the "
                          "start is row 0) and the figures of the run.")
      .def_property_readonly("s", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.s; });
      })
      .def_property_readonly(
          "jacobian", &TrackResult::Jacobian,
          "d bound(end) / d bound(start), 6 x 6, in the curvilinear frames "
          "of the start and the end (l1, l2 [mm], phi, theta, q/p [1/MeV], "
          "t [ns]); None unless track() was given a covariance")
      .def_property_readonly(
          "surfaces", &TrackResult::Surfaces,
          "With track(covariance=C, surfaces=[...]): one dict per crossing "
          "of a surface, in the order of the path: surface (its index), s, "
          "position, momentum, and bound (its parameters there), jacobian "
          "(d bound / d start's curvilinear parameters) and covariance "
          "(J C J^T), numpy arrays (None where the surface was met along "
          "it); None without surfaces")
      .def_property_readonly(
          "covariance", &TrackResult::Covariance,
          "The start covariance carried to the end, J C J^T; None unless "
          "track() was given one")
      .def_property_readonly("x", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.position.x(); });
      })
      .def_property_readonly("y", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.position.y(); });
      })
      .def_property_readonly("z", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.position.z(); });
      })
      .def_property_readonly("px", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.momentum.x(); });
      })
      .def_property_readonly("py", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.momentum.y(); });
      })
      .def_property_readonly("pz", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.momentum.z(); });
      })
      .def_property_readonly("t", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.time; });
      })
      .def_property_readonly("kinetic_energy", [](const TrackResult& t) {
        return t.Column([](const Point& p) { return p.kineticEnergy; });
      })
      .def_property_readonly("position", [](const TrackResult& t) {
        return t.Rows([](const Point& p) { return p.position; });
      })
      .def_property_readonly("momentum", [](const TrackResult& t) {
        return t.Rows([](const Point& p) { return p.momentum; });
      })
      .def_property_readonly("spin", [](const TrackResult& t) -> py::object {
        // The points have a spin member in any case. Without this test a run without spin would
        // return rows that look like data.
        if (!t.Description().spin) return py::none();
        return t.Rows([](const Point& p) { return p.spin; });
      })
      .def_property_readonly("steps",
                             [](const TrackResult& t) { return t.Result().steps; })
      .def_property_readonly("trials",
                             [](const TrackResult& t) { return t.Result().trials; })
      .def_property_readonly("accurate_advances", [](const TrackResult& t) {
        return t.Result().accurateAdvances;
      })
      .def_property_readonly("field_evaluations", [](const TrackResult& t) {
        return t.Result().fieldEvaluations;
      })
      .def_property_readonly("field_calls", [](const TrackResult& t) {
        return t.Result().fieldCalls;
      })
      .def_property_readonly("warnings", [](const TrackResult& t) {
        return t.Result().warnings;
      })
      .def_property_readonly(
          "outside_lookups",
          [](const TrackResult& t) { return t.Result().outsideLookups; },
          "Field lookups outside a map's grid (NkMappedMagField), where the "
          "field is zero.")
      .def_property_readonly("seconds", [](const TrackResult& t) {
        return t.Result().seconds;
      })
      .def_property_readonly("completed", [](const TrackResult& t) {
        return t.Result().completed;
      })
      .def_property_readonly("failure", [](const TrackResult& t) {
        return t.Result().failure;
      })
      .def_property_readonly("equation", [](const TrackResult& t) {
        return t.Result().equation;
      })
      .def_property_readonly("stepper", [](const TrackResult& t) {
        return t.Description().stepper;
      })
      .def_property_readonly("momentum_drift", [](const TrackResult& t) {
        return t.Result().points.back().momentum.mag() /
                   t.Description().momentum -
               1.0;
      })
      .def_property_readonly(
          "helix_end_distance", [](const TrackResult& t) -> py::object {
            // None and not zero when there was no helix to compare with, because zero would read
            // as perfect agreement.
            if (!t.Result().hasHelix) return py::none();
            return py::float_(t.Result().helixEndDistance);
          })
      .def_property_readonly(
          "helix_max_distance", [](const TrackResult& t) -> py::object {
            if (!t.Result().hasHelix) return py::none();
            return py::float_(t.Result().helixMaxDistance);
          })
      .def_property_readonly("summary", &TrackResult::SummaryText)
      .def("__len__",
           [](const TrackResult& t) { return t.Result().points.size(); })
      .def("__repr__", [](const TrackResult& t) {
        const auto& r = t.Result();
        std::ostringstream text;
        text << "<nkfield.TrackResult " << t.Description().stepper << ": "
             << r.steps << " steps, " << r.fieldEvaluations
             << " field evaluations, s = "
             << NkRunOutput::Number(r.points.back().s) << " mm"
             << (r.completed ? "" : ", stopped") << ">";
        return text.str();
      });
}

void BindTrackFunction(py::module_& m) {
  m.def(
      "_track",
      [](py::handle field, const std::string& particle, double momentum,
         py::handle direction, double length, const std::string& stepper,
         double deltaChord, double accuracy, py::handle spin,
         py::handle position, double minimumStep, py::handle maximumStep,
         long maximumSteps, double fieldCache, double edm, py::handle charge,
         py::handle mass, bool check, bool holdMomentum, bool backward,
         py::handle covariance, py::handle surfaces) {
        // Tested before Build, which accepts an empty name and leaves the stepper null, because
        // *a.stepper is used below.
        if (stepper.empty()) {
          throw py::value_error(
              "stepper: give a stepper class name; valid "
              "steppers: " +
              NkRunCatalogue::StepperNames());
        }
        TrackArguments a =
            Build(field, particle, momentum, direction, length, stepper,
                  deltaChord, accuracy, spin, position, minimumStep,
                  maximumStep, maximumSteps, fieldCache, edm, charge, mass,
                  backward);
        a.settings.holdMomentum = holdMomentum;
        double startCovariance[6][6] = {};
        if (!covariance.is_none()) {
          const auto C = py::array_t<double, py::array::c_style |
                                                 py::array::forcecast>::
              ensure(covariance);
          if (!C || C.ndim() != 2 || C.shape(0) != 6 || C.shape(1) != 6) {
            throw py::value_error("covariance: give a 6 x 6 array");
          }
          auto c = C.unchecked<2>();
          for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
              // Symmetric to rounding.
              constexpr double kSymmetry = 1e-12;
              // The tolerance is relative to the pair. Entries 1 and 1 + 1e-12 differ by 1e-12,
              // less than 1e-12 * 2, and pass; 0 against 1e-20 fails, since the allowance shrinks
              // with the values. A NaN in c(j, i) makes the comparison false here and is caught
              // when the loop reaches that element itself.
              if (!std::isfinite(c(i, j)) ||
                  std::fabs(c(i, j) - c(j, i)) >
                      kSymmetry * (std::fabs(c(i, j)) + std::fabs(c(j, i)))) {
                throw py::value_error(
                    "covariance: give a finite, symmetric 6 x 6 array");
              }
              startCovariance[i][j] = c(i, j);
            }
          }
          a.settings.carryJacobian = true;
        }
        // Shared between the callback and this function: copies of the callback have to add to the
        // one list of crossings that Results reads after the run.
        std::shared_ptr<SurfaceCovariance> atSurfaces;
        if (!surfaces.is_none()) {
          if (!a.settings.carryJacobian) {
            throw py::value_error("surfaces: give a covariance as well");
          }
          atSurfaces = std::make_shared<SurfaceCovariance>(
              surfaces, startCovariance, a.stepper, a.settings.minimumStep);
          a.settings.onStep = [atSurfaces](const NkFieldTrack& before,
                                           const NkFieldTrack& after,
                                           NkChordFinder& chordFinder) {
            atSurfaces->OnStep(before, after, chordFinder);
          };
        }
        std::unique_ptr<TrackResult> result;
        {
          py::gil_scoped_release release;
          NkRunResult r = NkTracker::Track(a.settings, *a.stepper);
          result = std::make_unique<TrackResult>(a.description, std::move(r));
        }
        if (a.settings.carryJacobian) result->SetStartCovariance(startCovariance);
        // Results builds Python objects, so it waits until the GIL is back. An empty surface list
        // gives an empty list here, whereas no surfaces argument leaves None.
        if (atSurfaces) result->SetSurfaces(atSurfaces->Results());
        // Ownership moves to Python here and result is null afterwards, which is why the next line
        // reaches the run through object. The conversion comes before Deliver because a FieldError
        // carries this same object.
        py::object object = py::cast(std::move(result));
        Deliver(object.cast<const TrackResult&>().Result(), object, check);
        return object;
      },
      py::arg("field"), py::arg("particle"), py::arg("momentum"),
      py::arg("direction"), py::arg("length"), py::arg("stepper"),
      py::arg("delta_chord"), py::arg("accuracy"), py::arg("spin"),
      py::arg("position"), py::arg("min_step"), py::arg("max_step"),
      py::arg("max_steps"), py::arg("field_cache"), py::arg("edm"),
      py::arg("charge"), py::arg("mass"), py::arg("check"),
      py::arg("hold_momentum"), py::arg("backward"), py::arg("covariance"),
      py::arg("surfaces"));
}

void BindCompareFunction(py::module_& m) {
  m.def(
      "_compare",
      [](py::handle field, const std::string& particle, double momentum,
         py::handle direction, double length, double deltaChord,
         double accuracy, py::handle spin, py::handle position,
         double minimumStep, py::handle maximumStep, long maximumSteps,
         double fieldCache, double edm, py::handle charge, py::handle mass,
         bool holdMomentum) {
        TrackArguments a =
            Build(field, particle, momentum, direction, length, "", deltaChord,
                  accuracy, spin, position, minimumStep, maximumStep,
                  maximumSteps, fieldCache, edm, charge, mass, false);
        a.settings.holdMomentum = holdMomentum;
        NkComparisonReference reference;
        std::vector<NkComparisonRow> rows;
        {
          py::gil_scoped_release release;
          // Computed once and passed to each comparison. If it stopped there is nothing to measure
          // against, so the rows stay empty and the failure is raised after the GIL is held again,
          // as a Python exception requires.
          reference = NkTracker::ReferenceFor(a.settings);
          if (reference.failure.empty()) {
            for (const NkStepperEntry& stepper : NkRunCatalogue::Steppers()) {
              rows.push_back(
                  NkTracker::CompareStepper(a.settings, stepper, reference));
            }
          }
        }
        if (!reference.failure.empty()) {
          throw FieldFailure("nkfield.compare", "ReferenceStopped",
                             "the reference track stopped: " +
                                 reference.failure);
        }
        py::list records;
        for (const NkComparisonRow& row : rows) {
          py::dict record;
          record["stepper"] = row.stepper;
          record["status"] = row.status;
          // A stepper that did not run gets None in its figures, so a zero cannot be mistaken for
          // a result; status is given in either case. The py::object around the number gives both
          // branches of the conditional one type.
          record["steps"] = row.ran ? py::object(py::int_(row.steps)) : py::none();
          record["trials"] =
              row.ran ? py::object(py::int_(row.trials)) : py::none();
          record["field_evaluations"] =
              row.ran ? py::object(py::int_(row.fieldEvaluations)) : py::none();
          record["end_error"] =
              row.ran ? py::object(py::float_(row.endError)) : py::none();
          record["seconds"] =
              row.ran ? py::object(py::float_(row.seconds)) : py::none();
          records.append(record);
        }
        return py::make_tuple(reference.description, records);
      },
      py::arg("field"), py::arg("particle"), py::arg("momentum"),
      py::arg("direction"), py::arg("length"), py::arg("delta_chord"),
      py::arg("accuracy"), py::arg("spin"), py::arg("position"),
      py::arg("min_step"), py::arg("max_step"), py::arg("max_steps"),
      py::arg("field_cache"), py::arg("edm"), py::arg("charge"),
      py::arg("mass"), py::arg("hold_momentum"));
}

// Tracks the batch on threadCount threads (the calling one among them),
// without the GIL: each thread takes the next particle, and particle i's
// outcome is written by the thread that took it alone.
void TrackBatch(const std::vector<NkRunSettings>& types,
                const NkStepperEntry& stepperEntry,
                const std::vector<bool>& integratesTime,
                const std::vector<const NkCrossingSurface*>& layers,
                double tolerance, const std::vector<BatchParticle>& batch,
                long threadCount, std::vector<BatchOutcome>& outcomes) {
  const std::size_t count = batch.size();
  py::gil_scoped_release release;
  // Hands out particle indices. Taking the next one when free, rather than a fixed share, keeps
  // the threads busy when some tracks take much longer than others.
  std::atomic<std::size_t> next{0};
  auto work = [&]() {
    // next++ is atomic, so no two threads get the same i. Each thread ends on an index past the
    // last: 4 threads and 10 particles leave next at 14.
    for (std::size_t i = next++; i < count; i = next++) {
      const BatchParticle& particle = batch[i];
      const auto type = static_cast<std::size_t>(particle.type);
      // No lock guards outcomes: the vector has its full size already and does not move, and each
      // thread writes an element that no other thread writes.
      TrackBatchParticle(types[type], stepperEntry, integratesTime[type],
                         layers, tolerance, particle, outcomes[i]);
    }
  };
  std::vector<std::thread> workers;
  // Starts at 1 because the calling thread does its share through work() below; with threadCount 1
  // no thread is created.
  for (long t = 1; t < threadCount; ++t) workers.emplace_back(work);
  work();
  // The threads use locals of this function by reference, so they have to end before it returns.
  // The GIL is taken back after that, when release is destroyed.
  for (std::thread& worker : workers) worker.join();
}

// The warnings of a batch, one of each kind for the whole batch: the
// particles that left the solenoid fit's region, the lookups outside a
// map's grid and the library's warnings.
void WarnOfBatch(const std::vector<BatchOutcome>& outcomes,
                 std::size_t count) {
  long warnings = 0, leftFitRegion = 0, outsideLookups = 0;
  std::string firstWarning, fitWarning;
  for (const BatchOutcome& o : outcomes) {
    // The increment sits behind the &&, so it counts just the particles that left, and the text is
    // built for the first of them. First means lowest index, not earliest in time, so the message
    // does not depend on how the threads were scheduled.
    if (o.leftFitRegion && leftFitRegion++ == 0) {
      fitWarning = FitRegionWarning(o.firstOutsideFit);
    }
    outsideLookups += o.outsideLookups;
    if (o.warnings > 0 && firstWarning.empty()) firstWarning = o.firstWarning;
    warnings += o.warnings;
  }
  if (leftFitRegion > 0) {
    Warn(std::to_string(leftFitRegion) + " of " + std::to_string(count) +
         " particles left the solenoid fit's region; the first: " + fitWarning);
  }
  if (outsideLookups > 0) {
    Warn(std::to_string(outsideLookups) +
         " field lookups fell outside the map's grid, where the field is "
         "taken as zero (per particle: outside_lookups)");
  }
  if (warnings > 0) {
    const std::string text = std::to_string(warnings) +
                             " library warning(s) while tracking; the "
                             "first: " + firstWarning;
    const py::object category =
        py::module_::import("nkfield._core").attr("FieldWarning");
    if (PyErr_WarnEx(category.ptr(), text.c_str(), 2) != 0) {
      throw py::error_already_set();
    }
  }
}

void BindTrackManyFunction(py::module_& m) {
  m.def(
      "_track_many",
      [](py::handle field, py::handle particles, py::handle momentum,
         py::handle direction, py::handle position, double length,
         const std::string& stepper, double deltaChord, double accuracy,
         double minimumStep, py::handle maximumStep, long maximumSteps,
         py::handle surfaces, double tolerance, py::handle threads,
         bool holdMomentum) {
        if (stepper.empty()) {
          throw py::value_error(
              "stepper: give a stepper class name; valid "
              "steppers: " +
              NkRunCatalogue::StepperNames());
        }
        // 0 stands for "not known yet". Momentum, direction and position are read in turn, and the
        // first that comes with rows sets N; the others must then match it or be single values.
        std::size_t count = 0;
        const std::vector<double> momenta = NumberRows(momentum, "momentum", count);
        const std::vector<Hep3Vector> directions =
            VectorRows(direction, "direction", count);
        const std::vector<Hep3Vector> positions =
            VectorRows(position, "position", count);
        std::vector<std::string> names;
        // A str is itself iterable, so without this test "proton" would be taken for six names of
        // one letter each.
        if (py::isinstance<py::str>(particles)) {
          names.push_back(particles.cast<std::string>());
        } else {
          for (py::handle name : particles) names.push_back(py::str(name));
          // The names may also settle N: three names with single values elsewhere track three
          // particles. Once N is known there must be one name or N of them.
          if (count != 0 && names.size() != count && names.size() != 1) {
            throw py::value_error("particle: expected one name or " +
                                  std::to_string(count) + " of them, got " +
                                  std::to_string(names.size()));
          }
          count = std::max(count, names.size());
        }
        if (count == 0) count = 1;
        if (names.empty()) throw py::value_error("particle: no particle given");

        // The settings of each particle type, checked as track() checks
        // them with the type's first particle.
        std::vector<std::string> typeNames;
        std::vector<NkRunSettings> types;
        const NkStepperEntry* stepperEntry = nullptr;
        std::vector<BatchParticle> batch(count);
        for (std::size_t i = 0; i < count; ++i) {
          const std::string& name = Row(names, i);
          // A linear search over the types seen so far. For a new name the distance equals
          // typeNames.size(), the very index it gets from push_back below: names e-, mu-, e- give
          // types 0, 1, 0 and two sets of settings. found must not be used after the push_back,
          // which may move the list.
          const auto found = std::find(typeNames.begin(), typeNames.end(), name);
          batch[i].type = static_cast<int>(found - typeNames.begin());
          if (found == typeNames.end()) {
            const Hep3Vector& d = Row(directions, i);
            const Hep3Vector& x = Row(positions, i);
            // The fixed arguments mean no spin, no field cache, no edm, no changed charge or mass,
            // and forward tracking. The vectors go back into Python tuples because Build takes
            // them as Python objects.
            TrackArguments a = Build(
                field, name, Row(momenta, i), py::make_tuple(d.x(), d.y(), d.z()),
                length, stepper, deltaChord, accuracy, py::none(),
                py::make_tuple(x.x(), x.y(), x.z()), minimumStep, maximumStep,
                maximumSteps, 0.0, 0.0, py::none(), py::none(), false);
            a.settings.holdMomentum = holdMomentum;
            typeNames.push_back(name);
            types.push_back(a.settings);
            stepperEntry = a.stepper;
          }
          batch[i].momentum = Row(momenta, i);
          // Build has seen just the first particle of each type, so the values are checked for
          // each particle here, with the same limits. Without this a zero momentum further down
          // the list would reach the division in TrackBatchParticle.
          RequireIn("momentum", batch[i].momentum, kLowestMomentum,
                    kHighestMomentum, " MeV");
          batch[i].direction = Row(directions, i);
          if (batch[i].direction.mag2() == 0.0) {
            throw py::value_error("direction: row " + std::to_string(i) +
                                  " is the zero vector");
          }
          batch[i].direction = batch[i].direction.unit();
          batch[i].position = Row(positions, i);
          RequireIn("position", batch[i].position.mag(), 0, kLargestLength,
                    " mm from the origin");
        }
        std::vector<bool> integratesTime;
        for (const NkRunSettings& type : types) {
          integratesTime.push_back(NkTracker::EquationFor(type).integratesTime);
        }

        // The surfaces themselves, bounded ones with their bounds: the
        // caller's list keeps them alive through the call, and they are
        // read only (no Python method changes one).
        std::vector<const NkCrossingSurface*> layers;
        if (!surfaces.is_none()) {
          for (py::handle surface : surfaces) {
            layers.push_back(Required<NkCrossingSurface>(
                surface, "surfaces", "a list of surfaces (NkCrossingSurface)"));
          }
        }
        Finite(tolerance, "tolerance");
        if (!(tolerance > 0.0)) throw py::value_error("tolerance: must be positive");
        // hardware_concurrency may return 0 when the number is not known, hence the lower bound of
        // 1.
        long threadCount =
            static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
        if (!threads.is_none()) {
          threadCount = threads.cast<long>();
          RequireIn("threads", static_cast<double>(threadCount), 1,
                    static_cast<double>(kMostThreads), "");
        }
        // A thread beyond the number of particles would find nothing to do. Asking for 8 threads
        // with 3 particles gives 3, and that number is what the result reports.
        threadCount = std::min(threadCount, static_cast<long>(count));

        std::vector<BatchOutcome> outcomes(count);
        TrackBatch(types, *stepperEntry, integratesTime, layers, tolerance,
                   batch, threadCount, outcomes);
        // Particles that stopped do not raise here, unlike in track() with check on; they show up
        // in completed and failure. A warning that a filter turns into an exception ends the call
        // before the arrays are made.
        WarnOfBatch(outcomes, count);
        py::dict result = BatchArrays(outcomes);
        result["threads"] = threadCount;
        return result;
      },
      py::arg("field"), py::arg("particle"), py::arg("momentum"),
      py::arg("direction"), py::arg("position"), py::arg("length"),
      py::arg("stepper"), py::arg("delta_chord"), py::arg("accuracy"),
      py::arg("min_step"), py::arg("max_step"), py::arg("max_steps"),
      py::arg("surfaces"), py::arg("tolerance"), py::arg("threads"),
      py::arg("hold_momentum"));
}

}  // namespace

void BindTracking(py::module_& m) {
  // The class has to be registered before _track can return one, since py::cast looks the type up
  // when the function runs.
  BindTrackResult(m);
  BindTrackFunction(m);
  BindCompareFunction(m);
  BindTrackManyFunction(m);
}

}  // namespace nkpy
