// The crossing locator against the exact helix of a proton in a uniform
// field: the crossing it returns lies on the helix where the surface is
// reached first, for single crossings, chords that cross twice and grazing
// passes; it counts the field evaluations it made; and it refuses what it
// cannot search.
#include "chord/NkCrossingLocator.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkUniformMagField.hh"
#include "management/NkFieldManager.hh"
#include "management/NkFieldManagerStore.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::VectorsNear;

const double kMass = 938.272 * CLHEP::MeV;
const double kMomentum = 100.0 * CLHEP::MeV;
const Hep3Vector kField(0.0, 0.0, 1.0 * CLHEP::tesla);
// Moving along +x, a proton turns towards -y on a circle of this radius.
const double kRadius = kMomentum / (CLHEP::c_light * kField.mag());

// The first path length in [0, length] where the exact helix reaches the
// surface: a fine scan for the first change of sign, then bisection.
// Returns a negative value when there is none.
double ExactFirstCrossing(const nktest::HelixReference& helix,
                          const NkCrossingSurface& surface, double length) {
  const double scan = 1e-3 * CLHEP::mm;
  double s0 = 0.0;
  const double d0 = surface.Distance(helix.Position(0.0));
  for (double s1 = scan; s0 < length; s1 += scan) {
    s1 = std::min(s1, length);
    if ((surface.Distance(helix.Position(s1)) >= 0.0) != (d0 >= 0.0)) {
      for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (s0 + s1);
        if ((surface.Distance(helix.Position(mid)) >= 0.0) == (d0 >= 0.0)) {
          s0 = mid;
        } else {
          s1 = mid;
        }
      }
      return 0.5 * (s0 + s1);
    }
    s0 = s1;
  }
  return -1.0;
}

class NkCrossingLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = new NkFieldManager(&counting);
    start = NkFieldTrack::FromMomentum(Hep3Vector(), 0.0,
                                       Hep3Vector(kMomentum, 0, 0), kMass, +1.0);
    ASSERT_TRUE(manager->PrepareForParticle(start));
  }
  void TearDown() override { NkFieldManagerStore::Clean(); }

  // The step's end on the exact helix.
  NkFieldTrack EndAfter(double length) const {
    NkFieldTrack end = NkFieldTrack::FromMomentum(
        helix.Position(length), 0.0, helix.Momentum(length), kMass, +1.0);
    end.SetCurveLength(length);
    return end;
  }

  NkUniformMagField uniform{kField};
  nktest::CountingMagField counting{&uniform};
  NkFieldManager* manager = nullptr;
  NkFieldTrack start = NkFieldTrack('0');
  const nktest::HelixReference helix{Hep3Vector(), Hep3Vector(kMomentum, 0, 0),
                                     +1.0, kField};
};

struct CrossingCase {
  std::string name;
  std::function<NkCrossingSurface()> surface;
  double stepLength;  // mm
  bool crosses;
};

void PrintTo(const CrossingCase& c, std::ostream* os) { *os << c.name; }

class NkCrossingLocatorCaseTest
    : public NkCrossingLocatorTest,
      public ::testing::WithParamInterface<CrossingCase> {};

TEST_P(NkCrossingLocatorCaseTest, FindsTheFirstCrossingOfTheExactHelix) {
  const CrossingCase& c = GetParam();
  const NkCrossingSurface surface = c.surface();
  NkCrossingLocator locator(manager->GetChordFinder());
  counting.Reset();
  const NkCrossingLocator::Result r =
      locator.FindFirstCrossing(surface, start, EndAfter(c.stepLength));
  EXPECT_TRUE(r.completed);
  // Every field evaluation of the search is counted, and only those.
  EXPECT_EQ(r.fieldEvaluations, counting.Calls());
  const double exact = ExactFirstCrossing(helix, surface, c.stepLength);
  ASSERT_EQ(exact >= 0.0, c.crosses) << "the case itself";
  ASSERT_EQ(r.found, c.crosses);
  if (!c.crosses) return;

  const double tolerance = NkCrossingLocator::kDefaultTolerance;
  EXPECT_LE(std::fabs(surface.Distance(r.crossing.GetPosition())), tolerance);
  // On the helix, within the tolerance plus the integration error, and
  // where it first reaches the surface: along the path that is as far as
  // the distance changes slowly there (by the rate dd/ds, small for a
  // grazing track).
  const double epsPos = 1e-6 * CLHEP::mm;
  const double ds = 1e-3 * CLHEP::mm;
  const double rate = std::fabs(surface.Distance(helix.Position(exact + ds)) -
                                surface.Distance(helix.Position(exact - ds))) /
                      (2.0 * ds);
  EXPECT_TRUE(VectorsNear(r.crossing.GetPosition(), helix.Position(exact),
                          epsPos / std::min(1.0, rate)));
  EXPECT_TRUE(VectorsNear(r.crossing.GetPosition(),
                          helix.Position(r.crossing.GetCurveLength()), epsPos));
  EXPECT_TRUE(VectorsNear(r.crossing.GetMomentum(),
                          helix.Momentum(r.crossing.GetCurveLength()),
                          1e-9 * kMomentum));
}

NkCrossingSurface PlaneAtX(double x) {
  return NkCrossingSurface::Plane(Hep3Vector(x, 0, 0), Hep3Vector(1, 0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, NkCrossingLocatorCaseTest,
    ::testing::Values(
        CrossingCase{"PlaneCrossedOnce", [] { return PlaneAtX(100.0); }, 200.0,
                     true},
        CrossingCase{"CylinderLeftOutwards",
                     [] { return NkCrossingSurface::Cylinder(150.0); }, 300.0,
                     true},
        CrossingCase{"SphereEntered",
                     [] {
                       return NkCrossingSurface::Sphere(Hep3Vector(200, -40, 0),
                                                        30.0);
                     },
                     400.0, true},
        // The track turns back: both ends lie on the near side.
        CrossingCase{"ChordCrossesTwice",
                     [] { return PlaneAtX(0.8 * kRadius); },
                     CLHEP::pi * kRadius, true},
        CrossingCase{"GrazingDipsAcrossByOneMicrometre",
                     [] { return PlaneAtX(kRadius - 1e-3); },
                     CLHEP::pi * kRadius, true},
        CrossingCase{"GrazingPassesOneMicrometreShort",
                     [] { return PlaneAtX(kRadius + 1e-3); },
                     CLHEP::pi * kRadius, false},
        CrossingCase{"EndsOnTheSurface",
                     [] {
                       const nktest::HelixReference helix(
                           Hep3Vector(), Hep3Vector(kMomentum, 0, 0), +1.0,
                           kField);
                       return PlaneAtX(helix.Position(0.5 * kRadius).x());
                     },
                     0.5 * kRadius, true}),
    nktest::CaseName());

// A step far from the surface is ruled out from its ends alone.
TEST_F(NkCrossingLocatorTest, StepFarFromTheSurfaceCostsNothing) {
  NkCrossingLocator locator(manager->GetChordFinder());
  counting.Reset();
  const auto r =
      locator.FindFirstCrossing(PlaneAtX(1000.0), start, EndAfter(200.0));
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.curvePoints, 0);
  EXPECT_EQ(r.fieldEvaluations, 0);
  EXPECT_EQ(counting.Calls(), 0);
}

// A looser tolerance costs fewer field evaluations and still holds.
TEST_F(NkCrossingLocatorTest, ToleranceBoundsTheDistanceAndSetsTheCost) {
  NkCrossingLocator locator(manager->GetChordFinder());
  const NkCrossingSurface cylinder = NkCrossingSurface::Cylinder(150.0);
  long previousCost = 0;
  for (const double tolerance : {1e-9, 1e-6, 1e-3}) {
    SCOPED_TRACE(tolerance);
    const auto r =
        locator.FindFirstCrossing(cylinder, start, EndAfter(300.0), tolerance);
    ASSERT_TRUE(r.found);
    EXPECT_LE(std::fabs(cylinder.Distance(r.crossing.GetPosition())), tolerance);
    if (previousCost > 0) {
      EXPECT_LE(r.fieldEvaluations, previousCost);
    }
    previousCost = r.fieldEvaluations;
  }
}

struct RefusedCase {
  std::string name;
  double tolerance;
  double endLength;      // curve length of the step's end
  bool invalidSurface;   // a plane with a zero normal
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class NkCrossingLocatorRefusalTest
    : public NkCrossingLocatorTest,
      public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(NkCrossingLocatorRefusalTest, ReportsAndFindsNothing) {
  const RefusedCase& c = GetParam();
  nktest::RecordingHandler handler;
  const NkCrossingSurface surface =
      c.invalidSurface ? NkCrossingSurface::Plane(Hep3Vector(), Hep3Vector())
                       : PlaneAtX(100.0);
  NkFieldTrack end = EndAfter(200.0);
  end.SetCurveLength(c.endLength);
  NkCrossingLocator locator(manager->GetChordFinder());
  const auto r = locator.FindFirstCrossing(surface, start, end, c.tolerance);
  EXPECT_FALSE(r.found);
  EXPECT_FALSE(r.completed);
  ASSERT_FALSE(handler.reports.empty());
  const nktest::Report& last = handler.reports.back();
  EXPECT_EQ(last.origin, "NkCrossingLocator::FindFirstCrossing()");
  EXPECT_EQ(last.code, "GeomField0003");
  EXPECT_EQ(last.severity, kNkEventAbort);
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, NkCrossingLocatorRefusalTest,
    ::testing::Values(
        RefusedCase{"ZeroTolerance", 0.0, 200.0, false},
        RefusedCase{"NotANumberTolerance", std::nan(""), 200.0, false},
        RefusedCase{"EndBeforeStart", 1e-7, -1.0, false},
        RefusedCase{"InfiniteEnd", 1e-7, HUGE_VAL, false},
        RefusedCase{"SurfaceWithoutANormal", 1e-7, 200.0, true}),
    nktest::CaseName());

TEST(NkCrossingLocator, ChordFinderWithoutAStepperIsRefused) {
  nktest::RecordingHandler handler;
  NkCrossingLocator locator(nullptr);
  const NkFieldTrack track('0');
  const auto r = locator.FindFirstCrossing(
      NkCrossingSurface::Sphere(Hep3Vector(), 1.0), track, track);
  EXPECT_FALSE(r.completed);
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].severity, kNkEventAbort);
}

}  // namespace
