// The electric, gravity, monopole, spin and error-propagation equations
// driven through a hand-built chain: equation -> NkClassicalRK4 with 6, 8 or
// 12 variables -> NkMagInt_Driver -> NkChordFinder::AdvanceChordLimited.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkEqEMFieldWithEDM.hh"
#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkEqGravityField.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformGravityField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkErrorPropagatorData.hh"
#include "management/NkFieldManager.hh"
#include "support/NkHandBuiltChain.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

using nktest::ModeGuard;

using nktest::HandBuiltChain;
using nktest::VectorsNear;

const double c = CLHEP::c_light;
const double kProtonMass = 938.272 * CLHEP::MeV;
const double kMuonMass = 105.6583745 * CLHEP::MeV;
const double kMuonAnomaly = 0.0011659208;
const double kPi = 3.141592653589793;
const double epsStep = 1e-7;  // relative accuracy asked of every advance

double KineticEnergy(double momentum, double mass) {
  return momentum * momentum /
         (std::sqrt(momentum * momentum + mass * mass) + mass);
}

NkFieldTrack MakeTrack(const Hep3Vector& position, const Hep3Vector& momentum,
                       double mass, double charge,
                       const Hep3Vector& spin = Hep3Vector(0, 0, 0),
                       double labTime = 0.0) {
  return NkFieldTrack(position, labTime, momentum.unit(),
                      KineticEnergy(momentum.mag(), mass), mass, charge, spin);
}

// ---------------------------------------------------------------------------
// A proton moving through a uniform electric field gains q E . (x1 - x0);
// accelerated along E over d, that is q E d.  8 variables.
struct EnergyCase {
  const char* name;
  Hep3Vector direction;
  double kineticEnergy;  // MeV
  Hep3Vector electric;   // MV/m
  double length;         // mm of path
};

class EnergyGain : public ::testing::TestWithParam<EnergyCase> {};

TEST_P(EnergyGain, KineticEnergyGainIsChargeTimesEDotDisplacement) {
  const EnergyCase& k = GetParam();
  const double epsEnergy = 1e-6 * CLHEP::MeV;
  const Hep3Vector E = k.electric * (CLHEP::megavolt / CLHEP::m);
  NkUniformElectricField field(E);
  NkEqMagElectricField equation(&field);
  HandBuiltChain chain(&equation, 8);

  const double T0 = k.kineticEnergy;
  const double P0 = std::sqrt(T0 * T0 + 2.0 * T0 * kProtonMass);
  NkFieldTrack track = MakeTrack(Hep3Vector(0, 0, 0), P0 * k.direction.unit(),
                                 kProtonMass, 1.0);
  equation.SetChargeMomentumMass(1.0, P0, kProtonMass);
  ASSERT_GT(chain.Advance(track, k.length, epsStep), 0);

  const Hep3Vector displacement = track.GetPosition();
  EXPECT_NEAR(track.GetKineticEnergy() - T0, E.dot(displacement), epsEnergy);
  EXPECT_NEAR(track.GetCurveLength(), k.length, 1e-9 * k.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnergyGain,
    ::testing::Values(
        EnergyCase{"AlongField", {0, 0, 1}, 10.0, {0, 0, 10}, 1000.0},
        EnergyCase{"AgainstField", {0, 0, 1}, 10.0, {0, 0, -10}, 500.0},
        EnergyCase{"Oblique", {1, 0, 1}, 10.0, {0, 0, 10}, 1000.0},
        EnergyCase{"Across", {0, 1, 0}, 2.0, {5, 0, 0}, 800.0}),
    nktest::CaseName());

// Along E the gain over a distance d is exactly q E d, and the motion stays
// on the field line.
TEST(EnergyGain, AlongFieldOverOneMetreIsTenMeV) {
  const double epsEnergy = 1e-6 * CLHEP::MeV;
  const double epsPos = 1e-9 * CLHEP::mm;
  const double E = 10.0 * CLHEP::megavolt / CLHEP::m;
  const double d = 1.0 * CLHEP::m;
  NkUniformElectricField field(Hep3Vector(0, 0, E));
  NkEqMagElectricField equation(&field);
  HandBuiltChain chain(&equation, 8);
  const double P0 = 200.0 * CLHEP::MeV;
  NkFieldTrack track =
      MakeTrack(Hep3Vector(0, 0, 0), Hep3Vector(0, 0, P0), kProtonMass, 1.0);
  equation.SetChargeMomentumMass(1.0, P0, kProtonMass);
  const double T0 = track.GetKineticEnergy();
  ASSERT_GT(chain.Advance(track, d, epsStep), 0);
  EXPECT_TRUE(VectorsNear(track.GetPosition(), Hep3Vector(0, 0, d), epsPos));
  EXPECT_NEAR(track.GetKineticEnergy() - T0, 10.0 * CLHEP::MeV, epsEnergy);
}

// ---------------------------------------------------------------------------
// At constant speed (a magnetic field, or an electric one for a monopole)
// the laboratory time after a path L is L / (beta c) and the proper time
// L / (beta gamma c), carried in slots 7 and 8 by 8 or 12 variables.
enum class TimedEquation { kElectric, kSpin, kEdm, kMagneticSpin, kMonopole };

struct TimeCase {
  const char* name;
  TimedEquation equation;
  int numberOfVariables;
  double mass;      // MeV
  double charge;
  Hep3Vector momentum;  // MeV
  double length;    // mm
};

class TimeOfFlight : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeOfFlight, LabAndProperTimeAreLengthOverSpeed) {
  const TimeCase& k = GetParam();
  const double t0 = 3.0 * CLHEP::ns;
  const double tau0 = 0.5 * CLHEP::ns;
  const double epsTime = 1e-9;      // relative
  const double epsMomentum = 1e-7;  // relative: the accuracy asked
  const Hep3Vector B = Hep3Vector(0.0, 0.2, 1.0) * CLHEP::tesla;
  NkUniformMagField magnetic(B);
  // The monopole turns in E as a charge does in B.
  NkUniformElectroMagneticField electric(Hep3Vector(),
                                  B.unit() * (CLHEP::kilovolt / CLHEP::mm));
  NkEqMagElectricField plain(&magnetic);
  NkEqEMFieldWithSpin spin(&magnetic);
  NkEqEMFieldWithEDM edm(&magnetic);
  edm.SetEdmCoupling(1e-3);
  NkMag_SpinEqRhs magneticSpin(&magnetic);
  NkMonopoleEq monopole(&electric);
  NkEquationOfMotion* const equations[] = {&plain, &spin, &edm, &magneticSpin,
                                           &monopole};
  NkEquationOfMotion* equation = equations[static_cast<int>(k.equation)];
  HandBuiltChain chain(equation, k.numberOfVariables);
  const Hep3Vector p = k.momentum;
  equation->SetChargeMomentumMass(k.charge, p.mag(), k.mass);
  NkFieldTrack track = MakeTrack(Hep3Vector(1, 2, 3), p, k.mass, k.charge,
                                 Hep3Vector(1, 0, 0), t0);
  double y[kStateArrayLength];
  track.StoreToArray(y);
  y[8] = tau0;
  track.LoadFromArray(y, kStateArrayLength);
  ASSERT_GT(chain.Advance(track, k.length, epsStep), 1);

  const double W = std::sqrt(p.mag2() + k.mass * k.mass);
  const double speed = c * p.mag() / W;
  const double flight = k.length / speed;
  const double properFlight = flight * k.mass / W;
  EXPECT_NEAR(track.GetLabTime() - t0, flight, epsTime * flight);
  if (k.numberOfVariables > 8) {
    EXPECT_NEAR(track.GetProperTime() - tau0, properFlight,
                epsTime * properFlight);
  }
  EXPECT_NEAR(track.GetMomentum().mag(), p.mag(), epsMomentum * p.mag());
  // A real curve, not a straight line.
  EXPECT_GT((track.GetMomentum() - p).mag(), 0.1 * p.mag());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeOfFlight,
    ::testing::Values(
        TimeCase{"SlowProton8", TimedEquation::kElectric, 8, kProtonMass, 1.0,
                 {100, 0, 30}, 3000.0},
        TimeCase{"SlowProton12", TimedEquation::kElectric, 12, kProtonMass,
                 1.0, {100, 0, 30}, 3000.0},
        TimeCase{"FastElectron8", TimedEquation::kElectric, 8, 0.510999, -1.0,
                 {5, 3, 1}, 500.0},
        TimeCase{"Muon12WithSpin", TimedEquation::kSpin, 12, kMuonMass, 1.0,
                 {300, -200, 50}, 5000.0},
        TimeCase{"Muon12WithEdm", TimedEquation::kEdm, 12, kMuonMass, -1.0,
                 {300, -200, 50}, 5000.0},
        TimeCase{"Muon12MagneticSpin", TimedEquation::kMagneticSpin, 12,
                 kMuonMass, 1.0, {300, -200, 50}, 5000.0},
        TimeCase{"Muon8MagneticSpin", TimedEquation::kMagneticSpin, 8,
                 kMuonMass, 1.0, {300, -200, 50}, 5000.0},
        TimeCase{"Monopole12", TimedEquation::kMonopole, 12,
                 100.0 * CLHEP::GeV, 1.0, {0, 400, 300}, 5000.0}),
    nktest::CaseName());

// Accelerated along E from p0 to p1 the times are, with dW = q E dx and
// W dW = p dp,
//   t = (p1 - p0) / (q E c),   tau = m / (q E c) (asinh(p1/m) - asinh(p0/m)).
struct AccelerationCase {
  const char* name;
  bool withSpinEquation;
  int numberOfVariables;
};

class TimesUnderAcceleration
    : public ::testing::TestWithParam<AccelerationCase> {};

TEST_P(TimesUnderAcceleration, MatchTheAnalyticMotion) {
  const AccelerationCase& k = GetParam();
  const double epsTime = 1e-8;  // relative
  const double E = 1.0 * CLHEP::kilovolt / CLHEP::mm;
  const double d = 1.0 * CLHEP::m;
  const double mass = 0.51099895 * CLHEP::MeV;
  NkUniformElectricField field(Hep3Vector(0, 0, -E));
  NkEqMagElectricField plain(&field);
  NkEqEMFieldWithSpin spin(&field);
  NkEquationOfMotion* equation =
      k.withSpinEquation ? static_cast<NkEquationOfMotion*>(&spin) : &plain;
  HandBuiltChain chain(equation, k.numberOfVariables);
  const double p0 = 1.0 * CLHEP::MeV;
  equation->SetChargeMomentumMass(-1.0, p0, mass);
  NkFieldTrack track = MakeTrack(Hep3Vector(0, 0, 0), Hep3Vector(0, 0, p0),
                                 mass, -1.0, Hep3Vector(1, 0, 0));
  ASSERT_GT(chain.Advance(track, d, epsStep), 0);

  const double p1 = track.GetMomentum().mag();
  const double W0 = std::sqrt(p0 * p0 + mass * mass);
  ASSERT_NEAR(std::sqrt(p1 * p1 + mass * mass) - W0, E * d, 1e-6 * E * d);
  const double t = (p1 - p0) / (E * c);
  const double tau =
      mass / (E * c) * (std::asinh(p1 / mass) - std::asinh(p0 / mass));
  EXPECT_NEAR(track.GetLabTime(), t, epsTime * t);
  if (k.numberOfVariables > 8) {
    EXPECT_NEAR(track.GetProperTime(), tau, epsTime * tau);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimesUnderAcceleration,
    ::testing::Values(AccelerationCase{"Electric8", false, 8},
                      AccelerationCase{"Electric12", false, 12},
                      AccelerationCase{"Spin12", true, 12}),
    nktest::CaseName());

// ---------------------------------------------------------------------------
// Gravity.  NkEqGravityField gives dp/ds = m W g / (c |p|); in time dp/dt =
// m g, i.e. d(gamma v)/dt = c g.  A true acceleration A would need
// d(pc)/ds = W^2 A / (c^2 |p|): the field value g acts as A = c g m / W,
// for a slow particle A = c_light * g.  A slow neutron then follows the
// parabola y = A t^2 / 2, x = v0 t, up to corrections of order beta^2.
TEST(Gravity, SlowNeutralParticleFollowsTheParabola) {
  const double neutronMass = 939.565 * CLHEP::MeV;
  const double g = -1.3e-7 / CLHEP::ns;          // the field value
  const double A = c * g;                        // mm/ns^2, from the equation
  const double T0 = 1.0 * CLHEP::keV;
  const double P0 = std::sqrt(T0 * T0 + 2.0 * T0 * neutronMass);
  const double v0 = c * P0 / (T0 + neutronMass);
  const double epsPos = 1e-5 * CLHEP::mm;        // beta^2 ~ 2e-6 of ~1 mm
  const double epsMomentum = 1e-6;               // relative

  NkUniformGravityField field(g);
  NkEqGravityField equation(&field);
  HandBuiltChain chain(&equation, 8);
  equation.SetChargeMomentumMass(0.0, P0, neutronMass);
  NkFieldTrack track = MakeTrack(Hep3Vector(0, 0, 0), Hep3Vector(P0, 0, 0),
                                 neutronMass, 0.0);

  std::vector<NkFieldTrack> points;
  ASSERT_GT(chain.Advance(track, 100.0 * CLHEP::mm, epsStep, 10.0, &points), 0);
  ASSERT_GE(points.size(), 10u);
  for (const NkFieldTrack& point : points) {
    const double t = point.GetLabTime();
    SCOPED_TRACE(t);
    const Hep3Vector x = point.GetPosition();
    EXPECT_NEAR(x.y(), 0.5 * A * t * t, epsPos);
    EXPECT_NEAR(x.x(), v0 * t, epsPos);
    EXPECT_EQ(x.z(), 0.0);
    // dp/dt = m g holds exactly.
    EXPECT_NEAR(point.GetMomentum().y(), neutronMass * g * t,
                epsMomentum * std::fabs(neutronMass * g * t));
  }
  EXPECT_LT(track.GetPosition().y(), -0.5 * CLHEP::mm);  // a real deflection
}

// ---------------------------------------------------------------------------
// Spin.  In a uniform B with p across B the momentum turns at -(q c / |p|) B
// per unit length; in the frame turning with it the spin turns about the
// fixed vector
//   Omega = -(q c a / (m beta)) B - (q c / m) (eta / 2) (u0 x B),
// the anomalous precession (a gamma times the momentum's turn) and the EDM
// tilt out of the plane.  After one full turn of the momentum the frames
// agree, so S = R(Omega, |Omega| L) S0.  12 variables.
enum class SpinEquation { kMagnetic, kElectroMagnetic, kEdm };

struct SpinCase {
  const char* name;
  SpinEquation equation;
  double charge;
  double eta;
};

class SpinPrecession : public ::testing::TestWithParam<SpinCase> {};

TEST_P(SpinPrecession, FullTurnOfTheMomentumMatchesThePrecession) {
  const SpinCase& k = GetParam();
  const double epsSpin = 1e-6;    // of a unit spin
  const double epsMomentum = 1e-7;  // relative
  const double epsTime = 1e-8;    // relative
  const Hep3Vector B(0, 0, 1.45 * CLHEP::tesla);
  const double P = 3.094 * CLHEP::GeV;
  const double W = std::sqrt(P * P + kMuonMass * kMuonMass);
  const double beta = P / W, gamma = W / kMuonMass;

  NkUniformMagField field(B);
  NkMag_SpinEqRhs magnetic(&field);
  NkEqEMFieldWithSpin electroMagnetic(&field);
  NkEqEMFieldWithEDM edm(&field);
  edm.SetEdmCoupling(k.eta);
  NkEquationOfMotion* equation =
      k.equation == SpinEquation::kMagnetic ? static_cast<NkEquationOfMotion*>(&magnetic)
      : k.equation == SpinEquation::kElectroMagnetic
          ? static_cast<NkEquationOfMotion*>(&electroMagnetic)
          : static_cast<NkEquationOfMotion*>(&edm);
  equation->SetChargeMomentumMass(k.charge, P, kMuonMass);
  HandBuiltChain chain(equation, 12);

  const Hep3Vector u0 = Hep3Vector(0.6, 0.8, 0.0);
  const Hep3Vector S0 = u0;
  const double t0 = 1.0 * CLHEP::ns;
  NkFieldTrack track =
      MakeTrack(Hep3Vector(0, 0, 0), P * u0, kMuonMass, k.charge, S0, t0);
  const double turnLength = 2.0 * kPi * P / (std::fabs(k.charge) * c * B.mag());
  ASSERT_GT(chain.Advance(track, turnLength, epsStep), 100);

  const Hep3Vector omega = -(k.charge * c * kMuonAnomaly / (kMuonMass * beta)) * B -
                           (k.charge * c / kMuonMass) * (0.5 * k.eta) * u0.cross(B);
  Hep3Vector expected = S0;
  expected.rotate(omega.mag() * turnLength, omega);

  EXPECT_TRUE(VectorsNear(track.GetMomentum(), P * u0, epsMomentum * P));
  EXPECT_TRUE(VectorsNear(track.GetSpinVector(), expected, epsSpin));
  EXPECT_NEAR(track.GetSpinVector().mag(), 1.0, epsSpin);
  if (k.eta == 0.0) {
    // In the plane, ahead of the momentum by a gamma 2 pi (in the momentum's
    // sense of rotation).
    const double ahead = std::atan2(u0.cross(track.GetSpinVector()).z(),
                                    u0.dot(track.GetSpinVector()));
    EXPECT_NEAR(ahead, -k.charge * kMuonAnomaly * gamma * 2.0 * kPi, epsSpin);
    EXPECT_NEAR(track.GetSpinVector().z(), 0.0, epsSpin);
  } else {
    EXPECT_GT(std::fabs(track.GetSpinVector().z()), 0.05);
  }
  // All three carry both times.
  const double flight = turnLength / (beta * c);
  EXPECT_NEAR(track.GetLabTime() - t0, flight, epsTime * flight);
  EXPECT_NEAR(track.GetProperTime(), flight / gamma, epsTime * flight / gamma);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpinPrecession,
    ::testing::Values(
        SpinCase{"MagneticPositiveMuon", SpinEquation::kMagnetic, 1.0, 0.0},
        SpinCase{"MagneticNegativeMuon", SpinEquation::kMagnetic, -1.0, 0.0},
        SpinCase{"ElectroMagnetic", SpinEquation::kElectroMagnetic, 1.0, 0.0},
        SpinCase{"EdmZeroCoupling", SpinEquation::kEdm, -1.0, 0.0},
        SpinCase{"EdmTiltsOutOfPlane", SpinEquation::kEdm, 1.0, 1e-3},
        SpinCase{"EdmNegativeMuon", SpinEquation::kEdm, -1.0, -2e-3}),
    nktest::CaseName());

// ---------------------------------------------------------------------------
// Backward propagation: forward with the Lorentz equation from A to B; then,
// with the host in backward mode, the error-propagation equation started at
// B with the momentum reversed arrives back at A with -p(A).  6 variables.
struct BackwardCase {
  const char* name;
  double charge;
  Hep3Vector momentum;  // MeV
  Hep3Vector magnetic;  // tesla
  double length;        // mm
};

class BackwardPropagation : public ::testing::TestWithParam<BackwardCase> {};

TEST_P(BackwardPropagation, RetracesTheForwardCurve) {
  const BackwardCase& k = GetParam();
  const double epsPos = 1e-5 * CLHEP::mm;
  const double epsMomentum = 1e-8;  // relative
  NkUniformMagField field(k.magnetic * CLHEP::tesla);
  NkMag_UsualEqRhs forwardEquation(&field);
  NkErrorMag_UsualEqRhs errorEquation(&field);
  const Hep3Vector A(10, -20, 30);
  const Hep3Vector p = k.momentum;
  forwardEquation.SetChargeMomentumMass(k.charge, p.mag(), kProtonMass);
  errorEquation.SetChargeMomentumMass(k.charge, p.mag(), kProtonMass);

  NkFieldTrack track = MakeTrack(A, p, kProtonMass, k.charge);
  {
    HandBuiltChain forward(&forwardEquation, 6);
    ASSERT_GT(forward.Advance(track, k.length, epsStep), 1);
  }
  const Hep3Vector endPoint = track.GetPosition();
  ASSERT_GT((endPoint - A).mag(), 0.1 * k.length);
  NkFieldTrack back = MakeTrack(endPoint, -track.GetMomentum(), kProtonMass,
                                k.charge);
  NkFieldTrack withoutMode = back;

  {
    ModeGuard guard(NkErrorMag_UsualEqRhs::kBackwardMode);
    HandBuiltChain backward(&errorEquation, 6);
    ASSERT_GT(backward.Advance(back, k.length, epsStep), 1);
  }
  EXPECT_TRUE(VectorsNear(back.GetPosition(), A, epsPos));
  EXPECT_TRUE(VectorsNear(back.GetMomentum(), -p, epsMomentum * p.mag()));

  // In forward mode the same start curves the other way.
  HandBuiltChain forwardAgain(&errorEquation, 6);
  ASSERT_GT(forwardAgain.Advance(withoutMode, k.length, epsStep), 1);
  EXPECT_GT((withoutMode.GetPosition() - A).mag(), 1.0 * CLHEP::mm);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackwardPropagation,
    ::testing::Values(
        BackwardCase{"ProtonHelix", 1.0, {500, 200, 300}, {0, 0, 1}, 3000.0},
        BackwardCase{"AntiprotonObliqueField", -1.0, {100, -50, 20},
                     {0.3, -0.2, 2}, 1500.0}),
    nktest::CaseName());

// ---------------------------------------------------------------------------
// A monopole in a uniform B is accelerated along B by the constant force
// dp/dt = g' c^2 B: p along B grows as g' c^2 |B| t, p across B stays, and
// the path across B is straight.  8 variables carry the time.
TEST(Monopole, IsAcceleratedAlongTheField) {
  const double epsMomentum = 1e-7;  // relative
  const double epsPos = 1e-6 * CLHEP::mm;
  const double mass = 100.0 * CLHEP::GeV;
  const double diracCharge = 1.0;
  const double coefficient = diracCharge / (2.0 * CLHEP::fine_structure_const);
  const Hep3Vector B(0, 0, 0.1 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMonopoleEq equation(&field);
  HandBuiltChain chain(&equation, 8);
  const Hep3Vector p0(6.0 * CLHEP::GeV, 8.0 * CLHEP::GeV, 0.0);
  equation.SetChargeMomentumMass(diracCharge, p0.mag(), mass);
  NkFieldTrack track = MakeTrack(Hep3Vector(0, 0, 0), p0, mass, 0.0);

  std::vector<NkFieldTrack> points;
  ASSERT_GT(chain.Advance(track, 1.0 * CLHEP::m, epsStep, 100.0, &points), 0);
  for (const NkFieldTrack& point : points) {
    const double t = point.GetLabTime();
    SCOPED_TRACE(t);
    const Hep3Vector p = point.GetMomentum();
    const double expectedAlong = coefficient * c * c * B.mag() * t;
    EXPECT_NEAR(p.z(), expectedAlong, epsMomentum * expectedAlong);
    EXPECT_NEAR(p.x(), p0.x(), epsMomentum * p0.mag());
    EXPECT_NEAR(p.y(), p0.y(), epsMomentum * p0.mag());
    const Hep3Vector x = point.GetPosition();
    EXPECT_NEAR(x.x() * p0.y() - x.y() * p0.x(), 0.0, epsPos * p0.mag());
  }
  EXPECT_GT(track.GetMomentum().z(), p0.mag());  // strongly accelerated
}

// ---------------------------------------------------------------------------
// The three-argument field manager takes the hand-built chord finder without
// owning it.
TEST(HandBuiltChain, ThreeArgumentFieldManagerUsesItWithoutOwningIt) {
  const double E = 10.0 * CLHEP::megavolt / CLHEP::m;
  NkUniformElectricField field(Hep3Vector(0, 0, E));
  NkEqMagElectricField equation(&field);
  HandBuiltChain chain(&equation, 8);
  const double P0 = 200.0 * CLHEP::MeV;
  equation.SetChargeMomentumMass(1.0, P0, kProtonMass);
  NkFieldTrack track =
      MakeTrack(Hep3Vector(0, 0, 0), Hep3Vector(0, 0, P0), kProtonMass, 1.0);
  const double T0 = track.GetKineticEnergy();

  NkFieldManager* manager = new NkFieldManager(&field, &chain.ChordFinder());
  EXPECT_EQ(manager->GetChordFinder(), &chain.ChordFinder());
  EXPECT_TRUE(manager->DoesFieldChangeEnergy());
  const double step = manager->GetChordFinder()->AdvanceChordLimited(
      track, 100.0, epsStep, Hep3Vector(0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(step, 100.0);
  delete manager;

  // The chord finder, its driver and the stepper are still alive.
  ASSERT_GT(chain.Advance(track, 100.0, epsStep), 0);
  EXPECT_NEAR(track.GetKineticEnergy() - T0, 2.0 * CLHEP::MeV, 1e-6);
}

}  // namespace
