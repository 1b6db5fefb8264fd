// nkfield._core: the library's classes for Python, the unit constants, the
// report handler that turns fatal reports into nkfield.FieldError and
// warnings into Python warnings, and the convenience functions.
#include <atomic>
#include <cmath>
#include <iostream>
#include <sstream>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "run/NkRunCatalogue.hh"
#include "NkPyCommon.hh"
#include "NkPySurfaceTransport.hh"
#include <pybind11/eval.h>
#include "run/NkTracker.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"

namespace nkpy {

Hep3Vector ToVector(py::handle value, const char* argument, bool finite) {
  const std::string name(argument);
  if (value.is_none()) {
    throw py::value_error(name + ": None is not three numbers (x, y, z)");
  }
  if (py::hasattr(value, "shape")) {
    const py::tuple shape = py::tuple(value.attr("shape"));
    if (shape.size() != 1 || shape[0].cast<long>() != 3) {
      throw py::value_error(name + ": expected an array of shape (3,), got shape " +
                            py::repr(shape).cast<std::string>());
    }
  }
  if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) {
    throw py::value_error(name + ": expected three numbers (x, y, z), got " +
                          py::repr(value).cast<std::string>());
  }
  const py::sequence sequence = py::reinterpret_borrow<py::sequence>(value);
  if (sequence.size() != 3) {
    throw py::value_error(name + ": expected three numbers (x, y, z), got " +
                          std::to_string(sequence.size()));
  }
  double c[3];
  for (int i = 0; i < 3; ++i) {
    try {
      c[i] = py::float_(sequence[i]).cast<double>();
    } catch (const py::error_already_set&) {
      throw py::value_error(name + ": component " + std::to_string(i) +
                            " is not a number: " +
                            py::repr(sequence[i]).cast<std::string>());
    }
    if (finite && !std::isfinite(c[i])) {
      throw py::value_error(name + ": component " + std::to_string(i) +
                            " must be finite, got " + std::to_string(c[i]));
    }
  }
  return Hep3Vector(c[0], c[1], c[2]);
}

double Finite(double value, const char* argument) {
  if (!std::isfinite(value)) {
    throw py::value_error(std::string(argument) + ": must be finite, got " +
                          std::to_string(value));
  }
  return value;
}

py::array_t<double> FromVector(const Hep3Vector& v) {
  py::array_t<double> out(3);
  auto o = out.mutable_unchecked<1>();
  o(0) = v.x();
  o(1) = v.y();
  o(2) = v.z();
  return out;
}

py::array_t<double> FromArray(const double* values, int count) {
  py::array_t<double> out(count);
  auto o = out.mutable_unchecked<1>();
  for (int i = 0; i < count; ++i) o(i) = values[i];
  return out;
}

namespace {

// The module's report handler, installed at import.  A fatal report
// throws FieldFailure through the library back to the Python call that
// caused it; a warning or an event abort (after which the caller returns
// its failure result) becomes a nkfield.FieldWarning.  Reports raised
// during nkfield.track go to the run instead (see NkTracker::PrepareReports).
class PythonReports : public NkExceptionHandler {
 public:
  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string& advice) override {
    if (severity != kNkWarning && severity != kNkEventAbort) {
      throw FieldFailure(origin, code, message);
    }
    std::ostringstream text;
    text << origin << " (" << code << "): " << message;
    if (!advice.empty()) text << " (" << advice << ")";
    if (!fPythonAlive.load()) {
      std::cerr << "nkfield: library warning: " << text.str() << '\n';
      return;
    }
    py::gil_scoped_acquire gil;
    const py::object category =
        py::module_::import("nkfield._core").attr("FieldWarning");
    if (PyErr_WarnEx(category.ptr(), text.str().c_str(), 1) != 0) {
      throw py::error_already_set();
    }
  }

  // Cleared when the interpreter exits: reports raised later (by objects
  // deleted at process exit) go to the error stream.
  void Retire() { fPythonAlive.store(false); }

 private:
  std::atomic<bool> fPythonAlive{true};
};

const char* const kErrorClasses = R"(
class FieldError(RuntimeError):
    """A fatal report of the library, or a track that could not be
    completed: `origin` (the function that reported), `code` and
    `message`."""

    def __init__(self, origin, code, message):
        super().__init__(f"{origin} ({code}): {message}")
        self.origin = origin
        self.code = code
        self.message = message


class FieldWarning(UserWarning):
    """A warning of the library: the call carried on."""
)";

void BindUnits(py::module_& m) {
  py::module_ units = m.def_submodule(
      "units", "The library's units: mm, ns, MeV, e+ = 1; tesla = 0.001.");
  const std::pair<const char*, double> constants[] = {
      {"mm", CLHEP::mm}, {"cm", CLHEP::cm}, {"m", CLHEP::m}, {"km", CLHEP::km},
      {"um", CLHEP::micrometer}, {"micrometer", CLHEP::micrometer},
      {"nm", CLHEP::nanometer},
      {"ns", CLHEP::ns}, {"ps", CLHEP::picosecond}, {"us", CLHEP::microsecond},
      {"ms", CLHEP::millisecond}, {"s", CLHEP::s},
      {"eV", CLHEP::eV}, {"keV", CLHEP::keV}, {"MeV", CLHEP::MeV},
      {"GeV", CLHEP::GeV}, {"TeV", CLHEP::TeV},
      {"tesla", CLHEP::tesla}, {"gauss", CLHEP::gauss},
      {"kilogauss", CLHEP::kilogauss},
      {"volt", CLHEP::volt}, {"kilovolt", CLHEP::kilovolt},
      {"megavolt", CLHEP::megavolt}, {"ampere", CLHEP::ampere},
      {"eplus", CLHEP::eplus}, {"c_light", CLHEP::c_light},
      {"radian", CLHEP::radian}, {"degree", CLHEP::degree},
      {"deg", CLHEP::degree}, {"kg", CLHEP::kg}, {"g", CLHEP::g},
      {"mu0", CLHEP::mu0},
  };
  for (const auto& constant : constants) {
    units.attr(constant.first) = constant.second;
  }
}

void BindParticles(py::module_& m) {
  // A read-only mapping by name, as the catalogue looks particles up.
  py::dict particles;
  for (const NkParticleEntry& p : NkRunCatalogue::Particles()) {
    py::dict entry;
    entry["name"] = p.name;
    entry["charge"] = p.charge;
    entry["mass"] = p.mass;
    entry["magnetic_charge"] = p.magneticCharge;
    entry["anomaly"] = p.anomaly;
    entry["has_spin"] = p.hasSpin;
    particles[p.name] = entry;
  }
  m.attr("particles") =
      py::module_::import("types").attr("MappingProxyType")(particles);
  py::list steppers;
  for (const NkStepperEntry& s : NkRunCatalogue::Steppers()) {
    steppers.append(s.name);
  }
  m.attr("stepper_names") = steppers;
}

PythonReports gReports;

// Swallows what is written to it: the library's own printing on Nkcout,
// off unless library_output(True) asks for it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};
NullBuffer gDiscard;

}  // namespace

}  // namespace nkpy

PYBIND11_MODULE(_core, m) {
  namespace py = pybind11;
  using namespace nkpy;
  m.doc() = "libNkmagneticfield: fields, equations of motion, steppers, the "
            "driver, chord finders and field managers; track() and compare().";

  py::dict scope;
  scope["__name__"] = "nkfield";
  py::exec(kErrorClasses, scope);
  m.attr("FieldError") = scope["FieldError"];
  m.attr("FieldWarning") = scope["FieldWarning"];
  static py::object fieldError = scope["FieldError"];
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const FieldFailure& e) {
      py::object error = fieldError(e.Origin(), e.Code(), e.what());
      PyErr_SetObject(fieldError.ptr(), error.ptr());
    } catch (const NkFatalException& e) {
      py::object error = fieldError(e.Origin(), e.Code(), e.what());
      PyErr_SetObject(fieldError.ptr(), error.ptr());
    }
  });

  NkSetExceptionHandler(&gReports);
  py::module_::import("atexit").attr("register")(
      py::cpp_function([]() { gReports.Retire(); }));
  // Runs of track() and compare() report to their own thread's run; the
  // handler that routes them is installed now, before any thread tracks.
  NkTracker::PrepareReports();

  // The shared sink of every thread's Nkcout, so that runs on any thread
  // follow the setting; nullptr is the standard output.
  NkSetCoutSink(&gDiscard);
  m.def(
      "library_output",
      [](bool on) { NkSetCoutSink(on ? nullptr : &gDiscard); },
      py::arg("on"),
      "Shows (True) or hides (False, the default) what the library prints "
      "on its output stream, such as statistics; set it before threads "
      "track.");

  BindUnits(m);
  BindParticles(m);
  BindFields(m);
  BindStepping(m);
  BindTracking(m);
  BindCrossing(m);
  BindSurfaceFrames(m);
}
