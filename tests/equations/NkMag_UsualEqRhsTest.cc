/*
 * Checks the derivatives of a charged particle's state in a uniform magnetic field: the unit
 * momentum for position, and coefficient times unit momentum cross B for momentum. Fixed numbers
 * cover a simple proton case and the cases without force, while the parameterized test compares
 * slanted vectors with the gyration radius. Each evaluation follows a SetChargeMomentumMass call,
 * which fixes the coefficient.
 */
#include "equations/NkMag_UsualEqRhs.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkUniformMagField.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

const double epsDeriv = 1e-15;

TEST(NkMag_UsualEqRhs, ProtonInOneTesla) {
  NkUniformMagField field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(+1.0, 1000.0 * CLHEP::MeV, 938.272);
  EXPECT_DOUBLE_EQ(equation.GetCoefficient(), 299.792458);

  double y[kStateArrayLength] = {0, 0, 0, 1000.0, 0, 0, 0, 0, 0, 0, 0, 0};
  double dydx[kStateArrayLength];
  // The sentinel 42 reveals any write beyond the six position and momentum slots, which the
  // equation must leave alone.
  for (double& d : dydx) d = 42.0;
  equation.RightHandSide(y, dydx);
  const double expected[6] = {1, 0, 0, 0, -0.299792458, 0};
  EXPECT_TRUE(nktest::ArraysNear(dydx, expected, 6, epsDeriv));
  for (int i = 6; i < kStateArrayLength; ++i) EXPECT_EQ(dydx[i], 42.0);
}

TEST(NkMag_UsualEqRhs, NoForceWithoutChargeOrField) {
  NkUniformMagField field(Hep3Vector(0.3, -0.2, 1.0) * CLHEP::tesla);
  NkUniformMagField noField(Hep3Vector(0, 0, 0));
  NkMag_UsualEqRhs equation(&field), free(&noField);
  equation.SetChargeMomentumMass(0.0, 1.0, 1.0);
  free.SetChargeMomentumMass(1.0, 1.0, 1.0);
  // The momentum has length 5, giving the direction (0.6, 0.8, 0). The setters were told 1.0, so
  // the normalization must come from y and not from the momentum passed at setup.
  double y[kStateArrayLength] = {0, 0, 0, 3.0, 4.0, 0};
  for (NkMag_UsualEqRhs* eq : {&equation, &free}) {
    double dydx[kStateArrayLength] = {};
    eq->RightHandSide(y, dydx);
    EXPECT_DOUBLE_EQ(dydx[0], 0.6);
    EXPECT_DOUBLE_EQ(dydx[1], 0.8);
    EXPECT_EQ(dydx[3], 0.0);
    EXPECT_EQ(dydx[4], 0.0);
    EXPECT_EQ(dydx[5], 0.0);
  }
}

TEST(NkMag_UsualEqRhs, CoefficientDependsOnChargeOnly) {
  NkUniformMagField field(Hep3Vector(0, 0, 1));
  NkMag_UsualEqRhs equation(&field);
  // Before the first SetChargeMomentumMass call the coefficient is zero, so no force would act.
  EXPECT_EQ(equation.GetCoefficient(), 0.0);
  equation.SetChargeMomentumMass(-1.0, 500.0, 0.511);
  EXPECT_DOUBLE_EQ(equation.GetCoefficient(), -299.792458);
  EXPECT_DOUBLE_EQ(NkMag_EqRhs::fUnitConstant, CLHEP::c_light);
  EXPECT_EQ(equation.GetField(), &field);
}

// The curvature |dp/ds| / |p| is the inverse of the gyration radius
// R = p_perp / (0.299792458 B) [mm, MeV, CLHEP field units], and the force is
// perpendicular to both p and B.
struct RadiusCase {
  const char* name;
  double momentum;  // MeV
  double field;     // tesla
  double charge;
};

class NkMag_UsualEqRhsRadius : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(NkMag_UsualEqRhsRadius, CurvatureMatchesGyrationRadius) {
  const RadiusCase& c = GetParam();
  const Hep3Vector B = Hep3Vector(0.2, -0.3, 1.0).unit() * c.field * CLHEP::tesla;
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(c.charge, c.momentum, 105.66);

  // Neither parallel nor perpendicular to B, so p_perp differs from |p| and mixing up the two
  // would show.
  const Hep3Vector p = Hep3Vector(1.0, 2.0, -0.5).unit() * c.momentum;
  double y[kStateArrayLength] = {10, 20, 30, p.x(), p.y(), p.z()};
  double dydx[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);
  const Hep3Vector force(dydx[3], dydx[4], dydx[5]);

  const double pPerp = p.perp(B.unit());
  // Dividing by 0.001 turns the CLHEP field value back into tesla. For the 1 GeV proton p_perp is
  // about 929.2 MeV, so R is about 3100 mm and the expected force about 0.2786 MeV/mm.
  const double radius = pPerp / (0.299792458 * std::fabs(c.charge) *
                                 (c.field * CLHEP::tesla / 0.001));
  // |dp/ds| = q c B p_perp / |p| = p_perp^2 / (|p| R).
  EXPECT_NEAR(force.mag(), pPerp * pPerp / (c.momentum * radius),
              1e-12 * force.mag());
  // Both dot products cancel only up to rounding, so the tolerance scales with the lengths of the
  // two vectors.
  EXPECT_NEAR(force.dot(p), 0.0, 1e-12 * force.mag() * c.momentum);
  EXPECT_NEAR(force.dot(B), 0.0, 1e-12 * force.mag() * B.mag());
  // Positive charges turn as p x B.
  EXPECT_GT(force.dot(p.cross(B)) * c.charge, 0.0);
}

// The charges +1, -1 and +2 exercise the sign of the turn as well as the scaling of the force with
// charge.
INSTANTIATE_TEST_SUITE_P(
    Cases, NkMag_UsualEqRhsRadius,
    ::testing::Values(RadiusCase{"Proton1GeVIn1T", 1000.0, 1.0, 1.0},
                      RadiusCase{"Muon100MeVIn4T", 100.0, 4.0, -1.0},
                      RadiusCase{"Alpha10GeVIn0p5T", 10000.0, 0.5, 2.0}),
    nktest::CaseName());

}  // namespace
