// Every stepper of the library inside the chord finder and the driver: the
// same proton is tracked over 2 m of a uniform 1 T field and its end point
// compared with the exact helix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "support/NkHelixReference.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::StepperEntry;

const double kMass = 938.272 * CLHEP::MeV;
const double kMinimumStep = 0.01 * CLHEP::mm;
const double kLength = 2.0 * CLHEP::m;
// Helices are exact in a uniform field: only rounding over ~100 steps.
const double kHelixRelative = 1e-10;
// The sampled sagitta of a step may exceed the chord distance the stepper
// estimated by a little.
const double kSagittaSlack = 1.0 + 1e-3;

// Relative accuracy asked of each method: low orders get a looser one so
// that the run stays short (the error-controlled sub-steps scale as
// eps^(-1/order)).
// Higher orders than the table's last share its accuracy.
double AccuracyFor(int order) {
  static const double kAccuracy[] = {0.0, 1e-3, 1e-4, 1e-5, 1e-6};
  constexpr int kLast = sizeof kAccuracy / sizeof kAccuracy[0] - 1;
  return kAccuracy[std::clamp(order, 0, kLast)];
}

class ChordFinderWithStepper : public ::testing::TestWithParam<StepperEntry> {
 protected:
  nktest::StreamCapture fOut{Nkcout};
  nktest::StreamCapture fErr{Nkcerr};
};

TEST_P(ChordFinderWithStepper, ProtonOverTwoMetresFollowsExactHelix) {
  const StepperEntry& entry = GetParam();
  const Hep3Vector B(0, 0, 1.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  const Hep3Vector momentum =
      Hep3Vector(1.0, 0.2, 0.6).unit() * (100.0 * CLHEP::MeV);
  equation.SetChargeMomentumMass(+1.0, momentum.mag(), kMass);
  std::unique_ptr<NkMagIntegratorStepper> stepper(entry.make(&equation));

  nktest::RecordingHandler handler;
  {
    NkChordFinder chordFinder(&field, kMinimumStep, stepper.get());
    const double eps = AccuracyFor(entry.order);
    const double energy = std::sqrt(momentum.mag2() + kMass * kMass) - kMass;
    NkFieldTrack track(Hep3Vector(0, 0, 0), 0.0, momentum.unit(), energy, kMass,
                       +1.0, Hep3Vector());

    const nktest::HelixReference helix(Hep3Vector(0, 0, 0), momentum, +1.0, B);
    const int kMaxCalls = 100000;
    int calls = 0;
    double largestSagitta = 0.0;
    while (track.GetCurveLength() < kLength && calls < kMaxCalls) {
      const double s0 = track.GetCurveLength();
      const double advanced = chordFinder.AdvanceChordLimited(
          track, kLength - s0, eps, Hep3Vector(), 0.0);
      ASSERT_GT(advanced, 0.0) << "call " << calls;
      largestSagitta =
          std::max(largestSagitta, helix.Sagitta(s0, s0 + advanced));
      ++calls;
    }
    // Every chord stays within the delta chord of the true path.
    EXPECT_LE(largestSagitta, chordFinder.GetDeltaChord() * kSagittaSlack);
    ASSERT_NEAR(track.GetCurveLength(), kLength, 1e-9 * kLength);

    // Each step is accurate to eps of its length, so the end point is within
    // eps of the whole length; helices are exact here.
    const double epsPos =
        (entry.exactInUniformField ? kHelixRelative : eps) * kLength;
    EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(),
                                    helix.Position(kLength), epsPos))
        << calls << " calls";
    const double epsMom =
        (entry.exactInUniformField ? kHelixRelative : eps) * momentum.mag();
    EXPECT_TRUE(nktest::VectorsNear(track.GetMomentum(),
                                    helix.Momentum(kLength), epsMom));
  }
  EXPECT_TRUE(handler.reports.empty()) << handler.reports.front().origin << ": "
                                       << handler.reports.front().message;
}

INSTANTIATE_TEST_SUITE_P(All, ChordFinderWithStepper,
                         ::testing::ValuesIn(nktest::AllSteppers()),
                         nktest::CaseName());

}  // namespace
