#include "run/NkPointThinner.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ThinningCase {
  const char* name;
  std::size_t capacity;
  long points;  // in the stream
};

const ThinningCase kThinning[] = {
    {"FewerThanTheCapacity", 10, 7},
    {"ExactlyTheCapacity", 10, 10},
    {"OneMoreThanTheCapacity", 10, 11},
    {"ManyTimesTheCapacity", 16, 1000},
};

class PointThinning : public ::testing::TestWithParam<ThinningCase> {};

// The points kept are in order, evenly spaced in the stream, at most the
// capacity plus the last point, and always end with the last point seen.
TEST_P(PointThinning, KeepsEvenlySpacedPointsAndTheLast) {
  const ThinningCase& c = GetParam();
  NkPointThinner thinner(c.capacity);
  for (long i = 0; i < c.points; ++i) {
    NkStepPoint p{};
    p.s = static_cast<double>(i);
    thinner.Add(p);
  }
  EXPECT_EQ(thinner.Seen(), c.points);
  const std::vector<NkStepPoint> kept = thinner.Points();
  ASSERT_GE(kept.size(), 2u);
  EXPECT_LE(kept.size(), c.capacity + 1);
  EXPECT_EQ(kept.front().s, 0.0);
  EXPECT_EQ(kept.back().s, static_cast<double>(c.points - 1));
  const double stride = kept[1].s - kept[0].s;
  for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
    EXPECT_EQ(kept[i].s - kept[i - 1].s, stride) << "at kept point " << i;
  }
  if (c.points <= static_cast<long>(c.capacity)) {
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(c.points));
  }
}

INSTANTIATE_TEST_SUITE_P(
    NkPointThinner, PointThinning, ::testing::ValuesIn(kThinning),
    [](const ::testing::TestParamInfo<ThinningCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
