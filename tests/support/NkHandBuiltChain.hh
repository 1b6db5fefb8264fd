#ifndef NK_HANDBUILTCHAIN_TEST_HH
#define NK_HANDBUILTCHAIN_TEST_HH

#include <vector>

#include "chord/NkChordFinder.hh"
#include "equations/NkEquationOfMotion.hh"
#include "steppers/NkClassicalRK4.hh"
#include "track/NkFieldTrack.hh"

namespace nktest {

// Equation -> NkClassicalRK4 with a chosen number of variables -> driver ->
// chord finder, built by hand as a user does for the equations the chord
// finder does not create itself.  The equation is the caller's; the chord
// finder owns the driver; the stepper is a member and outlives the chord
// finder (members are destroyed in reverse order).
class HandBuiltChain {
 public:
  static constexpr double kMinimumStep = 0.01;  // mm, the driver's hmin

  HandBuiltChain(NkEquationOfMotion* equation, int numberOfVariables);

  // Advances the track by `length` of path in chord-limited steps of at
  // most maxStep, with relative accuracy eps; returns the number of calls,
  // or -1 if the chord finder stopped advancing.  Each end point is added
  // to `points` when given.
  int Advance(NkFieldTrack& track, double length, double eps,
              double maxStep = kNkNotSet,
              std::vector<NkFieldTrack>* points = nullptr);

  NkChordFinder& ChordFinder() { return fChordFinder; }
  NkClassicalRK4& Stepper() { return fStepper; }

 private:
  NkClassicalRK4 fStepper;
  NkChordFinder fChordFinder;
};

}  // namespace nktest

#endif
