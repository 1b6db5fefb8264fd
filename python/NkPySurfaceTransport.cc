/*
 * Turns the finished steps of a tracking run into the Jacobian and covariance where the track
 * meets given surfaces, and binds the surface frame class to Python. The first step builds a
 * transport on the run's own stepper, and a locator. A step then has its crossings found, sorted
 * by path length and passed to the transport for their matrices, after which the transport is told
 * where the next step starts. Steps must therefore arrive one by one in path order. Crossings are
 * stored as plain C++ values while tracking and become Python dicts and arrays when the results
 * are asked for.
 */
#include "NkPySurfaceTransport.hh"

#include <algorithm>
#include <cmath>
#include <string>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "chord/NkCrossingTransport.hh"
#include "equations/NkMag_EqRhs.hh"
#include "run/NkRunCatalogue.hh"
#include "steppers/NkJacobianStepper.hh"

namespace nkpy {

namespace {

Hep3Vector NonZeroVector(py::handle value, const char* argument) {
  const Hep3Vector v = ToVector(value, argument);
  // Negating the comparison also turns away NaN, for which mag2() > 0.0 is false, and a vector so
  // short that its square underflows to zero.
  if (!(v.mag2() > 0.0)) {
    throw py::value_error(std::string(argument) + ": must not be zero");
  }
  return v;
}

// A local axis: None (the curvilinear convention) or a vector.
Hep3Vector LocalAxis(py::handle value) {
  // The zero vector stands for "no axis given", so an explicit (0, 0, 0) has the same effect as
  // None.
  return value.is_none() ? Hep3Vector() : ToVector(value, "local_axis");
}

py::array_t<double> Matrix(const double m[6][6]) {
  py::array_t<double> out({6, 6});
  auto o = out.mutable_unchecked<2>();
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) o(i, j) = m[i][j];
  return out;
}

}  // namespace

SurfaceCovariance::SurfaceCovariance(py::handle frames, const double C[6][6],
                                     const NkStepperEntry* entry,
                                     double minimumStep)
    : fEntry(entry), fMinimumStep(minimumStep) {
  // The frames are copied, so tracking does not depend on the Python objects living on.
  for (py::handle f : frames) {
    fFrames.push_back(*Required<NkSurfaceFrame>(f, "surfaces",
                                                "a sequence of NkSurfaceFrame"));
  }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) fStart.m[i][j] = C[i][j];
}

SurfaceCovariance::~SurfaceCovariance() = default;

void SurfaceCovariance::OnStep(const NkFieldTrack& before,
                               const NkFieldTrack& after,
                               NkChordFinder& chordFinder) {
  if (!fTransport) {
    // At the first step, whose start is the run's: the chain was reset
    // there.  The partial steps take a stepper of the same kind on the
    // carrier's equation.
    auto* carrier = dynamic_cast<NkJacobianStepper*>(
        chordFinder.GetDriver()->GetStepper());
    // Without a Jacobian-carrying stepper nothing is set up: fTransport stays null, the next step
    // tries again, and no crossing is recorded for as long as this holds.
    if (carrier == nullptr) return;
    NkEquationOfMotion* equation = carrier->GetEquationOfMotion();
    const NkStepperArguments arguments = {
        equation, dynamic_cast<NkMag_EqRhs*>(equation),
        carrier->Wrapped()->GetNumberOfVariables()};
    // fSecond must outlive fTransport, which is given a bare pointer to it. The member order in
    // the class sees to that, since members are destroyed last to first.
    fSecond.reset(fEntry->make(arguments));
    fTransport.reset(
        new NkCrossingTransport(carrier, fSecond.get(), fMinimumStep));
    // fTransport is now set but fLocator is not, so each later step skips this block and returns
    // at the check below it.
    if (fTransport->CrossingChordFinder() == nullptr) return;
    fLocator.reset(new NkCrossingLocator(fTransport->CrossingChordFinder()));
    fTransport->Start(before,
                      NkSurfaceFrame::Curvilinear(before.GetPosition(),
                                                  before.GetMomentumDirection()),
                      fStart);
  }
  if (!fLocator) return;
  // The step's crossings of every surface, in the order of the path.
  struct Found {
    double s;
    int surface;
    NkFieldTrack state;
  };
  std::vector<Found> found;
  NkStepCrossings crossings;
  for (size_t f = 0; f < fFrames.size(); ++f) {
    fLocator->FindAllCrossings(fFrames[f].CrossingSurface(), before, after,
                               crossings);
    for (int k = 0; k < crossings.count; ++k) {
      const NkFieldTrack& state = crossings.crossings[k].state;
      found.push_back({state.GetCurveLength(), static_cast<int>(f), state});
    }
  }
  // Crossings were collected surface by surface. Surface 0 met at s = 12 and 30 and surface 1 at
  // 20 go in as 12, 30, 20 and come out as 12, 20, 30. The stable sort keeps crossings of equal s
  // in the order of the surface list.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.s < b.s; });
  for (const Found& hit : found) {
    NkCrossingTransport::AtSurface at;
    Crossing c{};
    c.surface = hit.surface;
    c.answered = fTransport->AtCrossing(fFrames[static_cast<size_t>(hit.surface)],
                                        hit.state, at);
    // An unanswered crossing keeps the locator's state, so position and momentum are reported in
    // either case. The answered flag makes Results give None for the parameters and matrices.
    const NkFieldTrack& state = c.answered ? at.state : hit.state;
    c.s = hit.s;
    c.position = state.GetPosition();
    c.momentum = state.GetMomentum();
    for (int i = 0; i < 6; ++i) {
      c.bound[i] = at.bound[i];
      for (int j = 0; j < 6; ++j) {
        c.jacobian[i][j] = at.jacobian.m[i][j];
        c.covariance[i][j] = at.covariance.m[i][j];
      }
    }
    fCrossings.push_back(c);
  }
  // The next step starts where this one ended.
  fTransport->StepStarts(after);
}

py::list SurfaceCovariance::Results() const {
  py::list out;
  for (const Crossing& c : fCrossings) {
    py::dict d;
    d["surface"] = c.surface;
    d["s"] = c.s;
    d["position"] = FromVector(c.position);
    d["momentum"] = FromVector(c.momentum);
    if (c.answered) {
      d["bound"] = FromArray(c.bound, 6);
      d["jacobian"] = Matrix(c.jacobian);
      d["covariance"] = Matrix(c.covariance);
    } else {
      d["bound"] = py::none();
      d["jacobian"] = py::none();
      d["covariance"] = py::none();
    }
    out.append(d);
  }
  return out;
}

void BindSurfaceFrames(py::module_& m) {
  py::class_<NkSurfaceFrame>(
      m, "NkSurfaceFrame",
      "The local frame of a measurement surface, for the bound parameters "
      "(l1, l2 [mm], phi, theta, q/p [1/MeV], t [ns]) of track(covariance=C, "
      "surfaces=[...]): a plane (local axes U and V = n x U from its "
      "point) or a cylinder (R times the angle about the axis from U, and "
      "the distance along the axis).  local_axis gives U; None takes the "
      "curvilinear convention (U along z x n).")
      .def_static(
          "Plane",
          [](py::handle point, py::handle normal, py::handle localAxis) {
            return NkSurfaceFrame::Plane(ToVector(point, "point"),
                                         NonZeroVector(normal, "normal"),
                                         LocalAxis(localAxis));
          },
          py::arg("point"), py::arg("normal"), py::arg("local_axis") = py::none())
      .def_static(
          "Cylinder",
          [](double radius, py::handle axisPoint, py::handle axisDirection,
             py::handle localAxis) {
            if (!(std::isfinite(radius) && radius > 0.0)) {
              throw py::value_error("radius: must be positive and finite");
            }
            return NkSurfaceFrame::Cylinder(
                radius, ToVector(axisPoint, "axis_point"),
                NonZeroVector(axisDirection, "axis_direction"),
                LocalAxis(localAxis));
          },
          py::arg("radius"), py::arg("axis_point") = py::make_tuple(0, 0, 0),
          py::arg("axis_direction") = py::make_tuple(0, 0, 1),
          py::arg("local_axis") = py::none())
      .def(
          "Distance",
          [](const NkSurfaceFrame& f, py::handle point) {
            return f.CrossingSurface().Distance(ToVector(point, "point"));
          },
          py::arg("point"), "The signed distance of a point (mm).")
      .def(
          "ToBound",
          [](const NkSurfaceFrame& f, py::handle position, py::handle momentum,
             double charge) {
            const Hep3Vector x = ToVector(position, "position");
            const Hep3Vector p = NonZeroVector(momentum, "momentum");
            const Hep3Vector u = p.unit();
            // Position, time, unit direction and charge over momentum. A charge of -1 with p = (0,
            // 0, 1000) MeV gives direction (0, 0, 1) and q/p = -0.001. NonZeroVector above keeps
            // the division from meeting zero.
            const double free[8] = {x.x(), x.y(), x.z(), 0.0,
                                    u.x(), u.y(), u.z(), charge / p.mag()};
            double bound[6];
            f.ToBound(free, bound);
            return FromArray(bound, 6);
          },
          py::arg("position"), py::arg("momentum"), py::arg("charge"),
          "The bound parameters of a state on the surface (t taken as 0).");
}

}  // namespace nkpy
