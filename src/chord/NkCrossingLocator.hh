#ifndef NK_CROSSINGLOCATOR_HH
#define NK_CROSSINGLOCATOR_HH

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingSurface.hh"
#include "track/NkFieldTrack.hh"

// Finds where the curved path of one step crosses a surface, for a host
// that records hits.  Given the track states at the two ends of a step
// (the state before and after AdvanceChordLimited), it returns the state
// on the curve where the surface's signed distance first changes sign,
// to within a tolerance (mm): |d| <= tolerance at the point returned.
//
//   NkCrossingLocator locator(manager->GetChordFinder());
//   const NkFieldTrack before = track;
//   chordFinder->AdvanceChordLimited(track, stepMax, accuracy, Hep3Vector(), 0);
//   const auto hit = locator.FindFirstCrossing(layer, before, track);
//   if (hit.found) record(hit.crossing);
//
// How: a step whose ends lie on opposite sides is refined by the Illinois
// form of regula falsi on the curve length, each curve point integrated
// from the nearer bracketing point with the chord finder's driver.  A step
// whose ends lie on the same side may still cross twice (a chord that
// cuts through a layer, a track that turns back): it is halved until each
// piece either changes sign, or is ruled out, or is shorter than the
// tolerance.  A piece is ruled out when its chord stays on the start's side
// by more than twice the sagitta its turn implies, or when its ends lie
// farther from the surface than the piece is long (the distance changes no
// faster than the position).  So a grazing track
// that passes the surface without crossing it, or touches it within the
// tolerance, has no crossing; one that dips across by more is found.  When
// one piece changes sign, the crossing found is one in that piece: two more
// crossings within the same piece, closer together than its length, are
// not looked for.
//
// The tolerance bounds |d| at the point returned, on the curve as
// integrated.  Each curve point is integrated to a tenth of the tolerance
// over its length where the driver can (relative accuracies down to
// 1e-12), so that the point also lies that close to the true path from
// stepStart.  The cost is reported as field evaluations (those of the
// chord finder's equation of motion); steps that pass far from the surface
// cost none.
//
// The chord finder is not owned.  Used by one thread, as the chord finder.
class NkCrossingLocator {
 public:
  // The tolerance when none is given (mm): far below a detector's
  // resolution and well above the rounding of positions of metres.
  static constexpr double kDefaultTolerance = 1e-7;
  // Integrations one search may make: a crossing needs a handful, a
  // grazing pass a few dozen; the bound stops a surface that is not a
  // distance from halving without end.
  static constexpr int kMaxCurvePoints = 400;

  struct Result {
    bool found = false;      // a crossing within the step
    bool completed = false;  // false: refused or given up (a report says why)
    NkFieldTrack crossing = NkFieldTrack('0');  // the state there, if found
    long fieldEvaluations = 0;
    int curvePoints = 0;  // integrations made
  };

  explicit NkCrossingLocator(NkChordFinder* chordFinder);

  // stepEnd must lie on the curve from stepStart (its curve length not
  // below stepStart's).  A start exactly on the surface is not a crossing
  // (the step that ended there reported it).  Refused with an event-abort
  // report, found and completed false: a chord finder without a driver,
  // stepper or equation, a tolerance that is not positive and finite, an
  // end before the start, or a distance that is not finite.  A driver that
  // stops short ends the search the same way.
  Result FindFirstCrossing(const NkCrossingSurface& surface,
                           const NkFieldTrack& stepStart,
                           const NkFieldTrack& stepEnd,
                           double tolerance = kDefaultTolerance);

 private:
  // Share of the tolerance the integration error of one curve point may
  // take, and the range of relative accuracies asked of the driver.
  static constexpr double kAccuracyShare = 0.1;
  static constexpr double kFinestAccuracy = 1e-12;
  // Driver calls one curve point may take (each a budget of sub-steps).
  static constexpr int kMaxDriverCalls = 100;
  static constexpr double kCoarsestAccuracy = 1e-4;
  // Factor on the sagitta estimated from a piece's turn, for the change of
  // curvature along it in a field that is not uniform.
  static constexpr double kSagittaSafety = 2.0;
  // Pieces of the same-side search held at once: halving 60 times takes
  // any step below the tolerance.
  static constexpr int kMaxPieces = 64;

  struct Point {
    NkFieldTrack track = NkFieldTrack('0');
    double distance = 0.0;
  };

  // The curve point `length` beyond `from`; false (a report) when the
  // driver stopped short or the distance is not finite.
  bool CurvePoint(const NkCrossingSurface& surface, const Point& from,
                  double length, double tolerance, Point& to, Result& result);
  // The crossing between a and b, whose distances have opposite signs
  // (b's may be zero).
  void Refine(const NkCrossingSurface& surface, Point a, Point b,
              double tolerance, Result& result);
  void Refuse(const std::string& why, Result& result) const;

  NkChordFinder* fChordFinder;
};

#endif
