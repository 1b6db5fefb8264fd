/*
 * Checks that a uniform gravity field writes its vector to slots 0-2 and reports both gravity and
 * a change of energy, also after copying and assignment.
 */
#include "fields/NkUniformGravityField.hh"

#include <gtest/gtest.h>

#include "fields/NkUniformMagField.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kSentinel = -7.0;

TEST(NkUniformGravityField, ScalarFormPointsAlongY) {
  // The scalar goes to the y component with its sign kept, so -3 gives (0, -3, 0).
  NkUniformGravityField field(-3.0);
  const double point[4] = {5.0, 6.0, 7.0, 8.0};
  double value[kMaxFieldComponents];
  for (double& v : value) v = kSentinel;
  field.GetFieldValue(point, value);
  const double expected[3] = {0, -3, 0};
  EXPECT_TRUE(nktest::ArraysNear(value, expected, 3, 0.0));
  for (int i = 3; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], kSentinel);
}

TEST(NkUniformGravityField, IsAGravityFieldThatChangesEnergy) {
  NkUniformGravityField field(Hep3Vector(1.0, 2.0, 3.0));
  NkUniformGravityField copy(field);
  // Starts as (0, 0.5, 0), so the (1, 2, 3) expected below can only come from the assignment.
  NkUniformGravityField other(0.5);
  other = field;
  const NkUniformMagField magnetic(Hep3Vector(0, 0, 1));
  for (const NkUniformGravityField* f : {&field, &copy, &other}) {
    EXPECT_TRUE(f->HasGravity());
    EXPECT_TRUE(f->DoesFieldChangeEnergy());
    const double point[4] = {};
    double value[kMaxFieldComponents] = {};
    f->GetFieldValue(point, value);
    const double expected[3] = {1, 2, 3};
    EXPECT_TRUE(nktest::ArraysNear(value, expected, 3, 0.0));
  }
  // The contrast case: a magnetic field must not be taken for gravity.
  EXPECT_FALSE(magnetic.HasGravity());
}

}  // namespace
