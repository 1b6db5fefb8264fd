/*
 * Checks the distance from a point to a finite segment. Tabled cases go through the static
 * Distline, a constructed object's Dist and Distline with the ends swapped, while a separate sweep
 * bounds the rounding on a long segment.
 */
#include "steppers/NkLineSection.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "support/NkTestSupport.hh"

namespace {

const double epsDist = 1e-12;

struct DistanceCase {
  const char* name;
  Hep3Vector point, a, b;
  double expected;
};

class NkLineSectionDistance : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(NkLineSectionDistance, IsClampedToTheSegment) {
  const DistanceCase& c = GetParam();
  const double d = NkLineSection::Distline(c.point, c.a, c.b);
  EXPECT_NEAR(d, c.expected, epsDist);
  EXPECT_DOUBLE_EQ(d, NkLineSection(c.a, c.b).Dist(c.point));
  // Swapping the ends turns a clamp at the start into one at the end, so both get the same cases.
  EXPECT_NEAR(NkLineSection::Distline(c.point, c.b, c.a), c.expected, epsDist);
}

// BeyondEnd lies (3, 4) past the end (4, 0, 0), giving 5; the unbounded line would give 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, NkLineSectionDistance,
    ::testing::Values(
        DistanceCase{"Perpendicular", {1, 2, 0}, {0, 0, 0}, {4, 0, 0}, 2.0},
        DistanceCase{"OnSegment", {2.5, 0, 0}, {0, 0, 0}, {4, 0, 0}, 0.0},
        DistanceCase{"BeyondEnd", {7, 4, 0}, {0, 0, 0}, {4, 0, 0}, 5.0},
        DistanceCase{"BeforeStart", {-3, 4, 0}, {0, 0, 0}, {4, 0, 0}, 5.0},
        DistanceCase{"BesideStart", {0, 3, 0}, {0, 0, 0}, {4, 0, 0}, 3.0},
        DistanceCase{
            "DegenerateSegment", {1, 2, 2}, {0, 0, 0}, {0, 0, 0}, 3.0}),
    nktest::CaseName());

TEST(NkLineSection, PointOnALongSkewSegmentIsNeverNegativeOrNaN) {
  const Hep3Vector a(0.1, 0.7, 0.3), b(1e4 / 3, 2e4 / 7, 1e4 / 11);
  // The perpendicular form subtracts two squares of the segment's size, so
  // a point on it comes out at the square root of their rounding.
  const double roundingDistance = std::sqrt(2.3e-16) * (b - a).mag();
  for (int i = 0; i <= 100; ++i) {
    // The segment is about 4483 long, so the bound is about 6.8e-5.
    const double d = NkLineSection::Distline(a + (b - a) * (i / 100.0), a, b);
    // A NaN fails here too, since it compares false with everything.
    EXPECT_GE(d, 0.0);
    EXPECT_LT(d, roundingDistance);
  }
}

}  // namespace
