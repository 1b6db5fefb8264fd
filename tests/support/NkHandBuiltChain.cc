/*
 * Walks a track to a target curve length through a chord finder set over a driver and stepper, one
 * chord-limited step per call.
 */
#include "support/NkHandBuiltChain.hh"

#include <algorithm>

#include "driver/NkMagInt_Driver.hh"

namespace nktest {

namespace {
constexpr int kMaxCalls = 100000;        // no test needs nearly as many
constexpr double kLengthSlack = 1e-9;    // mm left over counts as done
}  // namespace

// fStepper is declared before fChordFinder, so it is already built when the driver takes its
// address and variable count.
HandBuiltChain::HandBuiltChain(NkEquationOfMotion* equation,
                               int numberOfVariables)
    : fStepper(equation, numberOfVariables),
      fChordFinder(new NkMagInt_Driver(kMinimumStep, &fStepper,
                                       fStepper.GetNumberOfVariables(), 1)) {}

int HandBuiltChain::Advance(NkFieldTrack& track, double length, double eps,
                            double maxStep,
                            std::vector<NkFieldTrack>* points) {
  const double target = track.GetCurveLength() + length;
  for (int calls = 1; calls <= kMaxCalls; ++calls) {
    const double remaining = target - track.GetCurveLength();
    const double advanced = fChordFinder.AdvanceChordLimited(
        track, std::min(remaining, maxStep), eps, Hep3Vector(0, 0, 0), 0.0);
    if (points) points->push_back(track);
    // Negated so that a NaN advance ends the walk too, as zero or less does; the point is already
    // recorded.
    if (!(advanced > 0.0)) return -1;
    if (target - track.GetCurveLength() <= kLengthSlack) return calls;
  }
  return -1;
}

}  // namespace nktest
