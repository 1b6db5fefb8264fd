#include "steppers/NkCashKarpRKF45.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kMomentum = 100.0 * CLHEP::MeV;

// A proton along x in 1 T along z: a circle of radius p / (c B).
struct Circle {
  Circle() : field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla)), equation(&field) {
    equation.SetChargeMomentumMass(1.0, kMomentum, 938.272);
    y[3] = kMomentum;
    y[6] = 5.0;
    y[7] = 3.0 * CLHEP::ns;
    for (int i = 8; i < kStateArrayLength; ++i) y[i] = 0.25 * i;
    equation.RightHandSide(y, dydx);
  }
  double Radius() const {
    return kMomentum / (CLHEP::c_light * 1.0 * CLHEP::tesla);
  }
  NkUniformMagField field;
  NkMag_UsualEqRhs equation;
  double y[kStateArrayLength] = {};
  double dydx[kStateArrayLength] = {};
};

// The chord distance is the sagitta of the arc, R (1 - cos(h / 2R)).
TEST(NkCashKarpRKF45, DistChordIsTheSagitta) {
  Circle c;
  NkCashKarpRKF45 stepper(&c.equation, 6, true);
  for (double h : {10.0, 60.0, 200.0}) {
    double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
    stepper.Stepper(c.y, c.dydx, h * CLHEP::mm, yOut, yErr);
    const double sagitta = c.Radius() * (1.0 - std::cos(0.5 * h / c.Radius()));
    // The half-way point is itself a fifth-order estimate (0.3 rad of
    // turning in the longest half step).
    const double epsRelative = 1e-4;
    EXPECT_NEAR(stepper.DistChord(), sagitta, epsRelative * sagitta) << h;
  }
}

// Only position and momentum are integrated: the time is carried, the other
// slots are left as they were, and the output may overwrite the input.
TEST(NkCashKarpRKF45, CarriesTimeAndLeavesOtherSlots) {
  Circle c;
  NkCashKarpRKF45 stepper(&c.equation);
  const double kSentinel = -9.0;
  double yOut[kStateArrayLength], yErr[kStateArrayLength] = {};
  for (double& v : yOut) v = kSentinel;
  stepper.Stepper(c.y, c.dydx, 30.0 * CLHEP::mm, yOut, yErr);
  EXPECT_EQ(yOut[7], c.y[7]);
  EXPECT_EQ(yOut[6], kSentinel);
  for (int i = 8; i < kStateArrayLength; ++i) EXPECT_EQ(yOut[i], kSentinel);

  double inPlace[kStateArrayLength];
  std::copy(c.y, c.y + kStateArrayLength, inPlace);
  stepper.Stepper(inPlace, c.dydx, 30.0 * CLHEP::mm, inPlace, yErr);
  EXPECT_TRUE(nktest::ArraysNear(inPlace, yOut, 6, 0.0));
}

// Without its auxiliary stepper it cannot find the half-way point: a fatal
// report, and 0 should the host return.
TEST(NkCashKarpRKF45, DistChordWithoutAuxiliaryIsAFatalReport) {
  Circle c;
  NkCashKarpRKF45 stepper(&c.equation, 6, false);
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  stepper.Stepper(c.y, c.dydx, 30.0 * CLHEP::mm, yOut, yErr);
  nktest::RecordingHandler handler;
  EXPECT_EQ(stepper.DistChord(), 0.0);
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].origin, "NkCashKarpRKF45::DistChord()");
  EXPECT_EQ(handler.reports[0].code, "GeomField0001");
  EXPECT_EQ(handler.reports[0].severity, kNkFatal);
}

TEST(NkCashKarpRKF45, StepWithEstIsAFatalReport) {
  Circle c;
  NkCashKarpRKF45 stepper(&c.equation);
  double yOut[kStateArrayLength] = {}, b2[3] = {};
  double alpha2 = 0.0, beta2 = 0.0;
  const double b1[3] = {};
  nktest::RecordingHandler handler;
  stepper.StepWithEst(c.y, c.dydx, 1.0, yOut, alpha2, beta2, b1, b2);
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].origin, "NkCashKarpRKF45::StepWithEst()");
  EXPECT_EQ(handler.reports[0].code, "GeomField0001");
  EXPECT_EQ(handler.reports[0].severity, kNkFatal);
  EXPECT_EQ(handler.reports[0].message, "Method no longer used.");
}

}  // namespace
