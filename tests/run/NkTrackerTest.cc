#include "run/NkTracker.hh"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "host/NkIos.hh"
#include "run/NkRunCatalogue.hh"
#include "run/NkRunSettings.hh"
#include "run/NkUsageError.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"

namespace {

using CLHEP::m;
using CLHEP::MeV;

// A 50 MeV electron over two metres of the uniform 1 T field: about two
// and a half turns of a helix of 167 mm radius.
const Hep3Vector kDirection(1, 0, 1);
const double kMomentum = 50 * MeV;
const double kLength = 2 * m;
// The run asks each step for a relative accuracy of kDefaultAccuracy: over
// the whole path the end may be off by at most that share of the length.
const double kEpsPos = NkRunSettings::kDefaultAccuracy * kLength;
// Rounding over some hundred steps for the helix steppers, which are exact
// in a uniform field.
const double kEpsHelix = 1e-8 * CLHEP::mm;

nktest::HelixReference ExactHelix(const NkRunSettings& run) {
  return nktest::HelixReference(run.position, run.momentum * run.direction,
                                run.charge, run.fieldParameters.magnetic);
}

TEST(NkTracker, TracksANamedParticleThroughANamedFieldInThreeLines) {
  NkRunSettings run =
      NkRunSettings::For("uniform", "e-", kMomentum, kDirection, kLength);
  NkRunResult result =
      NkTracker::Track(run, NkRunCatalogue::FindStepper("NkClassicalRK4"));
  const NkStepPoint& end = result.points.back();

  ASSERT_TRUE(result.completed) << result.failure;
  EXPECT_NEAR(end.s, kLength, 1e-9 * kLength);
  EXPECT_TRUE(nktest::VectorsNear(end.position,
                                  ExactHelix(run).Position(kLength), kEpsPos));
  EXPECT_NEAR(end.momentum.mag(), kMomentum, 1e-12 * kMomentum);
  // The run's own helix distance is the one measured here.
  ASSERT_TRUE(result.hasHelix);
  EXPECT_NEAR(result.helixEndDistance,
              (end.position - ExactHelix(run).Position(kLength)).mag(), 1e-9);
  EXPECT_GT(result.fieldEvaluations, result.steps);
}

// Every stepper of the catalogue, from the same three lines, delivers the
// accuracy the run asks for (the helix steppers to rounding).
class EveryCatalogueStepper
    : public ::testing::TestWithParam<const NkStepperEntry*> {};

TEST_P(EveryCatalogueStepper, EndsWithinTheAccuracyAskedOfTheExactHelix) {
  const NkStepperEntry& stepper = *GetParam();
  // Some steppers report their use on the library's output when deleted.
  nktest::StreamCapture output(Nkcout);
  const NkRunSettings run =
      NkRunSettings::For("uniform", "e-", kMomentum, kDirection, kLength);
  const NkRunResult result = NkTracker::Track(run, stepper);
  ASSERT_TRUE(result.completed) << result.failure;
  const bool exactInUniformField =
      std::string(stepper.name).find("Helix") != std::string::npos &&
      std::string(stepper.name) != "NkHelixMixedStepper";
  EXPECT_TRUE(nktest::VectorsNear(result.points.back().position,
                                  ExactHelix(run).Position(kLength),
                                  exactInUniformField ? kEpsHelix : kEpsPos));
}

std::vector<const NkStepperEntry*> CatalogueSteppers() {
  std::vector<const NkStepperEntry*> steppers;
  for (const NkStepperEntry& s : NkRunCatalogue::Steppers())
    steppers.push_back(&s);
  return steppers;
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, EveryCatalogueStepper, ::testing::ValuesIn(CatalogueSteppers()),
    [](const ::testing::TestParamInfo<const NkStepperEntry*>& param) {
      return std::string(param.param->name);
    });

// Tracked forward, then backward (force reversed, direction reversed) from
// the end, the electron comes back to where it started.
TEST(NkTracker, BackwardRunRetracesTheForwardPath) {
  const NkStepperEntry& stepper = NkRunCatalogue::FindStepper("NkClassicalRK4");
  const NkRunSettings forward =
      NkRunSettings::For("uniform", "e-", kMomentum, kDirection, kLength);
  const NkRunResult there = NkTracker::Track(forward, stepper);
  ASSERT_TRUE(there.completed) << there.failure;

  NkRunSettings back = NkRunSettings::For(
      "uniform", "e-", kMomentum, -there.points.back().momentum, kLength);
  back.position = there.points.back().position;
  back.backward = true;
  const NkRunResult home = NkTracker::Track(back, stepper);
  ASSERT_TRUE(home.completed) << home.failure;
  EXPECT_TRUE(nktest::VectorsNear(home.points.back().position, forward.position,
                                  2 * kEpsPos));
  EXPECT_TRUE(nktest::VectorsNear(
      home.points.back().momentum, -kMomentum * forward.direction.unit(),
      2 * NkRunSettings::kDefaultAccuracy * kMomentum));
}

// A run that keeps no points, counts no re-integrations and checks nothing
// along its path (as compare's rows run) steps exactly as the full run: the
// same end state and counts, also when it stops at its step budget or
// leaves the solenoid fit's region on the way.
struct LeanRunCase {
  const char* name;
  const char* field;
  const char* stepper;
  Hep3Vector position;
  long maximumSteps;  // 0: the default budget
  bool leavesFit;     // the full run reports leaving the fit's region
};

const LeanRunCase kLeanRuns[] = {
    {"UniformNystrom", "uniform", "NkEmbeddedNystrom43", Hep3Vector(), 0,
     false},
    {"SolenoidArcNystrom", "solenoid", "NkEmbeddedNystrom43",
     Hep3Vector(-2075, 500, -625), 0, true},
    {"SolenoidRK4", "solenoid", "NkClassicalRK4", Hep3Vector(), 0, true},
    {"SolenoidStepBudget", "solenoid", "NkEmbeddedNystrom43", Hep3Vector(),
     7, false},
};

class LeanRun : public ::testing::TestWithParam<LeanRunCase> {};

TEST_P(LeanRun, StepsAsTheFullRunAndEndsAtItsLastPoint) {
  const LeanRunCase& c = GetParam();
  NkRunSettings full =
      NkRunSettings::For(c.field, "mu-", 1000 * MeV, kDirection, kLength);
  full.position = c.position;
  if (c.maximumSteps > 0) full.maximumSteps = c.maximumSteps;
  NkRunSettings lean = full;
  lean.keepPoints = false;
  lean.countReintegrations = false;
  lean.checksAlongPath = false;
  const NkStepperEntry& stepper = NkRunCatalogue::FindStepper(c.stepper);
  const NkRunResult a = NkTracker::Track(full, stepper);
  const NkRunResult b = NkTracker::Track(lean, stepper);

  EXPECT_EQ(a.completed, b.completed);
  EXPECT_EQ(a.failure, b.failure);
  EXPECT_EQ(a.completed, c.maximumSteps == 0) << a.failure;
  EXPECT_EQ(a.steps, b.steps);
  EXPECT_EQ(a.trials, b.trials);
  EXPECT_EQ(a.fieldEvaluations, b.fieldEvaluations);
  EXPECT_EQ(b.accurateAdvances, 0);
  ASSERT_EQ(b.points.size(), 2u);
  EXPECT_EQ(a.points.size(), static_cast<size_t>(a.steps + 1));
  const NkStepPoint& endA = a.points.back();
  const NkStepPoint& endB = b.points.back();
  EXPECT_EQ(endA.s, endB.s);
  EXPECT_EQ(endA.position, endB.position);
  EXPECT_EQ(endA.momentum, endB.momentum);
  EXPECT_EQ(endA.time, endB.time);
  EXPECT_EQ(a.points.front().position, b.points.front().position);
  EXPECT_EQ(a.leftFitRegion, c.leavesFit);
  EXPECT_FALSE(b.leftFitRegion);
  EXPECT_EQ(a.hasHelix, std::string(c.field) == "uniform");
  EXPECT_FALSE(b.hasHelix);
}

INSTANTIATE_TEST_SUITE_P(Runs, LeanRun, ::testing::ValuesIn(kLeanRuns),
                         [](const ::testing::TestParamInfo<LeanRunCase>& p) {
                           return std::string(p.param.name);
                         });

// What For() refuses, each with a message naming what is wrong.
struct RefusedCase {
  const char* name;
  const char* field;
  const char* particle;
  double momentum;
  Hep3Vector direction;
  double length;
  const char* message;  // a part of the message
};

const RefusedCase kRefused[] = {
    {"UnknownField", "nofield", "e-", kMomentum, kDirection, kLength,
     "nofield"},
    {"UnknownParticle", "uniform", "electron", kMomentum, kDirection, kLength,
     "electron"},
    {"MapWithoutItsMap", "map", "e-", kMomentum, kDirection, kLength,
     "fieldParameters.map"},
    {"ZeroDirection", "uniform", "e-", kMomentum, Hep3Vector(), kLength,
     "direction"},
    {"NegativeMomentum", "uniform", "e-", -kMomentum, kDirection, kLength,
     "momentum"},
    {"InfiniteLength", "uniform", "e-", kMomentum, kDirection,
     std::numeric_limits<double>::infinity(), "length"},
};

class RunSettingsRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RunSettingsRefused, ThrowsAUsageErrorNamingTheProblem) {
  const RefusedCase& c = GetParam();
  try {
    NkRunSettings::For(c.field, c.particle, c.momentum, c.direction, c.length);
    FAIL() << "no NkUsageError";
  } catch (const NkUsageError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    NkRunSettings, RunSettingsRefused, ::testing::ValuesIn(kRefused),
    [](const ::testing::TestParamInfo<RefusedCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
