#include "steppers/NkNystromRK4.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkChordTracking.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"
#include "support/NkUniformFieldSetup.hh"
#include "track/NkFieldTrack.hh"

// Its order, zero-field line and evaluations per step are checked with
// every other stepper's (steppers/NkStepperFamilyTest.cc); here what is its
// own: the field cache, |p| kept exactly, a step made from its inputs
// alone, and its chord distance.

namespace {

using nktest::VectorsNear;

const double kMass = 139.57 * CLHEP::MeV;  // a charged pion

// A 1 GeV/c pion at 30 degrees to a 1 T field along z (radius ~ 1.7 m).
struct NystromSetup : nktest::UniformFieldSetup<NkNystromRK4> {
  explicit NystromSetup(double cacheDistance,
                        const Hep3Vector& b = Hep3Vector(0, 0,
                                                         1.0 * CLHEP::tesla))
      : UniformFieldSetup(b, kMass, Hep3Vector(10, -20, 5), cacheDistance) {}
};

TEST(NkNystromRK4, KeepsMomentumMagnitudeAndCarriesTimeAndEnergy) {
  NystromSetup s(0.0);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  for (double& v : yOut) v = -7.0;
  s.Start(y);
  s.stepper.ComputeRightHandSide(y, dydx);
  s.stepper.Stepper(y, dydx, 1200.0 * CLHEP::mm, yOut, yErr);
  const double epsMomentum = 4e-16 * s.momentum.mag();
  EXPECT_NEAR(Hep3Vector(yOut[3], yOut[4], yOut[5]).mag(), s.momentum.mag(),
              epsMomentum);
  EXPECT_EQ(yOut[6], y[6]);
  EXPECT_EQ(yOut[7], y[7]);
  for (int i = 8; i < kStateArrayLength; ++i) EXPECT_EQ(yOut[i], -7.0);
  // Absolute values; the field is along z, so only x and y are off.
  for (int i : {0, 1, 3, 4}) EXPECT_GT(yErr[i], 0.0) << i;
  EXPECT_EQ(yErr[2], 0.0);
}

// Field lookups of the first ComputeRightHandSide and Stepper of a track.
struct CacheCase {
  const char* name;
  double cacheDistance;  // mm
  double step;           // mm
  long stepperLookups;
};

class NkNystromRK4Cache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(NkNystromRK4Cache, LooksTheFieldUpOnlyOutsideTheCacheDistance) {
  const CacheCase& c = GetParam();
  NystromSetup s(c.cacheDistance);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  s.Start(y);
  s.stepper.ComputeRightHandSide(y, dydx);
  EXPECT_EQ(s.field.GetEvaluationCount(), 1);  // the empty cache always looks up
  s.stepper.ComputeRightHandSide(y, dydx);
  EXPECT_EQ(s.field.GetEvaluationCount(), 1);  // same point: no lookup
  s.stepper.Stepper(y, dydx, c.step, yOut, yErr);
  EXPECT_EQ(s.field.GetEvaluationCount(), 1 + c.stepperLookups);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkNystromRK4Cache,
    ::testing::Values(
        // start, middle and end are all looked up
        CacheCase{"NoCache", 0.0, 100.0, 2},
        // the middle (~50 mm away) is within, the end (~100 mm) is not
        CacheCase{"MiddleWithinEndOutside", 60.0, 100.0, 1},
        // the whole step stays within the first lookup
        CacheCase{"StepWithinCache", 1000.0, 100.0, 0}),
    nktest::CaseName());

// The momentum magnitude and force factor come from the input state, not
// from the last ComputeRightHandSide: derivatives obtained through the
// equation's RightHandSide (as the chord finder does) give the same step.
TEST(NkNystromRK4, StepDependsOnlyOnItsInputs) {
  NystromSetup s(0.0);
  double first[kStateArrayLength], dydx[kStateArrayLength] = {};
  s.Start(first);

  // The reference: ComputeRightHandSide on the very state.
  double y[kStateArrayLength];
  s.Start(y);
  y[3] = -200.0;
  y[4] = 150.0;
  y[5] = 90.0;
  double viaCompute[kStateArrayLength], errCompute[kStateArrayLength];
  s.stepper.ComputeRightHandSide(y, dydx);
  s.stepper.Stepper(y, dydx, 300.0, viaCompute, errCompute);

  // A fresh stepper that has never seen a state, and the same stepper after
  // a ComputeRightHandSide on another particle's state.
  NkNystromRK4 fresh(&s.equation, 0.0);
  double stale[kStateArrayLength];
  s.stepper.ComputeRightHandSide(first, stale);
  for (NkNystromRK4* stepper : {&fresh, &s.stepper}) {
    double rhs[kStateArrayLength] = {};
    stepper->RightHandSide(y, rhs);
    double out[kStateArrayLength], err[kStateArrayLength];
    stepper->Stepper(y, rhs, 300.0, out, err);
    EXPECT_TRUE(nktest::ArraysNear(out, viaCompute, 8, 1e-12 * 300.0));
    EXPECT_TRUE(nktest::ArraysNear(err, errCompute, 6, 1e-15));
  }
}

TEST(NkNystromRK4, DistChordIsTheSagittaOfTheArc) {
  NystromSetup s(0.0);
  EXPECT_EQ(s.stepper.DistChord(), 0.0);  // nothing stepped yet
  const nktest::HelixReference helix = s.Helix();
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength], yErr[kStateArrayLength];
  s.Start(y);
  for (double h : {50.0, 400.0}) {
    s.stepper.ComputeRightHandSide(y, dydx);
    s.stepper.Stepper(y, dydx, h, yOut, yErr);
    const double sagitta = helix.Sagitta(0.0, h);
    // The mid point is a second-order estimate: good to O(h^3) of the arc.
    EXPECT_NEAR(s.stepper.DistChord(), sagitta, 0.02 * sagitta) << "h = " << h;
  }
}

// --- Inside the chord finder ---------------------------------------------

NkFieldTrack MakeTrack(const Hep3Vector& position, const Hep3Vector& direction,
                       double kineticEnergy, double charge) {
  return NkFieldTrack(position, 0.0, direction.unit(), kineticEnergy, kMass,
                      charge, Hep3Vector(0, 0, 0));
}

TEST(NkNystromRK4, FollowsTheHelixInsideTheChordFinder) {
  NkUniformMagField uniform(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&uniform);
  NkNystromRK4 nystrom(&equation, 0.0);
  NkChordFinder finder(&uniform, 0.01 * CLHEP::mm, &nystrom);
  const double eps = 1e-6;
  const double length = 2.0 * CLHEP::m;

  // Two particles in turn, the second of opposite charge and a fifth of the
  // momentum, as the host tracks them one after the other.
  struct Particle {
    Hep3Vector position, direction;
    double kineticEnergy, charge;
  };
  for (const Particle& p :
       {Particle{Hep3Vector(0, 0, 0), Hep3Vector(1, 0, 1), 1.0 * CLHEP::GeV,
                 +1},
        Particle{Hep3Vector(50, -30, 10), Hep3Vector(-0.3, 1, 0.2),
                 0.15 * CLHEP::GeV, -1}}) {
    NkFieldTrack track =
        MakeTrack(p.position, p.direction, p.kineticEnergy, p.charge);
    const Hep3Vector momentum = track.GetMomentum();
    equation.SetChargeMomentumMass(p.charge, momentum.mag(), kMass);
    const nktest::HelixReference helix(p.position, momentum, p.charge,
                                       uniform.GetConstantFieldValue());
    const double largestSagitta =
        nktest::AdvanceThrough(finder, track, length, eps, &helix);
    // A step chosen with another particle's curvature would miss the
    // chord limit, even where the driver then integrates it accurately.
    const double epsChord = 0.01 * finder.GetDeltaChord();
    EXPECT_LE(largestSagitta, finder.GetDeltaChord() + epsChord)
        << "charge " << p.charge;
    const double s = track.GetCurveLength();
    EXPECT_NEAR(s, length, 1e-6 * CLHEP::mm);
    const double epsPos = eps * length;
    EXPECT_TRUE(VectorsNear(track.GetPosition(), helix.Position(s), epsPos))
        << "charge " << p.charge;
    EXPECT_TRUE(VectorsNear(track.GetMomentum(), helix.Momentum(s),
                            eps * momentum.mag()))
        << "charge " << p.charge;
  }
}

// A 2 m track in the detector solenoid: Nystrom and RK4, each inside its
// own chord finder, agree to the accuracy asked.
TEST(NkNystromRK4, AgreesWithRK4InTheSolenoidField) {
  NkDELPHIMagField solenoid;
  NkCountingField counted(&solenoid);
  NkMag_UsualEqRhs equation(&counted);
  NkNystromRK4 nystrom(&equation, 0.0);
  NkChordFinder withNystrom(&counted, 0.01 * CLHEP::mm, &nystrom);
  NkChordFinder withRK4(&counted, 0.01 * CLHEP::mm);
  const double eps = 1e-6;
  const double length = 2.0 * CLHEP::m;

  NkFieldTrack start = MakeTrack(Hep3Vector(0, 0, 0), Hep3Vector(0.8, 0.1, 0.6),
                                 0.5 * CLHEP::GeV, -1);
  // The host tells each equation the particle before tracking.
  equation.SetChargeMomentumMass(-1, start.GetMomentum().mag(), kMass);
  NkFieldTrack byNystrom = start;
  nktest::AdvanceThrough(withNystrom, byNystrom, length, eps);
  const long nystromLookups = counted.GetEvaluationCount();

  counted.ResetEvaluationCount();
  NkFieldTrack byRK4 = start;
  static_cast<NkMag_EqRhs*>(
      withRK4.GetDriver()->GetStepper()->GetEquationOfMotion())
      ->SetChargeMomentumMass(-1, start.GetMomentum().mag(), kMass);
  nktest::AdvanceThrough(withRK4, byRK4, length, eps);
  const long rk4Lookups = counted.GetEvaluationCount();

  const double epsPos = eps * length;
  EXPECT_TRUE(
      VectorsNear(byNystrom.GetPosition(), byRK4.GetPosition(), epsPos));
  EXPECT_TRUE(VectorsNear(byNystrom.GetMomentum(), byRK4.GetMomentum(),
                          eps * start.GetMomentum().mag()));
  // The track really bends: more than a few mm off the straight line.
  EXPECT_GT((byRK4.GetPosition() - length * start.GetMomentumDirection()).mag(),
            10.0 * CLHEP::mm);
  EXPECT_LT(nystromLookups, rk4Lookups)
      << "lookups: Nystrom " << nystromLookups << ", RK4 " << rk4Lookups;
}

}  // namespace
