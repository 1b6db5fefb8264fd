#include "chord/NkChordFinder.hh"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "helix/NkExactHelixStepper.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkHelixReference.hh"
#include "support/NkRecordingStepper.hh"
#include "support/NkStraightStepper.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 100 MeV/c proton with its momentum at 45 degrees to a 1 T field along z.
struct ProtonInUniformField {
  ProtonInUniformField()
      : field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla)), chordFinder(&field) {
    chordFinder.GetDriver()
        ->GetStepper()
        ->GetEquationOfMotion()
        ->SetChargeMomentumMass(+1.0, momentum.mag(), mass);
  }
  NkFieldTrack Track() const {
    const double energy = std::sqrt(momentum.mag2() + mass * mass) - mass;
    return NkFieldTrack(Hep3Vector(0, 0, 0), 0.0, momentum.unit(), energy,
                        mass, +1.0, Hep3Vector());
  }
  nktest::HelixReference Helix() const {
    return nktest::HelixReference(Hep3Vector(0, 0, 0), momentum, +1.0,
                                  field.GetConstantFieldValue());
  }
  const double mass = 938.272 * CLHEP::MeV;
  const Hep3Vector momentum =
      Hep3Vector(1.0, 0.0, 1.0).unit() * (100.0 * CLHEP::MeV);
  NkUniformMagField field;
  NkChordFinder chordFinder;
};

TEST(NkChordFinder, TracksTheExactHelixOverTenMetres) {
  ProtonInUniformField s;
  const nktest::HelixReference helix = s.Helix();
  const double eps = 1e-5, length = 10.0 * CLHEP::m;
  NkFieldTrack track = s.Track();
  int steps = 0;
  double largestSagitta = 0.0;
  while (track.GetCurveLength() < length && steps < 100000) {
    const double s0 = track.GetCurveLength();
    const double advanced = s.chordFinder.AdvanceChordLimited(
        track, length - s0, eps, Hep3Vector(), 0.0);
    ASSERT_GT(advanced, 0.0);
    ASSERT_DOUBLE_EQ(track.GetCurveLength(), s0 + advanced);
    largestSagitta = std::max(largestSagitta, helix.Sagitta(s0, s0 + advanced));
    ++steps;
  }
  // Every chord stays within the delta chord of the true path.
  EXPECT_LE(largestSagitta, s.chordFinder.GetDeltaChord() * (1.0 + 1e-4));
  EXPECT_GT(steps, 10);
  // Each step is accurate to eps times its length, so the end point is
  // within eps times the whole length.
  const double epsPos = eps * length;
  EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(), helix.Position(length),
                                  epsPos));
  EXPECT_NEAR(track.GetMomentum().mag(), s.momentum.mag(),
              1e-6 * s.momentum.mag());
}

// The counts of a run of chord steps, most of them taken by the quick case
// with one trial, some with an accuracy other than the last one's: every
// stepper call is one trial (the exact helix is never integrated again),
// every advance one call.
TEST(NkChordFinder, CountsEveryTrialAndCallOfAChordStepRun) {
  ProtonInUniformField s;
  NkMag_UsualEqRhs equation(&s.field);
  equation.SetChargeMomentumMass(+1.0, s.momentum.mag(), s.mass);
  NkExactHelixStepper helix(&equation);
  nktest::RecordingStepper recorder(&helix);
  NkChordFinder chordFinder(new NkMagInt_Driver(0.01, &recorder, 6, 0));
  NkFieldTrack track = s.Track();
  const double accuracies[] = {1e-5, 1e-5, 1e-5, 1e-7};
  const int calls = 40;
  for (int i = 0; i < calls; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(chordFinder.AdvanceChordLimited(track, 1.0 * CLHEP::m,
                                              accuracies[i % 4], Hep3Vector(),
                                              0.0),
              0.0);
  }
  EXPECT_EQ(chordFinder.GetNoCalls(), calls);
  EXPECT_EQ(chordFinder.GetTotalNoTrials(),
            static_cast<long>(recorder.steps.size()));
  EXPECT_GT(chordFinder.GetTotalNoTrials(), calls);  // the first call's search
  EXPECT_GE(chordFinder.GetMaxTrials(), 2);
}

TEST(NkChordFinder, FirstTrialAndRememberedEstimate) {
  ProtonInUniformField s;
  nktest::RecordingStepper recorder(s.chordFinder.GetDriver()->GetStepper());
  NkMagInt_Driver* driver = new NkMagInt_Driver(0.01, &recorder, 6, 1);
  NkChordFinder chordFinder(driver);

  const NkFieldTrack start = s.Track();
  NkFieldTrack end('0');
  double dyErr = 0.0;
  const double stepMax = 1000.0;
  const double first = chordFinder.FindNextChord(start, stepMax, end, dyErr,
                                                 1e-5, nullptr, Hep3Vector(), 0);
  ASSERT_FALSE(recorder.steps.empty());
  EXPECT_EQ(recorder.steps.front(), stepMax);  // fresh: the maximum step
  EXPECT_GT(chordFinder.GetTotalNoTrials(), 1);
  const double estimate = chordFinder.GetUnconstrainedStepEstimate();
  EXPECT_LT(estimate, stepMax);
  EXPECT_GE(estimate, first);

  recorder.steps.clear();
  const int trialsBefore = chordFinder.GetTotalNoTrials();
  chordFinder.FindNextChord(start, stepMax, end, dyErr, 1e-5, nullptr,
                            Hep3Vector(), 0);
  ASSERT_EQ(recorder.steps.size(), 1u);  // accepted at the first trial
  EXPECT_DOUBLE_EQ(recorder.steps.front(), 0.999 * estimate);
  EXPECT_EQ(chordFinder.GetTotalNoTrials(), trialsBefore + 1);
  EXPECT_EQ(chordFinder.GetNoCalls(), 2);

  chordFinder.ResetStepEstimate();
  EXPECT_EQ(chordFinder.GetUnconstrainedStepEstimate(), kNkNotSet);
  recorder.steps.clear();
  chordFinder.FindNextChord(start, 50.0, end, dyErr, 1e-5, nullptr,
                            Hep3Vector(), 0);
  EXPECT_EQ(recorder.steps.front(), 50.0);
}

TEST(NkChordFinder, StepForAccuracy) {
  // A straight stepper with a fixed relative position error.
  NkUniformMagField field(Hep3Vector(0, 0, 0));
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(1.0, 10.0, 1.0);
  nktest::StraightStepper stepper(&equation, 4, 4e-5, 0.0);
  NkChordFinder chordFinder(new NkMagInt_Driver(0.01, &stepper, 6, 1));
  const NkFieldTrack start(Hep3Vector(), 0.0, Hep3Vector(1, 0, 0), 10.0, 1.0,
                           1.0, Hep3Vector());
  NkFieldTrack end('0');
  double dyErr = 0.0, stepForAccuracy = -1.0;
  chordFinder.FindNextChord(start, 100.0, end, dyErr, 1e-5, &stepForAccuracy,
                            Hep3Vector(), 0);
  EXPECT_NEAR(dyErr, 4e-3, 1e-15);
  // Relative error 4: the driver's proposal 0.9 * 100 * 4^-0.25.
  EXPECT_NEAR(stepForAccuracy, 90.0 * std::pow(4.0, -0.25), 1e-9);
  chordFinder.FindNextChord(start, 100.0, end, dyErr, 1e-3, &stepForAccuracy,
                            Hep3Vector(), 0);
  EXPECT_EQ(stepForAccuracy, 0.0);

  // The inaccurate quick step goes to the driver, which cannot meet the
  // accuracy with this stepper either and stops part-way: the result is the
  // length it covered.
  NkFieldTrack track = start;
  track.SetCurveLength(5.0);
  const int callsBefore = stepper.derivativeCalls;
  const double advanced =
      chordFinder.AdvanceChordLimited(track, 100.0, 1e-5, Hep3Vector(), 0.0);
  EXPECT_GT(stepper.derivativeCalls, callsBefore);
  EXPECT_GT(advanced, 0.0);
  EXPECT_LT(advanced, 100.0);
  EXPECT_DOUBLE_EQ(advanced, track.GetCurveLength() - 5.0);
  EXPECT_NEAR(track.GetPosition().x(), advanced, 1e-9);
}

struct NewStepCase {
  const char* name;
  double fractionNext;
  double chordOverDelta;
  double expectedFactor;         // trial / previous
  double expectedEstimateFactor;  // estimate / previous, or -1: untouched
};

class NkChordFinderNewStep : public ::testing::TestWithParam<NewStepCase> {};

TEST_P(NkChordFinderNewStep, ProposesTheNextTrial) {
  const NewStepCase& c = GetParam();
  NkUniformMagField field(Hep3Vector(0, 0, 0.001));
  NkChordFinder chordFinder(&field);
  nktest::StreamCapture err(Nkcerr);
  chordFinder.SetFractions_Last_Next(1.0, c.fractionNext);
  const double previous = 40.0;
  double estimate = -1.0;
  const double trial = chordFinder.NewStep(
      previous, c.chordOverDelta * chordFinder.GetDeltaChord(), estimate);
  EXPECT_NEAR(trial, c.expectedFactor * previous, 1e-12 * previous);
  if (c.expectedEstimateFactor < 0) {
    EXPECT_EQ(estimate, -1.0);
  } else {
    EXPECT_NEAR(estimate, c.expectedEstimateFactor * previous, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkChordFinderNewStep,
    ::testing::Values(
        NewStepCase{"ChordAtDelta", 0.98, 1.0, 0.98, 1.0},
        NewStepCase{"ChordQuarterDelta", 0.98, 0.25, 1.96, 2.0},
        NewStepCase{"ZeroChordDoubles", 0.98, 0.0, 2.0, -1},
        NewStepCase{"NegativeChordDoubles", 0.98, -1.0, 2.0, -1},
        NewStepCase{"NaNChordDoubles", 0.98, kNaN, 2.0, -1},
        NewStepCase{"FarOff", 0.98, 4e6, 0.03, 5e-4},
        NewStepCase{"WellOff", 0.01, 500.0, 0.1, std::sqrt(1.0 / 500.0)},
        NewStepCase{"NearlyOn", 0.001, 50.0, 0.5, std::sqrt(1.0 / 50.0)},
        NewStepCase{"GrowthCapped", 0.98, 1e-12, 1000.0, 1e6}),
    nktest::CaseName());

TEST(NkChordFinder, NewStepFromZeroIsTheSmallestTrial) {
  NkUniformMagField field(Hep3Vector(0, 0, 0.001));
  NkChordFinder chordFinder(&field);
  double estimate = 3.0;
  EXPECT_EQ(chordFinder.NewStep(0.0, 0.0, estimate), 1e-6);
  EXPECT_EQ(estimate, 3.0);
}

TEST(NkChordFinder, FractionsAreGuarded) {
  NkUniformMagField field(Hep3Vector(0, 0, 0.001));
  NkChordFinder chordFinder(&field);
  nktest::StreamCapture err(Nkcerr);
  chordFinder.SetFractions_Last_Next(0.5, 0.5);
  chordFinder.SetFractions_Last_Next(-1, -1);
  EXPECT_EQ(chordFinder.GetFractionLast(), 1.0);
  EXPECT_EQ(chordFinder.GetFractionNextEstimate(), 0.98);
  EXPECT_EQ(err.Text(), "");

  chordFinder.SetFractions_Last_Next(1.0, 1.0);
  EXPECT_EQ(err.Text(),
            "NkChordFinder:: SetFractions_Last_Next: Invalid  fraction Next = "
            "1 must be  0 <  fractionNext < 1 \n");
  err.Clear();
  chordFinder.SetFractions_Last_Next(0, 0.5);
  EXPECT_EQ(err.Text(),
            "NkChordFinder::SetFractions_Last_Next: Invalid  fraction Last = "
            "0 must be  0 <  fractionLast <= 1 \n");
  EXPECT_EQ(chordFinder.GetFractionLast(), 1.0);
  EXPECT_EQ(chordFinder.GetFractionNextEstimate(), 0.5);

  nktest::StreamCapture out(Nkcout);
  chordFinder.SetVerbose(1);
  chordFinder.SetFractions_Last_Next(-1, 0.9);
  EXPECT_EQ(out.Text(),
            " ChordFnd> Trying to set fractions:  first 0.999 last 1 next 0.9 "
            "and multiple 15\n");
  chordFinder.SetVerbose(0);
}

TEST(NkChordFinder, DeltaChordMustBePositiveAndFinite) {
  NkUniformMagField field(Hep3Vector(0, 0, 0.001));
  NkChordFinder chordFinder(&field);
  nktest::StreamCapture err(Nkcerr);
  for (double bad : {0.0, -1.0, kNaN, HUGE_VAL}) {
    chordFinder.SetDeltaChord(bad);
    EXPECT_EQ(chordFinder.GetDeltaChord(), 0.25);
  }
  EXPECT_NE(err.Text().find("NkChordFinder::SetDeltaChord"), std::string::npos);
  chordFinder.SetDeltaChord(0.01);
  EXPECT_EQ(chordFinder.GetDeltaChord(), 0.01);
}

// A field that answers NaN, to show that nothing loops for ever.
class NaNField : public NkMagneticField {
 public:
  void GetFieldValue(const double*, double* b) const override {
    b[0] = b[1] = b[2] = std::numeric_limits<double>::quiet_NaN();
  }
};

TEST(NkChordFinder, NonFiniteStartsAreRefusedWithoutAStep) {
  struct Case {
    const char* name;
    bool nanField;
    double px;
    const char* named;  // in the report
  };
  for (const Case& c :
       {Case{"NaNField", true, 100.0, "field at the start point"},
        Case{"NaNMomentum", false, kNaN, "momentum is not finite"},
        Case{"InfiniteMomentum", false, HUGE_VAL, "momentum is not finite"},
        Case{"ZeroMomentum", false, 0.0, "momentum is zero"}}) {
    SCOPED_TRACE(c.name);
    NaNField nanField;
    NkUniformMagField uniform(Hep3Vector(0, 0, 0.001));
    NkMagneticField* field =
        c.nanField ? static_cast<NkMagneticField*>(&nanField) : &uniform;
    NkChordFinder chordFinder(field);
    chordFinder.GetDriver()->GetStepper()->GetEquationOfMotion()
        ->SetChargeMomentumMass(1.0, 100.0, 938.0);
    NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(1, 0, 0), 5.0, 938.0,
                       1.0, Hep3Vector());
    double y[kStateArrayLength];
    track.StoreToArray(y);
    y[3] = c.px;
    track.LoadFromArray(y, 6);
    track.SetCurveLength(7.0);
    const NkFieldTrack before = track;

    nktest::RecordingHandler handler;
    EXPECT_EQ(chordFinder.AdvanceChordLimited(track, 1000.0, 1e-5,
                                              Hep3Vector(), 0.0),
              0.0);
    ASSERT_EQ(handler.reports.size(), 1u);
    const nktest::Report& r = handler.reports[0];
    EXPECT_EQ(r.origin, "NkChordFinder::FindNextChord()");
    EXPECT_EQ(r.code, "GeomField0003");
    EXPECT_EQ(r.severity, kNkEventAbort);
    EXPECT_NE(r.message.find(c.named), std::string::npos) << r.message;
    // Untouched: no partial state, no non-numbers written.
    EXPECT_EQ(track.GetCurveLength(), 7.0);
    EXPECT_EQ(track.GetPosition(), before.GetPosition());
    EXPECT_TRUE(track.GetMomentum() == before.GetMomentum() || std::isnan(c.px));
    EXPECT_EQ(chordFinder.GetNoCalls(), 0);
  }
}

// A uniform field that stops being a number beyond a plane x = edge.
class FieldWithNonFiniteRegion : public NkMagneticField {
 public:
  FieldWithNonFiniteRegion(double edge, double beyond)
      : fEdge(edge), fBeyond(beyond) {}
  void GetFieldValue(const double* point, double* b) const override {
    const bool inside = point[0] < fEdge;
    b[0] = inside ? 0.0 : fBeyond;
    b[1] = inside ? 0.0 : fBeyond;
    b[2] = inside ? 1.0 * CLHEP::tesla : fBeyond;
  }

 private:
  double fEdge;
  double fBeyond;
};

// Reaching a region where the field is not finite, a host loop `while
// (s < L)` ends: the call whose trials or sub-steps reach it refuses (event
// abort naming the field value), with 0 (false) and the track as it was,
// instead of creeping up to the edge by ever smaller steps.  Both the
// chord-limited step and the driver's accurate advance.
TEST(NkChordFinder, FieldThatTurnsNonFiniteMidTrackIsRefused) {
  struct Case {
    const char* name;
    double beyond;
    bool accurate;      // AccurateAdvance, else AdvanceChordLimited
    const char* named;  // the value, as printed
    const char* origin;
  };
  const double edge = 300.0 * CLHEP::mm, length = 2.0 * CLHEP::m;
  const int callBound = 10000;
  for (const Case& c :
       {Case{"NaNChordLimited", kNaN, false, "nan",
             "NkChordFinder::FindNextChord()"},
        Case{"InfiniteChordLimited", HUGE_VAL, false, "inf",
             "NkChordFinder::FindNextChord()"},
        Case{"NaNAccurate", kNaN, true, "nan",
             "NkMagInt_Driver::AccurateAdvance()"},
        Case{"InfiniteAccurate", HUGE_VAL, true, "inf",
             "NkMagInt_Driver::AccurateAdvance()"}}) {
    SCOPED_TRACE(c.name);
    FieldWithNonFiniteRegion field(edge, c.beyond);
    NkChordFinder chordFinder(&field);
    // A 1 GeV/c proton along x (radius 3.3 m): it meets the plane 100 mm on.
    const double mass = 938.272 * CLHEP::MeV;
    const Hep3Vector momentum(1.0 * CLHEP::GeV, 0.0, 0.0);
    NkFieldTrack track = NkFieldTrack::FromMomentum(
        Hep3Vector(200.0, 0, 0), 0.0, momentum, mass, +1.0);
    chordFinder.GetDriver()->GetStepper()->GetEquationOfMotion()
        ->SetChargeMomentumMass(+1.0, momentum.mag(), mass);

    nktest::RecordingHandler handler;
    int calls = 0;
    bool refused = false;
    NkFieldTrack beforeLast = track;
    while (track.GetCurveLength() < length && calls < callBound && !refused) {
      ++calls;
      beforeLast = track;
      const double rest = length - track.GetCurveLength();
      if (c.accurate) {
        refused = !chordFinder.GetDriver()->AccurateAdvance(track, rest, 1e-5) &&
                  chordFinder.GetDriver()->MetNonFiniteField();
      } else {
        refused = chordFinder.AdvanceChordLimited(track, rest, 1e-5,
                                                  Hep3Vector(), 0.0) == 0.0;
      }
    }
    EXPECT_TRUE(refused) << calls << " calls, s = " << track.GetCurveLength();
    EXPECT_LT(calls, 100);
    // One refusal; an accurate advance that stopped short on its way may
    // have said so first.
    ASSERT_FALSE(handler.reports.empty());
    const nktest::Report& r = handler.reports.back();
    for (std::size_t i = 0; i + 1 < handler.reports.size(); ++i) {
      EXPECT_EQ(handler.reports[i].code, "GeomField1001");
    }
    EXPECT_EQ(r.origin, c.origin);
    EXPECT_EQ(r.code, "GeomField0003");
    EXPECT_EQ(r.severity, kNkEventAbort);
    EXPECT_NE(r.message.find("field ahead of the track is not finite"),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find(c.named), std::string::npos) << r.message;
    // The refused call left the track as it was: finite, short of the edge.
    EXPECT_EQ(track.GetCurveLength(), beforeLast.GetCurveLength());
    EXPECT_EQ(track.GetPosition(), beforeLast.GetPosition());
    EXPECT_LT(track.GetPosition().x(), edge);
    EXPECT_TRUE(std::isfinite(track.GetMomentum().mag()));
  }
}

TEST(NkChordFinder, FiniteExtremesStayWellWithinTheTrialBound) {
  ProtonInUniformField s;
  nktest::RecordingHandler handler;
  for (double stepMax : {1e-9, 1.0, 1e6, 9e99, 1e300}) {
    s.chordFinder.ResetStepEstimate();
    NkFieldTrack track = s.Track();
    EXPECT_GT(s.chordFinder.AdvanceChordLimited(track, stepMax, 1e-5,
                                                Hep3Vector(), 0.0),
              0.0);
  }
  EXPECT_TRUE(handler.reports.empty());
  EXPECT_LT(s.chordFinder.GetMaxTrials(), NkChordFinder::kMaxTrialsPerCall / 4);
}

TEST(NkChordFinder, OwnsWhatItCreatesAndTheDriver) {
  NkUniformMagField field(Hep3Vector(0, 0, 0.001));
  NkMag_UsualEqRhs equation(&field);
  NkClassicalRK4 rk4(&equation, 6);
  bool stepperDeleted = false;
  auto* stepper = new nktest::RecordingStepper(&rk4, &stepperDeleted);
  { NkChordFinder withCallersStepper(&field, 0.01, stepper); }
  EXPECT_FALSE(stepperDeleted);

  // The driver handed over is deleted with the chord finder: a driver of
  // statistics verbosity 2 reports as it goes.
  nktest::StreamCapture out(Nkcout);
  { NkChordFinder fromDriver(new NkMagInt_Driver(0.01, stepper, 6, 2)); }
  EXPECT_NE(out.Text().find("NkMagInt_Driver Statistics of steps undertaken."),
            std::string::npos);
  EXPECT_FALSE(stepperDeleted);
  delete stepper;
  EXPECT_TRUE(stepperDeleted);

  NkChordFinder own(&field);
  EXPECT_EQ(own.GetDriver()->GetMinimumStep(), 0.01);
  EXPECT_EQ(own.GetDriver()->GetStepper()->IntegratorOrder(), 4);
  EXPECT_EQ(own.GetDriver()->GetNumberOfVariables(), 6);
  EXPECT_EQ(own.GetDriver()->GetStatisticsVerbosity(), 1);
}

TEST(NkChordFinder, StatisticsAndTraceTexts) {
  ProtonInUniformField s;
  NkFieldTrack track = s.Track();
  s.chordFinder.AdvanceChordLimited(track, 100.0, 1e-5, Hep3Vector(), 0.0);
  nktest::StreamCapture out(Nkcout);
  s.chordFinder.PrintStatistics();
  std::ostringstream expected;
  expected << "NkChordFinder statistics report: \n"
           << "  No trials: " << s.chordFinder.GetTotalNoTrials()
           << "  No Calls: 1  Max-trial: " << s.chordFinder.GetMaxTrials()
           << "\n  Parameters:   fFirstFraction 0.999  fFractionLast 1  "
              "fFractionNextEstimate 0.98\n";
  EXPECT_EQ(out.Text(), expected.str());

  out.Clear();
  Nkcout.precision(3);
  s.chordFinder.TestChordPrint(2, 37, 0.25, 12.5);
  EXPECT_EQ(Nkcout.precision(), 3);
  Nkcout.precision(6);
  const std::string text = out.Text();
  EXPECT_EQ(text.find(" ChF/fnc: notrial   2 this_step=         37"), 0u)
      << text;
  EXPECT_NE(text.find(" dChordStep=          0.25 d-"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\n nextStepTrial =       12.5\n"), std::string::npos)
      << text;

  // A verbose chord finder reports once more at destruction.
  out.Clear();
  {
    NkUniformMagField field(Hep3Vector(0, 0, 0.001));
    NkChordFinder verbose(&field);
    verbose.SetVerbose(1);
  }
  EXPECT_EQ(out.Text().find("NkChordFinder statistics report: "), 0u);
}

}  // namespace

namespace {

// A trial costs the stepper's own evaluations, plus one for the start
// derivatives when the stepper reads them (helical steppers do not).
TEST(NkChordFinder, StartDerivativesOnlyForSteppersThatReadThem) {
  NkUniformMagField uniform(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  NkCountingField field(&uniform);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(+1.0, 100.0, 938.272);
  NkClassicalRK4 rk4(&equation, 6);
  NkExactHelixStepper helix(&equation);
  struct Case {
    NkMagIntegratorStepper* stepper;
    long evaluationsPerTrial;
  };
  for (const Case& c : {Case{&rk4, 10 + 1}, Case{&helix, 1}}) {
    NkChordFinder chordFinder(&field, 0.01, c.stepper);
    NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(1, 0, 0), 5.28, 938.272,
                       1.0, Hep3Vector());
    field.ResetEvaluationCount();
    chordFinder.AdvanceChordLimited(track, 10.0, 1e-3, Hep3Vector(), 0.0);
    EXPECT_EQ(chordFinder.GetTotalNoTrials(), 1);
    EXPECT_EQ(field.GetEvaluationCount(), c.evaluationsPerTrial);
  }
}

// The host loops shown to users (every C++ block of the README and every
// example program) use what AdvanceChordLimited returns: a loop `while (s <
// L)` that drops it spins for ever on a refused state, which returns 0 and
// leaves the track as it was.  A call is dropped when its statement is
// nothing but the object it is called on.
// The code without its // comments.
std::string WithoutComments(const std::string& code) {
  std::string text;
  for (std::size_t at = 0; at < code.size();) {
    const std::size_t comment = code.find("//", at);
    if (comment == std::string::npos) {
      text += code.substr(at);
      break;
    }
    text += code.substr(at, comment - at);
    at = code.find('\n', comment);
    if (at == std::string::npos) break;
  }
  return text;
}

// Whether the text is nothing but an object and its accessors up to a call:
// names, each maybe followed by (), joined and ended by -> or '.'.
bool IsObjectOnly(const std::string& text) {
  auto isName = [](char c, bool first) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
           (!first && std::isdigit(static_cast<unsigned char>(c)));
  };
  std::size_t at = 0;
  auto skipSpace = [&] {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  };
  bool endsWithAccess = false;
  skipSpace();
  while (at < text.size()) {
    if (!isName(text[at], true)) return false;
    while (at < text.size() && isName(text[at], false)) ++at;
    if (text.compare(at, 2, "()") == 0) at += 2;
    skipSpace();
    if (text.compare(at, 2, "->") == 0) {
      at += 2;
    } else if (at < text.size() && text[at] == '.') {
      ++at;
    } else {
      return false;
    }
    endsWithAccess = true;
    skipSpace();
  }
  return endsWithAccess;
}

std::vector<std::string> DroppedAdvanceCalls(const std::string& name,
                                             const std::string& code) {
  const std::string text = WithoutComments(code);
  std::vector<std::string> dropped;
  const std::string call = "AdvanceChordLimited(";
  for (std::size_t at = text.find(call); at != std::string::npos;
       at = text.find(call, at + call.size())) {
    const std::size_t begin = text.find_last_of(";{}", at);
    const std::string statement =
        text.substr(begin == std::string::npos ? 0 : begin + 1,
                    at - (begin == std::string::npos ? 0 : begin + 1));
    if (IsObjectOnly(statement)) {
      const std::size_t first = statement.find_first_not_of(" \n");
      dropped.push_back(name + ": " + statement.substr(first) + call);
    }
  }
  return dropped;
}

TEST(NkChordFinderHostLoops, ReadmeAndExamplesStopOnARefusal) {
  namespace fs = std::filesystem;
  // This file lies in tests/chord/ of the source tree.
  const fs::path root = fs::path(__FILE__).parent_path().parent_path()
                            .parent_path();
  auto read = [](const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::vector<std::string> dropped;
  int calls = 0;
  auto check = [&](const std::string& name, const std::string& code) {
    for (std::size_t at = code.find("AdvanceChordLimited(");
         at != std::string::npos;
         at = code.find("AdvanceChordLimited(", at + 1)) {
      ++calls;
    }
    for (const std::string& d : DroppedAdvanceCalls(name, code)) {
      dropped.push_back(d);
    }
  };
  const std::string readme = read(root / "README.md");
  ASSERT_FALSE(readme.empty()) << "README.md not found under " << root;
  const std::string open = "```cpp\n", close = "\n```";
  for (std::size_t at = readme.find(open); at != std::string::npos;
       at = readme.find(open, at)) {
    at += open.size();
    const std::size_t end = readme.find(close, at);
    ASSERT_NE(end, std::string::npos);
    check("README.md", readme.substr(at, end - at));
    at = end;
  }
  for (const fs::directory_entry& entry :
       fs::directory_iterator(root / "examples")) {
    if (entry.path().extension() == ".cc") {
      check(entry.path().filename().string(), read(entry.path()));
    }
  }
  // The README's first track and map loops, and the examples' loops.
  EXPECT_GE(calls, 6);
  std::string list;
  for (const std::string& d : dropped) list += "\n  " + d;
  EXPECT_TRUE(dropped.empty()) << "return value dropped:" << list;
}

// The rule itself: a dropped result is found, a used one is not.
TEST(NkChordFinderHostLoops, DroppedResultIsFound) {
  EXPECT_EQ(DroppedAdvanceCalls(
                "a", "while (s < L) {\n  cf->AdvanceChordLimited(t, 1, 1e-5);\n}")
                .size(),
            1u);
  EXPECT_EQ(DroppedAdvanceCalls(
                "b", "{ m->GetChordFinder()->AdvanceChordLimited(t, 1, 1e-5); }")
                .size(),
            1u);
  EXPECT_TRUE(DroppedAdvanceCalls(
                  "c", "{ if (cf->AdvanceChordLimited(t, 1, 1e-5) <= 0) break; }")
                  .empty());
  EXPECT_TRUE(
      DroppedAdvanceCalls("d", "{ const double a = cf.AdvanceChordLimited(t); }")
          .empty());
  EXPECT_TRUE(DroppedAdvanceCalls(
                  "e", "{ // cf->AdvanceChordLimited(t);\n a += cf->AdvanceChordLimited(t); }")
                  .empty());
}

}  // namespace

namespace {

// The same search as the plain chord finder's, but as an override:
// AdvanceChordLimited then steps through FindNextChord and a copy of the
// track instead of in place.
class ForwardingChordFinder : public NkChordFinder {
 public:
  using NkChordFinder::NkChordFinder;
  double FindNextChord(const NkFieldTrack& yStart, double stepMax,
                       NkFieldTrack& yEnd, double& dyErr, double epsStep,
                       double* pStepForAccuracy,
                       const Hep3Vector latestSafetyOrigin,
                       double latestSafetyRadius) override {
    return NkChordFinder::FindNextChord(yStart, stepMax, yEnd, dyErr, epsStep,
                                        pStepForAccuracy, latestSafetyOrigin,
                                        latestSafetyRadius);
  }
};

// How a chord step is taken: from the end of the last one as it stands
// (the quick case), from the same track made to be checked again, or
// through a FindNextChord override.
enum class StepWay { kAsItStands, kCheckedAgain, kThroughOverride };

// A 100 MeV/c proton at 45 degrees to a 1 T field, stepped by NkClassicalRK4
// (with its error estimate, so that some chord steps are integrated again).
struct ChordStepChain {
  ChordStepChain(StepWay way, bool hold)
      : field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla)),
        equation(&field),
        stepper(&equation, 6),
        track(NkFieldTrack::FromMomentum(Hep3Vector(), 0.0, momentum, mass,
                                         +1.0)),
        fWay(way) {
    equation.SetChargeMomentumMass(+1.0, momentum.mag(), mass);
    auto* driver = new NkMagInt_Driver(kMinimumStep, &stepper, 6, 0);
    finder.reset(way == StepWay::kThroughOverride
                     ? new ForwardingChordFinder(driver)
                     : new NkChordFinder(driver));
    finder->SetHoldMomentumMagnitude(hold);
  }
  double Step(double stepMax, double eps) {
    // Setting the curve length to itself leaves the state and makes the
    // track one to be checked again.
    if (fWay == StepWay::kCheckedAgain) {
      track.SetCurveLength(track.GetCurveLength());
    }
    return finder->AdvanceChordLimited(track, stepMax, eps, Hep3Vector(), 0.0);
  }

  const double kMinimumStep = 0.01 * CLHEP::mm;
  const double mass = 938.272 * CLHEP::MeV;
  const Hep3Vector momentum =
      Hep3Vector(1.0, 0.0, 1.0).unit() * (100.0 * CLHEP::MeV);
  NkUniformMagField field;
  NkMag_UsualEqRhs equation;
  NkClassicalRK4 stepper;
  std::unique_ptr<NkChordFinder> finder;
  NkFieldTrack track;

 private:
  StepWay fWay;
};

// Bit for bit: every slot of the state, the curve length, the |p| values
// kept beside it.
::testing::AssertionResult SameTrack(const NkFieldTrack& a,
                                     const NkFieldTrack& b) {
  double ya[kStateArrayLength], yb[kStateArrayLength];
  a.StoreToArray(ya);
  b.StoreToArray(yb);
  for (int i = 0; i < kStateArrayLength; ++i) {
    if (!(ya[i] == yb[i]) && !(std::isnan(ya[i]) && std::isnan(yb[i]))) {
      return ::testing::AssertionFailure()
             << "slot " << i << ": " << ya[i] << " against " << yb[i];
    }
  }
  if (a.GetCurveLength() != b.GetCurveLength() ||
      a.GetMomentumSquared() != b.GetMomentumSquared() ||
      a.GetInverseMomentum() != b.GetInverseMomentum() ||
      a.GetTotalEnergy() != b.GetTotalEnergy()) {
    return ::testing::AssertionFailure()
           << "curve length or |p| values differ: " << a << " against " << b;
  }
  return ::testing::AssertionSuccess();
}

class ChordStepWays : public ::testing::TestWithParam<bool> {};

// The quick case of a chord step must give what the fully checked step and
// the step through FindNextChord give, to the last bit, with the same
// trials and re-integrations.
TEST_P(ChordStepWays, GiveTheSameEndsToTheBit) {
  const bool hold = GetParam();
  ChordStepChain quick(StepWay::kAsItStands, hold);
  ChordStepChain checked(StepWay::kCheckedAgain, hold);
  ChordStepChain overridden(StepWay::kThroughOverride, hold);
  const double length = 3.0 * CLHEP::m, eps = 1e-5;
  int steps = 0;
  while (quick.track.GetCurveLength() < length && steps < 10000) {
    SCOPED_TRACE(steps);
    const double stepMax = length - quick.track.GetCurveLength();
    const double advanced = quick.Step(stepMax, eps);
    ASSERT_GT(advanced, 0.0);
    ASSERT_EQ(checked.Step(stepMax, eps), advanced);
    ASSERT_EQ(overridden.Step(stepMax, eps), advanced);
    ASSERT_TRUE(SameTrack(quick.track, checked.track));
    ASSERT_TRUE(SameTrack(quick.track, overridden.track));
    ++steps;
  }
  EXPECT_GT(steps, 10);
  EXPECT_EQ(quick.finder->GetTotalNoTrials(), checked.finder->GetTotalNoTrials());
  EXPECT_EQ(quick.finder->GetTotalNoTrials(),
            overridden.finder->GetTotalNoTrials());
  EXPECT_EQ(quick.finder->GetUnconstrainedStepEstimate(),
            checked.finder->GetUnconstrainedStepEstimate());
}

// With |p| held the track keeps the |p| it started with exactly, and its
// kinetic energy; the laboratory time is the length over the speed.
TEST(ChordStepHeld, KeepsTheStartMomentumAndTimesTheFlight) {
  ChordStepChain chain(StepWay::kAsItStands, true);
  const double length = 3.0 * CLHEP::m, eps = 1e-5;
  const double p = chain.track.GetMomentumMagnitude();
  const double kinetic = chain.track.GetKineticEnergy();
  const double energy = chain.track.GetTotalEnergy();
  int steps = 0;
  while (chain.track.GetCurveLength() < length && steps < 10000) {
    ASSERT_GT(chain.Step(length - chain.track.GetCurveLength(), eps), 0.0);
    ++steps;
  }
  EXPECT_GT(steps, 10);
  EXPECT_EQ(chain.track.GetMomentumMagnitude(), p);
  EXPECT_EQ(chain.track.GetKineticEnergy(), kinetic);
  // The momentum vector itself is rescaled to |p| at every step.
  const double epsMomentum = 1e-14 * p;
  EXPECT_NEAR(chain.track.GetMomentum().mag(), p, epsMomentum);
  const double flightTime = length * energy / (p * CLHEP::c_light);
  EXPECT_NEAR(chain.track.GetLabTime(), flightTime, 1e-13 * flightTime);
  EXPECT_NEAR(chain.track.GetProperTime(), flightTime * chain.mass / energy,
              1e-13 * flightTime);
}

// The same through chord steps that the driver integrates again: the |p|
// it holds is the track's own, to the last bit.
TEST(ChordStepHeld, KeepsTheStartMomentumThroughReintegrations) {
  NkUniformMagField field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&field);
  const double mass = 938.272 * CLHEP::MeV;
  const Hep3Vector momentum =
      Hep3Vector(1.0, 0.0, 1.0).unit() * (100.0 * CLHEP::MeV);
  equation.SetChargeMomentumMass(+1.0, momentum.mag(), mass);
  NkClassicalRK4 rk4(&equation, 6);
  nktest::RecordingStepper recorder(&rk4);
  NkChordFinder finder(new NkMagInt_Driver(0.01 * CLHEP::mm, &recorder, 6, 0));
  finder.SetHoldMomentumMagnitude(true);
  NkFieldTrack track =
      NkFieldTrack::FromMomentum(Hep3Vector(), 0.0, momentum, mass, +1.0);
  const double p = track.GetMomentumMagnitude();
  const double length = 1.0 * CLHEP::m, eps = 1e-10;
  int steps = 0;
  while (track.GetCurveLength() < length && steps < 10000) {
    ASSERT_GT(finder.AdvanceChordLimited(track, length - track.GetCurveLength(),
                                         eps, Hep3Vector(), 0.0),
              0.0);
    ++steps;
  }
  // More stepper calls than chord trials: the driver integrated again.
  ASSERT_GT(static_cast<long>(recorder.steps.size()),
            finder.GetTotalNoTrials());
  EXPECT_EQ(track.GetMomentumMagnitude(), p);
  EXPECT_NEAR(track.GetMomentum().mag(), p, 1e-14 * p);
}

INSTANTIATE_TEST_SUITE_P(Hold, ChordStepWays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Held" : "Free");
                         });

// Arguments of a chord step from the end of a good one (the quick case)
// are judged as from a track checked afresh: the same refusal, return and
// state.
struct ArgumentCase {
  const char* name;
  double stepMax;  // mm
  double eps;
};

const ArgumentCase kArgumentCases[] = {
    {"Usual", 100.0, 1e-5},
    {"LongestStepInfinite", HUGE_VAL, 1e-5},
    {"LongestStepNaN", kNaN, 1e-5},
    {"LongestStepZero", 0.0, 1e-5},
    {"LongestStepNegative", -5.0, 1e-5},
    {"LongestStepBelowCurveLengthIncrement", 1e-300, 1e-5},
    {"AccuracyZero", 100.0, 0.0},
    {"AccuracyOne", 100.0, 1.0},
    {"AccuracyNaN", 100.0, kNaN},
    {"AccuracyCoarse", 100.0, 0.5},
};

class ChordStepArguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ChordStepArguments, AreJudgedAsForACheckedTrack) {
  const ArgumentCase& c = GetParam();
  ChordStepChain quick(StepWay::kAsItStands, true);
  ChordStepChain checked(StepWay::kCheckedAgain, true);
  ASSERT_GT(quick.Step(50.0, 1e-5), 0.0);
  ASSERT_GT(checked.Step(50.0, 1e-5), 0.0);
  ASSERT_TRUE(quick.track.IsKnownUsable());

  nktest::StreamCapture err(Nkcerr), out(Nkcout);
  double quickResult, checkedResult;
  std::vector<nktest::Report> quickReports, checkedReports;
  {
    nktest::RecordingHandler handler;
    quickResult = quick.Step(c.stepMax, c.eps);
    quickReports = handler.reports;
  }
  {
    nktest::RecordingHandler handler;
    checkedResult = checked.Step(c.stepMax, c.eps);
    checkedReports = handler.reports;
  }
  EXPECT_TRUE(quickResult == checkedResult ||
              (std::isnan(quickResult) && std::isnan(checkedResult)))
      << quickResult << " against " << checkedResult;
  ASSERT_EQ(quickReports.size(), checkedReports.size());
  for (size_t i = 0; i < quickReports.size(); ++i) {
    EXPECT_EQ(quickReports[i].origin, checkedReports[i].origin);
    EXPECT_EQ(quickReports[i].code, checkedReports[i].code);
    EXPECT_EQ(quickReports[i].severity, checkedReports[i].severity);
  }
  EXPECT_TRUE(SameTrack(quick.track, checked.track));
  EXPECT_EQ(quick.finder->GetTotalNoTrials(), checked.finder->GetTotalNoTrials());
}

INSTANTIATE_TEST_SUITE_P(Cases, ChordStepArguments,
                         ::testing::ValuesIn(kArgumentCases),
                         nktest::CaseName());

}  // namespace
