// The helix advance shared by the helical steppers, seen through the exact
// helix stepper (one advance per step) and the step-doubling variants.

#include "helix/NkMagHelicalStepper.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "support/NkStepperTestFields.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkLorentzReference.hh"
#include "support/NkTestSupport.hh"
#include "support/NkZooFields.hh"

namespace {

const double kMomentum = 100.0 * CLHEP::MeV;
const double kProtonMass = 938.272 * CLHEP::MeV;
// Relative accuracy of an exact helix step over many turns.
const double kExactRelative = 1e-12;

void State(const Hep3Vector& x, const Hep3Vector& p, double y[]) {
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = 0.0;
  for (int i = 0; i < 3; ++i) {
    y[i] = x[i];
    y[i + 3] = p[i];
  }
}

// Turning rate about the field [rad/mm] of a momentum p in B.
double TurningRate(const Hep3Vector& B, double charge, double p) {
  return std::fabs(charge * CLHEP::c_light * B.mag() / p);
}

struct ExactCase {
  const char* name;
  double charge;
  Hep3Vector field;      // tesla
  Hep3Vector direction;  // of the start momentum
  double turns;          // full turns of the step about the field
};

class ExactHelixTurns : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactHelixTurns, MatchesAnalyticHelix) {
  const ExactCase& c = GetParam();
  const Hep3Vector B = c.field * CLHEP::tesla;
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(c.charge, kMomentum, kProtonMass);
  NkExactHelixStepper stepper(&equation);

  const Hep3Vector p = kMomentum * c.direction.unit();
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  State(Hep3Vector(12.0, -7.0, 3.0) * CLHEP::mm, p, y);
  const double h = c.turns * CLHEP::twopi / TurningRate(B, c.charge, kMomentum);

  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  double yRef[kStateArrayLength] = {};
  stepper.Stepper(y, dydx, h, yOut, yErr);
  nktest::ExactHelix(y, B, c.charge, h, yRef);

  EXPECT_TRUE(nktest::ArraysNear(yOut, yRef, 3, kExactRelative * h));
  EXPECT_TRUE(
      nktest::ArraysNear(yOut + 3, yRef + 3, 3, kExactRelative * kMomentum));
  const double zero[6] = {};
  EXPECT_TRUE(nktest::ArraysNear(yErr, zero, 6, 0.0));

  const double helixRadius = nktest::GyrationRadius(p, B, c.charge);
  EXPECT_NEAR(stepper.GetCurveAngle(), c.turns * CLHEP::twopi,
              kExactRelative * c.turns);
  EXPECT_NEAR(stepper.GetCurveRadius(),
              kMomentum / (CLHEP::c_light * B.mag() * std::fabs(c.charge)),
              kExactRelative * helixRadius);
  EXPECT_NEAR(stepper.GetHelixRadius(), helixRadius,
              kExactRelative * helixRadius);
  // Half a turn: the chord is the diameter's projection, sagitta = radius;
  // whole turns: the diameter.
  const double chord = c.turns < 1.0 ? helixRadius : 2.0 * helixRadius;
  EXPECT_NEAR(stepper.DistChord(), chord, kExactRelative * helixRadius);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExactHelixTurns,
    ::testing::Values(
        ExactCase{
            "HalfTurnProtonPerpendicular", 1.0, {0, 0, 1.0}, {1, 0, 0}, 0.5},
        ExactCase{"HalfTurnAntiprotonOblique",
                  -1.0,
                  {0.3, -0.4, 1.5},
                  {1, 2, 0.7},
                  0.5},
        ExactCase{
            "FiveTurnsProtonWithPitch", 1.0, {0, 0, 1.0}, {1, 0.5, 2}, 5.0},
        ExactCase{"SevenTurnsAlphaOblique",
                  2.0,
                  {-0.5, 0.2, 0.8},
                  {0.2, -1, 0.4},
                  7.0}),
    nktest::CaseName());

// In a field perpendicular to the momentum, DistChord is the largest
// distance of the arc from its chord: r (1 - cos(a/2)) for an arc angle a,
// measured here on the exact helix.
struct ArcCase {
  const char* name;
  double angle;  // radians
};

class HelixChordDistance : public ::testing::TestWithParam<ArcCase> {};

TEST_P(HelixChordDistance, EqualsLargestDistanceOfArcFromChord) {
  const double angle = GetParam().angle;
  const Hep3Vector B(0, 0, 1.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(1.0, kMomentum, kProtonMass);
  NkExactHelixStepper stepper(&equation);

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  State(Hep3Vector(0, 0, 0), Hep3Vector(0, kMomentum, 0), y);
  const double h = angle / TurningRate(B, 1.0, kMomentum);
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  stepper.Stepper(y, dydx, h, yOut, yErr);

  const Hep3Vector start(y[0], y[1], y[2]), end(yOut[0], yOut[1], yOut[2]);
  const Hep3Vector along = (end - start).unit();
  const int kSamples = 2000;
  double largest = 0.0;
  for (int i = 0; i <= kSamples; ++i) {
    double yArc[kStateArrayLength];
    nktest::ExactHelix(y, B, 1.0, h * i / kSamples, yArc);
    const Hep3Vector d = Hep3Vector(yArc[0], yArc[1], yArc[2]) - start;
    largest = std::max(largest, (d - d.dot(along) * along).mag());
  }
  const double radius = kMomentum / (CLHEP::c_light * B.mag());
  // Sampling the arc finds its farthest point to within (angle step)^2 / 8.
  const double epsSampled =
      radius * std::pow(angle / kSamples, 2) + 1e-12 * radius;
  EXPECT_NEAR(stepper.DistChord(), largest, epsSampled);
  if (angle == 0.5 * CLHEP::pi) {
    // A quarter turn: the momentum is turned by 90 degrees, same magnitude.
    EXPECT_TRUE(nktest::VectorsNear(Hep3Vector(yOut[3], yOut[4], yOut[5]),
                                    Hep3Vector(kMomentum, 0, 0),
                                    1e-12 * kMomentum));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arcs, HelixChordDistance,
    ::testing::Values(ArcCase{"SmallAngle", 0.003},
                      ArcCase{"QuarterTurn", 0.5 * CLHEP::pi},
                      ArcCase{"ThreeQuarterRadian", 0.75},
                      ArcCase{"ThreeQuarterTurn", 1.5 * CLHEP::pi},
                      ArcCase{"AlmostFullTurn", 1.95 * CLHEP::pi}),
    nktest::CaseName());

// Below |angle| = 0.005 the advance uses short series for sin and cos; both
// sides of the switch match the analytic helix to the series' accuracy,
// r theta^5 / 120 in position.
TEST(NkMagHelicalStepper, SeriesAndTrigonometryAgreeAtSwitch) {
  const Hep3Vector B = Hep3Vector(0.2, 0.1, 1.0) * CLHEP::tesla;
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kProtonMass);
  NkExactHelixStepper stepper(&equation);

  const double kSwitchAngle = 0.005;
  const double rate = TurningRate(B, 1.0, kMomentum);
  const double radius = 1.0 / rate;
  const double epsPos = radius * std::pow(kSwitchAngle, 5) / 120.0 * 2.0;
  const double epsMom = kMomentum * std::pow(kSwitchAngle, 5) / 120.0 * 2.0;
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  State(Hep3Vector(1, 2, 3), kMomentum * Hep3Vector(1, -1, 0.3).unit(), y);

  double errors[2];
  int side = 0;
  for (double factor : {1.0 - 1e-9, 1.0 + 1e-9}) {
    const double h = factor * kSwitchAngle / rate;
    double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
    double yRef[kStateArrayLength] = {};
    stepper.Stepper(y, dydx, h, yOut, yErr);
    nktest::ExactHelix(y, B, -1.0, h, yRef);
    EXPECT_TRUE(nktest::ArraysNear(yOut, yRef, 3, epsPos)) << factor;
    EXPECT_TRUE(nktest::ArraysNear(yOut + 3, yRef + 3, 3, epsMom)) << factor;
    errors[side++] =
        Hep3Vector(yOut[0] - yRef[0], yOut[1] - yRef[1], yOut[2] - yRef[2])
            .mag();
  }
  // No jump at the switch beyond the series' own error.
  EXPECT_NEAR(errors[0], errors[1], epsPos);
}

// Every helical stepper over one table; the curve members are checked for
// those built on NkMagHelicalStepper (the checked helix keeps its own).
class HelicalSteppers : public ::testing::TestWithParam<nktest::StepperEntry> {
 protected:
  void Build(NkMagneticField* field, double charge) {
    fEquation = std::make_unique<NkMag_UsualEqRhs>(field);
    fEquation->SetChargeMomentumMass(charge, kMomentum, kProtonMass);
    fStepper.reset(GetParam().make(fEquation.get()));
    fHelical = dynamic_cast<NkMagHelicalStepper*>(fStepper.get());
  }
  std::unique_ptr<NkMag_UsualEqRhs> fEquation;
  std::unique_ptr<NkMagIntegratorStepper> fStepper;
  NkMagHelicalStepper* fHelical = nullptr;
};

std::vector<nktest::StepperEntry> HelicalEntries() {
  std::vector<nktest::StepperEntry> helical;
  for (const nktest::StepperEntry& e : nktest::AllSteppers())
    if (e.exactInUniformField) helical.push_back(e);
  return helical;
}

// The momentum along the field: 1 - c^2 rounds below zero for this field,
// and the helix radius and chord distance must come out 0, not NaN.
TEST_P(HelicalSteppers, MomentumAlongFieldGivesNoNaN) {
  const Hep3Vector B = Hep3Vector(0.1, 1.2, 1.0) * CLHEP::tesla;
  NkUniformMagField field(B);
  Build(&field, 1.0);
  const Hep3Vector p = kMomentum * B.unit();
  {
    const double c = (B / B.mag()).dot(p / p.mag());
    ASSERT_LT(1.0 - c * c, 0.0) << "the case no longer probes the rounding";
  }
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  State(Hep3Vector(1, 2, 3), p, y);
  const double h = 50.0 * CLHEP::mm;
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  fStepper->Stepper(y, dydx, h, yOut, yErr);

  const Hep3Vector end = Hep3Vector(1, 2, 3) + h * B.unit();
  EXPECT_TRUE(nktest::VectorsNear(Hep3Vector(yOut[0], yOut[1], yOut[2]), end,
                                  1e-12 * h));
  EXPECT_TRUE(nktest::VectorsNear(Hep3Vector(yOut[3], yOut[4], yOut[5]), p,
                                  1e-12 * kMomentum));
  if (fHelical) {
    EXPECT_EQ(fHelical->GetHelixRadius(), 0.0);
  }
  EXPECT_EQ(fStepper->DistChord(), 0.0);
}

// Without field, or without charge, a straight line; the curve members say
// so.
TEST_P(HelicalSteppers, StraightLineWithoutFieldOrCharge) {
  const Hep3Vector direction = Hep3Vector(0.3, -0.4, 1.2).unit();
  NkUniformMagField noField(Hep3Vector(0, 0, 0));
  NkUniformMagField strong(Hep3Vector(0, 0.5, 2.0) * CLHEP::tesla);
  for (auto [field, charge] :
       {std::pair<NkMagneticField*, double>{&noField, 1.0}, {&strong, 0.0}}) {
    Build(field, charge);
    double y[kStateArrayLength], dydx[kStateArrayLength] = {};
    State(Hep3Vector(5, 5, 5), kMomentum * direction, y);
    const double h = 40.0 * CLHEP::mm;
    double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
    fStepper->Stepper(y, dydx, h, yOut, yErr);
    EXPECT_TRUE(nktest::VectorsNear(Hep3Vector(yOut[0], yOut[1], yOut[2]),
                                    Hep3Vector(5, 5, 5) + h * direction,
                                    1e-12 * h));
    EXPECT_TRUE(nktest::ArraysNear(yOut + 3, y + 3, 3, 0.0));
    if (fHelical) {
      EXPECT_EQ(fHelical->GetCurveAngle(), 1.0);
      EXPECT_EQ(fHelical->GetHelixRadius(), 0.0);
    }
    EXPECT_EQ(fStepper->DistChord(), 0.0);
  }
}

// A helical step writes position and momentum only, and asks the field at
// the laboratory time of the step's start (never at the momentum in slot 3).
TEST_P(HelicalSteppers, WritesSlotsZeroToFiveAndAsksFieldAtStartTime) {
  nktest::TimeRecordingField field(Hep3Vector(0.1, 0, 1.0) * CLHEP::tesla);
  Build(&field, 1.0);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  State(Hep3Vector(0, 0, 0), Hep3Vector(80.0, 0, 60.0), y);
  const double startTime = 2.5 * CLHEP::ns;
  y[7] = startTime;
  const double kSentinel = -777.0;
  double yOut[kStateArrayLength], yErr[kStateArrayLength] = {};
  for (double& v : yOut) v = kSentinel;
  fStepper->Stepper(y, dydx, 30.0 * CLHEP::mm, yOut, yErr);

  for (int i = 6; i < kStateArrayLength; ++i) EXPECT_EQ(yOut[i], kSentinel);
  ASSERT_FALSE(field.times.empty());
  for (double t : field.times) EXPECT_EQ(t, startTime);
}

INSTANTIATE_TEST_SUITE_P(All, HelicalSteppers,
                         ::testing::ValuesIn(HelicalEntries()),
                         nktest::CaseName());

// The step-doubling helices in a magnetic bottle, where the field turns
// with the track's gyration: a fixed-step track of 200 steps of 5 mm ends
// no farther from an independent integration than the sum of its steps'
// estimated position errors.  Each step's direction error, left unchecked,
// moves the rest of the track sideways; it must be small enough (here: the
// returned state of a higher order than the estimate) that the track's
// error per length stays within the steps' claim.
std::vector<nktest::StepperEntry> StepDoublingEntries() {
  std::vector<nktest::StepperEntry> entries;
  for (const nktest::StepperEntry& e : nktest::AllSteppers()) {
    for (const char* name : {"HelixImplicitEuler", "HelixHeum",
                             "HelixSimpleRunge"}) {
      if (std::strcmp(e.name, name) == 0) entries.push_back(e);
    }
  }
  return entries;
}

class StepDoublingHelix : public ::testing::TestWithParam<nktest::StepperEntry> {
};

TEST_P(StepDoublingHelix, TrackErrorInBottleWithinSumOfStepEstimates) {
  const double electronMass = 0.51099895 * CLHEP::MeV;
  nktest::MagneticBottleField field(1.0 * CLHEP::tesla, 0.5 * CLHEP::m);
  nktest::SmoothReferenceField reference(&field);
  const double pitch = 60.0 * CLHEP::deg;
  const Hep3Vector p0 =
      Hep3Vector(std::sin(pitch), 0.0, std::cos(pitch)) * (10.0 * CLHEP::MeV);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, p0.mag(), electronMass);
  std::unique_ptr<NkMagIntegratorStepper> stepper(
      GetParam().make(&equation));

  constexpr int kSteps = 200;
  const double h = 5.0 * CLHEP::mm;
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  State(Hep3Vector(0, 0, 0), p0, y);
  double estimated = 0.0;
  for (int step = 0; step < kSteps; ++step) {
    double yErr[kStateArrayLength] = {};
    stepper->Stepper(y, dydx, h, y, yErr);
    estimated += Hep3Vector(yErr[0], yErr[1], yErr[2]).mag();
  }
  const nktest::ReferenceEnd end = nktest::IntegrateLorentz(
      reference, -1.0, electronMass, Hep3Vector(0, 0, 0), p0, kSteps * h);
  const double error = (Hep3Vector(y[0], y[1], y[2]) - end.position).mag();
  ASSERT_GT(estimated, 0.0);
  EXPECT_LT(error, estimated) << "the track ends " << error / estimated
                              << " times the sum of its step estimates off";
}

INSTANTIATE_TEST_SUITE_P(All, StepDoublingHelix,
                         ::testing::ValuesIn(StepDoublingEntries()),
                         nktest::CaseName());

// The explicit Euler helix ends on its second half step; its chord
// distance still describes the whole step (the second half alone has a
// quarter of the sagitta).
TEST(NkHelixExplicitEuler, ChordDistanceOfWholeStep) {
  NkUniformMagField field(Hep3Vector(0, 0.3, 1.0) * CLHEP::tesla);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(1.0, kMomentum, kProtonMass);
  NkHelixExplicitEuler euler(&equation);
  NkExactHelixStepper exact(&equation);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  State(Hep3Vector(0, 0, 0), Hep3Vector(90, 0, 20), y);
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  const double h = 120.0 * CLHEP::mm;
  euler.Stepper(y, dydx, h, yOut, yErr);
  exact.Stepper(y, dydx, h, yOut, yErr);
  EXPECT_NEAR(euler.DistChord(), exact.DistChord(), 1e-12 * h);
  EXPECT_NEAR(euler.GetCurveAngle(), exact.GetCurveAngle(), 1e-14);
  EXPECT_GT(euler.DistChord(), 0.0);
}

// Its step is never split: a plain step is a fatal report, after which the
// advance is still made.
TEST(NkExactHelixStepper, DumbStepperIsFatal) {
  const Hep3Vector B(0, 0, 1.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(1.0, kMomentum, kProtonMass);
  NkExactHelixStepper stepper(&equation);
  double y[kStateArrayLength], yOut[kStateArrayLength] = {};
  double yRef[kStateArrayLength] = {};
  State(Hep3Vector(0, 0, 0), Hep3Vector(kMomentum, 0, 0), y);

  nktest::RecordingHandler handler;
  stepper.DumbStepper(y, B, 25.0 * CLHEP::mm, yOut);
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].origin, "NkExactHelixStepper::DumbStepper");
  EXPECT_EQ(handler.reports[0].code, "GeomField0002");
  EXPECT_EQ(handler.reports[0].severity, kNkFatal);
  EXPECT_EQ(handler.reports[0].message,
            "Should not be called. Stepper must do all the work.");
  nktest::ExactHelix(y, B, 1.0, 25.0 * CLHEP::mm, yRef);
  EXPECT_TRUE(nktest::ArraysNear(yOut, yRef, 6, 1e-12 * kMomentum));
}

}  // namespace
