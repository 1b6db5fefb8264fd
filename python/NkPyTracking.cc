// track() and compare(): one particle through a field with a stepper of
// the catalogue, as `nktrack run` and `nktrack compare` do (the same
// tracking loop, particle table and stepper catalogue), with the GIL
// released while the particle moves.
#include <pybind11/stl.h>

#include <cmath>
#include <iomanip>
#include <memory>
#include <sstream>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "Catalogue.hh"
#include "Input.hh"
#include "NkPyCommon.hh"
#include "Output.hh"
#include "Tracker.hh"
#include "fields/NkElectroMagneticField.hh"
#include "fields/NkMagneticField.hh"
#include "fields/NkUniformMagField.hh"

namespace nkpy {

namespace {

// Bounds that keep every product of the stepping finite, those of nktrack.
const double kLowestMomentum = 1e-6 * CLHEP::MeV;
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
const nktrack::FieldEntry kCallerMagnetic = {
    "magnetic", "a magnetic field of the caller's",
    nktrack::FieldKind::kMagnetic, nullptr};
const nktrack::FieldEntry kCallerElectroMagnetic = {
    "electromagnetic", "an electromagnetic field of the caller's",
    nktrack::FieldKind::kElectroMagnetic, nullptr};
const nktrack::FieldEntry kCallerGravity = {
    "gravity", "a gravity field of the caller's", nktrack::FieldKind::kGravity,
    nullptr};

std::string TypeName(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__")).cast<std::string>();
}

void RequireIn(const char* argument, double value, double low, double high,
               const char* unit) {
  if (!(value >= low && value <= high)) {
    std::ostringstream text;
    text << argument << ": must be within [" << low << ", " << high << "]"
         << unit << ", got " << value;
    throw py::value_error(text.str());
  }
}

// A catalogue look-up whose UsageError ("unknown stepper 'x'; valid
// steppers: ...") becomes a ValueError naming the argument.
template <class Lookup>
auto Looked(const char* argument, Lookup lookup) -> decltype(lookup()) {
  try {
    return lookup();
  } catch (const nktrack::UsageError& e) {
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

struct TrackArguments {
  nktrack::Settings settings;
  RunDescription description;
  const nktrack::StepperEntry* stepper = nullptr;
};

TrackArguments Build(py::handle field, const std::string& particle,
                     double momentum, py::handle direction, double length,
                     const std::string& stepper, double deltaChord,
                     double accuracy, py::handle spin, py::handle position,
                     double minimumStep, py::handle maximumStep,
                     long maximumSteps, double fieldCache, double edm,
                     py::handle charge, py::handle mass, bool backward) {
  TrackArguments a;
  nktrack::Settings& s = a.settings;
  RunDescription& d = a.description;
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
  if (auto* uniform = dynamic_cast<NkUniformMagField*>(f)) {
    s.field = &nktrack::FindField("uniform");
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
  s.printWarnings = false;

  const nktrack::ParticleEntry& p =
      *Looked("particle", [&] { return &nktrack::FindParticle(particle); });
  s.particleName = p.name;
  s.charge = p.charge;
  s.mass = p.mass;
  s.magneticCharge = p.magneticCharge;
  s.anomaly = p.anomaly;
  if (!charge.is_none()) {
    s.charge = Finite(charge.cast<double>(), "charge");
    RequireIn("charge", std::fabs(s.charge), 0, kLargestCharge, " (absolute)");
    s.particleName += " with charge " + nktrack::Number(s.charge);
  }
  if (!mass.is_none()) {
    s.mass = Finite(mass.cast<double>(), "mass");
    RequireIn("mass", s.mass, 0, kLargestMass, " MeV");
    s.particleName += " with mass " + nktrack::Number(s.mass) + " MeV";
  }
  s.momentum = Finite(momentum, "momentum");
  RequireIn("momentum", s.momentum, kLowestMomentum, kHighestMomentum, " MeV");
  s.direction = ToVector(direction, "direction");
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
  if (backward && (!spin.is_none() || s.magneticCharge != 0.0 ||
                   s.field->kind != nktrack::FieldKind::kMagnetic)) {
    throw py::value_error("backward: only a charged particle without spin in "
                          "a magnetic field is tracked backwards");
  }
  s.fieldCache = Finite(fieldCache, "field_cache");
  if (s.fieldCache < 0.0) {
    throw py::value_error("field_cache: must not be negative");
  }
  if (s.fieldCache > 0.0 && s.field->kind != nktrack::FieldKind::kMagnetic) {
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
  s.maximumStep = s.length;
  if (!maximumStep.is_none()) {
    s.maximumStep = Finite(maximumStep.cast<double>(), "max_step");
    RequireIn("max_step", s.maximumStep, kShortestStep, kLargestLength, " mm");
  }
  RequireIn("max_steps", static_cast<double>(maximumSteps), 1,
            static_cast<double>(kLargestStepBudget), "");
  s.maximumSteps = maximumSteps;

  const nktrack::EquationEntry& equation =
      *Looked("particle", [&] { return &nktrack::EquationFor(s); });
  if (!stepper.empty()) {
    a.stepper = Looked("stepper", [&] { return &nktrack::FindStepper(stepper); });
    const std::string incompatible =
        nktrack::StepperIncompatibility(*a.stepper, equation);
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
  d.conservesMomentum =
      s.field->kind == nktrack::FieldKind::kMagnetic && s.magneticCharge == 0.0;
  d.cached = s.fieldCache > 0.0;
  d.spin = !spin.is_none();
  return a;
}

std::string Vector(const Hep3Vector& v) {
  return nktrack::Number(v.x()) + " " + nktrack::Number(v.y()) + " " +
         nktrack::Number(v.z());
}

// The figures `nktrack run` prints, in its layout.
std::string Summary(const RunDescription& d, const nktrack::RunResult& r) {
  std::ostringstream out;
  auto line = [&out](const std::string& label, const std::string& value) {
    out << std::left << std::setw(34) << (label + ":") << value << '\n';
  };
  out << "nkfield.track: " << d.stepper << ", " << d.particle << " (charge "
      << nktrack::Number(d.charge) << " e, mass " << nktrack::Number(d.mass)
      << " MeV), |p| = " << nktrack::Number(d.momentum) << " MeV/c, direction "
      << Vector(d.direction) << ", from " << Vector(d.position) << " mm\n"
      << "  field " << d.fieldName << "; equation " << r.equation << '\n'
      << "  delta chord " << nktrack::Number(d.deltaChord) << " mm, accuracy "
      << nktrack::Number(d.accuracy) << ", minimum step "
      << nktrack::Number(d.minimumStep) << " mm, maximum step "
      << nktrack::Number(d.maximumStep) << " mm, length "
      << nktrack::Number(d.length) << " mm\n";
  line("steps", std::to_string(r.steps));
  line("trials", std::to_string(r.trials));
  line("accurate re-integrations", std::to_string(r.accurateAdvances));
  line("field evaluations", std::to_string(r.fieldEvaluations));
  if (d.cached) line("field calls (cache)", std::to_string(r.fieldCalls));
  const nktrack::StepPoint& end = r.points.back();
  line("final s [mm]", nktrack::Number(end.s));
  line("final position [mm]", Vector(end.position));
  line("final momentum [MeV/c]", Vector(end.momentum));
  line("final kinetic energy [MeV]", nktrack::Number(end.kineticEnergy));
  line("final time [ns]", nktrack::Number(end.time));
  line("final spin", Vector(end.spin));
  line(d.conservesMomentum ? "|p| drift (relative)" : "|p| change (relative)",
       nktrack::Number(end.momentum.mag() / d.momentum - 1.0));
  if (r.hasHelix) {
    line("distance from exact helix [mm]",
         "end " + nktrack::Number(r.helixEndDistance) + ", largest " +
             nktrack::Number(r.helixMaxDistance));
  }
  line("wall time [s]", nktrack::Number(r.seconds));
  line("steps per second", r.seconds > 0 ? nktrack::Number(r.steps / r.seconds)
                                         : std::string("n/a"));
  if (r.warnings > 0) line("library warnings", std::to_string(r.warnings));
  if (!r.completed) line("stopped", r.failure);
  return out.str();
}

// The outcome of track(): per-step arrays, the counts and the summary.
class TrackResult {
 public:
  TrackResult(RunDescription description, nktrack::RunResult result)
      : fDescription(std::move(description)), fResult(std::move(result)) {}

  // One column of the step points (the start is row 0).
  template <class Get>
  py::array_t<double> Column(Get get) const {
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
  const nktrack::RunResult& Result() const { return fResult; }

  // The start covariance of a run that carried the Jacobian.
  void SetStartCovariance(const double C[6][6]) {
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
  nktrack::RunResult fResult;
  bool fHasCovariance = false;
  double fStartCovariance[6][6] = {};
};

using Point = nktrack::StepPoint;

// Warnings of the run as one Python warning; a run that did not complete
// raises FieldError (with the result attached) unless `check` is off.
void Deliver(const nktrack::RunResult& r, py::object result, bool check) {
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
  if (r.completed || !check) return;
  const py::object fieldError =
      py::module_::import("nkfield._core").attr("FieldError");
  const bool library = !r.failureOrigin.empty();
  py::object error =
      fieldError(library ? r.failureOrigin : std::string("nkfield.track"),
                 library ? r.failureCode : std::string("TrackStopped"),
                 r.failure);
  error.attr("result") = result;
  PyErr_SetObject(fieldError.ptr(), error.ptr());
  throw py::error_already_set();
}

}  // namespace

void BindTracking(py::module_& m) {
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
             << nktrack::Number(r.points.back().s) << " mm"
             << (r.completed ? "" : ", stopped") << ">";
        return text.str();
      });

  m.def(
      "_track",
      [](py::handle field, const std::string& particle, double momentum,
         py::handle direction, double length, const std::string& stepper,
         double deltaChord, double accuracy, py::handle spin,
         py::handle position, double minimumStep, py::handle maximumStep,
         long maximumSteps, double fieldCache, double edm, py::handle charge,
         py::handle mass, bool check, bool holdMomentum, bool backward,
         py::handle covariance) {
        if (stepper.empty()) {
          throw py::value_error("stepper: give a stepper class name; valid "
                                "steppers: " + nktrack::StepperNames());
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
        std::unique_ptr<TrackResult> result;
        {
          py::gil_scoped_release release;
          nktrack::RunResult r = nktrack::Track(a.settings, *a.stepper);
          result = std::make_unique<TrackResult>(a.description, std::move(r));
        }
        if (a.settings.carryJacobian) result->SetStartCovariance(startCovariance);
        py::object object = py::cast(std::move(result));
        Deliver(object.cast<const TrackResult&>().Result(), object, check);
        return object;
      });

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
        nktrack::ComparisonReference reference;
        std::vector<nktrack::ComparisonRow> rows;
        {
          py::gil_scoped_release release;
          reference = nktrack::ReferenceFor(a.settings);
          if (reference.failure.empty()) {
            for (const nktrack::StepperEntry& stepper : nktrack::Steppers()) {
              rows.push_back(
                  nktrack::CompareStepper(a.settings, stepper, reference));
            }
          }
        }
        if (!reference.failure.empty()) {
          throw FieldFailure("nkfield.compare", "ReferenceStopped",
                             "the reference track stopped: " +
                                 reference.failure);
        }
        py::list records;
        for (const nktrack::ComparisonRow& row : rows) {
          py::dict record;
          record["stepper"] = row.stepper;
          record["status"] = row.status;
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
      });
}

}  // namespace nkpy
