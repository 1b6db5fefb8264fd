// The Runge-Kutta-Nystrom pair keeps |p| through its steps itself: every
// step's end has the |p| of the state the steps started from, to rounding,
// however many steps follow one another and however far a step turns.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <CLHEP/Units/SystemOfUnits.h>
#include <CLHEP/Vector/ThreeVector.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkEmbeddedNystrom43.hh"

namespace {

using CLHEP::Hep3Vector;

const double kMuonMass = 105.6583755 * CLHEP::MeV;
// Relative rounding of one double.
const double kRounding = std::numeric_limits<double>::epsilon();

double MomentumOf(const double y[]) {
  return std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
}

void StartState(const Hep3Vector& x, const Hep3Vector& p, double y[]) {
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = 0.0;
  for (int i = 0; i < 3; ++i) {
    y[i] = x[i];
    y[3 + i] = p[i];
  }
}

// Twenty thousand steps of 50 mm through the solenoid, each from the last
// one's end and without a driver to rescale: |p| stays within a few
// roundings of the start's at every step.  A |p| formed again from each
// end's momentum wanders by a rounding or so a step, a hundred and more of
// them here.
TEST(EmbeddedNystrom43, FollowingStepsHoldMomentumWithoutDrift) {
  NkDELPHIMagField solenoid;
  NkMag_UsualEqRhs equation(&solenoid);
  const double p = 1.0 * CLHEP::GeV;
  equation.SetChargeMomentumMass(-1.0, p, kMuonMass);
  NkEmbeddedNystrom43 stepper(&equation);

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yErr[kStateArrayLength] = {};
  StartState(Hep3Vector(-300.0, 200.0, -100.0),
             p * Hep3Vector(0.6, -0.76, 0.05).unit(), y);
  const double start = MomentumOf(y);
  const double h = 50.0 * CLHEP::mm;
  const int kSteps = 20000;
  const double epsMomentum = 8.0 * kRounding * start;
  double worst = 0.0;
  int worstStep = -1;
  for (int step = 0; step < kSteps; ++step) {
    stepper.Stepper(y, dydx, h, y, yErr);
    const double drift = std::fabs(MomentumOf(y) - start);
    if (!(drift <= worst)) {
      worst = drift;
      worstStep = step;
    }
  }
  EXPECT_LE(worst, epsMomentum) << "at step " << worstStep;
}

// One step from a new start in 1.5 T, turning by up to a radian: the end's
// direction is brought back to unit length both by the short series (small
// turns) and exactly (large ones), so the end's |p| is the start's.
TEST(EmbeddedNystrom43, StepOfAnyTurningKeepsMomentum) {
  const Hep3Vector B(0.0, 0.0, 1.5 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  const double p = 300.0 * CLHEP::MeV;
  equation.SetChargeMomentumMass(+1.0, p, kMuonMass);
  // |p| at 30 degrees to B: the path is twice its length across B.
  const double kAcross = 0.5;
  const Hep3Vector p0 =
      p * Hep3Vector(kAcross, 0.0, std::sqrt(1.0 - kAcross * kAcross));
  // Radius of the circle in the plane across B.
  const double radius = p0.perp() / (NkMag_EqRhs::fUnitConstant * B.mag());

  const double epsMomentum = 4.0 * kRounding * p;
  // Turning angles from a thousandth of a radian to one, in steps of a
  // factor of about 1.4: the end's distance from unit length before it is
  // brought back spans the series' range and beyond.
  const double kLeastTurning = 1e-3, kMostTurning = 1.0;  // rad
  const double kTurningFactor = std::sqrt(2.0);
  for (double turning = kLeastTurning; turning <= kMostTurning;
       turning *= kTurningFactor) {
    SCOPED_TRACE(::testing::Message() << "turning " << turning << " rad");
    NkEmbeddedNystrom43 stepper(&equation);
    double y[kStateArrayLength], dydx[kStateArrayLength] = {};
    double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
    StartState(Hep3Vector(10.0, -20.0, 5.0), p0, y);
    const double h = turning * radius / kAcross;
    stepper.Stepper(y, dydx, h, yOut, yErr);
    EXPECT_NEAR(MomentumOf(yOut), MomentumOf(y), epsMomentum);
    // And the step from that end, with the motion the first one kept.
    stepper.Stepper(yOut, dydx, h, yOut, yErr);
    EXPECT_NEAR(MomentumOf(yOut), MomentumOf(y), epsMomentum);
  }
}

}  // namespace
