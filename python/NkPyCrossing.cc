// The crossing locator and its surfaces, with numpy arrays out.  The
// binding of the locator is kept to this file: the surfaces, the locator
// class, and CrossingsOfStep, the one place where the batch call of
// NkPyTracking.cc asks the locator for the crossings of a step.
#include "NkPyCrossing.hh"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "chord/NkDiscSurface.hh"
#include "chord/NkFiniteCylinderSurface.hh"
#include "chord/NkRectangleSurface.hh"
#include "track/NkCrossingSurface.hh"
#include "track/NkFieldTrack.hh"

namespace nkpy {

// Runs one FindAllCrossings per surface over the same step and appends each crossing to `out`,
// tagged with the index of its surface in `surfaces`. Entries already in `out` from earlier steps
// are left in place and untouched, so the caller can gather a whole track in one vector. `scratch`
// belongs to the caller and is reused for every surface; its contents afterwards are those of the
// last search. The return value is the sum of the field evaluations of all the searches.
long CrossingsOfStep(NkCrossingLocator& locator,
                     const std::vector<const NkCrossingSurface*>& surfaces,
                     const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
                     double tolerance, NkStepCrossings& scratch,
                     std::vector<StepCrossing>& out) {
  // An index rather than an iterator, because push_back below may reallocate the vector and would
  // leave an iterator dangling.
  const std::size_t first = out.size();
  long evaluations = 0;
  for (std::size_t i = 0; i < surfaces.size(); ++i) {
    locator.FindAllCrossings(*surfaces[i], stepStart, stepEnd, scratch,
                             tolerance);
    // Count and crossings must be taken out of `scratch` before the next pass, since the next
    // search writes into the same object.
    evaluations += scratch.fieldEvaluations;
    for (int k = 0; k < scratch.count; ++k) {
      out.push_back({static_cast<int>(i), scratch.crossings[k].state});
    }
  }
  // Each surface's crossings come in path order; merged by curve length,
  // a tie keeping the order of the surfaces.
  std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                   [](const StepCrossing& a, const StepCrossing& b) {
                     // The comparison has to stay strict, as stable_sort requires. With surface 0
                     // crossed at s = 2 and 8 and surface 1 at s = 5 and 8, the appended order
                     // 0@2, 0@8, 1@5, 1@8 becomes 0@2, 1@5, 0@8, 1@8. Only the part from `first`
                     // on is sorted, so earlier steps keep their order.
                     return a.crossing.GetCurveLength() <
                            b.crossing.GetCurveLength();
                   });
  return evaluations;
}

namespace {

// A length that must be positive and finite; ValueError naming it.
double Positive(double value, const char* argument) {
  // Finite runs first and rejects NaN and the infinities with its own message; what is left to
  // refuse here is zero and the negative numbers.
  if (!(Finite(value, argument) > 0.0)) {
    throw py::value_error(std::string(argument) + ": must be positive");
  }
  // The value is handed back so that the check can stand inside an argument list, as the Cylinder
  // and Sphere factories use it.
  return value;
}

// A vector that gives a direction: three finite numbers, by ToVector, and not of zero length. The
// length need not be 1, as nothing is normalised here. The test is on the squared length, so a
// vector so short that its square underflows to zero is refused too.
Hep3Vector NonZero(py::handle value, const char* argument) {
  const Hep3Vector v = ToVector(value, argument);
  if (v.mag2() == 0.0) {
    throw py::value_error(std::string(argument) + ": must not be the zero vector");
  }
  return v;
}

// Builds a bounded surface whose arguments passed the checks above; a
// refusal left to the constructor (a u axis too close to the normal)
// becomes a ValueError with the constructor's own words.
template <class Surface, class... Arguments>
std::unique_ptr<Surface> Bounded(const Arguments&... arguments) {
  // Only FieldFailure is translated; any other exception passes through unchanged. Without the
  // translation a bad argument would reach Python as nkfield.FieldError, unlike the ValueError
  // that the checks before this call raise.
  try {
    return std::make_unique<Surface>(arguments...);
  } catch (const FieldFailure& refused) {
    throw py::value_error(refused.what());
  }
}

// What the Python caller sees of a locator's result.
struct CrossingResult {
  // Held whole, including the crossing state, which is meaningful only when `found` is set; the
  // Python properties read it through IfFound for that reason.
  NkCrossingLocator::Result result;
};

// Every crossing of a step, as FindAllCrossings returns it.
struct AllCrossings {
  NkStepCrossings crossings;

  py::ssize_t Count() const { return crossings.count; }
  // One double per crossing, in the order in which the locator stored them. The array is built
  // anew on each access, so a script that writes into it changes its own copy and not the result;
  // a loop in Python should fetch the column once. With no crossings it has length 0.
  template <class Get>
  py::array_t<double> Column(Get get) const {
    py::array_t<double> out(Count());
    for (py::ssize_t k = 0; k < Count(); ++k) {
      out.mutable_at(k) = get(crossings.crossings[k]);
    }
    return out;
  }
  // The counterpart of Column for vectors: row k holds the x, y and z of crossing k, and no
  // crossings give an array of shape (0, 3), which still concatenates with others.
  template <class Get>
  py::array_t<double> Rows(Get get) const {
    py::array_t<double> out({Count(), static_cast<py::ssize_t>(3)});
    // The unchecked view verifies the number of dimensions once and then skips the bounds check
    // per element, so the loops below must stay within the shape given just above.
    auto o = out.mutable_unchecked<2>();
    for (py::ssize_t k = 0; k < Count(); ++k) {
      const Hep3Vector v = get(crossings.crossings[k]);
      for (int c = 0; c < 3; ++c) o(k, c) = v[c];
    }
    return out;
  }
};

// The arguments every search shares, checked before the GIL is released.
void CheckStep(const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
               double tolerance) {
  Finite(tolerance, "tolerance");
  if (!(tolerance > 0.0)) {
    throw py::value_error("tolerance: must be positive");
  }
  // Equal curve lengths pass, so a step of zero length is accepted here: start 10 and end 10 go on
  // to the search, start 10 and end 9.5 raise the ValueError.
  if (stepEnd.GetCurveLength() < stepStart.GetCurveLength()) {
    throw py::value_error(
        "step_end: lies before step_start on the curve (its curve "
        "length is smaller)");
  }
}

// Calls `property` only when there is a crossing to read and gives None otherwise, so that a
// default or leftover state is never shown to Python as if it were a result.
template <class Property>
py::object IfFound(const CrossingResult& r, Property property) {
  if (!r.result.found) return py::none();
  return property(r.result);
}

// Registers the surface base class first and the bounded surfaces after it, because pybind11 needs
// a base to be known when a derived class names it. The base has no Python constructor; its
// objects come from the static factories Plane, Cylinder and Sphere.
void BindSurfaces(py::module_& m) {
  py::class_<NkCrossingSurface>(
      m, "NkCrossingSurface",
      "A surface whose crossings a host records, by its signed distance "
      "(mm): a plane (positive on the side of its normal), a cylinder or a "
      "sphere (positive outside), unbounded; NkDiscSurface, "
      "NkRectangleSurface and NkFiniteCylinderSurface are bounded.")
      .def_static(
          "Plane",
          [](py::handle point, py::handle normal) {
            // Both checks are arguments of one call, and C++ leaves their order open: if point and
            // normal are both bad, either may be the one named in the error.
            return NkCrossingSurface::Plane(ToVector(point, "point"),
                                            NonZero(normal, "normal"));
          },
          py::arg("point"), py::arg("normal"))
      .def_static(
          "Cylinder",
          [](double radius, py::handle axisPoint, py::handle axisDirection) {
            return NkCrossingSurface::Cylinder(
                Positive(radius, "radius"), ToVector(axisPoint, "axis_point"),
                NonZero(axisDirection, "axis_direction"));
          },
          py::arg("radius"), py::arg("axis_point") = py::make_tuple(0, 0, 0),
          py::arg("axis_direction") = py::make_tuple(0, 0, 1))
      .def_static(
          "Sphere",
          [](py::handle centre, double radius) {
            return NkCrossingSurface::Sphere(ToVector(centre, "centre"),
                                             Positive(radius, "radius"));
          },
          py::arg("centre"), py::arg("radius"))
      .def(
          "Distance",
          [](const NkCrossingSurface& s, py::handle point) {
            return s.Distance(ToVector(point, "point"));
          },
          py::arg("point"))
      .def(
          "InBounds",
          [](const NkCrossingSurface& s, py::handle point) {
            return s.InBounds(ToVector(point, "point"));
          },
          py::arg("point"),
          "Whether a point on the surface lies within its bounds (always "
          "True for an unbounded one): a crossing outside is not counted.")
      .def(
          "Distances",
          [](const NkCrossingSurface& s, py::handle points) {
            // Accepts whatever numpy can convert: a nested list or an integer array is copied into
            // C-ordered doubles, while an array that already fits is used without a copy. A failed
            // conversion leaves `in` empty instead of raising, which the test below turns into the
            // ValueError.
            const auto in = py::array_t<double, py::array::c_style |
                                                    py::array::forcecast>::
                ensure(points);
            // The null test must come first, since ndim and shape need an array. A single position
            // of shape (3,) is refused because it has one dimension; shape (0, 3) passes and
            // yields an empty result.
            if (!in || in.ndim() != 2 || in.shape(1) != 3) {
              throw py::value_error(
                  "points: expected an array of shape (N, 3) of positions");
            }
            py::array_t<double> out(in.shape(0));
            auto x = in.unchecked<2>();
            auto o = out.mutable_unchecked<1>();
            // The rows go straight to Distance without the finiteness check that ToVector applies
            // to a single point.
            for (py::ssize_t i = 0; i < in.shape(0); ++i) {
              o(i) = s.Distance(Hep3Vector(x(i, 0), x(i, 1), x(i, 2)));
            }
            return out;
          },
          py::arg("points"), "The signed distance of each row of an (N, 3) array.");

  // Inherits Distance, InBounds and Distances from the base binding, and can be passed wherever a
  // search takes an NkCrossingSurface. The same holds for the two classes that follow.
  py::class_<NkDiscSurface, NkCrossingSurface>(
      m, "NkDiscSurface",
      "A disc or an annulus: the part of the plane through `centre` with "
      "normal `normal` between inner_radius and outer_radius (mm) about the "
      "centre; the plane's signed distance, positive on the normal's side.")
      .def(py::init([](py::handle centre, py::handle normal, double innerRadius,
                       double outerRadius) {
             // The checks run as separate statements, so with several bad arguments the error
             // names the first of them in this order.
             const Hep3Vector c = ToVector(centre, "centre");
             const Hep3Vector n = NonZero(normal, "normal");
             // Only finiteness is asked of the inner radius at this point, because zero is a legal
             // value: it makes a full disc, where a positive one makes an annulus.
             Finite(innerRadius, "inner_radius");
             Positive(outerRadius, "outer_radius");
             if (innerRadius < 0.0) {
               throw py::value_error("inner_radius: must not be negative");
             }
             // Equal radii are refused along with reversed ones: 0 and 5 pass, 5 and 5 do not, as
             // no ring would be left between them.
             if (!(innerRadius < outerRadius)) {
               throw py::value_error(
                   "inner_radius: must be below outer_radius");
             }
             return Bounded<NkDiscSurface>(c, n, innerRadius, outerRadius);
           }),
           py::arg("centre"), py::arg("normal"), py::arg("inner_radius"),
           py::arg("outer_radius"));

  py::class_<NkRectangleSurface, NkCrossingSurface>(
      m, "NkRectangleSurface",
      "A rectangle on the plane through `centre` with normal `normal`: "
      "|(x - centre) . u| <= half_length_u and |(x - centre) . v| <= "
      "half_length_v (mm), u being u_axis made perpendicular to the normal "
      "and v = normal x u; the plane's signed distance.")
      .def(py::init([](py::handle centre, py::handle normal, py::handle uAxis,
                       double halfLengthU, double halfLengthV) {
             const Hep3Vector c = ToVector(centre, "centre");
             const Hep3Vector n = NonZero(normal, "normal");
             // This rules out only the zero vector. Whether the axis is far enough from the normal
             // to define u is judged by the constructor, whose refusal Bounded converts.
             const Hep3Vector axis = NonZero(uAxis, "u_axis");
             Positive(halfLengthU, "half_length_u");
             Positive(halfLengthV, "half_length_v");
             return Bounded<NkRectangleSurface>(c, n, axis, halfLengthU,
                                                halfLengthV);
           }),
           py::arg("centre"), py::arg("normal"), py::arg("u_axis"),
           py::arg("half_length_u"), py::arg("half_length_v"));

  py::class_<NkFiniteCylinderSurface, NkCrossingSurface>(
      m, "NkFiniteCylinderSurface",
      "A cylinder of `radius` about the axis through `centre` along "
      "axis_direction, |(x - centre) . axis| <= half_length (mm), without "
      "end caps (add NkDiscSurface for them); positive outside.")
      .def(py::init([](double radius, double halfLength, py::handle centre,
                       py::handle axisDirection) {
             // The two lengths come first in the signature because they have no defaults, while
             // centre and axis_direction fall back to the origin and the z axis.
             Positive(radius, "radius");
             Positive(halfLength, "half_length");
             const Hep3Vector c = ToVector(centre, "centre");
             const Hep3Vector axis = NonZero(axisDirection, "axis_direction");
             return Bounded<NkFiniteCylinderSurface>(radius, halfLength, c,
                                                     axis);
           }),
           py::arg("radius"), py::arg("half_length"),
           py::arg("centre") = py::make_tuple(0, 0, 0),
           py::arg("axis_direction") = py::make_tuple(0, 0, 1));
}

// Registers the two read-only result types. Neither has a Python constructor, so scripts obtain
// them only from the searches of the locator.
void BindCrossingResults(py::module_& m) {
  py::class_<CrossingResult>(
      m, "NkCrossingResult",
      "What NkCrossingLocator.FindFirstCrossing or FindNextCrossing found.")
      .def_property_readonly("found",
                             [](const CrossingResult& r) { return r.result.found; })
      .def_property_readonly(
          "completed", [](const CrossingResult& r) { return r.result.completed; })
      .def_property_readonly(
          "crossing",
          [](const CrossingResult& r) {
            return IfFound(r, [](const NkCrossingLocator::Result& x) {
              // The explicit copy gives Python a track of its own, which stays valid after the
              // result object is gone and cannot alter it.
              return py::cast(NkFieldTrack(x.crossing));
            });
          },
          "The state at the crossing (NkFieldTrack), None if none was found.")
      .def_property_readonly(
          "position",
          [](const CrossingResult& r) {
            return IfFound(r, [](const NkCrossingLocator::Result& x) {
              return py::object(FromVector(x.crossing.GetPosition()));
            });
          })
      .def_property_readonly(
          "momentum",
          [](const CrossingResult& r) {
            return IfFound(r, [](const NkCrossingLocator::Result& x) {
              return py::object(FromVector(x.crossing.GetMomentum()));
            });
          })
      .def_property_readonly(
          "s",
          [](const CrossingResult& r) {
            return IfFound(r, [](const NkCrossingLocator::Result& x) {
              return py::object(py::float_(x.crossing.GetCurveLength()));
            });
          })
      .def_property_readonly(
          "t",
          [](const CrossingResult& r) {
            return IfFound(r, [](const NkCrossingLocator::Result& x) {
              return py::object(py::float_(x.crossing.GetLabTime()));
            });
          },
          "The state's lab time (ns), interpolated from the step's ends.")
      .def_property_readonly(
          "direction",
          [](const CrossingResult& r) {
            return IfFound(r, [](const NkCrossingLocator::Result& x) {
              return py::object(py::int_(x.direction));
            });
          },
          "+1 from the surface's negative side to its positive side, -1 back.")
      .def_property_readonly("field_evaluations", [](const CrossingResult& r) {
        // Reported without IfFound, because a search costs field evaluations whether or not it
        // finds anything.
        return r.result.fieldEvaluations;
      })
      .def_property_readonly("curve_points", [](const CrossingResult& r) {
        return r.result.curvePoints;
      })
      .def("__bool__", [](const CrossingResult& r) { return r.result.found; })
      .def("__repr__", [](const CrossingResult& r) {
        // `completed` is tested before `found`, so "no crossing" is printed only for a search that
        // ran to its end. The truth value just above looks at `found` alone, hence a refused
        // search without a crossing is false as well and has to be told apart by `completed`.
        if (!r.result.completed) return std::string("<NkCrossingResult: refused>");
        if (!r.result.found) return std::string("<NkCrossingResult: no crossing>");
        return "<NkCrossingResult: crossing at s = " +
               std::to_string(r.result.crossing.GetCurveLength()) + " mm>";
      });

  // No __bool__ is defined, so Python takes the truth value from __len__: a result with no
  // crossings is false. That alone does not show that the surface was missed, since a refused
  // search can also be empty; `completed` decides.
  py::class_<AllCrossings>(
      m, "NkStepCrossings",
      "Every crossing of one step in path order, each once (what "
      "NkCrossingLocator.FindAllCrossings found): per crossing `s` (mm), "
      "`t` (ns), `position` (mm, k x 3), `momentum` (MeV/c, k x 3), "
      "`direction` (+1 to the positive side, -1 back) as numpy arrays, and "
      "`crossings`, the states (NkFieldTrack).  `completed` is False when "
      "the search was refused or the step crossed more often than "
      "kCapacity (the first crossings kept).")
      .def_property_readonly_static(
          "kCapacity", [](py::handle) { return NkStepCrossings::kCapacity; })
      .def("__len__", &AllCrossings::Count)
      .def_property_readonly("completed", [](const AllCrossings& a) {
        return a.crossings.completed;
      })
      .def_property_readonly("s", [](const AllCrossings& a) {
        return a.Column([](const NkSurfaceCrossing& c) {
          return c.state.GetCurveLength();
        });
      })
      .def_property_readonly("t", [](const AllCrossings& a) {
        return a.Column(
            [](const NkSurfaceCrossing& c) { return c.state.GetLabTime(); });
      })
      .def_property_readonly("position", [](const AllCrossings& a) {
        return a.Rows(
            [](const NkSurfaceCrossing& c) { return c.state.GetPosition(); });
      })
      .def_property_readonly("momentum", [](const AllCrossings& a) {
        return a.Rows(
            [](const NkSurfaceCrossing& c) { return c.state.GetMomentum(); });
      })
      .def_property_readonly("direction", [](const AllCrossings& a) {
        // Filled by its own loop because Column produces doubles, and the direction is to arrive
        // as an integer array.
        py::array_t<int> out(a.Count());
        for (py::ssize_t k = 0; k < a.Count(); ++k) {
          out.mutable_at(k) = a.crossings.crossings[k].direction;
        }
        return out;
      })
      .def_property_readonly("crossings", [](const AllCrossings& a) {
        py::list out;
        for (py::ssize_t k = 0; k < a.Count(); ++k) {
          // Each state is copied into its own Python object, and the list is rebuilt on each
          // access, so tracks taken from it outlive this result.
          out.append(py::cast(NkFieldTrack(a.crossings.crossings[k].state)));
        }
        return out;
      })
      .def_property_readonly("field_evaluations", [](const AllCrossings& a) {
        return a.crossings.fieldEvaluations;
      })
      .def_property_readonly("curve_points", [](const AllCrossings& a) {
        return a.crossings.curvePoints;
      })
      .def("__repr__", [](const AllCrossings& a) {
        return "<NkStepCrossings: " + std::to_string(a.crossings.count) +
               " crossing(s)" + (a.crossings.completed ? "" : ", incomplete") +
               ">";
      });
}

// Each of the three searches follows the same sequence: check the arguments, create the result
// outside the inner block, release the GIL only for the call into the locator, and return once the
// GIL is held again. Code added inside such a block must not touch Python objects.
void BindCrossingLocator(py::module_& m) {
  py::class_<NkCrossingLocator>(
      m, "NkCrossingLocator",
      "Finds where the curve of one step crosses a surface, integrating "
      "curve points with the chord finder's driver (the chord finder is "
      "kept alive).  Each search releases the GIL; one locator is used by "
      "one thread at a time, as its chord finder.")
      .def_property_readonly_static(
          "kDefaultTolerance",
          [](py::handle) { return NkCrossingLocator::kDefaultTolerance; })
      .def(py::init([](py::handle chordFinder) {
             // The argument is taken as a plain handle so that None or a wrong type gives the
             // ValueError of Required and not pybind11's TypeError. The locator receives a bare
             // pointer, and keep_alive<1, 2> ties the chord finder's lifetime to that of the new
             // locator; without it, a finder created inside the call expression could be destroyed
             // while still in use.
             return new NkCrossingLocator(Required<NkChordFinder>(
                 chordFinder, "chord_finder", "a chord finder (NkChordFinder)"));
           }),
           py::arg("chord_finder"), py::keep_alive<1, 2>())
      .def(
          "FindFirstCrossing",
          [](NkCrossingLocator& locator, const NkCrossingSurface& surface,
             const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
             double tolerance) {
            CheckStep(stepStart, stepEnd, tolerance);
            CrossingResult out;
            {
              // The release is undone when the block ends, also when the search throws, so an
              // exception is translated for Python with the GIL held.
              py::gil_scoped_release release;
              out.result = locator.FindFirstCrossing(surface, stepStart,
                                                     stepEnd, tolerance);
            }
            return out;
          },
          py::arg("surface"), py::arg("step_start"), py::arg("step_end"),
          py::arg("tolerance") = NkCrossingLocator::kDefaultTolerance,
          "The first crossing of `surface` on the curve from step_start to "
          "step_end (the states before and after one step).")
      .def(
          "FindNextCrossing",
          [](NkCrossingLocator& locator, const NkCrossingSurface& surface,
             const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
             double afterLength, double tolerance) {
            CheckStep(stepStart, stepEnd, tolerance);
            // NaN compares false with everything, so it could not mark a place on the curve.
            // Infinite values are not refused here, and neither are lengths outside the step.
            if (std::isnan(afterLength)) {
              throw py::value_error("after_length: must be a number, not NaN");
            }
            CrossingResult out;
            {
              py::gil_scoped_release release;
              out.result = locator.FindNextCrossing(
                  surface, stepStart, stepEnd, afterLength, tolerance);
            }
            return out;
          },
          py::arg("surface"), py::arg("step_start"), py::arg("step_end"),
          py::arg("after_length"),
          py::arg("tolerance") = NkCrossingLocator::kDefaultTolerance,
          "The first crossing of the step beyond the curve length "
          "after_length (mm); given the `s` of a crossing just found, the "
          "next one, never the same again.")
      .def(
          "FindAllCrossings",
          [](NkCrossingLocator& locator, const NkCrossingSurface& surface,
             const NkFieldTrack& stepStart, const NkFieldTrack& stepEnd,
             double tolerance) {
            CheckStep(stepStart, stepEnd, tolerance);
            // Allocated on the heap and returned as a unique_ptr, so Python takes over this very
            // object and the stored crossings are not copied on the way out. The search writes
            // directly into it.
            auto out = std::make_unique<AllCrossings>();
            {
              py::gil_scoped_release release;
              locator.FindAllCrossings(surface, stepStart, stepEnd,
                                       out->crossings, tolerance);
            }
            return out;
          },
          py::arg("surface"), py::arg("step_start"), py::arg("step_end"),
          py::arg("tolerance") = NkCrossingLocator::kDefaultTolerance,
          "Every crossing of `surface` on the step's curve, in order, each "
          "once (NkStepCrossings, numpy arrays per crossing).");
}

}  // namespace

// The entry point declared in NkPyCommon.hh. The result types are registered before the locator,
// so the signatures pybind11 generates for the searches can show their Python names.
void BindCrossing(py::module_& m) {
  BindSurfaces(m);
  BindCrossingResults(m);
  BindCrossingLocator(m);
}

}  // namespace nkpy
