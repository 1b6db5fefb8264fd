/*
 * Takes one step in a tilted uniform field and checks which output slots it writes, then checks
 * that each StepWithEst call raises a fatal report, collected by a recording handler.
 */
#include "steppers/NkRKG3_Stepper.hh"

#include <gtest/gtest.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkTestSupport.hh"

namespace {

// Kinetic energy and time pass through unchanged, the spin and proper-time
// slots are not written, and |p| is kept to the truncation error.
TEST(NkRKG3_Stepper, KeepsEnergyAndTimeSlots) {
  NkUniformMagField field(Hep3Vector(0.2, 0, 1.0) * CLHEP::tesla);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, 100.0, 105.66);
  NkRKG3_Stepper stepper(&equation);

  // Slots 3 to 5 give |p| = sqrt(60² + 80²) = 100, matching the magnitude set on the equation.
  double y[kStateArrayLength] = {1, 2, 3, 60.0, 0.0, 80.0, 42.0, 7.5, 0.5};
  double dydx[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);
  // Differs from both zero and y[8] = 0.5, so clearing the extra slots or copying them from the
  // input would show.
  const double kSentinel = -3.0;
  double yOut[kStateArrayLength], yErr[kStateArrayLength] = {};
  for (double& v : yOut) v = kSentinel;
  stepper.Stepper(y, dydx, 20.0 * CLHEP::mm, yOut, yErr);

  EXPECT_EQ(yOut[6], y[6]);
  EXPECT_EQ(yOut[7], y[7]);
  for (int i = 8; i < kStateArrayLength; ++i) EXPECT_EQ(yOut[i], kSentinel);
  const double epsMomentum = 1e-6 * 100.0;
  EXPECT_NEAR(Hep3Vector(yOut[3], yOut[4], yOut[5]).mag(), 100.0, epsMomentum);
  // Read after the step, whose chord it measures; the momentum is not parallel to the field, so
  // the path bends.
  EXPECT_GT(stepper.DistChord(), 0.0);
}

TEST(NkRKG3_Stepper, StepWithEstIsAFatalReport) {
  NkUniformMagField field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&field);
  NkRKG3_Stepper stepper(&equation);
  double y[kStateArrayLength] = {}, dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {}, b2[3] = {};
  double alpha2 = 0.0, beta2 = 0.0;
  const double b1[3] = {};
  nktest::RecordingHandler handler;
  // The second call shows that a fatal report returns here under this handler and is raised every
  // time, not just once.
  for (int call = 0; call < 2; ++call)
    stepper.StepWithEst(y, dydx, 1.0, yOut, alpha2, beta2, b1, b2);
  // The count comes first because the loop below would check nothing on an empty list.
  ASSERT_EQ(handler.reports.size(), 2u);
  for (const nktest::Report& r : handler.reports) {
    EXPECT_EQ(r.origin, "NkRKG3_Stepper::StepWithEst()");
    EXPECT_EQ(r.code, "GeomField0001");
    EXPECT_EQ(r.severity, kNkFatal);
    EXPECT_EQ(r.message, "Method no longer used.");
  }
}

}  // namespace
