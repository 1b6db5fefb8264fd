// The checked helix: exact in a uniform field over many steps that follow
// on (the kept frame must not drift), one lookup per step, and the same
// step as a fresh stepper wherever a start does not follow on.

#include "helix/NkCheckedHelixStepper.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkStepperTestFields.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kMomentum = 100.0 * CLHEP::MeV;
const double kProtonMass = 938.272 * CLHEP::MeV;

void State(const Hep3Vector& x, const Hep3Vector& p, double y[]) {
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = 0.0;
  for (int i = 0; i < 3; ++i) {
    y[i] = x[i];
    y[i + 3] = p[i];
  }
}

double Magnitude(const double v[3]) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// 400 steps of 0.3 rad each (19 turns) from one start: the end is on the
// analytic helix of the whole length, every error is zero, |p| stays, and
// every step but the first looks the field up once.
TEST(NkCheckedHelixStepper, ManyStepsStayOnTheExactHelix) {
  const Hep3Vector B = Hep3Vector(0.3, -0.4, 1.5) * CLHEP::tesla;
  NkUniformMagField uniform(B);
  nktest::CountingMagField field(&uniform);
  NkMag_UsualEqRhs equation(&field);
  const double charge = -1.0;
  equation.SetChargeMomentumMass(charge, kMomentum, kProtonMass);
  NkCheckedHelixStepper stepper(&equation);

  const Hep3Vector p = kMomentum * Hep3Vector(1, 2, 0.7).unit();
  double y0[kStateArrayLength];
  State(Hep3Vector(12.0, -7.0, 3.0), p, y0);
  const double rate = std::fabs(charge * CLHEP::c_light * B.mag() / kMomentum);
  const double h = 0.3 / rate;
  const int kSteps = 400;
  const double projectedRadius = nktest::GyrationRadius(p, B, charge);

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = y0[i];
  double yErr[kStateArrayLength];
  for (int step = 0; step < kSteps; ++step) {
    stepper.Stepper(y, dydx, h, y, yErr);
    for (int v = 0; v < 6; ++v) ASSERT_EQ(yErr[v], 0.0) << "step " << step;
    ASSERT_NEAR(stepper.DistChord(),
                projectedRadius * (1.0 - std::cos(0.15)),
                1e-12 * projectedRadius);
  }
  double yRef[kStateArrayLength] = {};
  nktest::ExactHelix(y0, B, charge, kSteps * h, yRef);
  EXPECT_TRUE(nktest::ArraysNear(y, yRef, 3, 1e-11 * kSteps * h));
  EXPECT_TRUE(nktest::ArraysNear(y + 3, yRef + 3, 3, 1e-11 * kMomentum));
  EXPECT_NEAR(Magnitude(y + 3), kMomentum, 1e-13 * kMomentum);
  EXPECT_EQ(field.Calls(), kSteps + 1);
}

enum class Restart { kFollowsOn, kMoved, kChargeFlipped, kBackward };

struct RestartCase {
  const char* name;
  Restart restart;
  long lookups;  // for the step after the restart
};

class CheckedHelixRestart : public ::testing::TestWithParam<RestartCase> {};

// After three steps in the solenoid, a step from a start that follows on or
// not equals a freshly built stepper's step from that start.
TEST_P(CheckedHelixRestart, EqualsFreshStepper) {
  const RestartCase& c = GetParam();
  NkDELPHIMagField solenoid;
  nktest::CountingMagField field(&solenoid);
  NkErrorMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(1.0, kMomentum, kProtonMass);
  NkCheckedHelixStepper stepper(&equation);

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yErr[kStateArrayLength];
  State(Hep3Vector(100.0, -50.0, -200.0),
        kMomentum * Hep3Vector(0.6, -0.76, 0.25).unit(), y);
  const double h = 30.0 * CLHEP::mm;
  for (int step = 0; step < 3; ++step) stepper.Stepper(y, dydx, h, y, yErr);

  double charge = 1.0;
  int mode = 0;
  switch (c.restart) {
    case Restart::kFollowsOn:
      break;
    case Restart::kMoved:
      y[0] += 1.0 * CLHEP::mm;
      break;
    case Restart::kChargeFlipped:
      charge = -1.0;
      break;
    case Restart::kBackward:
      mode = NkErrorMag_UsualEqRhs::kBackwardMode;
      break;
  }
  equation.SetChargeMomentumMass(charge, kMomentum, kProtonMass);
  nktest::ModeGuard guard(mode);

  field.Reset();
  double yOut[kStateArrayLength], yOutErr[kStateArrayLength];
  stepper.Stepper(y, dydx, h, yOut, yOutErr);
  EXPECT_EQ(field.Calls(), c.lookups);

  NkCheckedHelixStepper fresh(&equation);
  double yFresh[kStateArrayLength], yFreshErr[kStateArrayLength];
  fresh.Stepper(y, dydx, h, yFresh, yFreshErr);
  EXPECT_TRUE(nktest::ArraysNear(yOut, yFresh, 3, 1e-12 * h));
  EXPECT_TRUE(nktest::ArraysNear(yOut + 3, yFresh + 3, 3, 1e-12 * kMomentum));
  double largest = 0.0;
  for (int v = 0; v < 6; ++v) {
    largest = std::fmax(largest, std::fabs(yFreshErr[v]));
  }
  ASSERT_GT(largest, 0.0);  // the solenoid varies over a step
  EXPECT_TRUE(nktest::ArraysNear(yOutErr, yFreshErr, 6, 1e-9 * largest));
  EXPECT_NEAR(stepper.DistChord(), fresh.DistChord(), 1e-12 * h);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, CheckedHelixRestart,
    ::testing::Values(RestartCase{"FollowsOn", Restart::kFollowsOn, 1},
                      RestartCase{"Moved", Restart::kMoved, 2},
                      RestartCase{"ChargeFlipped", Restart::kChargeFlipped, 1},
                      RestartCase{"Backward", Restart::kBackward, 1}),
    nktest::CaseName());

}  // namespace
