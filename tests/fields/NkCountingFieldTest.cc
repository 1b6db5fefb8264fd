/*
 * Checks that a counting wrapper returns the wrapped field's values unchanged and counts the
 * evaluations passing through it. A parameterized test builds a field from a factory, compares
 * wrapped and direct calls at three points, then resets the count. A second test has two wrappers
 * share a counter owned by the caller.
 */
#include "fields/NkCountingField.hh"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformGravityField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkTestSupport.hh"

namespace {

// One field of each kind the equations take: magnetic, electric (an
// electromagnetic field) and gravity (a plain NkField).
struct WrappedCase {
  // Used as the test name's suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  // Returns a new field that the caller must delete.
  std::function<NkField*()> make;
};

const WrappedCase kWrappedCases[] = {
    {"Magnetic",
     [] {
       return new NkUniformMagField(Hep3Vector(0.1, -0.2, 1.5) * CLHEP::tesla);
     }},
    {"Electric",
     [] {
       return new NkUniformElectricField(
           Hep3Vector(0.0, 2.0, -1.0) * (CLHEP::kilovolt / CLHEP::mm));
     }},
    {"Gravity",
     [] { return new NkUniformGravityField(Hep3Vector(0, -9.81, 0)); }},
};

class CountingFieldOfEachKind : public ::testing::TestWithParam<WrappedCase> {};

TEST_P(CountingFieldOfEachKind, ForwardsEveryValueAndCountsEachEvaluation) {
  // Declared before the wrapper so that it outlives it.
  const std::unique_ptr<NkField> wrapped(GetParam().make());
  NkCountingField counting(wrapped.get());
  EXPECT_EQ(counting.GetWrappedField(), wrapped.get());
  EXPECT_EQ(counting.HasGravity(), wrapped->HasGravity());
  EXPECT_EQ(counting.DoesFieldChangeEnergy(), wrapped->DoesFieldChangeEnergy());
  EXPECT_EQ(counting.GetEvaluationCount(), 0);

  const double points[3][4] = {
      {0, 0, 0, 0}, {10.0, -5.0, 300.0, 1.0}, {-1e3, 2e3, 0.5, 7.0}};
  for (const auto& point : points) {
    // Both arrays start at zero, so slots a field leaves unwritten still compare equal under the
    // zero tolerance below.
    double expected[kMaxFieldComponents] = {};
    double value[kMaxFieldComponents] = {};
    wrapped->GetFieldValue(point, expected);
    counting.GetFieldValue(point, value);
    EXPECT_TRUE(nktest::ArraysNear(value, expected, 6, 0.0));
  }
  // The direct calls on the wrapped field bypass the counter, hence 3 and not 6.
  EXPECT_EQ(counting.GetEvaluationCount(), 3);
  counting.ResetEvaluationCount();
  EXPECT_EQ(counting.GetEvaluationCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    NkCountingField, CountingFieldOfEachKind,
    ::testing::ValuesIn(kWrappedCases),
    [](const ::testing::TestParamInfo<WrappedCase>& param) {
      return std::string(param.param.name);
    });

// Several counting fields with one counter of the caller's add up into it,
// and a reset through any of them clears the shared total.
TEST(NkCountingField, CountsIntoTheCallersCounterWhenGivenOne) {
  const NkUniformMagField uniform(Hep3Vector(0, 0, 1) * CLHEP::tesla);
  // A nonzero start shows that constructing the wrappers does not clear the caller's counter: 5 +
  // 1 + 2 = 8.
  long total = 5;
  NkCountingField first(&uniform, &total);
  NkCountingField second(&uniform, &total);
  const double point[4] = {};
  double value[kMaxFieldComponents];
  first.GetFieldValue(point, value);
  second.GetFieldValue(point, value);
  second.GetFieldValue(point, value);
  EXPECT_EQ(total, 8);
  EXPECT_EQ(first.GetEvaluationCount(), 8);
  first.ResetEvaluationCount();
  EXPECT_EQ(total, 0);
  EXPECT_EQ(second.GetEvaluationCount(), 0);
}

}  // namespace
