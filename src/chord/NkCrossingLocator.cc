#include "chord/NkCrossingLocator.hh"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "host/NkException.hh"

namespace {

constexpr const char* kOrigin = "NkCrossingLocator::FindFirstCrossing()";
// Regula falsi never places a point closer than this fraction of the
// bracket to either end, so that a bracket end on the surface cannot hold
// it still.
constexpr double kEdgeFraction = 1e-3;

// Whether a distance d lies across the surface from the side of the start
// (or on it).
bool Across(double d, double side) { return side > 0.0 ? d <= 0.0 : d >= 0.0; }

NkEquationOfMotion* EquationOf(NkChordFinder* chordFinder) {
  if (chordFinder == nullptr || chordFinder->GetDriver() == nullptr ||
      chordFinder->GetDriver()->GetStepper() == nullptr) {
    return nullptr;
  }
  return chordFinder->GetDriver()->GetStepper()->GetEquationOfMotion();
}

}  // namespace

NkCrossingLocator::NkCrossingLocator(NkChordFinder* chordFinder)
    : fChordFinder(chordFinder) {}

void NkCrossingLocator::Refuse(const std::string& why, Result& result) const {
  std::ostringstream message;
  message << why;
  NkException(kOrigin, "GeomField0003", kNkEventAbort, message);
  result.found = false;
  result.completed = false;
}

bool NkCrossingLocator::CurvePoint(const NkCrossingSurface& surface,
                                   const Point& from, double length,
                                   double tolerance, Point& to,
                                   Result& result) {
  to.track = from.track;
  if (length > 0.0) {
    const double accuracy = std::min(
        kCoarsestAccuracy,
        std::max(kFinestAccuracy, kAccuracyShare * tolerance / length));
    ++result.curvePoints;
    // The driver stops after a budget of sub-steps; a long piece at a fine
    // accuracy takes several calls, each going on from where the last
    // stopped.
    const double target = from.track.GetCurveLength() + length;
    for (int call = 0;; ++call) {
      const double before = to.track.GetCurveLength();
      const double rest = target - before;
      if (fChordFinder->GetDriver()->AccurateAdvance(to.track, rest, accuracy,
                                                     0.0)) {
        break;
      }
      if (!(to.track.GetCurveLength() > before) || call == kMaxDriverCalls) {
        Refuse("The driver stopped short of a curve point of the search.",
               result);
        return false;
      }
    }
  }
  to.distance = surface.Distance(to.track.GetPosition());
  if (!std::isfinite(to.distance)) {
    Refuse("The surface's distance is not finite at a curve point.", result);
    return false;
  }
  return true;
}

void NkCrossingLocator::Refine(const NkCrossingSurface& surface, Point a,
                               Point b, double tolerance, Result& result) {
  const double side = a.distance != 0.0 ? a.distance : -b.distance;
  // The Illinois weights: the distance of an end kept twice in a row is
  // halved, which keeps the convergence superlinear.
  double wa = a.distance, wb = b.distance;
  int kept = 0;  // -1: a was kept last, +1: b was kept last
  while (true) {
    if (a.distance != 0.0 && std::fabs(a.distance) <= tolerance) {
      result.crossing = a.track;
      break;
    }
    if (std::fabs(b.distance) <= tolerance) {
      result.crossing = b.track;
      break;
    }
    const double length = b.track.GetCurveLength() - a.track.GetCurveLength();
    if (length <= tolerance) {
      // Either end is within the tolerance of the crossing between them.
      result.crossing = std::fabs(a.distance) < std::fabs(b.distance) ? a.track
                                                                      : b.track;
      break;
    }
    if (result.curvePoints >= kMaxCurvePoints) {
      Refuse("No crossing within the tolerance after the most curve points "
             "a search may make.",
             result);
      return;
    }
    double fraction = wa / (wa - wb);
    fraction = std::min(1.0 - kEdgeFraction, std::max(kEdgeFraction, fraction));
    Point x;
    if (!CurvePoint(surface, a, fraction * length, tolerance, x, result)) return;
    if (Across(x.distance, side)) {
      b = x;
      wb = x.distance;
      if (kept == -1) wa *= 0.5;
      kept = -1;
    } else {
      a = x;
      wa = x.distance;
      if (kept == +1) wb *= 0.5;
      kept = +1;
    }
  }
  result.found = true;
  result.completed = true;
}

NkCrossingLocator::Result NkCrossingLocator::FindFirstCrossing(
    const NkCrossingSurface& surface, const NkFieldTrack& stepStart,
    const NkFieldTrack& stepEnd, double tolerance) {
  Result result;
  const NkEquationOfMotion* equation = EquationOf(fChordFinder);
  if (equation == nullptr) {
    Refuse("The chord finder has no driver, stepper or equation of motion.",
           result);
    return result;
  }
  const long evaluationsBefore = equation->GetFieldEvaluationCount();
  auto finish = [&]() {
    result.fieldEvaluations =
        equation->GetFieldEvaluationCount() - evaluationsBefore;
    return result;
  };

  const double stepLength = stepEnd.GetCurveLength() - stepStart.GetCurveLength();
  if (!(tolerance > 0.0) || !std::isfinite(tolerance)) {
    std::ostringstream why;
    why << "The tolerance " << tolerance << " mm is not positive and finite.";
    Refuse(why.str(), result);
    return finish();
  }
  if (!(stepLength >= 0.0) || !std::isfinite(stepLength)) {
    std::ostringstream why;
    why << "The step's end (curve length " << stepEnd.GetCurveLength()
        << " mm) does not follow its start (" << stepStart.GetCurveLength()
        << " mm).";
    Refuse(why.str(), result);
    return finish();
  }
  Point start;
  start.track = stepStart;
  start.distance = surface.Distance(stepStart.GetPosition());
  Point end;
  end.track = stepEnd;
  end.distance = surface.Distance(stepEnd.GetPosition());
  if (!std::isfinite(start.distance) || !std::isfinite(end.distance)) {
    Refuse("The surface's distance is not finite at the ends of the step.",
           result);
    return finish();
  }
  // The side the step starts on; a start on the surface takes the side of
  // the end.
  const double side = start.distance != 0.0 ? start.distance : end.distance;
  if (side == 0.0) {
    result.completed = true;  // the whole chord lies on the surface's trace
    return finish();
  }

  // Pieces still to look at, from `left` to each held end in turn (the
  // nearest on top), so that the first crossing along the curve is found
  // first.
  Point pieces[kMaxPieces];
  int held = 0;
  pieces[held++] = end;
  Point left = start;
  while (held > 0) {
    const Point& right = pieces[held - 1];
    if (Across(right.distance, side)) {
      Refine(surface, left, right, tolerance, result);
      return finish();
    }
    const double length =
        right.track.GetCurveLength() - left.track.GetCurveLength();
    // The piece lies within its sagitta of its chord: with the turn
    // between its end directions, about length x turn / 8 (exact for a
    // circle), taken kSagittaSafety times over.  A chord that stays on the
    // start's side by more than that cannot have the curve cross.
    const Hep3Vector u = left.track.GetMomentum(), v = right.track.GetMomentum();
    const double turn = std::atan2(u.cross(v).mag(), u.dot(v));
    const double sagitta = kSagittaSafety * length * turn / 8.0;
    const double sideSign = side > 0.0 ? 1.0 : -1.0;
    const double margin = surface.SideMarginOnSegment(
        left.track.GetPosition(), right.track.GetPosition(), sideSign);
    const bool ruledOut =
        margin > sagitta ||
        std::fabs(left.distance) + std::fabs(right.distance) > length;
    if (ruledOut || length <= tolerance || held == kMaxPieces) {
      left = right;
      --held;
      continue;
    }
    if (result.curvePoints >= kMaxCurvePoints) {
      Refuse("The search for a double crossing used the most curve points a "
             "search may make.",
             result);
      return finish();
    }
    Point middle;
    if (!CurvePoint(surface, left, 0.5 * length, tolerance, middle, result)) {
      return finish();
    }
    pieces[held++] = middle;
  }
  result.completed = true;
  return finish();
}
