// Properties every stepper of the library shares, checked over one table:
// the order of convergence against the exact helix (uniform field) and
// against a fine reference (non-uniform field), and the number of field
// evaluations per step.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkStepperTestFields.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::StepperEntry;

const double kCharge = +1.0;
const double kMomentum = 100.0 * CLHEP::MeV;
// Starting direction with a component along the field, so that the helix has
// a pitch.
const Hep3Vector kDirection = Hep3Vector(1.0, 0.3, 0.5).unit();
const Hep3Vector kField(0.0, 0.0, 1.0 * CLHEP::tesla);

// Halving the step should shrink a local error of order k+1 by 2^(k+1);
// measured ratios are accepted within this factor of the ideal one.
const double kRatioSlack = 1.3;
// Relative accuracy of one exact helix step (a few hundred roundings).
const double kHelixRounding = 1e-13;

// A state's size in one number: position error [mm] or relative momentum
// error scaled by the gyration radius, whichever is larger.
double StateNorm(const double d[], double momentum, double radius) {
  const double pos = Hep3Vector(d[0], d[1], d[2]).mag();
  const double mom = Hep3Vector(d[3], d[4], d[5]).mag() / momentum;
  return std::max(pos, mom * radius);
}

void StartState(const Hep3Vector& position, double y[kStateArrayLength]) {
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = 0.0;
  const Hep3Vector p = kMomentum * kDirection;
  y[0] = position.x();
  y[1] = position.y();
  y[2] = position.z();
  y[3] = p.x();
  y[4] = p.y();
  y[5] = p.z();
  y[7] = 1.5 * CLHEP::ns;
}

class StepperFamily : public ::testing::TestWithParam<StepperEntry> {
 protected:
  // The mixed stepper names its small-step stepper and prints call counts;
  // the checked helix warns in the gradient.
  nktest::StreamCapture fOut{Nkcout};
  nktest::StreamCapture fErr{Nkcerr};
};

// Error of one step and its estimate for the steps h, h/2, h/4.
struct Halvings {
  double error[3];
  double estimate[3];
};

Halvings StepThreeTimes(NkMagIntegratorStepper& stepper, NkMag_EqRhs& equation,
                        const double y[], double h, double radius,
                        void (*reference)(const double[], double, double[])) {
  Halvings result{};
  double dydx[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);
  for (int k = 0; k < 3; ++k) {
    const double step = h / (1 << k);
    double yOut[kStateArrayLength] = {};
    double yErr[kStateArrayLength] = {};
    double yRef[kStateArrayLength] = {};
    stepper.Stepper(y, dydx, step, yOut, yErr);
    reference(y, step, yRef);
    double diff[6];
    for (int i = 0; i < 6; ++i) diff[i] = yOut[i] - yRef[i];
    result.error[k] = StateNorm(diff, kMomentum, radius);
    result.estimate[k] = StateNorm(yErr, kMomentum, radius);
  }
  return result;
}

// Errors below the rounding floor no longer show an order: a high-order
// stepper may reach it on the shortest step.  Returns how many ratios were
// checked, of the error and of the estimate: a test whose steps are all
// below the floor proves nothing and must say so.
struct OrderChecks {
  int error = 0;
  int estimate = 0;
};
// The estimate's order may differ from the result's (a stepper that holds
// the start field cannot see the field change over its step).
OrderChecks ExpectOrder(const Halvings& r, int order, int estimateOrder,
                        bool estimatesError, double roundingFloor) {
  OrderChecks checks;
  const double ideal = static_cast<double>(1 << (order + 1));
  const double idealEstimate = static_cast<double>(1 << (estimateOrder + 1));
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(::testing::Message()
                 << "halving " << k << ": errors " << r.error[k] << " "
                 << r.error[k + 1] << ", estimates " << r.estimate[k] << " "
                 << r.estimate[k + 1]);
    // The result is at least as good as the order promises ...
    if (r.error[k + 1] > roundingFloor) {
      EXPECT_GT(r.error[k] / r.error[k + 1], ideal / kRatioSlack);
      ++checks.error;
    }
    // ... and the estimate shrinks as the order says.
    if (estimatesError && r.estimate[k + 1] > roundingFloor) {
      const double ratio = r.estimate[k] / r.estimate[k + 1];
      EXPECT_GT(ratio, idealEstimate / kRatioSlack);
      EXPECT_LT(ratio, idealEstimate * kRatioSlack);
      ++checks.estimate;
    }
  }
  return checks;
}

// Each order test checks at least one ratio of the error, and of the
// estimate where the stepper makes one.
void ExpectSomeChecksRan(const OrderChecks& checks, bool estimatesError) {
  EXPECT_GE(checks.error, 1) << "every error sat below the rounding floor";
  if (estimatesError) {
    EXPECT_GE(checks.estimate, 1)
        << "every estimate sat below the rounding floor";
  }
}

void UniformExact(const double y0[], double s, double out[]) {
  nktest::ExactHelix(y0, kField, kCharge, s, out);
}

TEST_P(StepperFamily, UniformFieldAgainstExactHelix) {
  const StepperEntry& entry = GetParam();
  NkUniformMagField field(kField);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(kCharge, kMomentum, 938.272 * CLHEP::MeV);
  std::unique_ptr<NkMagIntegratorStepper> stepper(entry.make(&equation));
  ASSERT_EQ(stepper->IntegratorOrder(), entry.order);

  double y[kStateArrayLength];
  StartState(Hep3Vector(10.0, -20.0, 5.0) * CLHEP::mm, y);
  const double radius =
      nktest::GyrationRadius(kMomentum * kDirection, kField, kCharge);
  // A fifth of a radian of turning (more for a high order).
  const Halvings r = StepThreeTimes(*stepper, equation, y,
                                    0.2 * entry.uniformStepScale * radius, radius,
                                    UniformExact);

  if (entry.exactInUniformField) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_LT(r.error[k], kHelixRounding * radius) << "step " << k;
      EXPECT_LT(r.estimate[k], kHelixRounding * radius) << "step " << k;
    }
  } else {
    ExpectSomeChecksRan(ExpectOrder(r, entry.order,
                                    entry.estimateOrder ? entry.estimateOrder
                                                        : entry.order,
                                    entry.estimatesError,
                                    kHelixRounding * radius),
                        entry.estimatesError);
  }
}

// B = (g y, g x, 1 T): 0.14 T transverse at the start, changing by half of
// that along the longest step (3 degrees of turning).
const double kGradient = 0.004 * CLHEP::tesla / CLHEP::mm;

// The largest step of the reference: classical RK4 in steps this short is
// accurate to rounding even for the high-order steppers' longest steps, and
// it is none of the steppers under test at their own step.
const double kReferenceStep = 0.02 * CLHEP::mm;

void QuadrupoleReference(const double y0[], double s, double out[]) {
  static nktest::QuadrupoleTestField field(kGradient, kField.z());
  static NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(kCharge, kMomentum, 938.272);
  NkClassicalRK4 fine(&equation, 6);
  const int subSteps =
      std::max(1, static_cast<int>(std::ceil(s / kReferenceStep)));
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  std::copy(y0, y0 + kStateArrayLength, y);
  for (int i = 0; i < subSteps; ++i) {
    equation.RightHandSide(y, dydx);
    fine.DumbStepper(y, dydx, s / subSteps, y);
  }
  std::copy(y, y + 6, out);
}

TEST_P(StepperFamily, QuadrupoleFieldOrder) {
  const StepperEntry& entry = GetParam();
  nktest::QuadrupoleTestField field(kGradient, kField.z());
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(kCharge, kMomentum, 938.272 * CLHEP::MeV);
  std::unique_ptr<NkMagIntegratorStepper> stepper(entry.make(&equation));

  double y[kStateArrayLength];
  StartState(Hep3Vector(30.0, 20.0, 0.0) * CLHEP::mm, y);
  const double radius =
      nktest::GyrationRadius(kMomentum * kDirection, kField, kCharge);
  const Halvings r =
      StepThreeTimes(*stepper, equation, y, 0.05 * entry.gradientStepScale * radius,
                     radius, QuadrupoleReference);
  const int estimateOrder =
      entry.estimateOrder ? entry.estimateOrder : entry.gradientOrder;
  ExpectSomeChecksRan(ExpectOrder(r, entry.gradientOrder, estimateOrder,
                                  entry.estimatesError,
                                  kHelixRounding * radius),
                      entry.estimatesError);
}

TEST_P(StepperFamily, FieldEvaluationsPerStep) {
  const StepperEntry& entry = GetParam();
  NkUniformMagField uniform(kField);
  NkCountingField field(&uniform);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(kCharge, kMomentum, 938.272 * CLHEP::MeV);
  std::unique_ptr<NkMagIntegratorStepper> stepper(entry.make(&equation));

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  StartState(Hep3Vector(0, 0, 0), y);
  equation.RightHandSide(y, dydx);
  field.ResetEvaluationCount();
  stepper->Stepper(y, dydx, 10.0 * CLHEP::mm, yOut, yErr);
  EXPECT_EQ(field.GetEvaluationCount(), entry.fieldCallsPerStep);
  field.ResetEvaluationCount();
  stepper->DistChord();
  EXPECT_EQ(field.GetEvaluationCount(), entry.fieldCallsPerChord);
}

// Without a field every method is a straight line: y + h dydx, no error.
TEST_P(StepperFamily, ZeroFieldGivesStraightLine) {
  const StepperEntry& entry = GetParam();
  NkUniformMagField field(Hep3Vector(0, 0, 0));
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(kCharge, kMomentum, 938.272 * CLHEP::MeV);
  std::unique_ptr<NkMagIntegratorStepper> stepper(entry.make(&equation));

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  StartState(Hep3Vector(1, 2, 3), y);
  equation.RightHandSide(y, dydx);
  const double h = 75.0 * CLHEP::mm;
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  stepper->Stepper(y, dydx, h, yOut, yErr);

  double expected[6];
  for (int i = 0; i < 6; ++i) expected[i] = y[i] + h * dydx[i];
  const double epsPos = 1e-13 * h, epsMom = 1e-13 * kMomentum;
  const double zero[6] = {};
  EXPECT_TRUE(nktest::ArraysNear(yOut, expected, 3, epsPos));
  EXPECT_TRUE(nktest::ArraysNear(yOut + 3, expected + 3, 3, epsMom));
  EXPECT_TRUE(nktest::ArraysNear(yErr, zero, 3, epsPos));
  EXPECT_TRUE(nktest::ArraysNear(yErr + 3, zero, 3, epsMom));
  EXPECT_NEAR(stepper->DistChord(), 0.0, epsPos);
}

// With position and momentum integrated, every field lookup of a step is
// made at the laboratory time of its start.
TEST_P(StepperFamily, FieldAskedAtStartTime) {
  const StepperEntry& entry = GetParam();
  nktest::TimeRecordingField field(kField);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(kCharge, kMomentum, 938.272 * CLHEP::MeV);
  std::unique_ptr<NkMagIntegratorStepper> stepper(entry.make(&equation));

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  StartState(Hep3Vector(1, 2, 3), y);
  equation.RightHandSide(y, dydx);
  field.times.clear();
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  stepper->Stepper(y, dydx, 20.0 * CLHEP::mm, yOut, yErr);
  stepper->DistChord();
  for (double t : field.times) EXPECT_EQ(t, y[7]);
}

INSTANTIATE_TEST_SUITE_P(All, StepperFamily,
                         ::testing::ValuesIn(nktest::AllSteppers()),
                         nktest::CaseName());

}  // namespace
