// The three spin-tracking equations: NkMag_SpinEqRhs, NkEqEMFieldWithSpin
// and NkEqEMFieldWithEDM.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkEqEMFieldWithEDM.hh"
#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

const double c = CLHEP::c_light;
const double kMuonMass = 105.6583745 * CLHEP::MeV;
const double kMuonAnomaly = 0.0011659208;
const double kSentinel = 42.0;
const double epsDeriv = 1e-14;

void MakeState(const Hep3Vector& p, const Hep3Vector& spin,
               double y[kStateArrayLength]) {
  const double values[kStateArrayLength] = {
      1.0, -2.0, 3.0, p.x(), p.y(), p.z(), 7.0, 8.0, 9.0,
      spin.x(), spin.y(), spin.z()};
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = values[i];
}

Hep3Vector SpinRate(const double dydx[kStateArrayLength]) {
  return Hep3Vector(dydx[9], dydx[10], dydx[11]);
}

TEST(NkSpinEquations, InitialAnomalyAndCoupling) {
  NkUniformMagField field(Hep3Vector(0, 0, 1));
  NkMag_SpinEqRhs mag(&field);
  NkEqEMFieldWithSpin em(&field);
  NkEqEMFieldWithEDM edm(&field);
  EXPECT_EQ(mag.GetAnomaly(), kMuonAnomaly);
  EXPECT_EQ(em.GetAnomaly(), kMuonAnomaly);
  EXPECT_EQ(edm.GetAnomaly(), kMuonAnomaly);
  EXPECT_EQ(edm.GetEdmCoupling(), 0.0);
  edm.SetChargeMomentumMass(1.0, 100.0, kMuonMass);
  EXPECT_EQ(edm.GetEdmCoupling(), 0.0);
}

TEST(NkSpinEquations, SettersRefuseNonFiniteValues) {
  NkUniformMagField field(Hep3Vector(0, 0, 1));
  NkMag_SpinEqRhs mag(&field);
  NkEqEMFieldWithSpin em(&field);
  NkEqEMFieldWithEDM edm(&field);
  mag.SetAnomaly(0.5);
  em.SetAnomaly(-0.25);
  edm.SetAnomaly(2.0);
  edm.SetEdmCoupling(1e-3);
  EXPECT_EQ(mag.GetAnomaly(), 0.5);
  EXPECT_EQ(em.GetAnomaly(), -0.25);
  EXPECT_EQ(edm.GetAnomaly(), 2.0);
  EXPECT_EQ(edm.GetEdmCoupling(), 1e-3);

  nktest::StreamCapture err(Nkcerr);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  mag.SetAnomaly(nan);
  em.SetAnomaly(inf);
  edm.SetAnomaly(-inf);
  edm.SetEdmCoupling(nan);
  EXPECT_EQ(mag.GetAnomaly(), 0.5);
  EXPECT_EQ(em.GetAnomaly(), -0.25);
  EXPECT_EQ(edm.GetAnomaly(), 2.0);
  EXPECT_EQ(edm.GetEdmCoupling(), 1e-3);
  const std::string text = err.Text();
  EXPECT_NE(text.find("NkMag_SpinEqRhs::SetAnomaly"), std::string::npos);
  EXPECT_NE(text.find("NkEqEMFieldWithSpin::SetAnomaly"), std::string::npos);
  EXPECT_NE(text.find("NkEqEMFieldWithEDM::SetAnomaly"), std::string::npos);
  EXPECT_NE(text.find("NkEqEMFieldWithEDM::SetEdmCoupling"), std::string::npos);
}

// Slot 6 is 0 for all three and the times' derivatives are 1/v and
// m/(c |p|) = 1/(gamma v): the electromagnetic ones write slots 0 to 8
// exactly as the electric equation does, the magnetic one its slots 7 and 8.
TEST(NkSpinEquations, NonSpinSlots) {
  const Hep3Vector B = Hep3Vector(0.3, -0.2, 1.0) * CLHEP::tesla;
  const Hep3Vector E = Hep3Vector(5, -3, 2) * (CLHEP::megavolt / CLHEP::m);
  const Hep3Vector p(300.0, -100.0, 50.0);
  NkUniformElectroMagneticField field(B, E);
  NkUniformMagField magField(B);
  NkMag_SpinEqRhs mag(&magField);
  NkEqEMFieldWithSpin em(&field);
  NkEqEMFieldWithEDM edm(&field);
  NkEqMagElectricField electric(&field);
  mag.SetChargeMomentumMass(1.0, p.mag(), kMuonMass);
  em.SetChargeMomentumMass(1.0, p.mag(), kMuonMass);
  edm.SetChargeMomentumMass(1.0, p.mag(), kMuonMass);
  edm.SetEdmCoupling(0.01);
  electric.SetChargeMomentumMass(1.0, p.mag(), kMuonMass);

  double y[kStateArrayLength];
  MakeState(p, Hep3Vector(0, 1, 0), y);
  double reference[kStateArrayLength];
  for (double& d : reference) d = kSentinel;
  electric.RightHandSide(y, reference);
  const double energy = std::sqrt(p.mag2() + kMuonMass * kMuonMass);
  EXPECT_DOUBLE_EQ(reference[7], energy / (p.mag() * CLHEP::c_light));
  EXPECT_DOUBLE_EQ(reference[8], kMuonMass / (p.mag() * CLHEP::c_light));

  double dydx[kStateArrayLength];
  for (NkEquationOfMotion* eq : {static_cast<NkEquationOfMotion*>(&em),
                                 static_cast<NkEquationOfMotion*>(&edm)}) {
    for (double& d : dydx) d = kSentinel;
    eq->RightHandSide(y, dydx);
    EXPECT_TRUE(nktest::ArraysNear(dydx, reference, 9, 0.0));
  }
  for (double& d : dydx) d = kSentinel;
  mag.RightHandSide(y, dydx);
  EXPECT_EQ(dydx[6], 0.0);
  EXPECT_EQ(dydx[7], reference[7]);
  EXPECT_EQ(dydx[8], reference[8]);
}

TEST(NkSpinEquations, SpinAlongBWithMomentumAcrossDoesNotMove) {
  const Hep3Vector B(0, 0, 1.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_SpinEqRhs mag(&field);
  NkEqEMFieldWithSpin em(&field);
  NkEqEMFieldWithEDM edm(&field);
  const Hep3Vector p(200.0, 150.0, 0.0);
  double y[kStateArrayLength];
  MakeState(p, Hep3Vector(0, 0, 1), y);
  for (NkEquationOfMotion* eq : {static_cast<NkEquationOfMotion*>(&mag),
                                 static_cast<NkEquationOfMotion*>(&em),
                                 static_cast<NkEquationOfMotion*>(&edm)}) {
    eq->SetChargeMomentumMass(-1.0, p.mag(), kMuonMass);
    double dydx[kStateArrayLength] = {};
    eq->RightHandSide(y, dydx);
    EXPECT_TRUE(nktest::VectorsNear(SpinRate(dydx), Hep3Vector(0, 0, 0), 0.0));
  }
}

// A neutral particle: the magnetic spin equation turns to the neutron's
// anomaly and keeps it for the particles after; the electromagnetic one has
// no such rule and leaves a neutral spin alone.
TEST(NkSpinEquations, NeutralParticleRule) {
  const Hep3Vector B = Hep3Vector(0.3, -0.2, 1.0) * CLHEP::tesla;
  NkUniformMagField field(B);
  NkMag_SpinEqRhs mag(&field);
  NkEqEMFieldWithSpin em(&field);
  const Hep3Vector p(20.0, 10.0, -5.0);
  double y[kStateArrayLength];
  MakeState(p, Hep3Vector(0, 1, 0), y);

  mag.SetChargeMomentumMass(0.0, p.mag(), 939.565);
  EXPECT_EQ(mag.GetAnomaly(), NkMag_SpinEqRhs::kNeutronAnomaly);
  EXPECT_EQ(mag.GetAnomaly(), -2.9156797);
  double dydx[kStateArrayLength] = {};
  mag.RightHandSide(y, dydx);
  EXPECT_EQ(dydx[3], 0.0);
  EXPECT_EQ(dydx[4], 0.0);
  EXPECT_EQ(dydx[5], 0.0);
  EXPECT_GT(SpinRate(dydx).mag(), 0.0);

  mag.SetChargeMomentumMass(1.0, p.mag(), kMuonMass);
  EXPECT_EQ(mag.GetAnomaly(), -2.9156797);
  mag.SetAnomaly(kMuonAnomaly);
  EXPECT_EQ(mag.GetAnomaly(), kMuonAnomaly);

  em.SetChargeMomentumMass(0.0, p.mag(), 939.565);
  EXPECT_EQ(em.GetAnomaly(), kMuonAnomaly);
  em.RightHandSide(y, dydx);
  EXPECT_TRUE(nktest::VectorsNear(SpinRate(dydx), Hep3Vector(0, 0, 0), 0.0));
}

// A slow neutron's spin precesses at the neutron gyromagnetic ratio,
// gamma_n = 1.83247171e8 rad/s/T, right-handed about B (its moment is
// opposite to its spin).
TEST(NkSpinEquations, SlowNeutronPrecessesAtItsGyromagneticRatio) {
  const double gyromagneticRatio = 1.83247171e8 / (CLHEP::s * CLHEP::tesla);
  const double epsFrequency = 1e-6;  // the anomaly is given to 8 digits
  const double neutronMass = 939.56542 * CLHEP::MeV;
  const Hep3Vector B(0, 0, 1.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_SpinEqRhs mag(&field);
  const double P = 0.05 * CLHEP::MeV;  // a few eV of kinetic energy
  mag.SetChargeMomentumMass(0.0, P, neutronMass);

  double y[kStateArrayLength];
  const Hep3Vector spin(0, 1, 0);
  MakeState(Hep3Vector(P, 0, 0), spin, y);
  double dydx[kStateArrayLength] = {};
  mag.RightHandSide(y, dydx);
  const double speed = c * P / std::sqrt(P * P + neutronMass * neutronMass);
  const Hep3Vector dSdt = SpinRate(dydx) * speed;
  const Hep3Vector expected = (gyromagneticRatio * B).cross(spin);
  EXPECT_TRUE(nktest::VectorsNear(dSdt, expected, epsFrequency * expected.mag()));
}

// The anomalous precession of the spin relative to the momentum, for
// momentum and spin in the plane transverse to B and E in that plane across
// the momentum:
//   omega_a = -(q c^2 / m) [a B - (a - 1/(gamma^2 - 1)) beta x E / c],
// per unit length omega_a / v.  At the magic momentum m / sqrt(a) the
// electric field drops out.
struct PrecessionCase {
  const char* name;
  double charge;
  double momentum;  // MeV
  double electric;  // MV/m, along y; the momentum is along x, B along z
};

class NkSpinEquationsPrecession
    : public ::testing::TestWithParam<PrecessionCase> {};

TEST_P(NkSpinEquationsPrecession, RelativeToMomentumAsThomasBMT) {
  const PrecessionCase& k = GetParam();
  const double B = 1.45 * CLHEP::tesla;
  const double E = k.electric * (CLHEP::megavolt / CLHEP::m);
  NkUniformElectroMagneticField field(Hep3Vector(0, 0, B), Hep3Vector(0, E, 0));
  NkEqEMFieldWithSpin em(&field);
  NkEqEMFieldWithEDM edm(&field);

  const double P = k.momentum;
  const double W = std::sqrt(P * P + kMuonMass * kMuonMass);
  const double beta = P / W, gamma = W / kMuonMass;
  const Hep3Vector spin(std::cos(0.5), std::sin(0.5), 0);
  double y[kStateArrayLength];
  MakeState(Hep3Vector(P, 0, 0), spin, y);

  const double a = kMuonAnomaly;
  const double omegaA =
      -(k.charge * c * c / kMuonMass) *
      (a * B - (a - 1.0 / (gamma * gamma - 1.0)) * beta * E / c);
  const double expected = omegaA / (beta * c);

  for (NkEquationOfMotion* eq : {static_cast<NkEquationOfMotion*>(&em),
                                 static_cast<NkEquationOfMotion*>(&edm)}) {
    eq->SetChargeMomentumMass(k.charge, P, kMuonMass);
    double dydx[kStateArrayLength] = {};
    eq->RightHandSide(y, dydx);
    const Hep3Vector u(1, 0, 0);
    const Hep3Vector dpds(dydx[3], dydx[4], dydx[5]);
    const Hep3Vector duds = (dpds - u * u.dot(dpds)) / P;
    const double spinTurn = spin.cross(SpinRate(dydx)).z();
    const double momentumTurn = u.cross(duds).z();
    EXPECT_NEAR(spinTurn - momentumTurn, expected,
                1e-8 * std::fabs(momentumTurn));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkSpinEquationsPrecession,
    ::testing::Values(
        PrecessionCase{"MagicMomentumIgnoresE", 1.0,
                       kMuonMass / std::sqrt(kMuonAnomaly), 10.0},
        PrecessionCase{"LowMomentumFeelsE", 1.0, 500.0, 10.0},
        PrecessionCase{"NoElectricField", 1.0, 500.0, 0.0},
        PrecessionCase{"NegativeMuon", -1.0, 1000.0, -5.0}),
    nktest::CaseName());

// With a zero coupling the EDM equation is the spin equation, slot by slot;
// without E the electromagnetic spin equation is the magnetic one.
TEST(NkSpinEquations, ZeroCouplingAndZeroElectricFieldReduce) {
  const Hep3Vector B = Hep3Vector(0.3, -0.2, 1.0) * CLHEP::tesla;
  const Hep3Vector E = Hep3Vector(5, -3, 2) * (CLHEP::megavolt / CLHEP::m);
  const Hep3Vector p(300.0, -100.0, 50.0);
  const Hep3Vector spin = Hep3Vector(0.2, 0.9, -0.4).unit();
  NkUniformElectroMagneticField withE(B, E), withoutE(B, Hep3Vector(0, 0, 0));
  NkUniformMagField magField(B);
  NkEqEMFieldWithSpin em(&withE), emNoE(&withoutE);
  NkEqEMFieldWithEDM edm(&withE);
  NkMag_SpinEqRhs mag(&magField);
  for (NkEquationOfMotion* eq : {static_cast<NkEquationOfMotion*>(&em),
                                 static_cast<NkEquationOfMotion*>(&emNoE),
                                 static_cast<NkEquationOfMotion*>(&edm),
                                 static_cast<NkEquationOfMotion*>(&mag)}) {
    eq->SetChargeMomentumMass(-1.0, p.mag(), kMuonMass);
  }
  double y[kStateArrayLength];
  MakeState(p, spin, y);
  double dEm[kStateArrayLength] = {}, dEdm[kStateArrayLength] = {};
  em.RightHandSide(y, dEm);
  edm.RightHandSide(y, dEdm);
  for (int i = 0; i < kStateArrayLength; ++i) EXPECT_EQ(dEdm[i], dEm[i]) << i;

  double dNoE[kStateArrayLength] = {}, dMag[kStateArrayLength] = {};
  emNoE.RightHandSide(y, dNoE);
  mag.RightHandSide(y, dMag);
  for (int i : {0, 1, 2, 3, 4, 5, 9, 10, 11}) {
    EXPECT_NEAR(dNoE[i], dMag[i], epsDeriv * (std::fabs(dMag[i]) + 1e-6)) << i;
  }
}

// The EDM term in a magnetic field alone turns the spin about u x B, out of
// the plane across B: d(S.B)/ds = -w (eta/2) |B|^2 (u.S) with w = q c / m.
TEST(NkSpinEquations, CouplingTiltsSpinOutOfThePlane) {
  const Hep3Vector B(0, 0, 1.45 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkEqEMFieldWithEDM edm(&field);
  const double eta = 1e-3, P = 3094.0;
  edm.SetEdmCoupling(eta);
  edm.SetChargeMomentumMass(1.0, P, kMuonMass);
  const Hep3Vector u = Hep3Vector(0.6, 0.8, 0.0);
  double y[kStateArrayLength];
  MakeState(P * u, u, y);
  double dydx[kStateArrayLength] = {};
  edm.RightHandSide(y, dydx);
  const double expected = -(c / kMuonMass) * (0.5 * eta) * B.mag2();
  EXPECT_NEAR(SpinRate(dydx).dot(B), expected, 1e-12 * std::fabs(expected));
}

}  // namespace
