// What an advance says when it cannot do what was asked: an accuracy it
// cannot work to is refused before any step; an advance that stops short of
// the length asked, or whose sub-steps missed the accuracy over its length,
// is reported; and those warnings come through a per-thread rate limit, so
// that a configuration stuck at the minimum step writes a few lines, not
// one per call.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "host/NkIos.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkExplicitEuler.hh"
#include "support/NkHelixReference.hh"
#include "support/NkStraightStepper.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A particle along x in a zero field, moved by a straight-line stepper of
// order 4 whose error per length is chosen.
struct StraightChain {
  explicit StraightChain(double errorPerLength = 0.0, double hmin = 0.01)
      : field(Hep3Vector(0, 0, 0)),
        equation(&field),
        stepper(&equation, 4, errorPerLength),
        chordFinder(new NkMagInt_Driver(hmin, &stepper, 6, 1)) {
    equation.SetChargeMomentumMass(1.0, 1.0, 1.0);
  }
  NkMagInt_Driver& Driver() { return *chordFinder.GetDriver(); }
  NkFieldTrack Track(double curveLength = 0.0) const {
    return NkFieldTrack(Hep3Vector(0, 0, 0), 0.0, Hep3Vector(1, 0, 0), 10.0,
                        1.0, 1.0, Hep3Vector(), 0.0, curveLength);
  }
  NkUniformMagField field;
  NkMag_UsualEqRhs equation;
  nktest::StraightStepper stepper;
  NkChordFinder chordFinder;
};

struct AccuracyCase {
  const char* name;
  double eps;
  const char* printed;  // as the report names it
};

class NkUnusableAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(NkUnusableAccuracy, IsRefusedBeforeAnyStep) {
  const AccuracyCase& c = GetParam();
  StraightChain chain;
  const NkFieldTrack start = chain.Track(3.0);
  NkFieldTrack viaDriver = start, viaChord = start;

  nktest::RecordingHandler handler;
  EXPECT_FALSE(chain.Driver().AccurateAdvance(viaDriver, 10.0, c.eps));
  EXPECT_EQ(chain.chordFinder.AdvanceChordLimited(viaChord, 10.0, c.eps,
                                                  Hep3Vector(), 0.0),
            0.0);

  ASSERT_EQ(handler.reports.size(), 2u);
  const char* origins[] = {"NkMagInt_Driver::AccurateAdvance()",
                           "NkChordFinder::AdvanceChordLimited()"};
  for (int i = 0; i < 2; ++i) {
    const nktest::Report& r = handler.reports[i];
    EXPECT_EQ(r.origin, origins[i]);
    EXPECT_EQ(r.code, "GeomField0003");
    EXPECT_EQ(r.severity, kNkEventAbort);
    EXPECT_NE(r.message.find(std::string("accuracy asked, ") + c.printed +
                             ","),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("above 0 and below 1"), std::string::npos);
    EXPECT_NE(r.message.find("Aborting event."), std::string::npos);
  }
  // Nothing stepped, nothing moved.
  EXPECT_EQ(chain.stepper.stepperCalls, 0);
  EXPECT_EQ(chain.stepper.derivativeCalls, 0);
  for (const NkFieldTrack* t : {&viaDriver, &viaChord}) {
    EXPECT_EQ(t->GetCurveLength(), start.GetCurveLength());
    EXPECT_EQ(t->GetPosition(), start.GetPosition());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, NkUnusableAccuracy,
    ::testing::Values(AccuracyCase{"Zero", 0.0, "0"},
                      AccuracyCase{"Negative", -1e-5, "-1e-05"},
                      AccuracyCase{"NaN", kNaN, "nan"},
                      AccuracyCase{"One", 1.0, "1"},
                      AccuracyCase{"Infinite", kInf, "inf"}),
    nktest::CaseName());

// Why an advance stopped short, each named in its warning; the track holds
// the state reached.  An error of 0.59049 eps h keeps every next sub-step
// equal to the last (see the driver's step-budget test).
struct ShortCase {
  const char* name;
  double errorPerLength;
  double curveLength;
  double hstep, eps, hinitial;
  double smallestFraction;  // 0: the default
  const char* reason;
  double reached;  // length advanced
};

class NkShortAdvance : public ::testing::TestWithParam<ShortCase> {};

TEST_P(NkShortAdvance, IsReportedWithItsReason) {
  const ShortCase& c = GetParam();
  StraightChain chain(c.errorPerLength);
  if (c.smallestFraction > 0.0) {
    chain.Driver().SetSmallestFraction(c.smallestFraction);
  }
  NkFieldTrack track = chain.Track(c.curveLength);
  nktest::RecordingHandler handler;
  EXPECT_FALSE(chain.Driver().AccurateAdvance(track, c.hstep, c.eps,
                                              c.hinitial));
  EXPECT_DOUBLE_EQ(track.GetCurveLength() - c.curveLength, c.reached);
  ASSERT_EQ(handler.reports.size(), 1u);
  const nktest::Report& r = handler.reports[0];
  EXPECT_EQ(r.origin, "NkMagInt_Driver::AccurateAdvance()");
  EXPECT_EQ(r.code, "GeomField1001");
  EXPECT_EQ(r.severity, kNkWarning);
  EXPECT_NE(r.message.find(c.reason), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("stopped at"), std::string::npos) << r.message;
  EXPECT_NE(r.advice.find("Advance again from where it stopped"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, NkShortAdvance,
    ::testing::Values(
        ShortCase{"SubStepBudget", 0.59049e-3, 0.0, 1000.0, 1e-3, 1.0, 0.0,
                  "budget of 62 sub-steps", 63.0},
        ShortCase{"SubStepBelowAccuracyTimesLength", 0.0, 0.0, 100.0, 1e-3,
                  0.05, 0.0, "fell below the accuracy times the length asked",
                  0.05},
        ShortCase{"SubStepBelowSmallestFraction", 0.0, 1e12, 100.0, 1e-6, 0.5,
                  1e-9, "fell below 1e-09 of the curve length", 0.5}),
    nktest::CaseName());

// An advance whose budget ends exactly with the length is false, as ever,
// but complete: nothing to report.
TEST(NkShortAdvance, CompleteAdvanceAtTheBudgetIsNotReported) {
  StraightChain chain(0.59049e-3);
  NkFieldTrack track = chain.Track();
  nktest::RecordingHandler handler;
  EXPECT_FALSE(chain.Driver().AccurateAdvance(track, 61.5, 1e-3, 1.0));
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), 61.5);
  EXPECT_TRUE(handler.reports.empty());
}

// The accuracy is missed when the errors of an advance's sub-steps come to
// more than twice what the accuracy allows over its length.  With a minimum
// step of 100 mm a 10 mm advance is one sub-step without error control,
// tolerance eps x 100 mm: an error per length e gives the ratio e / (10 eps).
struct MissCase {
  const char* name;
  double hmin;
  double errorPerLength;  // times eps
  bool missed;
  int inaccurateSubSteps;
  bool coversLength;
};

class NkMissedAccuracy : public ::testing::TestWithParam<MissCase> {};

TEST_P(NkMissedAccuracy, IsJudgedOverTheAdvance) {
  const MissCase& c = GetParam();
  const double eps = 1e-3;
  StraightChain chain(c.errorPerLength * eps, c.hmin);
  NkFieldTrack track = chain.Track();
  nktest::RecordingHandler handler;
  const bool done = chain.Driver().AccurateAdvance(track, 10.0, eps);
  EXPECT_EQ(done, !c.missed);
  EXPECT_EQ(chain.Driver().MissedAccuracy(), c.missed);
  EXPECT_EQ(chain.Driver().GetInaccurateSubSteps(), c.inaccurateSubSteps);
  // The state is the stepper's, reported or not.
  if (c.coversLength) {
    EXPECT_DOUBLE_EQ(track.GetCurveLength(), 10.0);
  }
  if (!c.missed) {
    EXPECT_TRUE(handler.reports.empty()) << handler.reports[0].message;
    return;
  }
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].code, "GeomField1002");
  EXPECT_NE(handler.reports[0].message.find("over the advance the errors "
                                            "came to"),
            std::string::npos)
      << handler.reports[0].message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkMissedAccuracy,
    ::testing::Values(
        // 1.5 times the tolerance in its one uncontrolled sub-step: the
        // sub-step is counted, the advance is within the claim.
        MissCase{"SlightlyOverInOneSubStep", 100.0, 15.0, false, 1, true},
        MissCase{"ThreeTimesOver", 100.0, 30.0, true, 1, true},
        // Error control that gives up after its trials (an error always 100
        // times the tolerance) misses the accuracy too.
        MissCase{"ErrorControlGivesUp", 0.0, 100.0, true, 0, false}),
    nktest::CaseName());

// ExplicitEuler's step-doubling estimate at the minimum step lies just over
// the tolerance while the track stays far within its claim: a 100 MeV/c
// muon in 1 T over 1 m at accuracy 5e-6 (each sub-step at the minimum step
// about 1.06 times its tolerance).  No missed-accuracy warning on either
// path.  The driver's advances that stop short on their sub-step budget are
// reported, within the rate limit; through the chord finder, whose return
// is the length advanced, they are not.
class NkExplicitEulerTrack : public ::testing::TestWithParam<bool> {};

TEST_P(NkExplicitEulerTrack, WithinItsClaimIsNotAMiss) {
  const bool chordLimited = GetParam();
  const Hep3Vector B(0, 0, 1.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  NkExplicitEuler stepper(&equation, 6);
  NkChordFinder chordFinder(
      new NkMagInt_Driver(0.01 * CLHEP::mm, &stepper, 6, 1));
  NkMagInt_Driver& driver = *chordFinder.GetDriver();
  const double mass = 105.658 * CLHEP::MeV;
  const Hep3Vector p = 100.0 * CLHEP::MeV * Hep3Vector(1, 0, 1).unit();
  equation.SetChargeMomentumMass(-1.0, p.mag(), mass);
  NkFieldTrack track =
      NkFieldTrack::FromMomentum(Hep3Vector(), 0.0, p, mass, -1.0);
  const nktest::HelixReference helix(Hep3Vector(), p, -1.0, B);
  const double eps = 5e-6, length = 1.0 * CLHEP::m;

  std::thread([&] {
    nktest::RecordingHandler handler;
    int calls = 0;
    while (track.GetCurveLength() < length && calls < 10000) {
      ++calls;
      const double rest = length - track.GetCurveLength();
      if (chordLimited) {
        chordFinder.AdvanceChordLimited(track, rest, eps, Hep3Vector(), 0.0);
      } else {
        driver.AccurateAdvance(track, rest, eps);
      }
    }
    EXPECT_DOUBLE_EQ(track.GetCurveLength(), length);
    EXPECT_GT(driver.GetInaccurateSubSteps(), 0);
    EXPECT_EQ(NkMagInt_Driver::GetWarningCount(
                  NkMagInt_Driver::kMissedAccuracyWarning),
              0);
    if (chordLimited) {
      EXPECT_TRUE(handler.reports.empty()) << handler.reports[0].message;
      EXPECT_TRUE(driver.ReportsStoppedShort());  // restored after each call
      return;
    }
    for (const nktest::Report& r : handler.reports) {
      EXPECT_EQ(r.code, "GeomField1001") << r.message;
    }
    EXPECT_GT(NkMagInt_Driver::GetWarningCount(
                  NkMagInt_Driver::kStoppedShortWarning),
              NkMagInt_Driver::kFullWarnings);
    EXPECT_LE(static_cast<long>(handler.reports.size()),
              NkMagInt_Driver::kFullWarnings + 2);
  }).join();
  const double epsPos = eps * length;
  EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(), helix.Position(length),
                                  epsPos));
}

INSTANTIATE_TEST_SUITE_P(Paths, NkExplicitEulerTrack, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "ChordLimited"
                                                      : "AccurateAdvance");
                         });

// The first kFullWarnings of a kind in full, then one at each tenfold count
// naming it; the counts belong to the thread.
TEST(NkWarningRateLimit, FullThenTenfoldCountsPerThread) {
  const long mainBefore =
      NkMagInt_Driver::GetWarningCount(NkMagInt_Driver::kStoppedShortWarning);
  std::vector<nktest::Report> reports;
  long counted = 0;
  std::thread([&] {
    StraightChain chain;
    nktest::RecordingHandler handler;
    for (int i = 0; i < 2000; ++i) {
      NkFieldTrack track = chain.Track();
      // Ends after its first sub-step, below eps x hstep.
      chain.Driver().AccurateAdvance(track, 100.0, 1e-3, 0.05);
    }
    reports = handler.reports;
    counted =
        NkMagInt_Driver::GetWarningCount(NkMagInt_Driver::kStoppedShortWarning);
    NkMagInt_Driver::ResetWarningCounts();
    NkFieldTrack track = chain.Track();
    chain.Driver().AccurateAdvance(track, 100.0, 1e-3, 0.05);
    reports.push_back(handler.reports.back());
  }).join();

  EXPECT_EQ(counted, 2000);
  const long full = NkMagInt_Driver::kFullWarnings;
  ASSERT_EQ(static_cast<long>(reports.size()), full + 2 + 1);
  for (long i = 0; i < full; ++i) {
    EXPECT_EQ(reports[i].message.rfind("The advance of 100 mm", 0), 0u)
        << reports[i].message;
  }
  EXPECT_EQ(reports[full].message.rfind("100 advances on this thread stopped "
                                        "short",
                                        0),
            0u)
      << reports[full].message;
  EXPECT_EQ(reports[full + 1].message.rfind("1000 advances on this thread", 0),
            0u)
      << reports[full + 1].message;
  // After the reset, in full again.
  EXPECT_EQ(reports.back().message.rfind("The advance of 100 mm", 0), 0u);
  // The other thread's warnings left this thread's count alone.
  EXPECT_EQ(
      NkMagInt_Driver::GetWarningCount(NkMagInt_Driver::kStoppedShortWarning),
      mainBefore);
}

// OneGoodStep's step-size underflow on Nkcerr passes the same limit.
TEST(NkWarningRateLimit, StepUnderflowComplaintsAreLimited) {
  std::string text;
  std::thread([&] {
    StraightChain chain(1.0);  // error equal to the step: always too large
    nktest::StreamCapture err(Nkcerr);
    for (int i = 0; i < 150; ++i) {
      double y[kStateArrayLength] = {0, 0, 0, 10, 0, 0};
      double dydx[kStateArrayLength] = {};
      chain.equation.RightHandSide(y, dydx);
      double x = 1e20, hdid = 0.0, hnext = 0.0;
      chain.Driver().OneGoodStep(y, dydx, x, 1.0, 1e-4, hdid, hnext);
    }
    text = err.Text();
  }).join();
  auto occurrences = [&](const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(occurrences("Stepsize underflow in Stepper"),
            NkMagInt_Driver::kFullWarnings);
  EXPECT_EQ(occurrences("100 step-size underflows on this thread"), 1);
}

// The warnings are formatted into fixed buffers: text that does not fit is
// cut, never written past the end.
TEST(NkWarningRateLimit, FormattedTextIsCutToItsBuffer) {
  char buffer[8 + 4];
  for (char& c : buffer) c = '#';
  const int length = 8;
  int used = NkMagInt_Driver::AppendFormatted(buffer, length, 0, "%s", "abcde");
  EXPECT_EQ(used, 5);
  used = NkMagInt_Driver::AppendFormatted(buffer, length, used, "%d", 12345);
  EXPECT_EQ(used, length - 1);
  EXPECT_STREQ(buffer, "abcde12");
  used = NkMagInt_Driver::AppendFormatted(buffer, length, used, "more");
  EXPECT_EQ(used, length - 1);
  EXPECT_STREQ(buffer, "abcde12");
  for (int i = length; i < length + 4; ++i) EXPECT_EQ(buffer[i], '#');
}

}  // namespace
