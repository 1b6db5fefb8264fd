// The checked helix: exact in a uniform field over many steps that follow
// on (the kept frame must not drift), one lookup per step, the same step as
// a fresh stepper wherever a start does not follow on, and an error
// estimate that bounds the error of a step in varying fields.

#include "helix/NkCheckedHelixStepper.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkClassicalRK4.hh"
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
  NkCountingField field(&uniform);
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
  EXPECT_EQ(field.GetEvaluationCount(), kSteps + 1);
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
  // The solenoid varies: the stepper says so.
  nktest::RecordingHandler handler;
  NkDELPHIMagField solenoid;
  NkCountingField field(&solenoid);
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

  field.ResetEvaluationCount();
  double yOut[kStateArrayLength], yOutErr[kStateArrayLength];
  stepper.Stepper(y, dydx, h, yOut, yOutErr);
  EXPECT_EQ(field.GetEvaluationCount(), c.lookups);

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

// Bz = B0 (1 + z / L), Bx,y = -B0 (x, y) / 2L: the field grows along a
// motion along it (the particle spirals up a gradient).
class AxialGradientField : public NkMagneticField {
 public:
  AxialGradientField(double b0, double length) : fB0(b0), fLength(length) {}
  void GetFieldValue(const double point[4], double* field) const override {
    field[0] = -fB0 * point[0] / (2.0 * fLength);
    field[1] = -fB0 * point[1] / (2.0 * fLength);
    field[2] = fB0 * (1.0 + point[2] / fLength);
  }

 private:
  double fB0, fLength;
};

// Bz = B0 (1 + x / L), Bx = B0 z / L: the field grows along a motion
// across it.
class CrossGradientField : public NkMagneticField {
 public:
  CrossGradientField(double b0, double length) : fB0(b0), fLength(length) {}
  void GetFieldValue(const double point[4], double* field) const override {
    field[0] = fB0 * point[2] / fLength;
    field[1] = 0.0;
    field[2] = fB0 * (1.0 + point[0] / fLength);
  }

 private:
  double fB0, fLength;
};

// Bz = B0 (1 + z^2 / L^2), Bx,y = -B0 (x, y) z / L^2: a magnetic bottle.
class BottleField : public NkMagneticField {
 public:
  BottleField(double b0, double length) : fB0(b0), fLength(length) {}
  void GetFieldValue(const double point[4], double* field) const override {
    const double invSq = 1.0 / (fLength * fLength);
    field[0] = -fB0 * point[0] * point[2] * invSq;
    field[1] = -fB0 * point[1] * point[2] * invSq;
    field[2] = fB0 * (1.0 + point[2] * point[2] * invSq);
  }

 private:
  double fB0, fLength;
};

enum class Varying { kAxialGradient, kCrossGradient, kBottle, kSolenoid,
                     kQuadrupole };

struct EstimateCase {
  const char* name;
  Varying field;
  double momentum;
  Hep3Vector x0;
  Hep3Vector direction;
  double step;
};
void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

NkMagneticField* MakeVarying(Varying kind) {
  switch (kind) {
    case Varying::kAxialGradient:
      return new AxialGradientField(1.0 * CLHEP::tesla, 500.0 * CLHEP::mm);
    case Varying::kCrossGradient:
      return new CrossGradientField(1.0 * CLHEP::tesla, 500.0 * CLHEP::mm);
    case Varying::kBottle:
      return new BottleField(1.0 * CLHEP::tesla, 500.0 * CLHEP::mm);
    case Varying::kSolenoid:
      return new NkDELPHIMagField();
    case Varying::kQuadrupole:
      break;
  }
  return new nktest::QuadrupoleTestField(0.004 * CLHEP::tesla / CLHEP::mm,
                                         0.0);
}

const Hep3Vector kPitched = Hep3Vector(0.5, 0.0, 0.8660254037844386);
const Hep3Vector kAcross = Hep3Vector(1.0, 0.0, 0.2).unit();
// Steps of 100 mm turn about a radian at 100 MeV/c in 1 T; those of 1 m
// wind about the field.  The end-only estimate fell short 1.7 times in the
// bottle, 1.9 times over 800 mm in the looper and 50 times over a metre of
// the cross gradient.
const EstimateCase kEstimateCases[] = {
    {"AxialGradient100mm", Varying::kAxialGradient, 100.0 * CLHEP::MeV,
     Hep3Vector(), kPitched, 100.0 * CLHEP::mm},
    {"AxialGradient1m", Varying::kAxialGradient, 100.0 * CLHEP::MeV,
     Hep3Vector(), kPitched, 1000.0 * CLHEP::mm},
    {"CrossGradient100mm", Varying::kCrossGradient, 100.0 * CLHEP::MeV,
     Hep3Vector(), kAcross, 100.0 * CLHEP::mm},
    {"CrossGradient1m", Varying::kCrossGradient, 100.0 * CLHEP::MeV,
     Hep3Vector(), kAcross, 1000.0 * CLHEP::mm},
    {"Bottle100mm", Varying::kBottle, 100.0 * CLHEP::MeV,
     Hep3Vector(0.0, 0.0, -100.0), kPitched, 100.0 * CLHEP::mm},
    {"Bottle1m", Varying::kBottle, 100.0 * CLHEP::MeV,
     Hep3Vector(0.0, 0.0, -100.0), kPitched, 1000.0 * CLHEP::mm},
    {"SolenoidLooper800mm", Varying::kSolenoid, 50.0 * CLHEP::MeV,
     Hep3Vector(), kAcross, 800.0 * CLHEP::mm},
    {"SolenoidAt45Degrees", Varying::kSolenoid, 1.0 * CLHEP::GeV,
     Hep3Vector(100.0, 50.0, -200.0), Hep3Vector(1.0, 0.0, 1.0).unit(),
     100.0 * CLHEP::mm},
    {"Quadrupole", Varying::kQuadrupole, 1.0 * CLHEP::GeV,
     Hep3Vector(30.0, 20.0, 0.0), Hep3Vector(0.6, -0.3, 0.74).unit(),
     1000.0 * CLHEP::mm},
};

class CheckedHelixEstimate : public ::testing::TestWithParam<EstimateCase> {};

// One step against classical RK4 in steps of 0.05 mm: the estimate is at
// least the error, in position and in momentum.
TEST_P(CheckedHelixEstimate, BoundsTheErrorOfAStep) {
  const EstimateCase& c = GetParam();
  nktest::RecordingHandler handler;
  std::unique_ptr<NkMagneticField> field(MakeVarying(c.field));
  NkMag_UsualEqRhs equation(field.get());
  const double electronMass = 0.51099895 * CLHEP::MeV;
  equation.SetChargeMomentumMass(-1.0, c.momentum, electronMass);
  NkCheckedHelixStepper stepper(&equation);

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  State(c.x0, c.momentum * c.direction, y);
  stepper.Stepper(y, dydx, c.step, yOut, yErr);

  NkClassicalRK4 fine(&equation, 6);
  const double fineStep = 0.05 * CLHEP::mm;
  const int steps = static_cast<int>(std::ceil(c.step / fineStep));
  double yRef[kStateArrayLength];
  std::copy(y, y + kStateArrayLength, yRef);
  for (int i = 0; i < steps; ++i) {
    equation.RightHandSide(yRef, dydx);
    fine.DumbStepper(yRef, dydx, c.step / steps, yRef);
  }
  double posError[3], momError[3];
  for (int i = 0; i < 3; ++i) {
    posError[i] = yOut[i] - yRef[i];
    momError[i] = yOut[3 + i] - yRef[3 + i];
  }
  SCOPED_TRACE(::testing::Message()
               << "position: error " << Magnitude(posError) << " estimate "
               << Magnitude(yErr) << "; momentum: error "
               << Magnitude(momError) << " estimate " << Magnitude(yErr + 3));
  EXPECT_LE(Magnitude(posError), Magnitude(yErr));
  EXPECT_LE(Magnitude(momError), Magnitude(yErr + 3));
}

INSTANTIATE_TEST_SUITE_P(Fields, CheckedHelixEstimate,
                         ::testing::ValuesIn(kEstimateCases),
                         nktest::CaseName());

}  // namespace
