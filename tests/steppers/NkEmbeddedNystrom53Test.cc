// The fifth-order Runge-Kutta-Nystrom pair over steps that follow on, as
// the chord finder takes them: three lookups a step, the exact helix in a
// uniform field, the fifth order in a gradient (with the force rate taken
// from the last step's forces, or from the probes of a fresh start), and
// the way back along the same path.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "support/NkHelixReference.hh"
#include "support/NkStepperTestFields.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kMass = 105.6583755 * CLHEP::MeV;
const double kMomentum = 1.0 * CLHEP::GeV;

void StartState(const Hep3Vector& x, const Hep3Vector& p, double y[]) {
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = 0.0;
  y[0] = x.x();
  y[1] = x.y();
  y[2] = x.z();
  y[3] = p.x();
  y[4] = p.y();
  y[5] = p.z();
}

// `steps` steps of h from y, each from the last one's end (the chord
// finder's order of calls); y becomes the end state.
void FollowOn(NkMagIntegratorStepper& stepper, double y[], double h,
              int steps) {
  double dydx[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  for (int step = 0; step < steps; ++step) {
    stepper.ComputeRightHandSide(y, dydx);
    stepper.Stepper(y, dydx, h, y, yErr);
  }
}

Hep3Vector Position(const double y[]) { return Hep3Vector(y[0], y[1], y[2]); }
Hep3Vector Momentum(const double y[]) { return Hep3Vector(y[3], y[4], y[5]); }

TEST(EmbeddedNystrom53, FollowingStepsCostThreeLookups) {
  NkDELPHIMagField solenoid;
  NkCountingField field(&solenoid);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  NkEmbeddedNystrom53 stepper(&equation);
  double y[kStateArrayLength];
  StartState(Hep3Vector(400.0, -300.0, 200.0),
             kMomentum * Hep3Vector(0.6, 0.3, 0.5).unit(), y);
  const double h = 80.0 * CLHEP::mm;
  // A fresh start: its field, two probes for the force rate, and the step.
  FollowOn(stepper, y, h, 1);
  EXPECT_EQ(field.GetEvaluationCount(), 6);
  field.ResetEvaluationCount();
  const int kSteps = 5;
  FollowOn(stepper, y, h, kSteps);
  EXPECT_EQ(field.GetEvaluationCount(), 3 * kSteps);
  // A retry from the same start at more than half the step keeps the rate.
  field.ResetEvaluationCount();
  double dydx[kStateArrayLength] = {}, yOut[kStateArrayLength] = {},
         yErr[kStateArrayLength] = {};
  stepper.ComputeRightHandSide(y, dydx);
  stepper.Stepper(y, dydx, h, yOut, yErr);
  stepper.Stepper(y, dydx, 0.6 * h, yOut, yErr);
  EXPECT_EQ(field.GetEvaluationCount(), 6);
  // A much shorter one probes again.
  field.ResetEvaluationCount();
  stepper.Stepper(y, dydx, 0.2 * h, yOut, yErr);
  EXPECT_EQ(field.GetEvaluationCount(), 5);
}

// In a uniform field only the stages' rotation errs, and it is exact to the
// sixth order: over a turn and a half of a helix with a pitch the end error
// falls by 2^6 when the steps are halved, |p| held to rounding.
TEST(EmbeddedNystrom53, FollowsTheExactHelix) {
  const Hep3Vector B(0.0, 0.0, 1.5 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  const Hep3Vector x0(10.0, -20.0, 30.0);
  const Hep3Vector p0 = kMomentum * Hep3Vector(0.8, 0.0, 0.6);
  const double radius = nktest::GyrationRadius(p0, B, -1.0);
  const double length = 3.0 * CLHEP::pi * radius / 0.8;
  double start[kStateArrayLength], exact[kStateArrayLength];
  StartState(x0, p0, start);
  nktest::ExactHelix(start, B, -1.0, length, exact);
  double error[2];
  for (int k = 0; k < 2; ++k) {
    NkEmbeddedNystrom53 stepper(&equation);
    double y[kStateArrayLength];
    StartState(x0, p0, y);
    const int steps = 60 << k;
    FollowOn(stepper, y, length / steps, steps);
    error[k] = (Position(y) - Position(exact)).mag();
    const double epsMomentum = 1e-13;  // relative
    EXPECT_NEAR(Momentum(y).mag() / kMomentum, 1.0, epsMomentum);
  }
  SCOPED_TRACE(::testing::Message() << "radius " << radius << " mm, errors "
                                    << error[0] << " " << error[1]);
  // 120 steps of 4.5 degrees of turning.
  const double epsPos = 5e-6 * CLHEP::mm;
  EXPECT_LT(error[1], epsPos);
  const double kLeastRatio = 48.0;  // of 2^6 = 64
  EXPECT_GT(error[0], kLeastRatio * error[1]);
}

// In a uniform field across the motion, steps that turn by a little (u1
// brought to unit length by the series) and by a large part of a radian
// (by the exact root): |p| stays the start's to rounding over many steps,
// and the chord distance is the arc's sagitta R (1 - cos(theta/2)).
TEST(EmbeddedNystrom53, HoldsMomentumAndTheSagittaForShortAndLongTurns) {
  struct TurnCase {
    const char* name;
    double turn;          // per step, rad
    double epsSagitta;    // relative
  };
  const TurnCase kCases[] = {{"series", 0.05, 1e-7}, {"exact root", 1.2, 2e-2}};
  const Hep3Vector B(0.0, 0.0, 2.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  const Hep3Vector p0(kMomentum, 0.0, 0.0);
  const double radius = nktest::GyrationRadius(p0, B, -1.0);
  for (const TurnCase& turnCase : kCases) {
    SCOPED_TRACE(turnCase.name);
    NkEmbeddedNystrom53 stepper(&equation);
    double y[kStateArrayLength];
    StartState(Hep3Vector(5.0, -7.0, 3.0), p0, y);
    const int kSteps = 200;
    FollowOn(stepper, y, turnCase.turn * radius, kSteps);
    const double epsMomentum = 4e-16;  // relative: rounding, not drift
    EXPECT_NEAR(Momentum(y).mag() / kMomentum, 1.0, epsMomentum);
    const double sagitta = radius * (1.0 - std::cos(0.5 * turnCase.turn));
    EXPECT_NEAR(stepper.DistChord() / sagitta, 1.0, turnCase.epsSagitta);
  }
}

// B = (g y, g x, 1 T): the end error falls as h^5 when the steps are
// halved, whether the force rate comes from the last step (steps that
// follow on) or from the probes (every step a fresh start).
TEST(EmbeddedNystrom53, FifthOrderInAGradient) {
  const double kGradient = 0.004 * CLHEP::tesla / CLHEP::mm;
  nktest::QuadrupoleTestField field(kGradient, 1.0 * CLHEP::tesla);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  const Hep3Vector x0(30.0, 20.0, 0.0);
  const Hep3Vector p0 = Hep3Vector(0.6, -0.3, 0.74).unit() * kMomentum;
  const double length = 800.0 * CLHEP::mm;

  auto track = [&](NkMagIntegratorStepper& stepper, int steps, bool fresh) {
    double y[kStateArrayLength];
    StartState(x0, p0, y);
    for (int step = 0; step < steps; ++step) {
      if (fresh) {
        // Another particle in between: the next step starts anew.
        equation.SetChargeMomentumMass(+1.0, kMomentum, kMass);
        double dydx[kStateArrayLength] = {}, yOut[kStateArrayLength] = {},
               yErr[kStateArrayLength] = {};
        stepper.Stepper(y, dydx, 1.0, yOut, yErr);
        equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
      }
      FollowOn(stepper, y, length / steps, 1);
    }
    return Position(y);
  };
  NkClassicalRK4 fine(&equation);
  double yFine[kStateArrayLength];
  StartState(x0, p0, yFine);
  FollowOn(fine, yFine, length / 8192, 8192);
  const Hep3Vector reference = Position(yFine);

  for (const bool fresh : {false, true}) {
    double error[3];
    for (int k = 0; k < 3; ++k) {
      NkEmbeddedNystrom53 pair(&equation);
      error[k] = (track(pair, 8 << k, fresh) - reference).mag();
    }
    SCOPED_TRACE(::testing::Message()
                 << (fresh ? "fresh starts" : "following steps") << ": errors "
                 << error[0] << " " << error[1] << " " << error[2]);
    // 2^5 = 32 per halving; with the rate's error of a lower order (or a
    // force rate left out of the interior positions) it is 16 or less.
    const double kLeastRatio = 24.0;
    EXPECT_GT(error[0], kLeastRatio * error[1]);
    EXPECT_GT(error[1], kLeastRatio * error[2]);
  }
}

// Two metres across the detector solenoid and back, from the end with the
// momentum reversed: the way back ends at the start, its direction
// reversed, within the two legs' errors.
TEST(EmbeddedNystrom53, RetracesItsPath) {
  NkDELPHIMagField field;
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  NkEmbeddedNystrom53 stepper(&equation);
  const Hep3Vector x0(-2075.0, 500.0, -625.0);
  const Hep3Vector p0 =
      kMomentum * Hep3Vector(0.601871263737201, -0.758453018905841, 0.25);
  double y[kStateArrayLength];
  StartState(x0, p0, y);
  const int kSteps = 40;
  const double h = 50.0 * CLHEP::mm;
  FollowOn(stepper, y, h, kSteps);
  for (int c = 3; c < 6; ++c) y[c] = -y[c];
  equation.SetChargeMomentumMass(+1.0, kMomentum, kMass);
  FollowOn(stepper, y, h, kSteps);
  const double epsPos = 1e-6 * CLHEP::mm;
  EXPECT_LT((Position(y) - x0).mag(), epsPos);
  const double epsDirection = 1e-9;
  EXPECT_LT((Momentum(y).unit() + p0.unit()).mag(), epsDirection);
}

// Backward steps (h < 0) retrace as well: the rate and the probes hold for
// either sign of the step.
TEST(EmbeddedNystrom53, NegativeStepsRetrace) {
  NkDELPHIMagField field;
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  NkEmbeddedNystrom53 stepper(&equation);
  const Hep3Vector x0(300.0, -200.0, 100.0);
  const Hep3Vector p0 = kMomentum * Hep3Vector(0.3, 0.5, 0.8).unit();
  double y[kStateArrayLength];
  StartState(x0, p0, y);
  const int kSteps = 30;
  const double h = 60.0 * CLHEP::mm;
  FollowOn(stepper, y, h, kSteps);
  FollowOn(stepper, y, -h, kSteps);
  const double epsPos = 1e-6 * CLHEP::mm;
  EXPECT_LT((Position(y) - x0).mag(), epsPos);
}

}  // namespace
