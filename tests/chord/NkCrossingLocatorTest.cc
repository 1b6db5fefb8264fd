// The crossing locator against the exact helix of a proton in a uniform
// field: the crossing it returns lies on the helix where the surface is
// reached first, for single crossings, chords that cross twice and grazing
// passes; every crossing of a step comes once and in order, also when asked
// for one after another or from a crossing just returned; a crossing at a
// step's boundary belongs to one step; bounds are kept; a hit in a
// detector's solenoid costs few field evaluations; and it refuses what it
// cannot search.
#include "chord/NkCrossingLocator.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkDiscSurface.hh"
#include "chord/NkFiniteCylinderSurface.hh"
#include "chord/NkRectangleSurface.hh"
#include "fields/NkDELPHIMagField.hh"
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

// Every path length in (0, length] where the exact helix changes side,
// found as above.
std::vector<double> ExactCrossings(const nktest::HelixReference& helix,
                                   const NkCrossingSurface& surface,
                                   double length) {
  const double scan = 1e-3 * CLHEP::mm;
  std::vector<double> found;
  double s0 = 0.0;
  bool positive = surface.Distance(helix.Position(0.0)) >= 0.0;
  for (double s1 = scan; s0 < length; s1 += scan) {
    s1 = std::min(s1, length);
    const bool now = surface.Distance(helix.Position(s1)) >= 0.0;
    if (now != positive) {
      double a = s0, b = s1;
      for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (a + b);
        ((surface.Distance(helix.Position(mid)) >= 0.0) == positive ? a : b) =
            mid;
      }
      found.push_back(0.5 * (a + b));
      positive = now;
    }
    s0 = s1;
  }
  return found;
}

class NkCrossingLocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = new NkFieldManager(&counting);
    ASSERT_TRUE(manager->PrepareForParticle(start));
  }
  void TearDown() override { NkFieldManagerStore::Clean(); }

  // The step's end on the exact helix, at its time of flight.
  NkFieldTrack EndAfter(double length) const {
    NkFieldTrack end = NkFieldTrack::FromMomentum(
        helix.Position(length), length / Speed(), helix.Momentum(length),
        kMass, +1.0);
    end.SetCurveLength(length);
    return end;
  }

  static double Speed() {
    return kMomentum / std::sqrt(kMomentum * kMomentum + kMass * kMass) *
           CLHEP::c_light;
  }

  NkUniformMagField uniform{kField};
  NkCountingField counting{&uniform};
  NkFieldManager* manager = nullptr;
  // Built whole: an assignment would keep the target's rest mass.
  NkFieldTrack start = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, Hep3Vector(kMomentum, 0, 0), kMass, +1.0);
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
  counting.ResetEvaluationCount();
  const NkCrossingLocator::Result r =
      locator.FindFirstCrossing(surface, start, EndAfter(c.stepLength));
  EXPECT_TRUE(r.completed);
  // Every field evaluation of the search is counted, and only those.
  EXPECT_EQ(r.fieldEvaluations, counting.GetEvaluationCount());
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
  // The crossing is a state of this particle: its mass, its kinetic energy,
  // and its time of flight s / v.
  const double epsEnergy = 1e-9 * CLHEP::MeV;
  const double epsTime = 1e-9 * CLHEP::ns;
  EXPECT_EQ(r.crossing.GetRestMass(), kMass);
  EXPECT_NEAR(r.crossing.GetKineticEnergy(), start.GetKineticEnergy(),
              epsEnergy);
  EXPECT_NEAR(r.crossing.GetLabTime(),
              r.crossing.GetCurveLength() / Speed(), epsTime);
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
  counting.ResetEvaluationCount();
  const auto r =
      locator.FindFirstCrossing(PlaneAtX(1000.0), start, EndAfter(200.0));
  EXPECT_TRUE(r.completed);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.curvePoints, 0);
  EXPECT_EQ(r.fieldEvaluations, 0);
  EXPECT_EQ(counting.GetEvaluationCount(), 0);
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


// ---- Every crossing of a step

struct EveryCrossingCase {
  std::string name;
  // Shared, so that a bounded surface keeps its own InBounds.
  std::function<std::shared_ptr<NkCrossingSurface>()> surface;
  double stepLength;  // mm
  int crossings;      // expected, the exact helix agreeing; -1: an even count
};

void PrintTo(const EveryCrossingCase& c, std::ostream* os) { *os << c.name; }

class NkEveryCrossingTest
    : public NkCrossingLocatorTest,
      public ::testing::WithParamInterface<EveryCrossingCase> {};

TEST_P(NkEveryCrossingTest, EachOnceInOrderOnTheExactHelix) {
  const EveryCrossingCase& c = GetParam();
  const std::shared_ptr<NkCrossingSurface> surface = c.surface();
  NkCrossingLocator locator(manager->GetChordFinder());
  const NkFieldTrack end = EndAfter(c.stepLength);
  const NkStepCrossings all = locator.FindAllCrossings(*surface, start, end);
  ASSERT_TRUE(all.completed);

  std::vector<double> exact;
  for (const double s : ExactCrossings(helix, *surface, c.stepLength)) {
    if (surface->InBounds(helix.Position(s))) exact.push_back(s);
  }
  if (c.crossings >= 0) {
    ASSERT_EQ(int(exact.size()), c.crossings) << "the case itself";
    ASSERT_EQ(all.count, c.crossings);
  } else {
    // A tangent touch: never a single crossing, which would leave a host
    // on the wrong side.
    EXPECT_EQ(all.count % 2, 0);
    return;
  }

  const double tolerance = NkCrossingLocator::kDefaultTolerance;
  const double epsPos = 1e-6 * CLHEP::mm;
  const double ds = 1e-3 * CLHEP::mm;
  for (int i = 0; i < all.count; ++i) {
    SCOPED_TRACE("crossing " + std::to_string(i));
    const NkSurfaceCrossing& hit = all.crossings[i];
    const Hep3Vector x = hit.state.GetPosition();
    EXPECT_LE(std::fabs(surface->Distance(x)), tolerance);
    const double before = surface->Distance(helix.Position(exact[i] - ds));
    const double after = surface->Distance(helix.Position(exact[i] + ds));
    EXPECT_EQ(hit.direction, after > before ? +1 : -1);
    const double rate = std::fabs(after - before) / (2.0 * ds);
    EXPECT_TRUE(VectorsNear(x, helix.Position(exact[i]),
                            epsPos / std::min(1.0, rate)));
    EXPECT_TRUE(VectorsNear(x, helix.Position(hit.state.GetCurveLength()),
                            epsPos));
    EXPECT_TRUE(VectorsNear(hit.state.GetMomentum(),
                            helix.Momentum(hit.state.GetCurveLength()),
                            1e-9 * kMomentum));
    if (i > 0) {
      EXPECT_GT(hit.state.GetCurveLength(),
                all.crossings[i - 1].state.GetCurveLength());
    }
  }

  // Asked one after another, from the curve length of the last one, the
  // crossings come back the same and then end.
  double after = -HUGE_VAL;
  for (int i = 0; i <= all.count; ++i) {
    const NkCrossingLocator::Result next =
        locator.FindNextCrossing(*surface, start, end, after);
    ASSERT_TRUE(next.completed);
    ASSERT_EQ(next.found, i < all.count) << "asked for crossing " << i;
    if (!next.found) break;
    EXPECT_EQ(next.crossing.GetCurveLength(),
              all.crossings[i].state.GetCurveLength());
    EXPECT_EQ(next.direction, all.crossings[i].direction);
    after = next.crossing.GetCurveLength();
  }
}

template <class Surface, class... Args>
std::function<std::shared_ptr<NkCrossingSurface>()> Make(Args... args) {
  return [=] { return std::make_shared<Surface>(args...); };
}

std::function<std::shared_ptr<NkCrossingSurface>()> Ready(
    NkCrossingSurface (*build)()) {
  return [=] { return std::make_shared<NkCrossingSurface>(build()); };
}

// Points of the helix of the fixture, for placing surfaces on it.
Hep3Vector OnTheHelix(double s) {
  return nktest::HelixReference(Hep3Vector(), Hep3Vector(kMomentum, 0, 0),
                                +1.0, kField)
      .Position(s);
}

const Hep3Vector kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);
// Where the half turn crosses the plane x = 0.8 R: 0.6 R either side of
// the circle's centre (0, -R).
const Hep3Vector kBetweenCrossings(0.8 * kRadius, -kRadius, 0);

INSTANTIATE_TEST_SUITE_P(
    Steps, NkEveryCrossingTest,
    ::testing::Values(
        EveryCrossingCase{"PlaneCrossedTwice",
                          Ready([] { return PlaneAtX(0.8 * kRadius); }),
                          CLHEP::pi * kRadius, 2},
        EveryCrossingCase{"CylinderEnteredAndLeft",
                          Ready([] {
                            return NkCrossingSurface::Cylinder(
                                20.0, OnTheHelix(0.5 * kRadius));
                          }),
                          CLHEP::pi * kRadius, 2},
        EveryCrossingCase{"SphereEnteredAndLeft",
                          Ready([] {
                            return NkCrossingSurface::Sphere(
                                OnTheHelix(kRadius), 15.0);
                          }),
                          CLHEP::pi * kRadius, 2},
        // Two turns in one step across a plane through the circle's centre.
        EveryCrossingCase{"LooperCrossesFourTimes",
                          Ready([] {
                            return NkCrossingSurface::Plane(
                                Hep3Vector(0, -kRadius, 0), kY);
                          }),
                          4.0 * CLHEP::pi * kRadius, 4},
        EveryCrossingCase{"GrazingDipsAcrossByOneMicrometre",
                          Ready([] { return PlaneAtX(kRadius - 1e-3); }),
                          CLHEP::pi * kRadius, 2},
        EveryCrossingCase{"GrazingPassesOneMicrometreShort",
                          Ready([] { return PlaneAtX(kRadius + 1e-3); }),
                          CLHEP::pi * kRadius, 0},
        EveryCrossingCase{"TangentTouch",
                          Ready([] { return PlaneAtX(kRadius); }),
                          CLHEP::pi * kRadius, -1},
        EveryCrossingCase{"AnnulusAroundBothCrossings",
                          Make<NkDiscSurface>(kBetweenCrossings, kX,
                                              0.5 * kRadius, 0.7 * kRadius),
                          CLHEP::pi * kRadius, 2},
        EveryCrossingCase{"DiscBetweenTheCrossings",
                          Make<NkDiscSurface>(kBetweenCrossings, kX, 0.0,
                                              0.5 * kRadius),
                          CLHEP::pi * kRadius, 0},
        EveryCrossingCase{"RectangleOverTheFirstCrossing",
                          Make<NkRectangleSurface>(
                              kBetweenCrossings + Hep3Vector(0, 0.6 * kRadius, 0),
                              kX, kY + kX, 10.0, 10.0),
                          CLHEP::pi * kRadius, 1},
        EveryCrossingCase{"FiniteCylinderAroundTheTrack",
                          Make<NkFiniteCylinderSurface>(
                              20.0, 60.0,
                              OnTheHelix(0.5 * kRadius) + Hep3Vector(0, 0, 50),
                              kZ),
                          CLHEP::pi * kRadius, 2},
        EveryCrossingCase{"FiniteCylinderEndingBeforeTheTrack",
                          Make<NkFiniteCylinderSurface>(
                              20.0, 30.0,
                              OnTheHelix(0.5 * kRadius) + Hep3Vector(0, 0, 50),
                              kZ),
                          CLHEP::pi * kRadius, 0}),
    nktest::CaseName());

// A search begun again from a crossing just returned, or asked for the
// next one after it, does not find the same crossing again: 500 layers,
// each crossed once by a half turn, at a fine tolerance.
TEST_F(NkCrossingLocatorTest, SearchingAgainFromACrossingFindsNoneTwice) {
  const double tolerance = 1e-10 * CLHEP::mm;
  // The driver warns of its last short sub-steps at this fine a tolerance.
  nktest::RecordingHandler handler;
  const NkFieldTrack end = EndAfter(CLHEP::pi * kRadius);
  NkCrossingLocator locator(manager->GetChordFinder());
  constexpr int kLayers = 500;
  int foundAgain = 0, foundOnce = 0;
  for (int i = 0; i < kLayers; ++i) {
    const NkCrossingSurface layer =
        NkCrossingSurface::Cylinder((1.0 + 1.3 * i) * CLHEP::mm);
    const auto first = locator.FindFirstCrossing(layer, start, end, tolerance);
    ASSERT_TRUE(first.completed);
    if (!first.found) continue;
    ++foundOnce;
    const auto restarted =
        locator.FindFirstCrossing(layer, first.crossing, end, tolerance);
    const auto next = locator.FindNextCrossing(
        layer, start, end, first.crossing.GetCurveLength(), tolerance);
    ASSERT_TRUE(restarted.completed && next.completed);
    foundAgain += (restarted.found ? 1 : 0) + (next.found ? 1 : 0);
  }
  EXPECT_EQ(foundOnce, kLayers);
  EXPECT_EQ(foundAgain, 0);
  for (const nktest::Report& report : handler.reports) {
    EXPECT_EQ(report.severity, kNkWarning) << report.message;
  }
}

// A crossing exactly at the point where one step ends and the next
// begins is counted once, in the step that ends there, whichever way the
// track crosses.
TEST_F(NkCrossingLocatorTest, ACrossingAtAStepBoundaryBelongsToTheStepEndingThere) {
  const double back = 20.0 * CLHEP::mm;
  NkFieldTrack before = NkFieldTrack::FromMomentum(
      helix.Position(-back), 0.0, helix.Momentum(-back), kMass, +1.0);
  before.SetCurveLength(-back);
  const NkFieldTrack after = EndAfter(back);
  NkCrossingLocator locator(manager->GetChordFinder());
  for (const double normal : {+1.0, -1.0}) {
    SCOPED_TRACE(normal);
    // Through the start, where the distance is exactly zero.
    const NkCrossingSurface plane =
        NkCrossingSurface::Plane(Hep3Vector(), Hep3Vector(normal, 0, 0));
    ASSERT_EQ(plane.Distance(start.GetPosition()), 0.0);
    const NkStepCrossings ending = locator.FindAllCrossings(plane, before, start);
    const NkStepCrossings starting = locator.FindAllCrossings(plane, start, after);
    ASSERT_TRUE(ending.completed && starting.completed);
    ASSERT_EQ(ending.count, 1);
    EXPECT_EQ(ending.crossings[0].state.GetCurveLength(), 0.0);
    EXPECT_EQ(ending.crossings[0].direction, normal > 0 ? +1 : -1);
    EXPECT_EQ(starting.count, 0);
  }
}

// In a detector's solenoid, a host that asks after every chord-limited
// step for the crossings of ten layers pays a few field evaluations per
// hit, counted by the field itself.
TEST(NkCrossingLocatorCost, AHitInTheSolenoidCostsAtMostTenFieldEvaluations) {
  NkDELPHIMagField solenoid;
  NkCountingField counting(&solenoid);
  auto* manager = new NkFieldManager(&counting);
  NkChordFinder* chordFinder = manager->GetChordFinder();
  NkCrossingLocator locator(chordFinder);
  constexpr int kLayers = 10;
  std::vector<NkCrossingSurface> layers;
  for (int k = 1; k <= kLayers; ++k) {
    layers.push_back(NkCrossingSurface::Cylinder(50.0 * k * CLHEP::mm));
  }
  const double pionMass = 139.57 * CLHEP::MeV;
  const double stopRadius = 520.0 * CLHEP::mm;
  const double accuracy = 1e-5;
  long hits = 0, locating = 0, particles = 0;
  for (const double pt : {0.4, 1.0, 4.0}) {      // GeV/c
    for (const double slope : {0.0, 0.8}) {     // pz / pT
      for (const double charge : {+1.0, -1.0}) {
        const double phi = 0.9 * particles++;
        NkFieldTrack track = NkFieldTrack::FromMomentum(
            Hep3Vector(), 0.0,
            pt * CLHEP::GeV * Hep3Vector(std::cos(phi), std::sin(phi), slope),
            pionMass, charge);
        ASSERT_TRUE(manager->PrepareForParticle(track));
        while (track.GetPosition().perp() < stopRadius) {
          const NkFieldTrack before = track;
          ASSERT_GT(chordFinder->AdvanceChordLimited(track, 1000.0, accuracy,
                                                     Hep3Vector(), 0.0),
                    0.0);
          const long calls = counting.GetEvaluationCount();
          for (const NkCrossingSurface& layer : layers) {
            const NkStepCrossings c = locator.FindAllCrossings(layer, before, track);
            ASSERT_TRUE(c.completed);
            hits += c.count;
          }
          locating += counting.GetEvaluationCount() - calls;
        }
      }
    }
  }
  NkFieldManagerStore::Clean();
  EXPECT_EQ(hits, particles * kLayers);
  EXPECT_LE(double(locating) / hits, 10.0)
      << locating << " field evaluations for " << hits << " hits";
}

}  // namespace
