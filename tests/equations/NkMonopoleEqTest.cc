#include "equations/NkMonopoleEq.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkUniformElectroMagneticField.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

const double c = CLHEP::c_light;
const double kDiracCoefficient = 1.0 / 0.014594705073592899;  // 1 / (2 alpha)

// A magnetic charge of 2 alpha has coefficient 1: along B the force per unit
// length is c W B / |p|.
TEST(NkMonopoleEq, ChargeTwoAlphaHasUnitCoefficient) {
  const double B = 1.0 * CLHEP::tesla, mass = 1000.0, P = 400.0;
  NkUniformElectroMagneticField field(Hep3Vector(0, 0, B), Hep3Vector(0, 0, 0));
  NkMonopoleEq equation(&field);
  equation.SetChargeMomentumMass(0.014594705073592899, P, mass);
  double y[kStateArrayLength] = {0, 0, 0, 0, 0, P, 3.0, 4.0};
  double dydx[kStateArrayLength];
  for (double& d : dydx) d = 42.0;
  equation.RightHandSide(y, dydx);
  const double W = std::sqrt(P * P + mass * mass);
  const double expected[9] = {0, 0, 1, 0, 0, c * W * B / P, 0, W / (P * c),
                              mass / (P * c)};
  EXPECT_TRUE(nktest::ArraysNear(dydx, expected, 9, 1e-14));
  for (int i = 9; i < kStateArrayLength; ++i) EXPECT_EQ(dydx[i], 42.0);
}

// In time the force is the dual of the Lorentz force:
//   dp/dt = g' c^2 (B - v x E / c^2),  v = c p / W,  g' = g / (2 alpha).
struct DualCase {
  const char* name;
  double charge;  // units of the Dirac charge
  Hep3Vector momentum;  // MeV
  Hep3Vector magnetic;  // tesla
  Hep3Vector electric;  // MV/m
};

class NkMonopoleEqDual : public ::testing::TestWithParam<DualCase> {};

TEST_P(NkMonopoleEqDual, ForceInTimeIsDualLorentz) {
  const DualCase& k = GetParam();
  const double mass = 500.0 * CLHEP::GeV;
  const Hep3Vector B = k.magnetic * CLHEP::tesla;
  const Hep3Vector E = k.electric * (CLHEP::megavolt / CLHEP::m);
  NkUniformElectroMagneticField field(B, E);
  NkMonopoleEq equation(&field);
  const Hep3Vector p = k.momentum;
  equation.SetChargeMomentumMass(k.charge, p.mag(), mass);

  double y[kStateArrayLength] = {0, 0, 0, p.x(), p.y(), p.z()};
  double dydx[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);
  const double W = std::sqrt(p.mag2() + mass * mass);
  const Hep3Vector v = (c / W) * p;
  const Hep3Vector dpdt = Hep3Vector(dydx[3], dydx[4], dydx[5]) * v.mag();
  const Hep3Vector expected =
      k.charge * kDiracCoefficient * c * c * (B - v.cross(E) / (c * c));
  EXPECT_TRUE(nktest::VectorsNear(dpdt, expected, 1e-12 * expected.mag()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkMonopoleEqDual,
    ::testing::Values(
        DualCase{"PureMagnetic", 1.0, {1000, 0, 0}, {0, 0, 1}, {0, 0, 0}},
        DualCase{"CrossedFields", 2.0, {3000, -2000, 500}, {0.2, 0, 1},
                 {0, 50, 0}},
        DualCase{"Antimonopole", -1.0, {100, 100, 100}, {0, 1, 0},
                 {10, 0, 10}}),
    nktest::CaseName());

}  // namespace
