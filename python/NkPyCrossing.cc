// The crossing locator and its surfaces, with numpy arrays out.  The
// binding of the locator is kept to this file: the surfaces, the locator
// class, and CrossingsOfStep, the one place where the batch call of
// NkPyBatch.cc asks the locator for the crossings of a step.
#include "NkPyCrossing.hh"

#include <algorithm>
#include <string>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "chord/NkCrossingSurface.hh"
#include "track/NkFieldTrack.hh"

namespace nkpy {

void CrossingsOfStep(NkCrossingLocator& locator,
                     const std::vector<NkCrossingSurface>& surfaces,
                     const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
                     double tolerance, std::vector<StepCrossing>& out) {
  // The first crossing of each surface in the step: a surface crossed twice
  // within one step (a track that turns back through it) gives its first
  // crossing only.
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    const NkCrossingLocator::Result r =
        locator.FindFirstCrossing(surfaces[i], stepStart, stepEnd, tolerance);
    if (r.found) {
      out.push_back({static_cast<int>(i), r.crossing, r.fieldEvaluations});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const StepCrossing& a, const StepCrossing& b) {
              return a.crossing.GetCurveLength() < b.crossing.GetCurveLength();
            });
}

namespace {

double Radius(double radius) {
  if (!(Finite(radius, "radius") > 0.0)) {
    throw py::value_error("radius: must be positive");
  }
  return radius;
}

Hep3Vector NonZero(py::handle value, const char* argument) {
  const Hep3Vector v = ToVector(value, argument);
  if (v.mag2() == 0.0) {
    throw py::value_error(std::string(argument) + ": must not be the zero vector");
  }
  return v;
}

// What the Python caller sees of a locator's result.
struct CrossingResult {
  NkCrossingLocator::Result result;
};

}  // namespace

void BindCrossing(py::module_& m) {
  py::class_<NkCrossingSurface>(
      m, "NkCrossingSurface",
      "A surface whose crossings a host records, by its signed distance "
      "(mm): a plane (positive on the side of its normal), a cylinder or a "
      "sphere (positive outside).")
      .def_static(
          "Plane",
          [](py::handle point, py::handle normal) {
            return NkCrossingSurface::Plane(ToVector(point, "point"),
                                            NonZero(normal, "normal"));
          },
          py::arg("point"), py::arg("normal"))
      .def_static(
          "Cylinder",
          [](double radius, py::handle axisPoint, py::handle axisDirection) {
            return NkCrossingSurface::Cylinder(
                Radius(radius), ToVector(axisPoint, "axis_point"),
                NonZero(axisDirection, "axis_direction"));
          },
          py::arg("radius"), py::arg("axis_point") = py::make_tuple(0, 0, 0),
          py::arg("axis_direction") = py::make_tuple(0, 0, 1))
      .def_static(
          "Sphere",
          [](py::handle centre, double radius) {
            return NkCrossingSurface::Sphere(ToVector(centre, "centre"),
                                             Radius(radius));
          },
          py::arg("centre"), py::arg("radius"))
      .def(
          "Distance",
          [](const NkCrossingSurface& s, py::handle point) {
            return s.Distance(ToVector(point, "point"));
          },
          py::arg("point"))
      .def(
          "Distances",
          [](const NkCrossingSurface& s, py::handle points) {
            const auto in = py::array_t<double, py::array::c_style |
                                                    py::array::forcecast>::
                ensure(points);
            if (!in || in.ndim() != 2 || in.shape(1) != 3) {
              throw py::value_error(
                  "points: expected an array of shape (N, 3) of positions");
            }
            py::array_t<double> out(in.shape(0));
            auto x = in.unchecked<2>();
            auto o = out.mutable_unchecked<1>();
            for (py::ssize_t i = 0; i < in.shape(0); ++i) {
              o(i) = s.Distance(Hep3Vector(x(i, 0), x(i, 1), x(i, 2)));
            }
            return out;
          },
          py::arg("points"), "The signed distance of each row of an (N, 3) array.");

  py::class_<CrossingResult>(m, "NkCrossingResult",
                             "What NkCrossingLocator.FindFirstCrossing found.")
      .def_property_readonly("found",
                             [](const CrossingResult& r) { return r.result.found; })
      .def_property_readonly(
          "completed", [](const CrossingResult& r) { return r.result.completed; })
      .def_property_readonly(
          "crossing",
          [](const CrossingResult& r) -> py::object {
            if (!r.result.found) return py::none();
            return py::cast(NkFieldTrack(r.result.crossing));
          },
          "The state at the crossing (NkFieldTrack), None if none was found.")
      .def_property_readonly(
          "position",
          [](const CrossingResult& r) -> py::object {
            if (!r.result.found) return py::none();
            return FromVector(r.result.crossing.GetPosition());
          })
      .def_property_readonly(
          "momentum",
          [](const CrossingResult& r) -> py::object {
            if (!r.result.found) return py::none();
            return FromVector(r.result.crossing.GetMomentum());
          })
      .def_property_readonly(
          "s",
          [](const CrossingResult& r) -> py::object {
            if (!r.result.found) return py::none();
            return py::float_(r.result.crossing.GetCurveLength());
          })
      .def_property_readonly("field_evaluations", [](const CrossingResult& r) {
        return r.result.fieldEvaluations;
      })
      .def_property_readonly("curve_points", [](const CrossingResult& r) {
        return r.result.curvePoints;
      })
      .def("__bool__", [](const CrossingResult& r) { return r.result.found; })
      .def("__repr__", [](const CrossingResult& r) {
        if (!r.result.completed) return std::string("<NkCrossingResult: refused>");
        if (!r.result.found) return std::string("<NkCrossingResult: no crossing>");
        return "<NkCrossingResult: crossing at s = " +
               std::to_string(r.result.crossing.GetCurveLength()) + " mm>";
      });

  py::class_<NkCrossingLocator>(
      m, "NkCrossingLocator",
      "Finds where the curve of one step crosses a surface, integrating "
      "curve points with the chord finder's driver (the chord finder is "
      "kept alive).")
      .def_property_readonly_static(
          "kDefaultTolerance",
          [](py::handle) { return NkCrossingLocator::kDefaultTolerance; })
      .def(py::init([](py::handle chordFinder) {
             return new NkCrossingLocator(Required<NkChordFinder>(
                 chordFinder, "chord_finder", "a chord finder (NkChordFinder)"));
           }),
           py::arg("chord_finder"), py::keep_alive<1, 2>())
      .def(
          "FindFirstCrossing",
          [](NkCrossingLocator& locator, const NkCrossingSurface& surface,
             const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
             double tolerance) {
            Finite(tolerance, "tolerance");
            if (!(tolerance > 0.0)) {
              throw py::value_error("tolerance: must be positive");
            }
            if (stepEnd.GetCurveLength() < stepStart.GetCurveLength()) {
              throw py::value_error(
                  "step_end: lies before step_start on the curve (its curve "
                  "length is smaller)");
            }
            CrossingResult out;
            {
              py::gil_scoped_release release;
              out.result = locator.FindFirstCrossing(surface, stepStart,
                                                     stepEnd, tolerance);
            }
            return out;
          },
          py::arg("surface"), py::arg("step_start"), py::arg("step_end"),
          py::arg("tolerance") = NkCrossingLocator::kDefaultTolerance,
          "The first crossing of `surface` on the curve from step_start to "
          "step_end (the states before and after one step).");
}

}  // namespace nkpy
