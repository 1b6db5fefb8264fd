#include "equations/NkEqGravityField.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkUniformGravityField.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

const double c = CLHEP::c_light;
const double kSentinel = 42.0;

struct GravityCase {
  const char* name;
  double mass;  // MeV
  Hep3Vector momentum;  // MeV
  Hep3Vector g;  // field value, 1/ns
};

class NkEqGravityFieldCases : public ::testing::TestWithParam<GravityCase> {};

// The force in time is dp/dt = m g (p is momentum times c): a field value g
// gives d(gamma v)/dt = c g.  Slot 6 is left alone, slot 7 is 1/v and slot
// 8 is 1/(gamma v) = m/(c |p|).
TEST_P(NkEqGravityFieldCases, ForceInTimeIsMassTimesField) {
  const GravityCase& k = GetParam();
  NkUniformGravityField field(k.g);
  NkEqGravityField equation(&field);
  const Hep3Vector p = k.momentum;
  equation.SetChargeMomentumMass(1.0, p.mag(), k.mass);  // charge unused

  double y[kStateArrayLength] = {0, 0, 0, p.x(), p.y(), p.z()};
  double dydx[kStateArrayLength];
  for (double& d : dydx) d = kSentinel;
  equation.RightHandSide(y, dydx);

  const double W = std::sqrt(p.mag2() + k.mass * k.mass);
  const double speed = c * p.mag() / W;
  const Hep3Vector dpdt = Hep3Vector(dydx[3], dydx[4], dydx[5]) * speed;
  EXPECT_TRUE(nktest::VectorsNear(dpdt, k.mass * k.g, 1e-12 * k.mass * k.g.mag()));
  EXPECT_TRUE(nktest::VectorsNear(Hep3Vector(dydx[0], dydx[1], dydx[2]),
                                  p.unit(), 1e-15));
  EXPECT_EQ(dydx[6], kSentinel);
  EXPECT_NEAR(dydx[7], 1.0 / speed, 1e-14 / speed);
  EXPECT_NEAR(dydx[8], k.mass / (c * p.mag()), 1e-14 / speed);
  for (int i = 9; i < kStateArrayLength; ++i) EXPECT_EQ(dydx[i], kSentinel);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkEqGravityFieldCases,
    ::testing::Values(
        GravityCase{"SlowNeutron", 939.565, {0, 0, 1.37}, {0, -1e-7, 0}},
        GravityCase{"FastHeavyObliqueField", 5000.0, {3000, 1000, -200},
                    {1e-6, 2e-6, -3e-6}},
        GravityCase{"ZeroField", 939.565, {1, 2, 3}, {0, 0, 0}},
        GravityCase{"Massless", 0.0, {10, 0, 0}, {0, -1e-7, 0}}),
    nktest::CaseName());

}  // namespace
