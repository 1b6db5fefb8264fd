#include "steppers/NkClassicalRK4.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"
#include "support/NkUniformFieldSetup.hh"

namespace {

using nktest::VectorsNear;

// A 1 GeV/c proton at 30 degrees to a 1 T field: radius ~3.3 m.
struct RK4Setup : nktest::UniformFieldSetup<NkClassicalRK4> {
  // The field strength is a parameter so that a test can switch the field off and get a straight
  // line.
  explicit RK4Setup(double tesla = 1.0)
      : UniformFieldSetup(Hep3Vector(0, 0, tesla * CLHEP::tesla), 938.272,
                          Hep3Vector(1, 2, 3), 6) {}
};

TEST(NkClassicalRK4, OutputIsTwoHalfStepsPlusOneFifteenthOfTheError) {
  RK4Setup s;
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  const double h = 500.0 * CLHEP::mm;

  double half[kStateArrayLength], halfDeriv[kStateArrayLength] = {};
  double twoHalves[kStateArrayLength], full[kStateArrayLength];
  s.stepper.DumbStepper(y, dydx, 0.5 * h, half);
  // The second half step starts from a new point, so it needs the derivative there; reusing the
  // one from the start would give a different end.
  s.equation.RightHandSide(half, halfDeriv);
  s.stepper.DumbStepper(half, halfDeriv, 0.5 * h, twoHalves);
  s.stepper.DumbStepper(y, dydx, h, full);

  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  // Clears the evaluations made by the reference steps above, so only those of Stepper are
  // counted.
  s.field.ResetEvaluationCount();
  s.stepper.Stepper(y, dydx, h, yOut, yErr);
  EXPECT_EQ(s.field.GetEvaluationCount(), 10);  // 3 per plain step, 1 at the half point

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(yErr[i], twoHalves[i] - full[i]);
    // Halving a fourth-order step cuts its error by 2^4 = 16, so the difference of the two results
    // is 15 times the error left in the half-step result; adding a fifteenth cancels the leading
    // term.
    EXPECT_DOUBLE_EQ(yOut[i], twoHalves[i] + yErr[i] / 15.0);
  }
  // Slots that are not integrated pass through.
  for (int i = 6; i < kStateArrayLength; ++i) EXPECT_EQ(yOut[i], y[i]);
}

TEST(NkClassicalRK4, StepperMayWriteOverItsInput) {
  RK4Setup s;
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  double separate[kStateArrayLength], yErr[kStateArrayLength];
  // The separate result has to come first, since the in-place call destroys the starting state.
  // The comparison allows no difference at all.
  s.stepper.Stepper(y, dydx, 300.0, separate, yErr);
  s.stepper.Stepper(y, dydx, 300.0, y, yErr);
  EXPECT_TRUE(nktest::ArraysNear(y, separate, kStateArrayLength, 0.0));
}

TEST(NkClassicalRK4, ErrorFallsAsTheFifthPowerOfTheStep) {
  RK4Setup s;
  const nktest::HelixReference helix = s.Helix();
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  double previousError = 0.0;
  for (double h : {800.0, 400.0, 200.0, 100.0}) {
    double out[kStateArrayLength];
    // DumbStepper is used directly because the extrapolation in Stepper would change the order
    // being measured.
    s.stepper.DumbStepper(y, dydx, h, out);
    const double error =
        (Hep3Vector(out[0], out[1], out[2]) - helix.Position(h)).mag();
    // The first length has no predecessor, so four lengths give three ratios, each accepted
    // between 28 and 36.
    if (previousError > 0.0) {
      // A local error of order h^5 falls by 2^5 = 32 per halving.
      EXPECT_NEAR(previousError / error, 32.0, 4.0) << "h = " << h;
    }
    previousError = error;
  }
}

TEST(NkClassicalRK4, StraightLineInZeroField) {
  RK4Setup s(0.0);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  s.stepper.Stepper(y, dydx, 250.0, yOut, yErr);
  for (int i = 0; i < 6; ++i) {
    // The momentum slots obey the same formula, as their derivative is zero without a field.
    EXPECT_NEAR(yOut[i], y[i] + 250.0 * dydx[i], 1e-12 * 1000.0);
    EXPECT_NEAR(yErr[i], 0.0, 1e-12);
  }
  EXPECT_EQ(yOut[7], y[7]);
  EXPECT_NEAR(s.stepper.DistChord(), 0.0, 1e-12);
}

TEST(NkClassicalRK4, DistChordOfAnArcIsItsSagitta) {
  RK4Setup s;
  const nktest::HelixReference helix = s.Helix();
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  EXPECT_EQ(s.stepper.DistChord(), 0.0);  // nothing stepped yet
  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  for (double h : {100.0, 1000.0}) {
    s.stepper.Stepper(y, dydx, h, yOut, yErr);
    const double sagitta = helix.Sagitta(0.0, h);
    // The half point carries the RK4 error of a half step.
    EXPECT_NEAR(s.stepper.DistChord(), sagitta, 1e-4 * sagitta) << "h = " << h;
  }
}

// Returns to its start after a step: the chord distance is then the
// distance to the half-way point.
class ReturningStepper : public NkMagErrorStepper {
 public:
  explicit ReturningStepper(NkEquationOfMotion* eq)
      : NkMagErrorStepper(eq, 6) {}
  void DumbStepper(const double yIn[], const double*, double h,
                   double yOut[]) override {
    // Out by h/2 along x on a half step, back on the second half.
    const double shift = (yIn[0] == 0.0) ? h : -h;
    for (int i = 0; i < 6; ++i) yOut[i] = yIn[i];
    // The full step is recognised by its exact length, so fFull must equal the h given to Stepper.
    // With 2.0, the half steps of 1.0 take x from 0 to 1 and back to 0, while the full step stays
    // at 0.
    yOut[0] = (h == fFull) ? yIn[0] : yIn[0] + shift;
  }
  int IntegratorOrder() const override { return 1; }
  double fFull = 0.0;
};

TEST(NkMagErrorStepper, ClosedStepReportsDistanceToHalfPoint) {
  NkUniformMagField uniform(Hep3Vector(0, 0, 0));
  NkMag_UsualEqRhs equation(&uniform);
  ReturningStepper stepper(&equation);
  stepper.fFull = 2.0;
  double y[kStateArrayLength] = {0, 0, 0, 1, 0, 0};
  double dydx[kStateArrayLength] = {}, yOut[kStateArrayLength],
         yErr[kStateArrayLength];
  stepper.Stepper(y, dydx, 2.0, yOut, yErr);
  // Start and end must coincide, otherwise the chord has a length and another distance would be
  // measured.
  ASSERT_EQ(yOut[0], 0.0);
  EXPECT_DOUBLE_EQ(stepper.DistChord(), 1.0);
}

TEST(NkClassicalRK4, SpinIsNormalisedWithTwelveVariables) {
  // A stand-in spin equation: rotates the spin about z and leaves it at
  // whatever length the integration gives.
  class SpinningEq : public NkEquationOfMotion {
   public:
    using NkEquationOfMotion::NkEquationOfMotion;
    void EvaluateRhsGivenB(const double y[], const double*,
                           double dydx[]) const override {
      // Clearing every slot first keeps the momentum constant and leaves no stale derivatives.
      for (int i = 0; i < kStateArrayLength; ++i) dydx[i] = 0.0;
      dydx[0] = 1.0;
      dydx[9] = -y[10] * 0.1;
      dydx[10] = y[9] * 0.1;
      dydx[11] = 0.05;  // grows the length
    }
    void SetChargeMomentumMass(double, double, double) override {}
  };
  NkUniformMagField uniform(Hep3Vector(0, 0, 0));
  SpinningEq equation(&uniform);
  NkClassicalRK4 stepper(&equation, 12);
  double y[kStateArrayLength] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 2.0, 0, 0};
  double dydx[kStateArrayLength];
  equation.RightHandSide(y, dydx);
  double out[kStateArrayLength];
  stepper.DumbStepper(y, dydx, 3.0, out);
  // Over a step of 3.0 the z part grows to 0.15, so the spin would be about 2.006 long; a length
  // of 1 shows that DumbStepper rescaled it.
  EXPECT_NEAR(Hep3Vector(out[9], out[10], out[11]).mag(), 1.0, 1e-15);

  // A spin of zero length cannot be scaled to one: it has to stay exactly zero and not become NaN.
  double zeroSpin[kStateArrayLength] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  class StillEq : public SpinningEq {
   public:
    using SpinningEq::SpinningEq;
    void EvaluateRhsGivenB(const double y[], const double* f,
                           double dydx[]) const override {
      SpinningEq::EvaluateRhsGivenB(y, f, dydx);
      // Must follow the base call, which sets the growth term; with it, the zero spin would not
      // stay zero.
      dydx[11] = 0.0;
    }
  };
  StillEq still(&uniform);
  NkClassicalRK4 stillStepper(&still, 12);
  still.RightHandSide(zeroSpin, dydx);
  stillStepper.DumbStepper(zeroSpin, dydx, 3.0, out);
  EXPECT_EQ(out[9], 0.0);
  EXPECT_EQ(out[10], 0.0);
  EXPECT_EQ(out[11], 0.0);
}

TEST(NkClassicalRK4, StepWithEstIsAFatalReport) {
  RK4Setup s;
  // In place before the call, so the fatal report is recorded and the checks below still run.
  nktest::RecordingHandler handler;
  double in[kStateArrayLength] = {}, out[kStateArrayLength] = {};
  double a = 1.0, b = 2.0;
  s.stepper.StepWithEst(in, in, 1.0, out, a, b, in, out);
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].origin, "NkClassicalRK4::StepWithEst()");
  EXPECT_EQ(handler.reports[0].code, "GeomField0001");
  EXPECT_EQ(handler.reports[0].severity, kNkFatal);
  EXPECT_EQ(handler.reports[0].message, "Method no longer used.");
  // The arguments passed by reference keep the values they had before the call.
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 2.0);
}

}  // namespace
