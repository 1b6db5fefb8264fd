#include "steppers/NkConstRK4.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkLineCurrentMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"
#include "support/NkUniformFieldSetup.hh"

// Its order and evaluations per step are checked with every other
// stepper's (steppers/NkStepperFamilyTest.cc); here what is its own: the
// arithmetic of the classical RK4 in the field held from the start of the
// step, the slots it carries, and its refusals.

namespace {

using nktest::VectorsNear;

// A 1 GeV/c proton at 30 degrees to a 1 T field (radius ~ 3.3 m).
struct ConstSetup : nktest::UniformFieldSetup<NkConstRK4> {
  explicit ConstSetup(int numStateVariables = 12)
      : UniformFieldSetup(Hep3Vector(0.0, 0.0, 1.0 * CLHEP::tesla), 938.272,
                          Hep3Vector(1, 2, 3), numStateVariables) {}
};

// In a uniform field the stored field is the field: the same arithmetic as
// the classical RK4, with one lookup per step instead of ten.
TEST(NkConstRK4, EqualsClassicalRK4InAUniformFieldWithOneLookup) {
  ConstSetup s;
  NkClassicalRK4 classical(&s.equation, 6);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  for (double h : {10.0, 500.0, 3000.0}) {
    double out[kStateArrayLength], err[kStateArrayLength];
    double refOut[kStateArrayLength], refErr[kStateArrayLength];
    s.field.ResetEvaluationCount();
    s.stepper.Stepper(y, dydx, h, out, err);
    EXPECT_EQ(s.field.GetEvaluationCount(), 1) << "h = " << h;
    classical.Stepper(y, dydx, h, refOut, refErr);
    const double epsPos = 1e-12 * h;
    EXPECT_TRUE(nktest::ArraysNear(out, refOut, 3, epsPos)) << "h = " << h;
    EXPECT_TRUE(
        nktest::ArraysNear(out + 3, refOut + 3, 3, 1e-12 * s.momentum.mag()));
    EXPECT_TRUE(nktest::ArraysNear(err, refErr, 6, epsPos)) << "h = " << h;
    EXPECT_NEAR(s.stepper.DistChord(), classical.DistChord(), epsPos);
  }
}

// The field is taken at the start of the step and held: in a field that
// varies along the step the result is the classical RK4 in the uniform
// field of the start point.
TEST(NkConstRK4, HoldsTheStartFieldThroughTheStep) {
  NkLineCurrentMagField current(1.0 * CLHEP::tesla * CLHEP::m);
  NkCountingField counted(&current);
  NkMag_UsualEqRhs equation(&counted);
  equation.SetChargeMomentumMass(+1.0, 1000.0, 938.272);
  NkConstRK4 held(&equation, 8);
  // Moving straight out from the wire: B at the start, 100 mm out, is
  // twice B at the end, 200 mm out.
  double y[kStateArrayLength] = {100.0, 0, 0, 1000.0, 0, 10.0, 0, 0};
  double dydx[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);
  double out[kStateArrayLength], err[kStateArrayLength];
  counted.ResetEvaluationCount();
  held.Stepper(y, dydx, 100.0, out, err);
  EXPECT_EQ(counted.GetEvaluationCount(), 1);

  // The same step in the uniform field of the start point.
  double startField[kMaxFieldComponents];
  const double point[4] = {y[0], y[1], y[2], y[7]};
  current.GetFieldValue(point, startField);
  NkUniformMagField frozen(
      Hep3Vector(startField[0], startField[1], startField[2]));
  NkMag_UsualEqRhs frozenEquation(&frozen);
  frozenEquation.SetChargeMomentumMass(+1.0, 1000.0, 938.272);
  NkClassicalRK4 classical(&frozenEquation, 6);
  double refOut[kStateArrayLength], refErr[kStateArrayLength];
  classical.Stepper(y, dydx, 100.0, refOut, refErr);
  EXPECT_TRUE(nktest::ArraysNear(out, refOut, 6, 1e-10));
}

// Slots beyond the six integrated ones pass through, however many the
// stepper was told to carry; the arrays hold 12 slots throughout.
struct CarriedCase {
  const char* name;
  int numStateVariables;
  int lastCarried;  // highest slot copied from input to output
};

class NkConstRK4Carried : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(NkConstRK4Carried, CarriesTheSlotsAfterTheIntegratedOnes) {
  const CarriedCase& c = GetParam();
  nktest::RecordingHandler handler;
  ConstSetup s(c.numStateVariables);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  for (double& v : yOut) v = -7.0;
  for (double& v : yErr) v = -7.0;
  s.stepper.Stepper(y, dydx, 250.0, yOut, yErr);
  for (int i = 6; i <= c.lastCarried; ++i) EXPECT_EQ(yOut[i], y[i]) << i;
  for (int i = c.lastCarried + 1; i < kStateArrayLength; ++i)
    EXPECT_EQ(yOut[i], -7.0) << i;
  EXPECT_EQ(yErr[7], 0.0);
  EXPECT_TRUE(handler.reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, NkConstRK4Carried,
                         ::testing::Values(CarriedCase{"Eight", 8, 7},
                                           CarriedCase{"Ten", 10, 9},
                                           CarriedCase{"Twelve", 12, 11}),
                         nktest::CaseName());

TEST(NkConstRK4, StepperMayWriteOverItsInput) {
  ConstSetup s;
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  double separate[kStateArrayLength], yErr[kStateArrayLength];
  s.stepper.Stepper(y, dydx, 300.0, separate, yErr);
  s.stepper.Stepper(y, dydx, 300.0, y, yErr);
  EXPECT_TRUE(nktest::ArraysNear(y, separate, kStateArrayLength, 0.0));
}

// Too few slots to carry the time, or more than a state array has: a fatal
// report.  If the host returns, the stepper still steps within its arrays.
struct BadCountCase {
  const char* name;
  int numStateVariables;
  const char* message;
};

class NkConstRK4BadCount : public ::testing::TestWithParam<BadCountCase> {};

TEST_P(NkConstRK4BadCount, IsAFatalReport) {
  const BadCountCase& c = GetParam();
  nktest::RecordingHandler handler;
  ConstSetup s(c.numStateVariables);
  ASSERT_EQ(handler.reports.size(), 1u);
  const nktest::Report& r = handler.reports[0];
  EXPECT_EQ(r.origin, "NkConstRK4::NkConstRK4()");
  EXPECT_EQ(r.code, "GeomField0002");
  EXPECT_EQ(r.severity, kNkFatal);
  EXPECT_EQ(r.message, c.message);
  EXPECT_EQ(r.advice, "Use another Stepper!");

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(y, dydx);
  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  s.stepper.Stepper(y, dydx, 100.0, yOut, yErr);
  EXPECT_TRUE(VectorsNear(Hep3Vector(yOut[0], yOut[1], yOut[2]),
                          s.Helix().Position(100.0), 1e-6 * CLHEP::mm));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, NkConstRK4BadCount,
    ::testing::Values(BadCountCase{"Six", 6,
                                   "The number of State variables at least 8 \n"
                                   "Instead it is - numStateVariables= 6"},
                      BadCountCase{"Seven", 7,
                                   "The number of State variables at least 8 \n"
                                   "Instead it is - numStateVariables= 7"},
                      BadCountCase{"Thirteen", 13,
                                   "The number of State variables at most 12 \n"
                                   "Instead it is - numStateVariables= 13"}),
    nktest::CaseName());

}  // namespace
