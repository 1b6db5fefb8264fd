#include "chord/NkCrossingLocator.hh"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#include <CLHEP/Units/PhysicalConstants.h>

#include "host/NkException.hh"

namespace {

// Assignment of a track keeps the target's rest mass; the locator's points
// and crossings are states of the particle being located, mass included,
// so they take a whole copy (the mass decides the speed and with it the
// times carried, and the kinetic energy).  No heap is touched.
void TakeState(NkFieldTrack& to, const NkFieldTrack& from) {
  if (&to == &from) return;
  to.~NkFieldTrack();
  ::new (&to) NkFieldTrack(from);
}

// Times the driver does not integrate are carried from the piece's start
// as the driver carries them over a step: by the rates ds E / (p c) and
// ds m / (p c), here the mean of those at the start and at the crossing;
// exact where |p| stays as it is (a magnetic field).
void CarryTimes(const double ya[], double restMass, int variables, double ds,
                double y[]) {
  if (variables > 8) return;
  const double pa = std::sqrt(ya[3] * ya[3] + ya[4] * ya[4] + ya[5] * ya[5]);
  const double px = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
  if (!(pa > 0.0) || !(px > 0.0)) return;
  const double m2 = restMass * restMass;
  if (variables <= 7) {
    const double rate = 0.5 * (std::sqrt(pa * pa + m2) / pa +
                               std::sqrt(px * px + m2) / px);
    y[7] = ya[7] + ds * rate / CLHEP::c_light;
  }
  const double rate = 0.5 * (restMass / pa + restMass / px);
  y[8] = ya[8] + ds * rate / CLHEP::c_light;
}

constexpr const char* kFirstOrigin = "NkCrossingLocator::FindFirstCrossing()";
constexpr const char* kNextOrigin = "NkCrossingLocator::FindNextCrossing()";
constexpr const char* kAllOrigin = "NkCrossingLocator::FindAllCrossings()";
// The root search never places a point closer than this fraction of the
// bracket to either end, so that a bracket end on the surface cannot hold
// it still.
constexpr double kEdgeFraction = 1e-3;
// Root iterations before the search falls back to plain halving, and the
// most it makes (halving 200 times takes any bracket to rounding).
constexpr int kFalsePositionIterations = 40;
constexpr int kMaxRootIterations = 200;
// For a curve that matches the position and its first two derivatives at
// both ends of a piece of length L, the error (shaped s^3 (L - s)^3) is
// largest at the middle and equals the residual there times L^2 / 24.
constexpr double kResidualToError = 1.0 / 24.0;
// Fractions of a piece at which a start exactly on the surface is probed
// for the side the curve leaves to, nearest first.
constexpr double kSideProbes[] = {1e-12, 1e-9, 1e-6, 1e-3, 0.5, 1.0};

// Whether a distance d lies across the surface from the side `side` (or on
// it).
bool Across(double d, double side) { return side > 0.0 ? d <= 0.0 : d >= 0.0; }

double Sign(double d) { return d > 0.0 ? 1.0 : (d < 0.0 ? -1.0 : 0.0); }

NkEquationOfMotion* EquationOf(NkChordFinder* chordFinder) {
  if (chordFinder == nullptr || chordFinder->GetDriver() == nullptr ||
      chordFinder->GetDriver()->GetStepper() == nullptr) {
    return nullptr;
  }
  return chordFinder->GetDriver()->GetStepper()->GetEquationOfMotion();
}

// d^2 x / ds^2 of the path from a state and its derivative along s: the
// change of the unit direction p / |p|.
Hep3Vector Curvature(const double y[], const double dyds[]) {
  const Hep3Vector p(y[3], y[4], y[5]), dp(dyds[3], dyds[4], dyds[5]);
  const double inverse = 1.0 / p.mag();
  return inverse * dp - (p.dot(dp) * inverse * inverse * inverse) * p;
}

// The step's curve between two states: the quintic Hermite interpolant of
// position, direction and curvature for slots 0-2, and the cubic Hermite of
// value and derivative for |p| and for the integrated slots from 6 on,
// all in the fraction t = (s - s_a) / L.
class Interpolant {
 public:
  Interpolant(const double ya[], const double da[], const double yb[],
              const double db[], double sa, double length, int variables)
      : fStart(sa), fLength(length) {
    const Hep3Vector ca = Curvature(ya, da), cb = Curvature(yb, db);
    const double L = length, L2 = length * length;
    for (int i = 0; i < 3; ++i) {
      const double dx = yb[i] - ya[i];
      const double v0 = da[i] * L, v1 = db[i] * L;
      const double a0 = ca[i] * L2, a1 = cb[i] * L2;
      fX0[i] = ya[i];
      fX[i][0] = v0;
      fX[i][1] = 0.5 * a0;
      fX[i][2] = 10.0 * dx - 6.0 * v0 - 4.0 * v1 - 0.5 * (3.0 * a0 - a1);
      fX[i][3] = -15.0 * dx + 8.0 * v0 + 7.0 * v1 + 0.5 * (3.0 * a0 - 2.0 * a1);
      fX[i][4] = 6.0 * dx - 3.0 * (v0 + v1) - 0.5 * (a0 - a1);
    }
    const Hep3Vector pa(ya[3], ya[4], ya[5]), pb(yb[3], yb[4], yb[5]);
    const double ma = pa.mag(), mb = pb.mag();
    Cubic(ma, pa.dot(Hep3Vector(da[3], da[4], da[5])) / ma, mb,
          pb.dot(Hep3Vector(db[3], db[4], db[5])) / mb, fMomentum);
    for (int i = 6; i < kStateArrayLength; ++i) {
      if (i < variables) {
        Cubic(ya[i], da[i], yb[i], db[i], fSlot[i - 6]);
      } else {
        fSlot[i - 6][0] = ya[i];  // not integrated: kept as at the start
        fSlot[i - 6][1] = fSlot[i - 6][2] = fSlot[i - 6][3] = 0.0;
      }
    }
  }

  double Fraction(double s) const { return (s - fStart) / fLength; }

  Hep3Vector Position(double t) const {
    double x[3];
    for (int i = 0; i < 3; ++i) {
      const double* c = fX[i];
      x[i] = fX0[i] + t * (c[0] + t * (c[1] + t * (c[2] + t * (c[3] + t * c[4]))));
    }
    return Hep3Vector(x[0], x[1], x[2]);
  }
  // dx/ds.
  Hep3Vector Tangent(double t) const {
    double v[3];
    for (int i = 0; i < 3; ++i) {
      const double* c = fX[i];
      v[i] = c[0] + t * (2.0 * c[1] + t * (3.0 * c[2] + t * (4.0 * c[3] + t * 5.0 * c[4])));
    }
    return Hep3Vector(v[0], v[1], v[2]) / fLength;
  }
  // d^2x/ds^2.
  Hep3Vector Bend(double t) const {
    double a[3];
    for (int i = 0; i < 3; ++i) {
      const double* c = fX[i];
      a[i] = 2.0 * c[1] + t * (6.0 * c[2] + t * (12.0 * c[3] + t * 20.0 * c[4]));
    }
    return Hep3Vector(a[0], a[1], a[2]) / (fLength * fLength);
  }
  // The state array at fraction t.
  void State(double t, double y[]) const {
    const Hep3Vector x = Position(t);
    const Hep3Vector p = CubicAt(fMomentum, t) * Tangent(t).unit();
    y[0] = x.x();
    y[1] = x.y();
    y[2] = x.z();
    y[3] = p.x();
    y[4] = p.y();
    y[5] = p.z();
    for (int i = 6; i < kStateArrayLength; ++i) y[i] = CubicAt(fSlot[i - 6], t);
  }

 private:
  void Cubic(double g0, double d0, double g1, double d1, double c[4]) const {
    const double v0 = d0 * fLength, v1 = d1 * fLength;
    c[0] = g0;
    c[1] = v0;
    c[2] = 3.0 * (g1 - g0) - 2.0 * v0 - v1;
    c[3] = 2.0 * (g0 - g1) + v0 + v1;
  }
  static double CubicAt(const double c[4], double t) {
    return c[0] + t * (c[1] + t * (c[2] + t * c[3]));
  }

  double fStart, fLength;
  double fX0[3];
  double fX[3][5];  // coefficients of t^1 .. t^5
  double fMomentum[4];
  double fSlot[kStateArrayLength - 6][4];
};

// A point of an interpolant: its curve length, position, curvature and
// distance.
struct Sample {
  double s = 0.0;
  Hep3Vector x;
  double kappa = 0.0;
  double d = 0.0;
};

Sample SampleAt(const Interpolant& curve, const NkCrossingSurface& surface,
                double s) {
  Sample p;
  p.s = s;
  const double t = curve.Fraction(s);
  p.x = curve.Position(t);
  p.kappa = curve.Bend(t).mag();
  p.d = surface.Distance(p.x);
  return p;
}

// Whether a piece of curve from l to r, both on side `side`, cannot
// cross: its ends lie farther from the surface than the piece is long, or
// its chord stays on that side by more than the curve can stray from it.
// A curve of curvature kappa and length L strays at most kappa L^2 / 8
// from its chord, and never more than the diameter 2 / kappa of its turn
// (exact bounds for a helix); taken safety times over for the change of
// curvature in a field that is not uniform.
bool RuledOut(const NkCrossingSurface& surface, const Hep3Vector& xl,
              double dl, const Hep3Vector& xr, double dr, double length,
              double kappa, double side, double safety) {
  if (std::fabs(dl) + std::fabs(dr) > length) return true;
  const double stray =
      kappa > 0.0 ? std::min(kappa * length * length / 8.0, 2.0 / kappa) : 0.0;
  return surface.SideMarginOnSegment(xl, xr, side) > safety * stray;
}

}  // namespace

NkCrossingLocator::NkCrossingLocator(NkChordFinder* chordFinder)
    : fChordFinder(chordFinder) {}

void NkCrossingLocator::Refuse(const char* origin,
                               const std::string& why) const {
  std::ostringstream message;
  message << why;
  NkException(origin, "GeomField0003", kNkEventAbort, message);
}

void NkCrossingLocator::Derivative(Node& node) {
  if (node.hasDerivative) return;
  node.track.StoreToArray(node.y);
  const double length = node.track.GetCurveLength();
  const double charge = node.track.GetCharge();
  for (const Remembered& r : fRemembered) {
    if (r.used && r.length == length && r.charge == charge &&
        r.equation == fEquation &&
        std::memcmp(r.y, node.y, sizeof(node.y)) == 0) {
      std::memcpy(node.dyds, r.dyds, sizeof(node.dyds));
      node.hasDerivative = true;
      return;
    }
  }
  // Zeroed: an equation writes only its own slots.
  for (double& v : node.dyds) v = 0.0;
  fEquation->RightHandSide(node.y, node.dyds);
  Remembered& r = fRemembered[fNextRemembered];
  fNextRemembered = (fNextRemembered + 1) % kRememberedEnds;
  r.used = true;
  std::memcpy(r.y, node.y, sizeof(node.y));
  std::memcpy(r.dyds, node.dyds, sizeof(node.dyds));
  r.length = length;
  r.charge = charge;
  r.equation = fEquation;
  node.hasDerivative = true;
}

bool NkCrossingLocator::CurvePoint(const NkCrossingSurface& surface,
                                   const Node& from, double length,
                                   double tolerance, Node& to,
                                   int& curvePoints) {
  TakeState(to.track, from.track);
  to.hasDerivative = false;
  const double accuracy = std::min(
      kCoarsestAccuracy,
      std::max(kFinestAccuracy, kAccuracyShare * tolerance / length));
  ++curvePoints;
  // The driver stops after a budget of sub-steps; a long piece at a fine
  // accuracy takes several calls, each going on from where the last
  // stopped.
  const double target = from.track.GetCurveLength() + length;
  NkMagInt_Driver* driver = fChordFinder->GetDriver();
  for (int call = 0;; ++call) {
    const double before = to.track.GetCurveLength();
    if (driver->AccurateAdvance(to.track, target - before, accuracy, 0.0)) {
      break;
    }
    if (to.track.GetCurveLength() == target && driver->GetInaccurateSubSteps() > 0) {
      // There, with sub-steps at or below the driver's minimum step that
      // missed the accuracy (the driver warned).  The accuracy is relative
      // to each sub-step's length: kept while the error they can have
      // added stays within its share of the tolerance.
      const double missed = driver->GetInaccurateSubSteps() *
                            driver->GetWorstErrorRatio() * accuracy *
                            driver->GetMinimumStep();
      if (missed <= kMissedAccuracyShare * tolerance) {
        break;
      }
      Refuse(fOrigin, "A curve point of the search missed the accuracy its "
                      "tolerance needs.");
      return false;
    }
    if (!(to.track.GetCurveLength() > before) || call == kMaxDriverCalls) {
      Refuse(fOrigin, "The driver stopped short of a curve point of the search.");
      return false;
    }
  }
  to.distance = surface.Distance(to.track.GetPosition());
  if (!std::isfinite(to.distance)) {
    Refuse(fOrigin, "The surface's distance is not finite at a curve point.");
    return false;
  }
  return true;
}

void NkCrossingLocator::CrossingsOnPiece(const NkCrossingSurface& surface,
                                         const Node& a, const Node& b,
                                         double tolerance, double& side,
                                         Sink& sink) const {
  const double sa = a.track.GetCurveLength(), sb = b.track.GetCurveLength();
  const Interpolant curve(a.y, a.dyds, b.y, b.dyds, sa, sb - sa, fVariables);
  // The ends take the nodes' own positions and distances, so that a
  // crossing at a step's end is decided as the next step sees its start.
  Sample left;
  left.s = sa;
  left.x = a.track.GetPosition();
  left.kappa = Curvature(a.y, a.dyds).mag();
  left.d = a.distance;
  Sample right;
  right.s = sb;
  right.x = b.track.GetPosition();
  right.kappa = Curvature(b.y, b.dyds).mag();
  right.d = b.distance;
  if (side == 0.0) {
    // A start on the surface: the side the curve leaves to.
    for (const double t : kSideProbes) {
      const double d = t < 1.0 ? surface.Distance(curve.Position(t)) : right.d;
      if (d != 0.0) {
        side = Sign(d);
        break;
      }
    }
    if (side == 0.0) return;  // the whole piece lies on the surface
  }

  Sample pieces[kMaxPieces];
  int held = 0;
  pieces[held++] = right;
  while (held > 0 && !sink.full) {
    const Sample r = pieces[held - 1];
    const double length = r.s - left.s;
    if (!(length > 0.0)) {
      left = r;
      --held;
      continue;
    }
    if (r.s <= sink.afterLength && r.d != 0.0) {
      // Wholly at or before the curve length asked about.
      side = Sign(r.d);
      left = r;
      --held;
      continue;
    }
    if (Across(r.d, side)) {
      // The crossing between left and r, kept on r's side: the side
      // changes there, and the search goes on from it.
      Sample l = left, x = r;
      double wl = l.d, wr = x.d;
      int kept = 0;  // -1: l was kept last, +1: x was kept last
      for (int i = 0; i < kMaxRootIterations; ++i) {
        if (std::fabs(x.d) <= kRootShare * tolerance) break;
        const double width = x.s - l.s;
        if (!(width > std::numeric_limits<double>::epsilon() *
                          std::max(std::fabs(x.s), 1.0))) {
          break;
        }
        double fraction = 0.5;
        if (i < kFalsePositionIterations && wl != wr) {
          fraction = std::min(1.0 - kEdgeFraction,
                              std::max(kEdgeFraction, wl / (wl - wr)));
        }
        const Sample m = SampleAt(curve, surface, l.s + fraction * width);
        if (Across(m.d, side)) {
          x = m;
          wr = m.d;
          if (kept == -1) wl *= 0.5;
          kept = -1;
        } else {
          l = m;
          wl = m.d;
          if (kept == +1) wr *= 0.5;
          kept = +1;
        }
      }
      if (x.s > sink.afterLength && surface.InBounds(x.x)) {
        if (sink.count == sink.capacity) {
          sink.full = true;
          return;
        }
        NkSurfaceCrossing& c = sink.crossings[sink.count++];
        double y[kStateArrayLength];
        if (x.s == sb) {
          TakeState(c.state, b.track);
        } else {
          curve.State(curve.Fraction(x.s), y);
          CarryTimes(a.y, a.track.GetRestMass(), fVariables, x.s - sa, y);
          TakeState(c.state, a.track);
          c.state.LoadFromArray(y, kStateArrayLength);
          c.state.SetCurveLength(x.s);
        }
        c.direction = side > 0.0 ? -1 : +1;
        if (sink.stopWhenFull && sink.count == sink.capacity) return;
      }
      side = -side;
      left = x;
      continue;
    }
    if (length <= tolerance ||
        RuledOut(surface, left.x, left.d, r.x, r.d, length,
                 std::max(left.kappa, r.kappa), side, kSagittaSafety) ||
        held == kMaxPieces) {
      left = r;
      --held;
      continue;
    }
    pieces[held++] = SampleAt(curve, surface, left.s + 0.5 * length);
  }
}

bool NkCrossingLocator::Search(const NkCrossingSurface& surface,
                               const NkFieldTrack& stepStart,
                               const NkFieldTrack& stepEnd, double tolerance,
                               Sink& sink, long& fieldEvaluations,
                               int& curvePoints) {
  fEquation = EquationOf(fChordFinder);
  if (fEquation == nullptr) {
    Refuse(fOrigin,
           "The chord finder has no driver, stepper or equation of motion.");
    return false;
  }
  fVariables = std::min(kStateArrayLength,
                        std::max(6, fChordFinder->GetDriver()
                                        ->GetStepper()
                                        ->GetNumberOfVariables()));
  const long evaluationsBefore = fEquation->GetFieldEvaluationCount();
  struct Count {
    const NkEquationOfMotion* equation;
    long before;
    long& into;
    ~Count() { into = equation->GetFieldEvaluationCount() - before; }
  } count{fEquation, evaluationsBefore, fieldEvaluations};

  const double stepLength =
      stepEnd.GetCurveLength() - stepStart.GetCurveLength();
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
    std::ostringstream why;
    why << "The tolerance " << tolerance << " mm is not positive and finite.";
    Refuse(fOrigin, why.str());
    return false;
  }
  if (std::isnan(sink.afterLength)) {
    Refuse(fOrigin, "The curve length to search after is not a number.");
    return false;
  }
  if (!(stepLength >= 0.0) || !std::isfinite(stepLength)) {
    std::ostringstream why;
    why << "The step's end (curve length " << stepEnd.GetCurveLength()
        << " mm) does not follow its start (" << stepStart.GetCurveLength()
        << " mm).";
    Refuse(fOrigin, why.str());
    return false;
  }
  const double startDistance = surface.Distance(stepStart.GetPosition());
  const double endDistance = surface.Distance(stepEnd.GetPosition());
  if (!std::isfinite(startDistance) || !std::isfinite(endDistance)) {
    Refuse(fOrigin,
           "The surface's distance is not finite at the ends of the step.");
    return false;
  }
  // Most steps of a host lie far from most surfaces: ruled out from the
  // end distances alone, before any state is copied.
  if (startDistance * endDistance > 0.0 &&
      std::fabs(startDistance) + std::fabs(endDistance) > stepLength) {
    return true;
  }
  Node& left = fLeft;
  TakeState(left.track, stepStart);
  left.distance = startDistance;
  left.hasDerivative = false;
  Node* pieces = fPieces;
  int held = 0;
  TakeState(pieces[held].track, stepEnd);
  pieces[held].distance = endDistance;
  pieces[held].hasDerivative = false;
  ++held;
  // The side the curve is on; 0 while it starts on the surface (decided by
  // the first piece's interpolant).
  double side = Sign(startDistance);

  while (held > 0) {
    Node& right = pieces[held - 1];
    const double length =
        right.track.GetCurveLength() - left.track.GetCurveLength();
    const bool skipped =
        right.track.GetCurveLength() <= sink.afterLength && right.distance != 0.0;
    bool ruledOut = !(length > 0.0) || skipped;
    if (!ruledOut && side != 0.0 && !Across(right.distance, side)) {
      // First from the distances alone, which costs nothing; then from
      // the curvature at the ends.
      const Hep3Vector xl = left.track.GetPosition();
      const Hep3Vector xr = right.track.GetPosition();
      ruledOut = std::fabs(left.distance) + std::fabs(right.distance) > length;
      if (!ruledOut) {
        Derivative(left);
        Derivative(right);
        const double kappa = std::max(Curvature(left.y, left.dyds).mag(),
                                      Curvature(right.y, right.dyds).mag());
        ruledOut = RuledOut(surface, xl, left.distance, xr, right.distance,
                            length, kappa, side, kSagittaSafety);
      }
    }
    if (ruledOut) {
      if (skipped) side = Sign(right.distance);
      left = right;
      --held;
      continue;
    }
    Derivative(left);
    Derivative(right);
    // The interpolant's error, from the equation's residual at the middle.
    const Interpolant curve(left.y, left.dyds, right.y, right.dyds,
                            left.track.GetCurveLength(), length, fVariables);
    double y[kStateArrayLength], dyds[kStateArrayLength] = {};
    curve.State(0.5, y);
    fEquation->RightHandSide(y, dyds);
    const double residual = (curve.Bend(0.5) - Curvature(y, dyds)).mag();
    const double error = kResidualSafety * residual * kResidualToError *
                         length * length;
    if (error <= kInterpolantShare * tolerance || length <= tolerance) {
      CrossingsOnPiece(surface, left, right, tolerance, side, sink);
      if (sink.full) {
        Refuse(fOrigin, "The step crosses the surface more often than the "
                        "crossings it can hold.");
        return false;
      }
      if (sink.stopWhenFull && sink.count == sink.capacity) return true;
      left = right;
      --held;
      continue;
    }
    if (curvePoints >= kMaxCurvePoints || held == kMaxPieces) {
      Refuse(fOrigin, "The step's curve was not within the tolerance after "
                      "the most curve points a search may make.");
      return false;
    }
    Node& middle = pieces[held];
    if (!CurvePoint(surface, left, 0.5 * length, tolerance, middle,
                    curvePoints)) {
      return false;
    }
    ++held;
  }
  return true;
}

NkCrossingLocator::Result NkCrossingLocator::FindNextCrossing(
    const NkCrossingSurface& surface, const NkFieldTrack& stepStart,
    const NkFieldTrack& stepEnd, double afterLength, double tolerance) {
  if (fOrigin[0] == '\0') fOrigin = kNextOrigin;
  Result result;
  NkSurfaceCrossing found;
  Sink sink;
  sink.crossings = &found;
  sink.capacity = 1;
  sink.afterLength = afterLength;
  sink.stopWhenFull = true;
  result.completed = Search(surface, stepStart, stepEnd, tolerance, sink,
                            result.fieldEvaluations, result.curvePoints);
  fOrigin = "";
  if (result.completed && sink.count == 1) {
    result.found = true;
    TakeState(result.crossing, found.state);
    result.direction = found.direction;
  }
  return result;
}

NkCrossingLocator::Result NkCrossingLocator::FindFirstCrossing(
    const NkCrossingSurface& surface, const NkFieldTrack& stepStart,
    const NkFieldTrack& stepEnd, double tolerance) {
  fOrigin = kFirstOrigin;
  return FindNextCrossing(surface, stepStart, stepEnd,
                          -std::numeric_limits<double>::infinity(), tolerance);
}

bool NkCrossingLocator::FindAllCrossings(const NkCrossingSurface& surface,
                                         const NkFieldTrack& stepStart,
                                         const NkFieldTrack& stepEnd,
                                         NkStepCrossings& into,
                                         double tolerance) {
  fOrigin = kAllOrigin;
  Sink sink;
  sink.crossings = into.crossings;
  sink.capacity = NkStepCrossings::kCapacity;
  sink.afterLength = -std::numeric_limits<double>::infinity();
  into.curvePoints = 0;
  into.completed = Search(surface, stepStart, stepEnd, tolerance, sink,
                          into.fieldEvaluations, into.curvePoints);
  into.count = sink.count;
  fOrigin = "";
  return into.completed;
}

NkStepCrossings NkCrossingLocator::FindAllCrossings(
    const NkCrossingSurface& surface, const NkFieldTrack& stepStart,
    const NkFieldTrack& stepEnd, double tolerance) {
  NkStepCrossings result;
  FindAllCrossings(surface, stepStart, stepEnd, result, tolerance);
  return result;
}
