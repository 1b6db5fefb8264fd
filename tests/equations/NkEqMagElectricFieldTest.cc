/*
 * Evaluates the right-hand side of the electromagnetic equation at single states and compares the
 * derivatives with closed forms, without any stepping. With no electric field the reference is the
 * Lorentz equation plus time slots worked out by hand; with one, it is a massless charge along E
 * and then the work-energy theorem over a table of particles. Each test calls
 * SetChargeMomentumMass before RightHandSide, with the magnitude of the momentum stored in slots 3
 * to 5 of the state.
 */
#include "equations/NkEqMagElectricField.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

const double epsDeriv = 1e-14;  // relative, for derivatives of order 1
// Exact comparison with this value shows that a slot was not written, since no arithmetic touches
// it.
const double kSentinel = 42.0;

void FillSentinel(double dydx[kStateArrayLength]) {
  for (int i = 0; i < kStateArrayLength; ++i) dydx[i] = kSentinel;
}

// Without an electric field the equation is the Lorentz equation, and it
// adds dE/ds = 0, dt/ds = W / (c |p|) and dtau/ds = m / (c |p|).  A purely
// magnetic field, which writes no electric slots, gives the same as an
// explicit E = 0.
TEST(NkEqMagElectricField, WithoutEIsTheLorentzEquationPlusTime) {
  const Hep3Vector B = Hep3Vector(0.3, -0.2, 1.0) * CLHEP::tesla;
  const double charge = -1.0, mass = 105.66 * CLHEP::MeV;
  const Hep3Vector p = Hep3Vector(120.0, -40.0, 75.0) * CLHEP::MeV;
  NkUniformMagField magnetic(B);
  NkUniformElectroMagneticField combined(B, Hep3Vector(0, 0, 0));
  NkMag_UsualEqRhs lorentz(&magnetic);
  NkEqMagElectricField onMagnetic(&magnetic), onCombined(&combined);
  lorentz.SetChargeMomentumMass(charge, p.mag(), mass);
  onMagnetic.SetChargeMomentumMass(charge, p.mag(), mass);
  onCombined.SetChargeMomentumMass(charge, p.mag(), mass);

  // The laboratory time starts at 5, not 0, so a derivative that depended on the time slot would
  // show.
  double y[kStateArrayLength] = {1, 2, 3, p.x(), p.y(), p.z(), 0, 5, 0, 0, 0, 0};
  double expected[kStateArrayLength], dydx[kStateArrayLength];
  lorentz.RightHandSide(y, expected);
  const double W = std::sqrt(p.mag2() + mass * mass);
  // Slots 6 to 8 are set after the Lorentz call, so whatever it leaves there cannot enter the
  // reference.
  expected[6] = 0.0;
  expected[7] = W / (p.mag() * CLHEP::c_light);
  expected[8] = mass / (p.mag() * CLHEP::c_light);

  for (NkEqMagElectricField* eq : {&onMagnetic, &onCombined}) {
    // Refilled for each equation, otherwise values left by the first could pass for output of the
    // second.
    FillSentinel(dydx);
    eq->RightHandSide(y, dydx);
    EXPECT_TRUE(nktest::ArraysNear(dydx, expected, 9, epsDeriv));
    for (int i = 9; i < kStateArrayLength; ++i) EXPECT_EQ(dydx[i], kSentinel);
  }
}

TEST(NkEqMagElectricField, MasslessChargeAlongE) {
  NkUniformElectricField field(Hep3Vector(0, 0, 2));
  NkEqMagElectricField equation(&field);
  equation.SetChargeMomentumMass(1.0, 1.0, 0.0);
  double y[kStateArrayLength] = {0, 0, 0, 0, 0, 1};
  double dydx[kStateArrayLength];
  FillSentinel(dydx);
  equation.RightHandSide(y, dydx);
  // With m = 0, W equals |p|, so dp/ds = q E W / |p| = 2 and dt/ds is 1/c in ns/mm. Slot 8 is not
  // compared.
  const double expected[8] = {0, 0, 1, 0, 0, 2, 0, 1.0 / 299.792458};
  EXPECT_TRUE(nktest::ArraysNear(dydx, expected, 8, epsDeriv));
}

// Work-energy theorem per unit length: dW/ds = (p . dp/ds) / W = q E . u,
// whatever the magnetic field (which does no work).
struct PowerCase {
  const char* name;
  double charge;
  double mass;  // MeV
  Hep3Vector momentum;  // MeV
  Hep3Vector magnetic;  // tesla
  Hep3Vector electric;  // MV/m
};

class NkEqMagElectricFieldPower : public ::testing::TestWithParam<PowerCase> {};

TEST_P(NkEqMagElectricFieldPower, EnergyChangesAsQEDotDirection) {
  const PowerCase& c = GetParam();
  const Hep3Vector E = c.electric * (CLHEP::megavolt / CLHEP::m);
  NkUniformElectroMagneticField field(c.magnetic * CLHEP::tesla, E);
  NkEqMagElectricField equation(&field);
  const Hep3Vector p = c.momentum;
  equation.SetChargeMomentumMass(c.charge, p.mag(), c.mass);

  double y[kStateArrayLength] = {0, 0, 0, p.x(), p.y(), p.z()};
  double dydx[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);
  const Hep3Vector dpds(dydx[3], dydx[4], dydx[5]);
  const double W = std::sqrt(p.mag2() + c.mass * c.mass);
  const double dWds = p.dot(dpds) / W;
  const double expected = c.charge * E.dot(p.unit());
  // The tolerance scales with the force, not with the expected power, which is zero for
  // AlphaAcrossE. For ProtonAlongE, 10 MV/m is 0.01 MeV/mm: W is about 985.07, dp/ds about
  // 0.03284, and 300 * 0.03284 / 985.07 gives back 0.01.
  EXPECT_NEAR(dWds, expected, 1e-12 * dpds.mag());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkEqMagElectricFieldPower,
    ::testing::Values(
        PowerCase{"ProtonAlongE", 1.0, 938.272, {0, 0, 300}, {0, 0, 0},
                  {0, 0, 10}},
        PowerCase{"ElectronObliqueInBAndE", -1.0, 0.511, {2, -1, 3},
                  {0.5, 0, 1}, {3, 4, -2}},
        PowerCase{"AlphaAcrossE", 2.0, 3727.379, {500, 0, 0}, {0, 1, 0},
                  {0, 0, 20}}),
    nktest::CaseName());

}  // namespace
