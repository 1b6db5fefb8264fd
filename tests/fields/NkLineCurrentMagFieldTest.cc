/*
 * Checks the field of a current along the z axis at single points, first against hand-computed
 * values on and near the axis, then against the general properties of a field that circles it.
 * Both tests read the field through one helper, which also checks that components past the third
 * stay unwritten.
 */
#include "fields/NkLineCurrentMagField.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "support/NkTestSupport.hh"

namespace {

using nktest::VectorsNear;

const double epsField = 1e-15;  // relative to C / 1 mm

Hep3Vector FieldAt(const NkField& field, double x, double y, double z) {
  const double point[4] = {x, y, z, 3.0 * CLHEP::ns};
  double value[kMaxFieldComponents];
  // A marker value, so that a write past the three magnetic components shows up in the loop below.
  for (double& v : value) v = -7.0;
  field.GetFieldValue(point, value);
  for (int i = 3; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], -7.0);
  return Hep3Vector(value[0], value[1], value[2]);
}

TEST(NkLineCurrentMagField, ValuesOnAndNearTheAxis) {
  NkLineCurrentMagField current(1.0);
  EXPECT_EQ(FieldAt(current, 0, 0, 0), Hep3Vector(0, 0, 0));
  EXPECT_EQ(FieldAt(current, 0, 0, -250), Hep3Vector(0, 0, 0));
  // At r = 1 the strength is 1 * 1 / (1 + 1) = 0.5.
  EXPECT_TRUE(
      VectorsNear(FieldAt(current, 1, 0, 0), Hep3Vector(0, 0.5, 0), epsField));
  EXPECT_TRUE(
      VectorsNear(FieldAt(current, 0, 1, 0), Hep3Vector(-0.5, 0, 0), epsField));
}

// The field lines are circles about the axis; the strength C r / (r^2 + 1)
// depends on the distance r alone.
TEST(NkLineCurrentMagField, CirclesTheAxis) {
  const double C = 2.0 * CLHEP::tesla * CLHEP::m;
  NkLineCurrentMagField current(C);
  // Radii 5, 130 and about 0.22, so both sides of the peak at r = 1 are covered.
  for (const Hep3Vector& x : {Hep3Vector(3, 4, 0), Hep3Vector(-120, 50, 7),
                              Hep3Vector(0.2, -0.1, 1e4)}) {
    const Hep3Vector b = FieldAt(current, x.x(), x.y(), x.z());
    const double r2 = x.x() * x.x() + x.y() * x.y();
    const double strength = C * std::sqrt(r2) / (r2 + 1.0);
    const double eps = epsField * C;
    EXPECT_NEAR(b.mag(), strength, eps) << "at " << x;
    EXPECT_EQ(b.z(), 0.0);
    // The dot product scales an error in b by r, so the tolerance grows with r too.
    EXPECT_NEAR(b.x() * x.x() + b.y() * x.y(), 0.0, eps * std::sqrt(r2));
    // Counter-clockwise seen from +z for C > 0.
    EXPECT_GT(x.x() * b.y() - x.y() * b.x(), 0.0);
    EXPECT_EQ(FieldAt(current, x.x(), x.y(), -x.z()), b);
  }
}

}  // namespace
