// The ready surfaces: signed distances at known points, the side margin of
// a segment against a fine sampling of it, the bounds of the bounded ones,
// and the refusal of surfaces that cannot be built.
#include "track/NkCrossingSurface.hh"

#include "chord/NkDiscSurface.hh"
#include "chord/NkFiniteCylinderSurface.hh"
#include "chord/NkRectangleSurface.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "support/NkTestSupport.hh"

namespace {

// Absolute tolerance, not relative. The expected distances stay at or below 7, so it leaves room
// for rounding in the projections and square roots but for nothing larger.
const double epsDistance = 1e-12;  // mm

// A user's surface: the plane z = 0 with distances halved, so that only
// the end-distance bound applies.
class HalvedPlane : public NkCrossingSurface {
 public:
  double Distance(const Hep3Vector& point) const override {
    // Halving keeps the sign and never overstates how far the plane is: at z = 4 the value is 2.
    return 0.5 * point.z();
  }
};

struct DistanceCase {
  std::string name;
  // Held by value, which suits the ready shapes because they are plain NkCrossingSurface objects.
  // A derived surface stored here would be sliced and lose its overrides.
  NkCrossingSurface surface;
  Hep3Vector point;
  double distance;
};

TEST(NkCrossingSurface, SignedDistancesOfTheReadyShapes) {
  // The normal has length 5, so the cases fail unless it is normalised: (4, 4, 7) lies (3, 4, 7)
  // from the plane's point, and (9 + 16) / 5 = 5, where the raw product would give 25.
  const NkCrossingSurface tilted =
      NkCrossingSurface::Plane(Hep3Vector(1, 0, 0), Hep3Vector(3, 4, 0));
  // Only the axis line counts, not the length or sign of its vector. From (4, 5, 100) the offset
  // across the axis is (3, 4), so the distance is 5 - 2 = 3.
  const NkCrossingSurface cylinder = NkCrossingSurface::Cylinder(
      2.0, Hep3Vector(1, 1, 0), Hep3Vector(0, 0, -5));
  const NkCrossingSurface sideways =
      NkCrossingSurface::Cylinder(1.0, Hep3Vector(), Hep3Vector(1, 0, 0));
  const NkCrossingSurface sphere =
      NkCrossingSurface::Sphere(Hep3Vector(0, 0, 10), 3.0);
  const DistanceCase cases[] = {
      {"plane, normal side", tilted, Hep3Vector(1 + 3, 4, 7), 5.0},
      {"plane, other side", tilted, Hep3Vector(1 - 0.6, -0.8, 0), -1.0},
      {"cylinder outside, z ignored", cylinder, Hep3Vector(4, 5, 100), 3.0},
      {"cylinder on its axis", cylinder, Hep3Vector(1, 1, -3), -2.0},
      {"cylinder along x", sideways, Hep3Vector(50, 0, 3), 2.0},
      {"sphere inside", sphere, Hep3Vector(0, 1, 10), -2.0},
      {"sphere outside", sphere, Hep3Vector(0, 0, 0), 7.0},
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.surface.Distance(c.point), c.distance, epsDistance);
  }
}

// The margin is a lower bound of side x d along the segment, and for the
// ready shapes it is the least value itself.
TEST(NkCrossingSurface, SideMarginIsTheLeastDistanceAlongTheSegment) {
  const HalvedPlane halved;
  struct MarginCase {
    std::string name;
    // A pointer, so that HalvedPlane's override is reached through the base class.
    const NkCrossingSurface* surface;
    Hep3Vector a, b;
    // Turns the signed distance positive on the expected side: -1 for a segment inside, where
    // distances are negative. A negative margin means that the segment may reach the other side,
    // as for the chord at y = 5, whose least value is 5 - 10 = -5.
    double side;
    // False where the margin may lie below the least value. For the halved plane that least value
    // is 1, at b, while a bound using only the end values 2 and 1 and the length 6.32 can fall to
    // (2 + 1 - 6.32) / 2 = -1.66.
    bool exact;
  };
  const NkCrossingSurface plane =
      NkCrossingSurface::Plane(Hep3Vector(), Hep3Vector(0, 0, 1));
  const NkCrossingSurface cylinder = NkCrossingSurface::Cylinder(10.0);
  const NkCrossingSurface sphere = NkCrossingSurface::Sphere(Hep3Vector(), 10.0);
  const MarginCase cases[] = {
      {"plane", &plane, Hep3Vector(0, 0, 3), Hep3Vector(5, 0, 1), +1, true},
      {"chord passing the cylinder", &cylinder, Hep3Vector(-20, 12, 0),
       Hep3Vector(20, 12, 40), +1, true},
      {"chord cutting through the cylinder", &cylinder, Hep3Vector(-20, 5, 0),
       Hep3Vector(20, 5, 0), +1, true},
      {"chord inside the cylinder", &cylinder, Hep3Vector(-3, 5, 0),
       Hep3Vector(4, -6, 9), -1, true},
      {"chord inside the sphere", &sphere, Hep3Vector(-3, 5, 0),
       Hep3Vector(4, -6, 2), -1, true},
      {"chord passing the sphere", &sphere, Hep3Vector(-20, 0, 11),
       Hep3Vector(20, 0, 11), +1, true},
      {"a user's surface", &halved, Hep3Vector(0, 0, 4), Hep3Vector(6, 0, 2),
       +1, false},
  };
  for (const MarginCase& c : cases) {
    SCOPED_TRACE(c.name);
    double least = HUGE_VAL;
    // Both ends are sampled, since the least value is often there: inside the cylinder it is at b,
    // 10 - sqrt(52) = 2.79. The midpoint is sampled too, where the passing chords come closest.
    for (int i = 0; i <= 100000; ++i) {
      const Hep3Vector x = c.a + (i / 100000.0) * (c.b - c.a);
      least = std::min(least, c.side * c.surface->Distance(x));
    }
    const double margin = c.surface->SideMarginOnSegment(c.a, c.b, c.side);
    // The strict direction: a margin above a sampled value would declare a segment clear of a
    // surface it comes nearer to. The slack covers rounding only.
    EXPECT_LE(margin, least + 1e-9);
    if (c.exact) {
      // Wider than the slack above, because samples can straddle the true minimum and so lie
      // slightly above it.
      EXPECT_NEAR(margin, least, 1e-6);
    }
  }
}

TEST(NkCrossingSurface, ShapesThatCannotBeBuiltAreRefused) {
  struct RefusedCase {
    std::string name;
    // A function pointer delays the construction until the loop has its handler in place. It
    // accepts only lambdas without captures.
    NkCrossingSurface (*build)();
  };
  const RefusedCase cases[] = {
      {"plane without a normal",
       [] { return NkCrossingSurface::Plane(Hep3Vector(), Hep3Vector()); }},
      {"cylinder of zero radius",
       [] { return NkCrossingSurface::Cylinder(0.0); }},
      {"cylinder without an axis",
       [] { return NkCrossingSurface::Cylinder(1.0, Hep3Vector(), Hep3Vector()); }},
      {"sphere of infinite radius",
       [] { return NkCrossingSurface::Sphere(Hep3Vector(), HUGE_VAL); }},
      {"sphere of NaN radius",
       [] { return NkCrossingSurface::Sphere(Hep3Vector(), std::nan("")); }},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before build() runs to record its report, and is new for each case so that the
    // count starts at zero.
    nktest::RecordingHandler handler;
    const NkCrossingSurface surface = c.build();
    // ASSERT rather than EXPECT, because reports[0] is read next. A wrong count ends the whole
    // test, leaving later cases unrun.
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].code, "GeomField0002");
    EXPECT_EQ(handler.reports[0].severity, kNkFatal);
    // Construction still returns an object after the fatal report. Its NaN distance compares false
    // with everything, so it cannot pass for a point on either side.
    EXPECT_TRUE(std::isnan(surface.Distance(Hep3Vector(1, 2, 3))));
  }
}


// A bounded surface keeps the distance of the unbounded one it lies on and
// holds the points of it within its bounds, edges included.
TEST(NkCrossingSurface, BoundedSurfacesHoldThePointsWithinTheirBounds) {
  // An annulus of radii 10 and 20 on the plane x = 5, tilted axes for the
  // rectangle and the cylinder so that the projections are not trivial.
  const NkDiscSurface annulus(Hep3Vector(5, 0, 0), Hep3Vector(2, 0, 0), 10.0,
                              20.0);
  // Inner radius 0 gives a full disc, centre included. The outside point (2.5, 2.5, 0) has both
  // coordinates below 3 but a radius of 3.54, which tells a round bound from a square one.
  const NkDiscSurface disc(Hep3Vector(), Hep3Vector(0, 0, 1), 0.0, 3.0);
  const Hep3Vector n = Hep3Vector(1, 1, 0).unit();
  const Hep3Vector u = Hep3Vector(1, -1, 0).unit();  // v = n x u = -z
  // The u direction is given with a part along n, which must be removed. Otherwise 4.1 u would
  // project to 4.1 / 1.118 = 3.67 and wrongly count as inside. The sizes 4 and 2 are half-lengths
  // measured from the centre.
  const NkRectangleSurface rectangle(Hep3Vector(1, 1, 1), n, u + 0.5 * n, 4.0,
                                     2.0);
  // The second argument is a half-length: the tube runs from z = 50 to z = 150, so the case at z =
  // 50 sits exactly on an end.
  const NkFiniteCylinderSurface tube(10.0, 50.0, Hep3Vector(0, 0, 100),
                                     Hep3Vector(0, 0, -3));
  struct BoundsCase {
    std::string name;
    const NkCrossingSurface* surface;
    Hep3Vector point;
    double distance;
    // Independent of the distance: a point 3 mm off the annulus plane is in bounds if its
    // projection is, and one in the hole has distance 0 but is not. Lying on the bounded surface
    // takes both.
    bool inBounds;
  };
  // Exact edges are tried only on shapes aligned with the coordinate axes, where no rounding
  // enters. The tilted rectangle is probed 0.1 to either side of its limits.
  const BoundsCase cases[] = {
      {"annulus, on the ring", &annulus, Hep3Vector(5, 15, 0), 0.0, true},
      {"annulus, in the hole", &annulus, Hep3Vector(5, 0, 9.9), 0.0, false},
      {"annulus, at the inner edge", &annulus, Hep3Vector(5, 0, 10), 0.0, true},
      {"annulus, beyond the outer edge", &annulus, Hep3Vector(5, 20.1, 0), 0.0,
       false},
      {"annulus, off the plane", &annulus, Hep3Vector(8, 15, 0), 3.0, true},
      {"disc, at its centre", &disc, Hep3Vector(0, 0, -1), -1.0, true},
      {"disc, outside", &disc, Hep3Vector(2.5, 2.5, 0), 0.0, false},
      {"rectangle, inside", &rectangle,
       Hep3Vector(1, 1, 1) + 3.9 * u + Hep3Vector(0, 0, 1.9), 0.0, true},
      {"rectangle, beyond u", &rectangle, Hep3Vector(1, 1, 1) + 4.1 * u, 0.0,
       false},
      {"rectangle, beyond v", &rectangle, Hep3Vector(1, 1, 3.1), 0.0, false},
      {"rectangle, off the plane", &rectangle, Hep3Vector(1, 1, 1) + 2.0 * n,
       2.0, true},
      {"finite cylinder, on it", &tube, Hep3Vector(10, 0, 140), 0.0, true},
      {"finite cylinder, beyond an end", &tube, Hep3Vector(0, 10, 151), 0.0,
       false},
      {"finite cylinder, inside near the other end", &tube,
       Hep3Vector(0, 4, 50), -6.0, true},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(c.surface->Distance(c.point), c.distance, epsDistance);
    EXPECT_EQ(c.surface->InBounds(c.point), c.inBounds);
  }
  // The unbounded shapes hold every point.
  EXPECT_TRUE(NkCrossingSurface::Cylinder(1.0).InBounds(Hep3Vector(0, 1, 1e9)));
}

TEST(NkCrossingSurface, BoundedSurfacesThatCannotBeBuiltAreRefused) {
  struct RefusedCase {
    std::string name;
    // The captured z rules out a function pointer here, and the unique_ptr keeps the derived
    // object whole where a return by value would slice it.
    std::function<std::unique_ptr<NkCrossingSurface>()> build;
  };
  const Hep3Vector z(0, 0, 1);
  const RefusedCase cases[] = {
      {"annulus with the radii swapped",
       [=] { return std::make_unique<NkDiscSurface>(Hep3Vector(), z, 5.0, 2.0); }},
      {"disc of negative inner radius",
       [=] { return std::make_unique<NkDiscSurface>(Hep3Vector(), z, -1.0, 2.0); }},
      {"disc without a normal",
       [] {
         return std::make_unique<NkDiscSurface>(Hep3Vector(), Hep3Vector(), 0.0,
                                                2.0);
       }},
      {"rectangle with u along the normal",
       [=] {
         // With u parallel to the normal, nothing is left once its normal part is removed, so the
         // rectangle has no direction in its plane.
         return std::make_unique<NkRectangleSurface>(Hep3Vector(), z, 2.0 * z,
                                                     1.0, 1.0);
       }},
      {"rectangle of zero width",
       [=] {
         return std::make_unique<NkRectangleSurface>(
             Hep3Vector(), z, Hep3Vector(1, 0, 0), 0.0, 1.0);
       }},
      {"finite cylinder of infinite length",
       [] { return std::make_unique<NkFiniteCylinderSurface>(1.0, HUGE_VAL); }},
      {"finite cylinder of NaN radius",
       [] {
         // NaN needs its own case, since a check such as radius <= 0 is false for it.
         return std::make_unique<NkFiniteCylinderSurface>(std::nan(""), 1.0);
       }},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    nktest::RecordingHandler handler;
    const std::unique_ptr<NkCrossingSurface> surface = c.build();
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].code, "GeomField0002");
    EXPECT_EQ(handler.reports[0].severity, kNkFatal);
    EXPECT_TRUE(std::isnan(surface->Distance(Hep3Vector(1, 2, 3))));
    // The origin is the centre given to the discs and rectangles. The disc with inner radius -1
    // would hold it if its radii were still compared, so false here shows that a refused surface
    // holds no point.
    EXPECT_FALSE(surface->InBounds(Hep3Vector()));
  }
}

}  // namespace
