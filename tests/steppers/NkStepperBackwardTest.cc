// Every stepper follows the error-propagation equation backwards: forward
// over 2 m of the detector solenoid, then, with the host in backward mode,
// from the end point with the momentum reversed.  The backward leg must be
// as accurate as the forward one, compared with a fine integration of each,
// and the track must arrive at the start with the start momentum reversed
// within the accuracy asked of both legs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "host/NkErrorPropagatorData.hh"
#include "host/NkIos.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::ModeGuard;

using nktest::StepperEntry;

const double kMass = 105.6583755 * CLHEP::MeV;
const double kCharge = -1.0;
const double kMinimumStep = 0.01 * CLHEP::mm;
const double kLength = 2.0 * CLHEP::m;

// Relative accuracy asked of each method: low orders get a looser one so
// that the run stays short.
// Higher orders than the table's last share its accuracy.
double AccuracyFor(int order) {
  static const double kAccuracy[] = {0.0, 1e-3, 1e-4, 1e-5, 1e-6};
  constexpr int kLast = sizeof kAccuracy / sizeof kAccuracy[0] - 1;
  return kAccuracy[std::clamp(order, 0, kLast)];
}

// The backward leg's error may exceed the forward leg's by this factor: the
// legs cross the field at different points of their steps.
const double kLegSlack = 4.0;
// Relative accuracy of the reference integrations.
const double kReferenceAccuracy = 1e-10;

// Steppers whose error estimate does not see the change of the field over
// a step (the constant-field and exact-helix steps estimate none of it,
// the explicit-Euler helix too little), or whose first-order errors add up
// past the accuracy of a step (the checked helix): in the solenoid they miss
// the accuracy asked already forwards, so only the first check applies, and
// they say so in warnings.
bool MissesAccuracyInVaryingField(const std::string& name) {
  return name == "ExactHelix" || name == "ConstRK4" ||
         name == "HelixExplicitEuler" || name == "CheckedHelix";
}

// The catalogue's steppers.
std::vector<StepperEntry> Steppers() { return nktest::AllSteppers(); }

// Advances by kLength through the chord finder; false if it stops.
bool Advance(NkChordFinder& chordFinder, NkFieldTrack& track, double eps) {
  const double end = track.GetCurveLength() + kLength;
  constexpr int kMaxCalls = 100000;
  for (int calls = 0; calls < kMaxCalls; ++calls) {
    const double rest = end - track.GetCurveLength();
    if (rest <= 1e-9 * kLength) return true;
    if (!(chordFinder.AdvanceChordLimited(track, rest, eps, Hep3Vector(),
                                          0.0) > 0.0)) {
      return false;
    }
  }
  return false;
}

class StepperBackward : public ::testing::TestWithParam<StepperEntry> {
 protected:
  nktest::StreamCapture fOut{Nkcout};
  nktest::StreamCapture fErr{Nkcerr};
};

TEST_P(StepperBackward, RetracesTwoMetresOfTheSolenoid) {
  const StepperEntry& entry = GetParam();
  NkDELPHIMagField field;
  NkErrorMag_UsualEqRhs equation(&field);
  const Hep3Vector start(100.0, -50.0, -200.0);
  const Hep3Vector p =
      Hep3Vector(0.6, -0.76, 0.25).unit() * (500.0 * CLHEP::MeV);
  equation.SetChargeMomentumMass(kCharge, p.mag(), kMass);
  std::unique_ptr<NkMagIntegratorStepper> stepper(entry.make(&equation));
  NkClassicalRK4 fine(&equation, 6);
  const double eps = AccuracyFor(entry.order);
  const double energy = std::sqrt(p.mag2() + kMass * kMass) - kMass;

  nktest::RecordingHandler handler;
  NkChordFinder chordFinder(&field, kMinimumStep, stepper.get());
  NkChordFinder reference(&field, kMinimumStep, &fine);
  NkFieldTrack track(start, 0.0, p.unit(), energy, kMass, kCharge,
                     Hep3Vector());
  NkFieldTrack forwardReference = track;
  {
    ModeGuard forward(0);
    ASSERT_TRUE(Advance(chordFinder, track, eps));
    ASSERT_TRUE(Advance(reference, forwardReference, kReferenceAccuracy));
  }
  const Hep3Vector end = track.GetPosition();
  ASSERT_GT((end - start).mag(), 0.5 * kLength);  // a real curve
  const double forwardError =
      (end - forwardReference.GetPosition()).mag();

  NkFieldTrack back(end, 0.0, -track.GetMomentumDirection(), energy, kMass,
                    kCharge, Hep3Vector());
  NkFieldTrack backReference = back;
  {
    ModeGuard backward(NkErrorMag_UsualEqRhs::kBackwardMode);
    ASSERT_TRUE(Advance(chordFinder, back, eps));
    ASSERT_TRUE(Advance(reference, backReference, kReferenceAccuracy));
  }
  // The backward leg is about as accurate as the forward one; a stepper
  // that ignored the mode would curve the wrong way and end metres off.
  const double epsLeg = kLegSlack * std::max(eps * kLength, forwardError);
  EXPECT_TRUE(nktest::VectorsNear(back.GetPosition(),
                                  backReference.GetPosition(), epsLeg))
      << "forward error " << forwardError;
  if (!MissesAccuracyInVaryingField(entry.name)) {
    // Each leg is within eps of its length.
    EXPECT_TRUE(nktest::VectorsNear(back.GetPosition(), start,
                                    2.0 * eps * kLength));
    EXPECT_TRUE(nktest::VectorsNear(back.GetMomentum(), -p,
                                    2.0 * eps * p.mag()));
  }
  if (MissesAccuracyInVaryingField(entry.name)) {
    // These say so: warnings that the field they take as constant varies.
    ASSERT_FALSE(handler.reports.empty());
    for (const nktest::Report& report : handler.reports) {
      EXPECT_EQ(report.code, "GeomField1002") << report.message;
      EXPECT_EQ(report.severity, kNkWarning);
      EXPECT_NE(report.origin.find(std::string("Nk") + entry.name), std::string::npos)
          << report.origin;
    }
  } else {
    EXPECT_TRUE(handler.reports.empty())
        << handler.reports.front().origin << ": "
        << handler.reports.front().message;
  }
}

INSTANTIATE_TEST_SUITE_P(All, StepperBackward, ::testing::ValuesIn(Steppers()),
                         nktest::CaseName());

}  // namespace
