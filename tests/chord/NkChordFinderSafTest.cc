#include "chord/NkChordFinderSaf.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "support/NkHelixReference.hh"
#include "support/NkRecordingStepper.hh"
#include "support/NkStraightStepper.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SafetyCase {
  const char* name;
  Hep3Vector origin;
  double radius;
  Hep3Vector point;
  double safety;
  bool inside;
};

class NkChordFinderSafSphere : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(NkChordFinderSafSphere, SafetyAndInside) {
  const SafetyCase& c = GetParam();
  EXPECT_DOUBLE_EQ(CalculatePointSafety(c.origin, c.radius, c.point),
                   c.safety);
  EXPECT_EQ(CalculatePointInside(c.origin, c.radius, c.point), c.inside);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkChordFinderSafSphere,
    ::testing::Values(
        SafetyCase{"Inside", Hep3Vector(), 20.0, Hep3Vector(3, 4, 0), 15.0,
                   true},
        SafetyCase{"AtTheOrigin", Hep3Vector(), 7.0, Hep3Vector(), 7.0, true},
        SafetyCase{"OffsetOrigin", Hep3Vector(10, 10, 10), 6.0,
                   Hep3Vector(10, 13, 14), 1.0, true},
        SafetyCase{"OnTheSurface", Hep3Vector(), 5.0, Hep3Vector(3, 4, 0),
                   0.0, false},
        SafetyCase{"Outside", Hep3Vector(), 4.0, Hep3Vector(3, 4, 0), 0.0,
                   false},
        SafetyCase{"RadiusZero", Hep3Vector(), 0.0, Hep3Vector(), 0.0, false},
        // A negative radius is no sphere (its square would make one).
        SafetyCase{"NegativeRadius", Hep3Vector(), -20.0, Hep3Vector(3, 4, 0),
                   0.0, false},
        SafetyCase{"NaNRadius", Hep3Vector(), kNaN, Hep3Vector(), 0.0, false},
        SafetyCase{"NaNPoint", Hep3Vector(), 20.0, Hep3Vector(kNaN, 0, 0),
                   0.0, false}),
    nktest::CaseName());

// A 100 MeV/c proton at 45 degrees to 1 T, tracked by a chord finder of
// either kind built from the field.
template <class ChordFinder>
struct ProtonTracker {
  ProtonTracker() : field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla)), chordFinder(&field) {
    chordFinder.GetDriver()->GetStepper()->GetEquationOfMotion()
        ->SetChargeMomentumMass(+1.0, momentum.mag(), mass);
  }
  NkFieldTrack Track() const {
    const double energy = std::sqrt(momentum.mag2() + mass * mass) - mass;
    return NkFieldTrack(Hep3Vector(0, 0, 0), 0.0, momentum.unit(), energy,
                        mass, +1.0, Hep3Vector());
  }
  nktest::HelixReference Helix() const {
    return nktest::HelixReference(Hep3Vector(), momentum, +1.0,
                                  field.GetConstantFieldValue());
  }
  const double mass = 938.272 * CLHEP::MeV;
  const Hep3Vector momentum =
      Hep3Vector(1.0, 0.0, 1.0).unit() * (100.0 * CLHEP::MeV);
  NkUniformMagField field;
  ChordFinder chordFinder;
};

const double kEps = 1e-6;  // relative accuracy of the advances

TEST(NkChordFinderSaf, AcceptsALongStepEndingInsideTheSphere) {
  ProtonTracker<NkChordFinderSaf> saf;
  ProtonTracker<NkChordFinder> base;
  const double stepMax = 200.0 * CLHEP::mm;
  const Hep3Vector origin;
  const double radius = 1.0 * CLHEP::m;
  // The chord of the whole step misses the curve by far more than the
  // delta chord.
  ASSERT_GT(saf.Helix().Sagitta(0.0, stepMax),
            20 * saf.chordFinder.GetDeltaChord());

  NkFieldTrack track = saf.Track();
  EXPECT_EQ(saf.chordFinder.AdvanceChordLimited(track, stepMax, kEps, origin,
                                                radius),
            stepMax);
  EXPECT_EQ(saf.chordFinder.GetTotalNoTrials(), 1);
  // The accepted step was integrated accurately: it lies on the helix.
  EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(),
                                  saf.Helix().Position(stepMax),
                                  kEps * stepMax));

  // The plain chord finder keeps to the chord limit.
  NkFieldTrack other = base.Track();
  EXPECT_LT(base.chordFinder.AdvanceChordLimited(other, stepMax, kEps, origin,
                                                 radius),
            0.2 * stepMax);
  EXPECT_GT(base.chordFinder.GetTotalNoTrials(), 1);
}

TEST(NkChordFinderSaf, FirstTrialReachesTheSafety) {
  // A straight stepper whose chord distance, 0.5 mm, always exceeds the
  // delta chord: only the sphere can accept a trial.
  NkUniformMagField field(Hep3Vector(0, 0, 0));
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(1.0, 10.0, 1.0);
  nktest::StraightStepper straight(&equation, 4, 0.0, 0.5);
  nktest::RecordingStepper recorder(&straight);
  NkChordFinderSaf chordFinder(new NkMagInt_Driver(0.01, &recorder, 6, 1));
  // 5 mm from the origin of a 20 mm sphere: a safety of 15 mm.
  const NkFieldTrack start(Hep3Vector(5, 0, 0), 0.0, Hep3Vector(1, 0, 0),
                           10.0, 1.0, 1.0, Hep3Vector());
  const Hep3Vector origin;
  const double radius = 20.0;
  NkFieldTrack end('0');
  double dyErr = 0.0;

  // Fresh: the maximum step, which ends inside and is accepted.
  EXPECT_EQ(chordFinder.FindNextChord(start, 10.0, end, dyErr, kEps, nullptr,
                                      origin, radius),
            10.0);
  ASSERT_EQ(recorder.steps.size(), 1u);
  // The estimate is now 10/sqrt(2): below the safety, which is tried
  // first.  Its trial ends on the surface, which is not inside; the next,
  // shorter trial is.
  ASSERT_LT(0.999 * chordFinder.GetUnconstrainedStepEstimate(), 15.0);
  recorder.steps.clear();
  const double accepted = chordFinder.FindNextChord(
      start, 100.0, end, dyErr, kEps, nullptr, origin, radius);
  ASSERT_EQ(recorder.steps.size(), 2u);
  EXPECT_EQ(recorder.steps[0], 15.0);
  EXPECT_LT(accepted, 15.0);
  EXPECT_EQ(accepted, recorder.steps[1]);
  EXPECT_DOUBLE_EQ(end.GetPosition().x(), 5.0 + accepted);
  // A maximum step below the safety is the first trial.
  recorder.steps.clear();
  chordFinder.FindNextChord(start, 12.0, end, dyErr, kEps, nullptr, origin,
                            radius);
  EXPECT_EQ(recorder.steps, std::vector<double>{12.0});
}

struct NoSphereCase {
  const char* name;
  Hep3Vector origin;
  double radius;
};

class NkChordFinderSafNoSphere
    : public ::testing::TestWithParam<NoSphereCase> {};

TEST_P(NkChordFinderSafNoSphere, StepsAsTheBaseChordFinder) {
  const NoSphereCase& c = GetParam();
  ProtonTracker<NkChordFinderSaf> saf;
  ProtonTracker<NkChordFinder> base;
  NkFieldTrack safTrack = saf.Track(), baseTrack = base.Track();
  // Varying maximum steps, so that some calls are limited by them, and
  // estimates reset now and then, so that some calls need several trials.
  for (int call = 0; call < 40; ++call) {
    const double stepMax = (call % 3 == 2) ? 5.0 : 1000.0;
    if (call % 7 == 0) {
      saf.chordFinder.ResetStepEstimate();
      base.chordFinder.ResetStepEstimate();
    }
    const double safStep = saf.chordFinder.AdvanceChordLimited(
        safTrack, stepMax, kEps, c.origin, c.radius);
    const double baseStep = base.chordFinder.AdvanceChordLimited(
        baseTrack, stepMax, kEps, c.origin, c.radius);
    ASSERT_EQ(safStep, baseStep) << "call " << call;
    ASSERT_EQ(safTrack.GetPosition(), baseTrack.GetPosition());
    ASSERT_EQ(safTrack.GetMomentum(), baseTrack.GetMomentum());
    ASSERT_EQ(safTrack.GetCurveLength(), baseTrack.GetCurveLength());
  }
  EXPECT_EQ(saf.chordFinder.GetTotalNoTrials(),
            base.chordFinder.GetTotalNoTrials());
  EXPECT_EQ(saf.chordFinder.GetMaxTrials(), base.chordFinder.GetMaxTrials());
  EXPECT_GT(base.chordFinder.GetMaxTrials(), 2);
  EXPECT_EQ(saf.chordFinder.GetUnconstrainedStepEstimate(),
            base.chordFinder.GetUnconstrainedStepEstimate());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkChordFinderSafNoSphere,
    ::testing::Values(
        NoSphereCase{"RadiusZero", Hep3Vector(), 0.0},
        NoSphereCase{"NegativeRadius", Hep3Vector(), -1.0 * CLHEP::m},
        NoSphereCase{"NaNRadius", Hep3Vector(), kNaN},
        NoSphereCase{"SphereOutOfReach", Hep3Vector(1.0 * CLHEP::km, 0, 0),
                     10.0 * CLHEP::mm}),
    nktest::CaseName());

TEST(NkChordFinderSaf, FewerTrialsDeepInsideALargeSphere) {
  ProtonTracker<NkChordFinderSaf> saf;
  ProtonTracker<NkChordFinder> base;
  const Hep3Vector origin;  // the track starts at its centre
  const double radius = 1.5 * CLHEP::m;
  const double length = 2.0 * CLHEP::m;
  const double stepMax = 300.0 * CLHEP::mm;

  auto track = [&](auto& tracker) {
    NkFieldTrack t = tracker.Track();
    for (int call = 0; call < 100000 && t.GetCurveLength() < length; ++call) {
      tracker.chordFinder.AdvanceChordLimited(
          t, std::min(stepMax, length - t.GetCurveLength()), kEps, origin,
          radius);
    }
    return t;
  };
  const NkFieldTrack safEnd = track(saf);
  const NkFieldTrack baseEnd = track(base);

  EXPECT_LT(2 * saf.chordFinder.GetTotalNoTrials(),
            base.chordFinder.GetTotalNoTrials());
  EXPECT_LT(saf.chordFinder.GetNoCalls(), base.chordFinder.GetNoCalls());
  // Both end where the helix does.
  const Hep3Vector expected = saf.Helix().Position(length);
  EXPECT_DOUBLE_EQ(safEnd.GetCurveLength(), length);
  EXPECT_TRUE(
      nktest::VectorsNear(safEnd.GetPosition(), expected, kEps * length));
  EXPECT_TRUE(
      nktest::VectorsNear(baseEnd.GetPosition(), expected, kEps * length));
}

TEST(NkChordFinderSaf, NonFiniteStartsAreRefusedWithoutAStep) {
  for (const int slot : {0, 3}) {  // a NaN position, a NaN momentum
    SCOPED_TRACE(slot);
    ProtonTracker<NkChordFinderSaf> saf;
    NkFieldTrack track = saf.Track();
    double y[kStateArrayLength];
    track.StoreToArray(y);
    y[slot] = kNaN;
    track.LoadFromArray(y, 6);

    nktest::RecordingHandler handler;
    EXPECT_EQ(saf.chordFinder.AdvanceChordLimited(
                  track, 1000.0, kEps, Hep3Vector(), 1.0 * CLHEP::m),
              0.0);
    ASSERT_EQ(handler.reports.size(), 1u);
    const nktest::Report& r = handler.reports[0];
    EXPECT_EQ(r.origin, "NkChordFinderSaf::FindNextChord()");
    EXPECT_EQ(r.code, "GeomField0003");
    EXPECT_EQ(r.severity, kNkEventAbort);
    EXPECT_NE(r.message.find(slot == 0 ? "position" : "momentum"),
              std::string::npos)
        << r.message;
    EXPECT_EQ(track.GetCurveLength(), 0.0);
    EXPECT_EQ(saf.chordFinder.GetNoCalls(), 0);
  }
}

TEST(NkChordFinderSaf, ReportsOnceBeforeItsDriverGoes) {
  ProtonTracker<NkChordFinderSaf> saf;
  NkFieldTrack track = saf.Track();
  saf.chordFinder.AdvanceChordLimited(track, 100.0, kEps, Hep3Vector(), 0.0);
  nktest::StreamCapture out(Nkcout);
  saf.chordFinder.PrintStatistics();
  const std::string report = out.Text();
  EXPECT_EQ(report.find("NkChordFinderSaf statistics report: \n"
                        "NkChordFinder statistics report: \n"
                        "  No trials: "),
            0u)
      << report;

  // At destruction with a verbosity set: this report once, then the
  // driver's own (statistics verbosity 2) as it is deleted.
  out.Clear();
  {
    NkUniformMagField field(Hep3Vector(0, 0, 0.001));
    NkMag_UsualEqRhs equation(&field);
    nktest::StraightStepper stepper(&equation, 4);
    NkChordFinderSaf verbose(new NkMagInt_Driver(0.01, &stepper, 6, 2));
    verbose.SetVerbose(1);
    out.Clear();  // the driver's announcement
  }
  const std::string text = out.Text();
  const size_t safHeading = text.find("NkChordFinderSaf statistics report: ");
  const size_t driverReport =
      text.find("NkMagInt_Driver Statistics of steps undertaken. ");
  EXPECT_EQ(safHeading, 0u) << text;
  EXPECT_NE(driverReport, std::string::npos) << text;
  EXPECT_LT(safHeading, driverReport);
  const size_t baseHeading = text.find("NkChordFinder statistics report: ");
  EXPECT_EQ(text.find("NkChordFinder statistics report: ", baseHeading + 1),
            std::string::npos)
      << text;
}

}  // namespace
