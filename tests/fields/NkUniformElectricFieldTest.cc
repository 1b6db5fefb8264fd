/*
 * Checks that a uniform electric field fills slots 0-2 with a zero magnetic part and slots 3-5
 * with E, whether built from a vector, from polar angles, by copy or by assignment. Evaluate fills
 * the slots with a sentinel first, so a slot the field leaves alone can be told from one it sets
 * to zero. Invalid polar arguments must give one fatal report and a zero field.
 */
#include "fields/NkUniformElectricField.hh"

#include <gtest/gtest.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "support/NkTestSupport.hh"

namespace {

const double kPi = 3.141592653589793;
// Relative tolerance: the tests multiply it by the field magnitude.
const double epsField = 1e-15;
// Differs from the values the tests expect in slots 0-5.
const double kSentinel = -7.0;

// Slots 0-5 of the field value, with every slot pre-filled by kSentinel.
void Evaluate(const NkField& field, double value[kMaxFieldComponents]) {
  const double point[4] = {1.0, -2.0, 3.0, 4.0};
  for (int i = 0; i < kMaxFieldComponents; ++i) value[i] = kSentinel;
  field.GetFieldValue(point, value);
}

TEST(NkUniformElectricField, WritesZeroBThenE) {
  NkUniformElectricField field(Hep3Vector(0, 0, 5));
  double value[kMaxFieldComponents];
  Evaluate(field, value);
  const double expected[6] = {0, 0, 0, 0, 0, 5};
  EXPECT_TRUE(nktest::ArraysNear(value, expected, 6, 0.0));
  for (int i = 6; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], kSentinel);
  EXPECT_TRUE(field.DoesFieldChangeEnergy());
  EXPECT_FALSE(field.HasGravity());
}

TEST(NkUniformElectricField, PolarConstructorAndCopies) {
  const double E = 10.0 * CLHEP::megavolt / CLHEP::m;
  nktest::RecordingHandler handler;
  // In floating point cos(pi/2) is about 6e-17, not zero, so the x and z slots keep a tiny
  // remainder and need the tolerance.
  NkUniformElectricField alongY(E, kPi / 2, kPi / 2);
  // Both angles sit on their upper limits, which are accepted without a report; theta = pi points
  // the field along -z.
  NkUniformElectricField atBounds(E, kPi, 2 * kPi);
  EXPECT_TRUE(handler.reports.empty());

  double value[kMaxFieldComponents];
  Evaluate(alongY, value);
  const double expectedY[6] = {0, 0, 0, 0, E, 0};
  EXPECT_TRUE(nktest::ArraysNear(value, expectedY, 6, epsField * E));

  NkUniformElectricField copy(atBounds);
  Evaluate(copy, value);
  const double expectedDown[6] = {0, 0, 0, 0, 0, -E};
  EXPECT_TRUE(nktest::ArraysNear(value, expectedDown, 6, epsField * E));

  // The copy pointed along -z until now, so a +y result shows that the assignment replaced the old
  // value.
  copy = alongY;
  Evaluate(copy, value);
  EXPECT_TRUE(nktest::ArraysNear(value, expectedY, 6, epsField * E));
}

struct InvalidPolar {
  const char* name;
  double magnitude, theta, phi;
};

class NkUniformElectricFieldInvalid
    : public ::testing::TestWithParam<InvalidPolar> {};

// The recording handler lets the constructor return after the fatal report, so the field it leaves
// behind can be examined. The zeros must have been written, as the slots held the sentinel before.
TEST_P(NkUniformElectricFieldInvalid, IsAFatalReportAndLeavesZero) {
  const InvalidPolar& c = GetParam();
  nktest::RecordingHandler handler;
  NkUniformElectricField field(c.magnitude, c.theta, c.phi);
  ASSERT_EQ(handler.reports.size(), 1u);
  const nktest::Report& r = handler.reports[0];
  EXPECT_EQ(r.origin, "NkUniformElectricField::NkUniformElectricField()");
  EXPECT_EQ(r.code, "GeomField0002");
  EXPECT_EQ(r.severity, kNkFatal);
  EXPECT_EQ(r.message, "Invalid parameters.");
  double value[kMaxFieldComponents];
  Evaluate(field, value);
  const double zero[6] = {};
  EXPECT_TRUE(nktest::ArraysNear(value, zero, 6, 0.0));
}

// Each case breaks one limit and keeps the other arguments valid. The upper ones are just
// exceeded: 3.2 against pi = 3.1416, and 6.3 against 2 pi = 6.2832.
INSTANTIATE_TEST_SUITE_P(
    Cases, NkUniformElectricFieldInvalid,
    ::testing::Values(InvalidPolar{"NegativeMagnitude", -1.0, 0.0, 0.0},
                      InvalidPolar{"NegativeTheta", 1.0, -0.1, 0.0},
                      InvalidPolar{"ThetaAbovePi", 1.0, 3.2, 0.0},
                      InvalidPolar{"NegativePhi", 1.0, 1.0, -0.1},
                      InvalidPolar{"PhiAboveTwoPi", 1.0, 1.0, 6.3}),
    nktest::CaseName());

}  // namespace
