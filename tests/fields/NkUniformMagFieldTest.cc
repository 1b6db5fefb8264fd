/*
 * Checks the uniform magnetic field through its polar and vector constructors, its setter, and
 * copying and assignment. Evaluate reads the field at an arbitrary point, which has no influence
 * on a uniform field. Valid polar arguments, limits included, must raise no report, while invalid
 * ones must raise one fatal report and leave a zero field. Only three slots may be written.
 */
#include "fields/NkUniformMagField.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "support/NkTestSupport.hh"

namespace {

using nktest::VectorsNear;

const double kPi = 3.141592653589793;

Hep3Vector Evaluate(const NkField& field) {
  const double point[4] = {1.0, 2.0, 3.0, 4.0};
  double value[kMaxFieldComponents] = {};
  field.GetFieldValue(point, value);
  return Hep3Vector(value[0], value[1], value[2]);
}

TEST(NkUniformMagField, PolarConstructor) {
  // Exact, since sin(0) is 0 and cos(0) is 1.
  EXPECT_EQ(Evaluate(NkUniformMagField(1.0, 0.0, 0.0)), Hep3Vector(0, 0, 1));

  const Hep3Vector alongY = Evaluate(NkUniformMagField(1.0, kPi / 2, kPi / 2));
  EXPECT_TRUE(VectorsNear(alongY, Hep3Vector(0, 1, 0), 1e-15));
  // The x component is the plain product of sine and cosine, about 6e-17. Together with the next
  // check this fixes that the constructor does not round such remainders to zero.
  EXPECT_DOUBLE_EQ(alongY.x(), std::sin(kPi / 2) * std::cos(kPi / 2));
  EXPECT_NE(alongY.x(), 0.0);

  // The closed bounds and a zero magnitude are accepted.
  nktest::RecordingHandler handler;
  // The literals are pi and 2 pi as doubles, the largest angles accepted. Theta = pi turns a
  // magnitude of 2 into (0, 0, -2), up to rounding in x.
  NkUniformMagField atBounds(2.0, 3.141592653589793, 6.283185307179586);
  NkUniformMagField zero(0.0, 1.0, 1.0);
  EXPECT_TRUE(handler.reports.empty());
  EXPECT_TRUE(VectorsNear(Evaluate(atBounds), Hep3Vector(0, 0, -2), 1e-15));
  EXPECT_EQ(Evaluate(zero), Hep3Vector(0, 0, 0));
}

struct InvalidPolar {
  const char* name;
  double magnitude, theta, phi;
};

class NkUniformMagFieldInvalid : public ::testing::TestWithParam<InvalidPolar> {};

// The handler must be in place before the field is built, as the constructor itself reports. The
// size is asserted first because the checks after it read reports[0].
TEST_P(NkUniformMagFieldInvalid, IsAFatalReport) {
  const InvalidPolar& c = GetParam();
  nktest::RecordingHandler handler;
  NkUniformMagField field(c.magnitude, c.theta, c.phi);
  ASSERT_EQ(handler.reports.size(), 1u);
  const nktest::Report& r = handler.reports[0];
  EXPECT_EQ(r.origin, "NkUniformMagField::NkUniformMagField()");
  EXPECT_EQ(r.code, "GeomField0002");
  EXPECT_EQ(r.severity, kNkFatal);
  EXPECT_EQ(r.message, "Invalid parameters.");
  // When the host returns, the field is left at zero.
  EXPECT_EQ(Evaluate(field), Hep3Vector(0, 0, 0));
}

// One argument is out of range in each case, so a failure points to the check of that argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, NkUniformMagFieldInvalid,
    ::testing::Values(InvalidPolar{"NegativeMagnitude", -1.0, 0.0, 0.0},
                      InvalidPolar{"NegativeTheta", 1.0, -0.1, 0.0},
                      InvalidPolar{"ThetaAbovePi", 1.0, 3.2, 0.0},
                      InvalidPolar{"NegativePhi", 1.0, 1.0, -0.1},
                      InvalidPolar{"PhiAboveTwoPi", 1.0, 1.0, 6.3}),
    nktest::CaseName());

TEST(NkUniformMagField, WritesExactlyThreeSlots) {
  NkUniformMagField field(Hep3Vector(1.0, 2.0, 3.0) * CLHEP::tesla);
  const double point[4] = {0, 0, 0, 0};
  double value[kMaxFieldComponents];
  for (double& v : value) v = -7.0;
  field.GetFieldValue(point, value);
  // CLHEP's tesla is 0.001 in its internal units, so 3 T is stored as 0.003.
  EXPECT_DOUBLE_EQ(value[2], 0.003);
  for (int i = 3; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], -7.0);
}

TEST(NkUniformMagField, CopyAssignAndSet) {
  NkUniformMagField a(Hep3Vector(0, 0, 1));
  NkUniformMagField b(Hep3Vector(1, 0, 0));
  b = a;
  EXPECT_EQ(b.GetConstantFieldValue(), Hep3Vector(0, 0, 1));
  // Changing a after the assignment must leave b at (0, 0, 1), since each field holds its own
  // value, while a copy made from now on sees (0, 2, 0).
  a.SetFieldValue(Hep3Vector(0, 2, 0));
  EXPECT_EQ(NkUniformMagField(a).GetConstantFieldValue(), Hep3Vector(0, 2, 0));
  EXPECT_EQ(b.GetConstantFieldValue(), Hep3Vector(0, 0, 1));
  // A magnetic force is perpendicular to the velocity and does no work, so the energy stays
  // constant.
  EXPECT_FALSE(a.DoesFieldChangeEnergy());
  EXPECT_FALSE(a.HasGravity());
}

}  // namespace
