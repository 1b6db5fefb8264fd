#ifndef NK_CROSSINGLOCATOR_HH
#define NK_CROSSINGLOCATOR_HH

#include "chord/NkChordFinder.hh"
#include "track/NkCrossingSurface.hh"
#include "track/NkFieldTrack.hh"

// One crossing of a surface by a step's curve: a plain value.
struct NkSurfaceCrossing {
  NkFieldTrack state = NkFieldTrack('0');  // on the curve, at the crossing
  // +1 from the surface's negative side to its positive side, -1 back.
  int direction = 0;
};

// Every crossing of one step, in the order of the curve, each once.
struct NkStepCrossings {
  // Crossings one step can hold; a step of a looper in a detector crosses
  // a surface a few times at most.
  static constexpr int kCapacity = 16;
  NkSurfaceCrossing crossings[kCapacity];
  int count = 0;
  bool completed = false;  // false: refused, given up or full (a report)
  long fieldEvaluations = 0;
  int curvePoints = 0;  // integrations made with the driver
};

// Finds where the curved path of one step crosses a surface, for a host
// that records hits.  Given the track states at the two ends of a step
// (the state before and after AdvanceChordLimited), it returns the states
// on the curve where the surface's signed distance changes sign, to within
// a tolerance (mm): |d| <= tolerance at each point returned, and the point
// within the tolerance of the curve from stepStart.
//
//   NkCrossingLocator locator(manager->GetChordFinder());
//   const NkFieldTrack before = track;
//   chordFinder->AdvanceChordLimited(track, stepMax, accuracy, Hep3Vector(), 0);
//   const NkStepCrossings hits = locator.FindAllCrossings(layer, before, track);
//   for (int i = 0; i < hits.count; ++i) record(hits.crossings[i].state);
//
// Which crossings belong to a step.  A crossing is counted in the step
// whose curve length range (start, end] holds it: one exactly at a step's
// end (d = 0 there) belongs to that step, one exactly at its start to the
// step before, so that a host whose steps follow each other counts each
// crossing once.  A start on the surface takes the side the curve leaves
// to.  A crossing of a bounded surface outside its bounds is not counted.
// A grazing pass that touches the surface, or dips across it by less than
// the tolerance, may count as no crossing.
//
// How.  The step's curve is the quintic Hermite interpolant of its end
// positions, directions and curvatures (one field evaluation per end; the
// last few ends are remembered, so the next step's start and the other
// surfaces of the same step cost nothing).  Its error is estimated from
// the equation's residual at the step's middle (one field evaluation): for
// a curve matching the position and its first two derivatives at both
// ends, the error at the middle is the residual there times L^2 / 24.
// Where that exceeds half the tolerance, the step is halved at a curve
// point integrated from its start with the chord finder's driver (to a
// tenth of the tolerance over its length, relative accuracies down to
// 1e-12), and each half is interpolated again.  The crossings are then
// found on the interpolants without further field evaluations, to a
// thousandth of the tolerance.  A step whose ends lie farther from the
// surface than the step is long costs nothing; one whose chord stays on
// one side by more than twice the most its curve can stray from it (from
// the curvature at its ends: kappa L^2 / 8, at most the diameter 2 / kappa)
// costs the derivatives at its ends.
//
// Accuracy and cost.  The curve is the one through the step's end: the
// step's own integration error adds to that of the points returned.  A
// host tracking chord-limited steps with an accuracy of 1e-5 or finer
// (the default delta chord of 0.25 mm) keeps that error far below 1e-7
// mm; at the default tolerance of 1e-7 mm a crossing then costs two to
// six field evaluations (a uniform field, a detector's solenoid).  Tolerances below about 1e-10 mm ask more than
// the driver's finest accuracy gives over a long step and may be refused.
//
// The state at a crossing: position and direction from the interpolant,
// |p| and every other integrated slot (times, spin) from the cubic Hermite
// of its end values and derivatives, the charge and moments of the step's
// start.
//
// Nothing is allocated on the heap; the search's work space (some 30 kB)
// is part of the object.  The chord finder is not owned.  Used
// by one thread, as the chord finder; PrepareForParticle the track before
// a search, as for tracking.
class NkCrossingLocator {
 public:
  // The tolerance when none is given (mm): far below a detector's
  // resolution and well above the rounding of positions of metres.
  static constexpr double kDefaultTolerance = 1e-7;
  // Integrations one search may make: a well-tracked step needs none, a
  // long step at a fine tolerance a few dozen; the bound stops a surface
  // that is not a distance from halving without end.
  static constexpr int kMaxCurvePoints = 400;

  struct Result {
    bool found = false;      // a crossing within the step
    bool completed = false;  // false: refused or given up (a report says why)
    NkFieldTrack crossing = NkFieldTrack('0');  // the state there, if found
    int direction = 0;  // of the crossing found, as NkSurfaceCrossing's
    long fieldEvaluations = 0;
    int curvePoints = 0;  // integrations made
  };

  explicit NkCrossingLocator(NkChordFinder* chordFinder);

  // The first crossing of the step.  stepEnd must lie on the curve from
  // stepStart (its curve length not below stepStart's).  Refused with an
  // event-abort report "GeomField0003", found and completed false: a chord
  // finder without a driver, stepper or equation, a tolerance that is not
  // positive and finite, an end before the start, or a distance that is
  // not finite.  A driver that stops short ends the search the same way.
  Result FindFirstCrossing(const NkCrossingSurface& surface,
                           const NkFieldTrack& stepStart,
                           const NkFieldTrack& stepEnd,
                           double tolerance = kDefaultTolerance);
  // The first crossing of the step whose curve length is beyond
  // afterLength (mm, on the tracks' scale).  Given the curve length of a
  // crossing this call or the others returned for the same step, it
  // returns the next one, never the same one again.  A NaN afterLength is
  // refused as above.
  Result FindNextCrossing(const NkCrossingSurface& surface,
                          const NkFieldTrack& stepStart,
                          const NkFieldTrack& stepEnd, double afterLength,
                          double tolerance = kDefaultTolerance);
  // Every crossing of the step, in order.  More than
  // NkStepCrossings::kCapacity is a report; the first ones are kept and
  // completed is false.
  NkStepCrossings FindAllCrossings(const NkCrossingSurface& surface,
                                   const NkFieldTrack& stepStart,
                                   const NkFieldTrack& stepEnd,
                                   double tolerance = kDefaultTolerance);
  // The same into the caller's list, which a host keeps from step to step
  // (the list is large enough that building one per call shows); returns
  // into.completed.
  bool FindAllCrossings(const NkCrossingSurface& surface,
                        const NkFieldTrack& stepStart,
                        const NkFieldTrack& stepEnd, NkStepCrossings& into,
                        double tolerance = kDefaultTolerance);

 private:
  // Share of the tolerance the integration error of one curve point may
  // take, and the range of relative accuracies asked of the driver.
  static constexpr double kAccuracyShare = 0.1;
  static constexpr double kFinestAccuracy = 1e-12;
  static constexpr double kCoarsestAccuracy = 1e-4;
  // Share of the tolerance a curve point whose last sub-steps at the
  // driver's minimum step missed the accuracy asked may still take.
  static constexpr double kMissedAccuracyShare = 0.1;
  // Driver calls one curve point may take (each a budget of sub-steps).
  static constexpr int kMaxDriverCalls = 100;
  // Share of the tolerance the interpolant's estimated error may take;
  // the rest is left to the step's own error and the root's.
  static constexpr double kInterpolantShare = 0.5;
  // Factor on the interpolant's error estimated from its residual, for the
  // change of the sixth derivative along a step in a field that is not
  // uniform.
  static constexpr double kResidualSafety = 2.0;
  // The root on an interpolant is found to this share of the tolerance.
  static constexpr double kRootShare = 1e-3;
  // Factor on the most a piece can stray from its chord, estimated from the
  // curvature at its ends, for the change of curvature along it in a field
  // that is not uniform.
  static constexpr double kSagittaSafety = 2.0;
  // Pieces held at once: halving 60 times takes any step below the
  // tolerance.
  static constexpr int kMaxPieces = 64;
  // Step ends whose derivatives are remembered: the two ends of the step
  // and the points a refinement added.
  static constexpr int kRememberedEnds = 4;

  // A point of the step's curve: an integrated state, its distance, and
  // the derivatives of its state, once evaluated.
  struct Node {
    NkFieldTrack track = NkFieldTrack('0');
    double distance = 0.0;
    bool hasDerivative = false;
    double y[kStateArrayLength] = {};
    double dyds[kStateArrayLength] = {};
  };
  struct Remembered {
    bool used = false;
    double y[kStateArrayLength] = {};
    double length = 0.0;
    double charge = 0.0;
    const void* equation = nullptr;
    double dyds[kStateArrayLength] = {};
  };
  // The search under way: where crossings go, and how many it keeps.
  struct Sink {
    NkSurfaceCrossing* crossings = nullptr;
    int capacity = 0;
    int count = 0;
    double afterLength = 0.0;
    bool stopWhenFull = false;  // the first `capacity` are all it asks for
    bool full = false;          // a crossing did not fit
  };

  // The common search behind the three calls; false when refused.
  bool Search(const NkCrossingSurface& surface, const NkFieldTrack& stepStart,
              const NkFieldTrack& stepEnd, double tolerance, Sink& sink,
              long& fieldEvaluations, int& curvePoints);
  // The crossings of the piece from a to b on its interpolant; side is the
  // side the piece starts on and becomes the side it ends on.
  void CrossingsOnPiece(const NkCrossingSurface& surface, const Node& a,
                        const Node& b, double tolerance, double& side,
                        Sink& sink) const;
  void Derivative(Node& node);
  // The curve point `length` beyond `from`; false (a report) when the
  // driver stopped short or the distance is not finite.
  bool CurvePoint(const NkCrossingSurface& surface, const Node& from,
                  double length, double tolerance, Node& to, int& curvePoints);
  void Refuse(const char* origin, const std::string& why) const;

  NkChordFinder* fChordFinder;
  NkEquationOfMotion* fEquation = nullptr;  // of the search under way
  int fVariables = 6;                       // integrated by the driver
  // The search's work space, kept in the object so that a call builds
  // none of it: the start of the piece looked at, and the ends held.
  Node fLeft;
  Node fPieces[kMaxPieces];
  Remembered fRemembered[kRememberedEnds];
  int fNextRemembered = 0;
  // The public call under way, for the reports.
  const char* fOrigin = "";
};

#endif
