// The embedded pairs and the Runge-Kutta-Nystrom pair hand their end
// derivative (or end field) to the next step and take the chord distance
// from their own stages: steps that follow on cost only their stages, the
// kept derivative is the equation's own, and the chord distance is the
// exact helix's sagitta.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <memory>
#include <ostream>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkEmbeddedRungeKutta.hh"
#include "steppers/NkTableauKernel.hh"
#include "support/NkHelixReference.hh"
#include "support/NkStepperTestFields.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

// Two computations of the same sums: to the bit where the compiler keeps
// every multiply and add apart; where it may fuse them (a target with
// fused multiply-add, e.g. -march=native), the two fuse differently and
// agree within a few units of rounding of the largest value, `scale`.
#if defined(__FP_FAST_FMA)
constexpr bool kMayFuseMultiplyAdd = true;
#else
constexpr bool kMayFuseMultiplyAdd = false;
#endif
// Units of rounding two fused orders may differ by, after eight chained
// steps.
constexpr double kFusedRounding = 1e-13;

::testing::AssertionResult SameValues(const double* a, const double* b, int n,
                                      double scale) {
  for (int i = 0; i < n; ++i) {
    const bool same = kMayFuseMultiplyAdd
                          ? std::abs(a[i] - b[i]) <= kFusedRounding * scale
                          : std::memcmp(&a[i], &b[i], sizeof(double)) == 0;
    if (!same) {
      return ::testing::AssertionFailure()
             << "slot " << i << ": " << std::setprecision(17) << a[i]
             << " against " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The same values within tolerance x scale.
::testing::AssertionResult CloseValues(const double* a, const double* b, int n,
                                       double scale, double tolerance) {
  for (int i = 0; i < n; ++i) {
    if (!(std::abs(a[i] - b[i]) <= tolerance * scale)) {
      return ::testing::AssertionFailure()
             << "slot " << i << ": " << std::setprecision(17) << a[i]
             << " against " << b[i] << " (tolerance " << tolerance * scale
             << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

double Largest(const double* a, int n) {
  double largest = 0.0;
  for (int i = 0; i < n; ++i) largest = std::max(largest, std::abs(a[i]));
  return largest;
}

struct PairCase {
  const char* name;
  NkMagIntegratorStepper* (*make)(NkMag_UsualEqRhs*);
  int evaluationsPerStep;        // dydx given
  int evaluationsPerStartOnEnd;  // ComputeRightHandSide at the last end
  // The kept derivative is the equation's to rounding (a pair's Lorentz
  // kernel takes 1/|p| by a series), else to the bit.
  bool keptToRounding;
};
// Failure messages name the case.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

template <class S>
NkMagIntegratorStepper* Make(NkMag_UsualEqRhs* e) {
  return new S(e, 6);
}
NkMagIntegratorStepper* MakeNystrom(NkMag_UsualEqRhs* e) {
  return new NkEmbeddedNystrom43(e);
}

const PairCase kCases[] = {
    {"EmbeddedRK32", Make<NkEmbeddedRK32>, 3, 0, true},
    {"EmbeddedRK54", Make<NkEmbeddedRK54>, 6, 0, true},
    // Eleven stages and the derivative at the result, kept for the next.
    {"EmbeddedRK78", Make<NkEmbeddedRK78>, 12, 0, true},
    {"EmbeddedNystrom43", MakeNystrom, 2, 0, false},
};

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

class EmbeddedPair : public ::testing::TestWithParam<PairCase> {};

// Units of rounding of the largest slot by which a kept derivative formed
// with a series 1/|p| may differ from the equation's.
constexpr double kKeptRounding = 4.0 * std::numeric_limits<double>::epsilon();

// Five steps across the detector solenoid, each from the last one's end.
TEST_P(EmbeddedPair, FollowingStepsCostOnlyTheirStages) {
  const PairCase& c = GetParam();
  NkDELPHIMagField solenoid;
  NkCountingField field(&solenoid);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  std::unique_ptr<NkMagIntegratorStepper> stepper(c.make(&equation));

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yErr[kStateArrayLength] = {};
  StartState(Hep3Vector(-300.0, 200.0, -100.0),
             Hep3Vector(0.6, -0.76, 0.25).unit() * kMomentum, y);
  const double h = 80.0 * CLHEP::mm;
  stepper->ComputeRightHandSide(y, dydx);
  stepper->Stepper(y, dydx, h, y, yErr);

  for (int step = 0; step < 5; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    field.ResetEvaluationCount();
    stepper->ComputeRightHandSide(y, dydx);
    EXPECT_EQ(field.GetEvaluationCount(), c.evaluationsPerStartOnEnd);
    double fresh[kStateArrayLength] = {};
    equation.RightHandSide(y, fresh);
    EXPECT_TRUE(c.keptToRounding
                    ? CloseValues(fresh, dydx, 6, Largest(fresh, 6),
                                  kKeptRounding)
                    : SameValues(fresh, dydx, 6, Largest(fresh, 6)));

    field.ResetEvaluationCount();
    stepper->Stepper(y, dydx, h, y, yErr);
    stepper->DistChord();
    EXPECT_EQ(field.GetEvaluationCount(), c.evaluationsPerStep);
  }

  // The same state for another particle: the derivative is the new one's.
  equation.SetChargeMomentumMass(+1.0, kMomentum, kMass);
  stepper->ComputeRightHandSide(y, dydx);
  double opposite[kStateArrayLength] = {};
  equation.RightHandSide(y, opposite);
  EXPECT_EQ(std::memcmp(opposite, dydx, 6 * sizeof(double)), 0);

  // Any other state is evaluated afresh.
  y[0] = std::nextafter(y[0], 1e300);
  field.ResetEvaluationCount();
  stepper->ComputeRightHandSide(y, dydx);
  EXPECT_EQ(field.GetEvaluationCount(), 1);
}

// A fifth of a radian of turning at 30 degrees to a uniform field.
TEST_P(EmbeddedPair, ChordDistanceIsTheHelixSagitta) {
  const PairCase& c = GetParam();
  const Hep3Vector B(0.0, 0.0, 1.5 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(+1.0, kMomentum, kMass);
  std::unique_ptr<NkMagIntegratorStepper> stepper(c.make(&equation));

  const Hep3Vector x0(10.0, -20.0, 5.0);
  const Hep3Vector p0 = Hep3Vector(0.5, 0.0, 0.8660254037844386) * kMomentum;
  const nktest::HelixReference helix(x0, p0, +1.0, B);
  const double kTurning = 0.2;  // rad
  const double h = kTurning * helix.TransverseRadius() / 0.5;

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  StartState(x0, p0, y);
  stepper->ComputeRightHandSide(y, dydx);
  stepper->Stepper(y, dydx, h, yOut, yErr);

  // The cubic Hermite mid point is off by about (turning angle)^2 / 48 of
  // the sagitta; the higher-order interpolants are closer.
  const double sagitta = helix.Sagitta(0.0, h);
  const double epsChord = 1.5 * kTurning * kTurning / 48.0 * sagitta;
  EXPECT_NEAR(stepper->DistChord(), sagitta, epsChord);
}

// A pair and a fresh twin on one equation in the solenoid, from one start:
// the tests lead the first through some steps, then compare one step of
// each from where it ended.
class EmbeddedPairTwins : public EmbeddedPair {
 protected:
  void SetUp() override {
    fEquation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
    fStepper.reset(GetParam().make(&fEquation));
    fFresh.reset(GetParam().make(&fEquation));
    StartState(Hep3Vector(-300.0, 200.0, -100.0),
               Hep3Vector(0.6, -0.76, 0.25).unit() * kMomentum, fY);
  }
  // A step of h of the led pair, in place.
  void Lead(double h) {
    double dydx[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
    fStepper->ComputeRightHandSide(fY, dydx);
    fStepper->Stepper(fY, dydx, h, fY, yErr);
  }
  // A step of h from fY by each: into out and ref, with their errors.
  void StepBoth(double h, double out[], double outErr[], double ref[],
                double refErr[]) {
    double dydx[kStateArrayLength] = {}, freshDydx[kStateArrayLength] = {};
    fStepper->ComputeRightHandSide(fY, dydx);
    fStepper->Stepper(fY, dydx, h, out, outErr);
    fFresh->ComputeRightHandSide(fY, freshDydx);
    fFresh->Stepper(fY, freshDydx, h, ref, refErr);
  }

  NkDELPHIMagField fField;
  NkMag_UsualEqRhs fEquation{&fField};
  std::unique_ptr<NkMagIntegratorStepper> fStepper;
  std::unique_ptr<NkMagIntegratorStepper> fFresh;
  double fY[kStateArrayLength];
};

// What a step keeps for the next one holds for its particle only: from the
// kept end, a step for the opposite charge is bit for bit a fresh
// stepper's.
TEST_P(EmbeddedPairTwins, KeptEndServesOnlyItsParticle) {
  const double h = 80.0 * CLHEP::mm;
  for (int step = 0; step < 2; ++step) Lead(h);

  fEquation.SetChargeMomentumMass(+1.0, kMomentum, kMass);
  double kept[kStateArrayLength] = {}, keptErr[kStateArrayLength] = {};
  double anew[kStateArrayLength] = {}, anewErr[kStateArrayLength] = {};
  StepBoth(h, kept, keptErr, anew, anewErr);

  EXPECT_EQ(std::memcmp(kept, anew, 6 * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(keptErr, anewErr, 6 * sizeof(double)), 0);
  EXPECT_EQ(fStepper->DistChord(), fFresh->DistChord());
}

// A step far too short to move the state (its end is its start, bit for
// bit) leaves nothing behind that spoils the next step.
TEST_P(EmbeddedPairTwins, VanishingStepLeavesTheNextOneSound) {
  // Too short for 1/h^2, and no length at all.
  for (const double tiny : {1e-160 * CLHEP::mm, 0.0}) Lead(tiny);

  double yOut[kStateArrayLength] = {}, yRef[kStateArrayLength] = {};
  double yErr[kStateArrayLength] = {}, refErr[kStateArrayLength] = {};
  StepBoth(80.0 * CLHEP::mm, yOut, yErr, yRef, refErr);
  const double epsPos = 1e-9 * CLHEP::mm;
  EXPECT_TRUE(nktest::VectorsNear(Hep3Vector(yOut[0], yOut[1], yOut[2]),
                                  Hep3Vector(yRef[0], yRef[1], yRef[2]),
                                  epsPos));
}

// The Runge-Kutta-Nystrom pair's steps from the last one's end start from
// the motion and the force rate that step kept: in a strong gradient the
// end error still falls as h^4 when the steps are halved.
TEST(EmbeddedNystrom43, FollowingStepsKeepTheFourthOrder) {
  // B = (g y, g x, 1 T), 0.4 T transverse 100 mm off the axis.
  const double kGradient = 0.004 * CLHEP::tesla / CLHEP::mm;
  nktest::QuadrupoleTestField field(kGradient, 1.0 * CLHEP::tesla);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  const Hep3Vector x0(30.0, 20.0, 0.0);
  const Hep3Vector p0 = Hep3Vector(0.6, -0.3, 0.74).unit() * kMomentum;
  const double length = 800.0 * CLHEP::mm;

  // The end position after `steps` steps of length/steps.
  auto track = [&](NkMagIntegratorStepper& stepper, int steps) {
    double y[kStateArrayLength], dydx[kStateArrayLength] = {};
    double yErr[kStateArrayLength] = {};
    StartState(x0, p0, y);
    for (int step = 0; step < steps; ++step) {
      stepper.ComputeRightHandSide(y, dydx);
      stepper.Stepper(y, dydx, length / steps, y, yErr);
    }
    return Hep3Vector(y[0], y[1], y[2]);
  };
  NkClassicalRK4 fine(&equation);
  const Hep3Vector reference = track(fine, 8192);

  double error[3];
  for (int k = 0; k < 3; ++k) {
    NkEmbeddedNystrom43 pair(&equation);
    error[k] = (track(pair, 8 << k) - reference).mag();
  }
  SCOPED_TRACE(::testing::Message() << "errors " << error[0] << " "
                                    << error[1] << " " << error[2]);
  // 2^4 = 16 per halving; without the cubic term of the middle position
  // (or with a wrong one) it is about 8.
  const double kLeastRatio = 12.0;
  EXPECT_GT(error[0], kLeastRatio * error[1]);
  EXPECT_GT(error[1], kLeastRatio * error[2]);
}

// B uniform for z < 0, none from z = 0 on: a hard edge into a drift.
class HardEdgeTestField : public NkMagneticField {
 public:
  explicit HardEdgeTestField(const Hep3Vector& B) : fB(B) {}
  void GetFieldValue(const double point[4], double* field) const override {
    const bool inside = point[2] < 0.0;
    field[0] = inside ? fB.x() : 0.0;
    field[1] = inside ? fB.y() : 0.0;
    field[2] = inside ? fB.z() : 0.0;
  }

 private:
  Hep3Vector fB;
};

// A host loop of chord steps through the edge and 5 m of drift beyond:
// once the field is behind, the steps are as long as the host allows.  A
// step estimate that stayed where the field ended (the Nystrom pair's
// did: its chord distance in the drift is exactly zero) took a call per
// 25 mm of drift, 205 calls here.  The end is the straight line from where the helix
// (along z at a constant rate) meets the edge.
TEST_P(EmbeddedPair, HostLoopThroughAHardEdgeEndsInFewCalls) {
  const PairCase& c = GetParam();
  const Hep3Vector B(0.0, 0.0, 2.0 * CLHEP::tesla);
  HardEdgeTestField field(B);
  NkMag_UsualEqRhs equation(&field);
  const double momentum = 100.0 * CLHEP::MeV;
  equation.SetChargeMomentumMass(-1.0, momentum, kMass);
  NkMagIntegratorStepper* stepper = c.make(&equation);
  NkChordFinder chordFinder(&field, 0.01 * CLHEP::mm, stepper);

  const Hep3Vector x0(0.0, 0.0, -200.0 * CLHEP::mm);
  const Hep3Vector u0(0.6, 0.0, 0.8);
  const double kinetic = std::sqrt(momentum * momentum + kMass * kMass) - kMass;
  NkFieldTrack track(x0, 0.0, u0, kinetic, kMass, -1.0, Hep3Vector());
  const double toEdge = -x0.z() / u0.z();
  const double length = toEdge + 5.0 * CLHEP::m;
  const double eps = 1e-6;

  nktest::RecordingHandler handler;
  int calls = 0;
  constexpr int kCallLimit = 10000;
  while (track.GetCurveLength() < length && calls < kCallLimit) {
    const double advanced = chordFinder.AdvanceChordLimited(
        track, length - track.GetCurveLength(), eps, Hep3Vector(), 0.0);
    ++calls;
    if (advanced == 0.0) break;
  }
  // The field region takes about ten chord steps, the drift two or three.
  const int kFewCalls = 30;
  EXPECT_LT(calls, kFewCalls);
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), length);

  double y0[kStateArrayLength], atEdge[kStateArrayLength];
  StartState(x0, u0 * momentum, y0);
  nktest::ExactHelix(y0, B, -1.0, toEdge, atEdge);
  const Hep3Vector edgePoint(atEdge[0], atEdge[1], atEdge[2]);
  const Hep3Vector edgeDirection =
      Hep3Vector(atEdge[3], atEdge[4], atEdge[5]).unit();
  const Hep3Vector expected =
      edgePoint + (length - toEdge) * edgeDirection;
  // The step across the edge is as accurate as a step across a jump can
  // be, and its direction error grows over the drift.
  const double epsPos = 1.0 * CLHEP::mm;
  EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(), expected, epsPos));
  delete stepper;
}

// A step of the Nystrom pair that crosses a hard edge leaves no slope of
// the force behind: the next step, in the drift, is a straight line.  The
// slope of the parabola through its forces, kept, had put the next step's
// middle back into the field: 40 mm off over 200 mm of drift.
TEST(EmbeddedNystrom43, StepAfterAHardEdgeIsStraight) {
  HardEdgeTestField field(Hep3Vector(0.0, 1.0 * CLHEP::tesla, 0.0));
  NkMag_UsualEqRhs equation(&field);
  const double momentum = 100.0 * CLHEP::MeV;
  equation.SetChargeMomentumMass(-1.0, momentum, kMass);
  NkEmbeddedNystrom43 stepper(&equation);

  // Grazing the edge, the force pushing out of the field.
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yErr[kStateArrayLength] = {}, yOut[kStateArrayLength] = {};
  StartState(Hep3Vector(0.0, 0.0, -0.05 * CLHEP::mm),
             Hep3Vector(1.0, 0.0, 0.1).unit() * momentum, y);
  stepper.ComputeRightHandSide(y, dydx);
  stepper.Stepper(y, dydx, 2.0 * CLHEP::mm, y, yErr);
  ASSERT_GT(y[2], 0.0);

  const double h = 200.0 * CLHEP::mm;
  stepper.ComputeRightHandSide(y, dydx);
  stepper.Stepper(y, dydx, h, yOut, yErr);
  const Hep3Vector start(y[0], y[1], y[2]);
  const Hep3Vector straight =
      start + h * Hep3Vector(y[3], y[4], y[5]).unit();
  const double epsPos = 1e-9 * CLHEP::mm;
  EXPECT_TRUE(nktest::VectorsNear(Hep3Vector(yOut[0], yOut[1], yOut[2]),
                                  straight, epsPos));
  EXPECT_EQ(stepper.DistChord(), 0.0);
  EXPECT_TRUE(nktest::ArraysNear(yErr, std::array<double, 6>{}.data(), 6, 0.0));
}

// Slots 0-5 after a path s from y0 by classical RK4 in fixed steps of at
// most maxStep: far finer than any step under test.
void FineReference(NkMag_UsualEqRhs& equation, const double y0[], double s,
                   double maxStep, double out[]) {
  NkClassicalRK4 fine(&equation, 6);
  const int steps = std::max(1, static_cast<int>(std::ceil(s / maxStep)));
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  std::copy(y0, y0 + kStateArrayLength, y);
  for (int i = 0; i < steps; ++i) {
    equation.RightHandSide(y, dydx);
    fine.DumbStepper(y, dydx, s / steps, y);
  }
  std::copy(y, y + kStateArrayLength, out);
}

// Bz = B0 (1 + max(0, x - xKink) / length): a field whose slope jumps at
// x = xKink, as a trilinear map's does at a cell boundary.
class KinkedTestField : public NkMagneticField {
 public:
  KinkedTestField(double b0, double xKink, double length)
      : fB0(b0), fKink(xKink), fLength(length) {}
  void GetFieldValue(const double point[4], double* field) const override {
    field[0] = 0.0;
    field[1] = 0.0;
    field[2] = fB0 * (1.0 + std::max(0.0, point[0] - fKink) / fLength);
  }

 private:
  double fB0, fKink, fLength;
};

// Bz = B0 (1 + x / length), Bx = B0 z / length: free of curl and
// divergence, its strength growing along a motion along x.
class LinearGradientTestField : public NkMagneticField {
 public:
  LinearGradientTestField(double b0, double length)
      : fB0(b0), fLength(length) {}
  void GetFieldValue(const double point[4], double* field) const override {
    field[0] = fB0 * point[2] / fLength;
    field[1] = 0.0;
    field[2] = fB0 * (1.0 + point[0] / fLength);
  }

 private:
  double fB0, fLength;
};

enum class TestField { kSolenoid, kQuadrupole, kGradient, kKink };

NkMagneticField* MakeTestField(TestField kind) {
  switch (kind) {
    case TestField::kSolenoid:
      return new NkDELPHIMagField();
    case TestField::kQuadrupole:
      return new nktest::QuadrupoleTestField(
          0.004 * CLHEP::tesla / CLHEP::mm, 0.0);
    case TestField::kGradient:
      return new LinearGradientTestField(1.0 * CLHEP::tesla,
                                         500.0 * CLHEP::mm);
    case TestField::kKink:
      break;
  }
  return new KinkedTestField(1.0 * CLHEP::tesla, 7.0 * CLHEP::mm,
                             100.0 * CLHEP::mm);
}

struct EstimateCase {
  const char* name;
  TestField field;
  double momentum;  // of an electron
  Hep3Vector x0;
  Hep3Vector direction;
  double step;
  // The estimate may fall short of the true error by this factor: 1 where
  // the field is smooth, more across a kink, where no estimate of a step
  // from its stages is sharp (the seventh-order one fell 10^3-10^5 short).
  double shortfall;
};
void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

const double kElectronMass = 0.51099895 * CLHEP::MeV;
const Hep3Vector kLooperDirection = Hep3Vector(1.0, 0.0, 0.2).unit();

const EstimateCase kEstimateCases[] = {
    // 50 MeV/c looping through the solenoid's axis: a radius of 139 mm.
    {"SolenoidLooperShort", TestField::kSolenoid, 50.0 * CLHEP::MeV,
     Hep3Vector(), kLooperDirection, 50.0 * CLHEP::mm, 1.0},
    {"SolenoidLooperLong", TestField::kSolenoid, 50.0 * CLHEP::MeV,
     Hep3Vector(), kLooperDirection, 150.0 * CLHEP::mm, 1.0},
    {"Quadrupole", TestField::kQuadrupole, 1.0 * CLHEP::GeV,
     Hep3Vector(30.0, 20.0, 0.0), Hep3Vector(0.6, -0.3, 0.74).unit(),
     200.0 * CLHEP::mm, 1.0},
    {"GradientAlongTheMotion", TestField::kGradient, 100.0 * CLHEP::MeV,
     Hep3Vector(), kLooperDirection, 100.0 * CLHEP::mm, 1.0},
    {"KinkInsideTheStep", TestField::kKink, 1.0 * CLHEP::GeV, Hep3Vector(),
     kLooperDirection, 20.0 * CLHEP::mm, 10.0},
};

class EmbeddedRK78Estimate : public ::testing::TestWithParam<EstimateCase> {};

// One step's estimate against its true error: position [mm] and momentum
// relative to |p|, as the driver weighs them.
TEST_P(EmbeddedRK78Estimate, BoundsTheTrueErrorOfAStep) {
  const EstimateCase& c = GetParam();
  std::unique_ptr<NkMagneticField> field(MakeTestField(c.field));
  NkMag_UsualEqRhs equation(field.get());
  equation.SetChargeMomentumMass(-1.0, c.momentum, kElectronMass);
  NkEmbeddedRK78 stepper(&equation);

  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  double yRef[kStateArrayLength];
  StartState(c.x0, c.direction * c.momentum, y);
  stepper.ComputeRightHandSide(y, dydx);
  stepper.Stepper(y, dydx, c.step, yOut, yErr);
  FineReference(equation, y, c.step, 0.05 * CLHEP::mm, yRef);

  auto norm = [](const double* v, const double* w) {
    const Hep3Vector a(v[0], v[1], v[2]);
    return w ? (a - Hep3Vector(w[0], w[1], w[2])).mag() : a.mag();
  };
  const double truePos = norm(yOut, yRef), estPos = norm(yErr, nullptr);
  const double trueMom = norm(yOut + 3, yRef + 3) / c.momentum;
  const double estMom = norm(yErr + 3, nullptr) / c.momentum;
  SCOPED_TRACE(::testing::Message()
               << "position: true " << truePos << " estimated " << estPos
               << "; momentum: true " << trueMom << " estimated " << estMom);
  // Below this the reference's own rounding shows.
  const double epsPos = 1e-12 * CLHEP::mm;
  const double epsMom = 1e-14;
  EXPECT_LE(truePos, std::max(c.shortfall * estPos, epsPos));
  EXPECT_LE(trueMom, std::max(c.shortfall * estMom, epsMom));
}

INSTANTIATE_TEST_SUITE_P(Fields, EmbeddedRK78Estimate,
                         ::testing::ValuesIn(kEstimateCases),
                         nktest::CaseName());

struct TrackCase {
  const char* name;
  TestField field;
  double momentum;
  double length;
  double eps;
};
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }

// The position error of a whole AccurateAdvance against the fine reference
// stays below the accuracy asked times the path.  The seventh-order
// estimate ended 8 times over in the looper at 1e-10, and 2,000 times over
// across the kink at 1e-8.
const TrackCase kTrackCases[] = {
    {"SolenoidLooperAt1e10", TestField::kSolenoid, 50.0 * CLHEP::MeV,
     5.0 * CLHEP::m, 1e-10},
    {"AcrossAKinkAt1e8", TestField::kKink, 1.0 * CLHEP::GeV, 3.0 * CLHEP::m,
     1e-8},
};

class EmbeddedRK78Track : public ::testing::TestWithParam<TrackCase> {};

TEST_P(EmbeddedRK78Track, ErrorStaysWithinAccuracyTimesPath) {
  const TrackCase& c = GetParam();
  std::unique_ptr<NkMagneticField> field(MakeTestField(c.field));
  NkMag_UsualEqRhs equation(field.get());
  equation.SetChargeMomentumMass(-1.0, c.momentum, kElectronMass);
  NkEmbeddedRK78 stepper(&equation);
  NkMagInt_Driver driver(0.01 * CLHEP::mm, &stepper);

  const double kinetic =
      std::sqrt(c.momentum * c.momentum + kElectronMass * kElectronMass) -
      kElectronMass;
  NkFieldTrack track(Hep3Vector(), 0.0, kLooperDirection, kinetic,
                     kElectronMass, -1.0, Hep3Vector());
  nktest::RecordingHandler handler;
  // A call that runs out of sub-steps returns false with the track
  // advanced; the host calls again.
  constexpr int kMaxCalls = 50;
  for (int call = 0; call < kMaxCalls && track.GetCurveLength() < c.length;
       ++call) {
    driver.AccurateAdvance(track, c.length - track.GetCurveLength(), c.eps,
                           0.0);
  }
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), c.length);
  // A call that stops short says so; none may say the accuracy was missed.
  for (const nktest::Report& report : handler.reports) {
    EXPECT_NE(report.code, "GeomField1002") << report.message;
  }

  double y0[kStateArrayLength], yRef[kStateArrayLength];
  StartState(Hep3Vector(), kLooperDirection * c.momentum, y0);
  FineReference(equation, y0, track.GetCurveLength(), 0.02 * CLHEP::mm, yRef);
  const double error =
      (track.GetPosition() - Hep3Vector(yRef[0], yRef[1], yRef[2])).mag();
  EXPECT_LT(error, c.eps * c.length) << "error " << error << " mm";
}

INSTANTIATE_TEST_SUITE_P(Fields, EmbeddedRK78Track,
                         ::testing::ValuesIn(kTrackCases), nktest::CaseName());

// The pairs step with kernels of their own tableaux, and form the plain
// Lorentz equation's derivatives themselves: their steps are those of the
// plain loop over the same tableau given at run time, taking the
// equation's derivatives.  With the spin equation to the bit (unless the
// compiler fuses multiplies and adds: see SameValues); with the Lorentz one
// to rounding, as its kernel sums the last stage apart and takes 1/|p| of
// a stage by a series.
struct KernelCase {
  const char* name;
  NkEmbeddedRungeKutta* (*make)(NkEquationOfMotion*, int);
  bool spin;  // 12 variables on the spin equation, else 6 on the Lorentz one
  // Steps of about 0.04 radius keep every stage's |p| within the reach of
  // the kernel's series for 1/|p|; steps of 0.3 radius take the early
  // stages' 1/|p| exactly.  Long steps in the solenoid's varying field
  // magnify the two computations' rounding from step to step: fewer of them.
  double step;
  int steps;
};
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

template <class S>
NkEmbeddedRungeKutta* MakePair(NkEquationOfMotion* e, int nvar) {
  return new S(e, nvar);
}

// The Lorentz equation under another type: the pairs leave its derivatives
// to it.
class OtherLorentz : public NkMag_UsualEqRhs {
 public:
  using NkMag_UsualEqRhs::NkMag_UsualEqRhs;
};

const KernelCase kKernelCases[] = {
    {"EmbeddedRK32", MakePair<NkEmbeddedRK32>, false, 120.0 * CLHEP::mm, 8},
    {"EmbeddedRK54", MakePair<NkEmbeddedRK54>, false, 120.0 * CLHEP::mm, 8},
    {"EmbeddedRK78", MakePair<NkEmbeddedRK78>, false, 120.0 * CLHEP::mm, 8},
    {"EmbeddedRK54_LongSteps", MakePair<NkEmbeddedRK54>, false,
     800.0 * CLHEP::mm, 4},
    {"EmbeddedRK78_LongSteps", MakePair<NkEmbeddedRK78>, false,
     800.0 * CLHEP::mm, 4},
    {"EmbeddedRK32_Spin", MakePair<NkEmbeddedRK32>, true, 120.0 * CLHEP::mm, 8},
    {"EmbeddedRK54_Spin", MakePair<NkEmbeddedRK54>, true, 120.0 * CLHEP::mm, 8},
    {"EmbeddedRK78_Spin", MakePair<NkEmbeddedRK78>, true, 120.0 * CLHEP::mm, 8},
};

class PairKernel : public ::testing::TestWithParam<KernelCase> {};

// Units of rounding of the largest value by which the Lorentz kernel and
// the loop may differ after eight chained steps.
constexpr double kKernelRounding = 1e-14;

TEST_P(PairKernel, StepsAreThoseOfTheTableauLoop) {
  const KernelCase& c = GetParam();
  NkDELPHIMagField field;
  NkMag_UsualEqRhs lorentz(&field);
  OtherLorentz lorentzAgain(&field);
  NkMag_SpinEqRhs spin(&field);
  NkMag_SpinEqRhs spinAgain(&field);
  NkMag_EqRhs* equation = c.spin ? static_cast<NkMag_EqRhs*>(&spin) : &lorentz;
  NkMag_EqRhs* loopEquation =
      c.spin ? static_cast<NkMag_EqRhs*>(&spinAgain) : &lorentzAgain;
  for (NkMag_EqRhs* e : {equation, loopEquation})
    e->SetChargeMomentumMass(-1.0, kMomentum, kMass);
  const int nvar = c.spin ? kStateArrayLength : 6;
  std::unique_ptr<NkEmbeddedRungeKutta> pair(c.make(equation, nvar));
  NkEmbeddedRungeKutta loop(loopEquation, nvar, pair->GetTableau());

  double y[kStateArrayLength], yLoop[kStateArrayLength];
  StartState(Hep3Vector(-300.0, 200.0, -100.0),
             Hep3Vector(0.6, -0.76, 0.25).unit() * kMomentum, y);
  y[7] = 1.5 * CLHEP::ns;
  y[9] = 0.6;  // a unit spin
  y[10] = 0.8;
  std::copy(y, y + kStateArrayLength, yLoop);
  const double h = c.step;
  for (int step = 0; step < c.steps; ++step) {
    SCOPED_TRACE(::testing::Message() << "step " << step);
    double dydx[kStateArrayLength] = {}, dydxLoop[kStateArrayLength] = {};
    double yErr[kStateArrayLength] = {}, yErrLoop[kStateArrayLength] = {};
    pair->ComputeRightHandSide(y, dydx);
    loop.ComputeRightHandSide(yLoop, dydxLoop);
    pair->Stepper(y, dydx, h, y, yErr);
    loop.Stepper(yLoop, dydxLoop, h, yLoop, yErrLoop);
    const double scale = Largest(yLoop, nvar);
    auto same = [&c](const double* a, const double* b, int n, double s) {
      return c.spin ? SameValues(a, b, n, s)
                    : CloseValues(a, b, n, s, kKernelRounding);
    };
    EXPECT_TRUE(same(dydx, dydxLoop, nvar, Largest(dydxLoop, nvar)));
    EXPECT_TRUE(same(y, yLoop, kStateArrayLength, scale));
    EXPECT_TRUE(same(yErr, yErrLoop, nvar, scale));
    const double chord[2] = {pair->DistChord(), pair->NextChordStepScale()};
    const double chordLoop[2] = {loop.DistChord(), loop.NextChordStepScale()};
    EXPECT_TRUE(same(chord, chordLoop, 1, scale));
    EXPECT_TRUE(same(chord + 1, chordLoop + 1, 1, 1.0));
  }
}

std::string KernelName(const ::testing::TestParamInfo<KernelCase>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(All, PairKernel, ::testing::ValuesIn(kKernelCases),
                         KernelName);

// The Lorentz kernel's 1/|p| against the exact reciprocal, for stage
// momenta whose |p|^2 departs from the start's by delta: within two units of
// rounding inside the series' reach and beyond it (where it is exact).
TEST(KernelInverseMomentum, IsTheReciprocalToRounding) {
  const Hep3Vector p0 = Hep3Vector(0.6, -0.76, 0.25).unit() * kMomentum;
  const double startSq = p0.mag2();
  const nk_tableau::InverseMomentum inverse(startSq, 1.0 / std::sqrt(startSq));
  const double kUnitsOfRounding = 2.0;
  const double deltas[] = {0.0,   1e-12,  -1e-12, 3e-5,  -3e-5, 4e-4,
                           -4e-4, 1.9e-3, -1.9e-3, 2.1e-3, -2.1e-3, 0.3,
                           -0.3};
  for (double delta : deltas) {
    SCOPED_TRACE(::testing::Message() << "delta " << delta);
    const double pSq = startSq * (1.0 + delta);
    const long double exact = 1.0L / std::sqrt(static_cast<long double>(pSq));
    const double unit = std::nextafter(static_cast<double>(exact), 1.0) -
                        static_cast<double>(exact);
    EXPECT_LE(std::abs(static_cast<long double>(inverse(pSq)) - exact),
              kUnitsOfRounding * unit);
  }
  EXPECT_TRUE(std::isnan(inverse(std::nan(""))));
}

std::string PairName(const ::testing::TestParamInfo<PairCase>& info) {
  return std::string(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(All, EmbeddedPair, ::testing::ValuesIn(kCases),
                         PairName);
INSTANTIATE_TEST_SUITE_P(All, EmbeddedPairTwins, ::testing::ValuesIn(kCases),
                         PairName);

}  // namespace
