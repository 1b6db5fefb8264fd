// The driver's status lines and warnings, as a user sees them.
//
// The diagnostics keep per-thread counters that never reset.  Each counter
// of the main thread is driven by a single test here, so that the order of
// calls is known whether the tests run one per process or all in one.

#include "driver/NkMagInt_Driver.hh"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkGeometryTolerance.hh"
#include "host/NkIos.hh"
#include "support/NkStraightStepper.hh"
#include "support/NkTestSupport.hh"

namespace {

struct DriverSetup {
  DriverSetup()
      : field(Hep3Vector(0, 0, 0)),
        equation(&field),
        stepper(&equation, 4),
        driver(0.01 * CLHEP::mm, &stepper, 6, 1) {}
  NkUniformMagField field;
  NkMag_UsualEqRhs equation;
  nktest::StraightStepper stepper;
  NkMagInt_Driver driver;
};

NkFieldTrack TrackAt(const Hep3Vector& position, const Hep3Vector& direction,
                     double curveLength, double kineticEnergy = 10.0) {
  return NkFieldTrack(position, 0.0, direction, kineticEnergy, 1.0, 1.0,
                      Hep3Vector(), 0.0, curveLength);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Columns of a status line, counted from 0: the step number, the curve
// length, ..., the kinetic energy (10), the three lengths (11-13) and the
// requested step (14).
constexpr int kKinEnergyColumn = 10;
constexpr int kSubStepColumn = 12;
constexpr int kRequestColumn = 14;

const char* const kHeader =
    "       NkMagInt_Driver: Current Position  and  Direction \n"
    "Step# s-curve     X(mm)     Y(mm)     Z(mm)     N_x      N_y      N_z "
    "   N^2-1     N(0).N  KinEner       Track-l     Step-len     Step-len "
    "  ReqStep \n";

TEST(NkMagInt_DriverStatus, FirstSubStepPrintsHeaderStartAndCurrent) {
  DriverSetup s;
  nktest::StreamCapture out(Nkcout);
  // A line for a track far along, so that the start track below (curve
  // length 0) shows no length since the last line printed.
  s.driver.PrintStat_Aux(TrackAt(Hep3Vector(), Hep3Vector(0, 0, 1), 1e6),
                         1.0, 0.0, 5, 0.0, 1.0);
  out.Clear();

  Nkcout.precision(9);
  const NkFieldTrack start =
      TrackAt(Hep3Vector(1.23456789, 2, 3), Hep3Vector(0, 0, 1), 0.0);
  const NkFieldTrack current =
      TrackAt(Hep3Vector(1.23456789, 7, 3), Hep3Vector(0, 1, 0), 5.0);
  s.driver.PrintStatus(start, current, -1.0, 1);
  EXPECT_EQ(Nkcout.precision(), 9);  // restored
  Nkcout.precision(6);

  // The start track is numbered 0, the current one marked "Start"; the
  // positions are written with 5 digits.
  const std::string expected =
      std::string(kHeader) +
      "    0       0   1.2346         2         3        0        0        1 "
      "       0          1      10           0            0            0 "
      " InitialStep  \n"
      "Start       5   1.2346         7         3        0        1        0 "
      "       0          0      10           5            5            5 "
      " InitialStep  \n";
  EXPECT_EQ(out.Text(), expected);
}

TEST(NkMagInt_DriverStatus, LaterSubStepsAndVerboseLevels) {
  DriverSetup s;
  nktest::StreamCapture out(Nkcout);
  const NkFieldTrack start = TrackAt(Hep3Vector(), Hep3Vector(1, 0, 0), 0.0);
  const NkFieldTrack current =
      TrackAt(Hep3Vector(2, 0, 0), Hep3Vector(1, 0, 0), 2.0);

  // A later sub-step: one line, no header, the requested step printed.
  s.driver.PrintStatus(start, current, 8.0, 4);
  std::vector<std::string> lines = Lines(out.Text());
  ASSERT_EQ(lines.size(), 1u) << out.Text();
  EXPECT_EQ(Words(lines[0]).front(), "4");
  EXPECT_EQ(Words(lines[0])[kRequestColumn], "8");

  // Above verbose level 3: the header and the start track every time, the
  // current track never.
  out.Clear();
  s.driver.SetVerboseLevel(4);
  s.driver.PrintStatus(start, current, 8.0, 7);
  lines = Lines(out.Text());
  ASSERT_EQ(lines.size(), 3u) << out.Text();
  EXPECT_EQ(lines[0] + "\n" + lines[1] + "\n", kHeader);
  EXPECT_EQ(Words(lines[2]).front(), "0");
  EXPECT_EQ(Words(lines[2])[1], "0");  // the start's curve length
}

TEST(NkMagInt_DriverStatus, StatusFromArraysPrintsTheMomentumAsEnergy) {
  DriverSetup s;
  nktest::StreamCapture out(Nkcout);
  const double startArr[kStateArrayLength] = {0, 0, 0, 0, 0, 5};
  const double currentArr[kStateArrayLength] = {0, 0, 3, 0, 5, 0};
  s.driver.PrintStatus(startArr, 2.0, currentArr, 5.0, 3.0, 2);
  const std::vector<std::string> lines = Lines(out.Text());
  ASSERT_EQ(lines.size(), 1u) << out.Text();
  const std::vector<std::string> words = Words(lines[0]);
  EXPECT_EQ(words[1], "5");                 // xcurrent
  EXPECT_EQ(words[kKinEnergyColumn], "5");  // |p| at rest mass 0
  EXPECT_EQ(words[11], "3");                // xcurrent - xstart
  EXPECT_EQ(words[9], "0");                 // N(0).N: z, then y
}

TEST(NkMagInt_DriverStatus, StatusLineColumnsAndCarriedSubStep) {
  DriverSetup s;
  nktest::StreamCapture out(Nkcout);
  Nkcout.precision(4);
  // |N|^2 - 1 with 3 digits and N(0).N with 6, whatever the stream's
  // precision; the rest with the stream's precision.
  s.driver.PrintStat_Aux(
      TrackAt(Hep3Vector(0.123456, 0, 0), Hep3Vector(1, 0, 0.1), 10.0, 2.5),
      -1.0, 1.0, -3, 0.5, 0.123456789);
  EXPECT_EQ(Nkcout.precision(), 4);
  std::vector<std::string> words = Words(Lines(out.Text()).at(0));
  ASSERT_EQ(words.size(), 15u) << out.Text();
  EXPECT_EQ(words[0], "Start");
  EXPECT_EQ(words[2], "0.1235");
  EXPECT_EQ(words[8], "0.01");
  EXPECT_EQ(words[9], "0.123457");
  EXPECT_EQ(words[kKinEnergyColumn], "2.5");
  EXPECT_EQ(words[kRequestColumn], "InitialStep");
  Nkcout.precision(6);

  // The sub-step length is the growth of the curve length since the line
  // before; with no growth a start line (-1) repeats the last one printed,
  // any other line shows 0.
  struct Line {
    double curveLength;
    int subStepNo;
    const char* subStep;
  };
  for (const Line& line : {Line{12.0, 2, "2"}, Line{12.0, -1, "2"},
                           Line{12.0, 3, "0"}, Line{12.0, -1, "0"},
                           Line{12.5, -1, "0.5"}}) {
    out.Clear();
    s.driver.PrintStat_Aux(
        TrackAt(Hep3Vector(), Hep3Vector(1, 0, 0), line.curveLength), 1.0,
        0.0, line.subStepNo, 0.0, 1.0);
    words = Words(out.Text());
    ASSERT_EQ(words.size(), 15u) << out.Text();
    EXPECT_EQ(words[kSubStepColumn], line.subStep)
        << "at " << line.curveLength << ", step " << line.subStepNo;
  }
}

const char* const kSmallStepLong =
    "The stepsize for the next iteration, 0.001, is too small - in Step "
    "number 7.\n"
    "The minimum for the driver is 0.01\n"
    "Requested integr. length was 100 .\n"
    "The size of this sub-step was 0.5 .\n"
    "The integrations has already gone 42.5";
const char* const kSmallStepShort =
    "Too small 'next' step 0.001, step-no: 7\n"
    ", this sub-step: 0.5,  req_tot_len: 100, done: 42.5, min: 0.01";

TEST(NkMagInt_DriverWarnings, SmallStepWarningShortensAfterTen) {
  // Warnings issued in this process so far (this test is their only
  // caller), so that a repeated run still knows what to expect.
  static int issued = 0;
  DriverSetup s;
  nktest::RecordingHandler handler;
  for (int call = 0; call < 11; ++call) {
    s.driver.WarnSmallStepSize(0.001, 100.0, 0.5, 42.5, 7);
    ASSERT_EQ(handler.reports.size(), static_cast<size_t>(call + 1));
    const nktest::Report& r = handler.reports.back();
    EXPECT_EQ(r.origin, "NkMagInt_Driver::WarnSmallStepSize()");
    EXPECT_EQ(r.code, "GeomField1001");
    EXPECT_EQ(r.severity, kNkWarning);
    EXPECT_EQ(r.message, issued < 10 ? kSmallStepLong : kSmallStepShort)
        << "warning " << issued + 1;
    ++issued;
  }
  // A verbose level above 10 always asks for the long form.
  s.driver.SetVerboseLevel(11);
  s.driver.WarnSmallStepSize(0.001, 100.0, 0.5, 42.5, 7);
  ++issued;
  EXPECT_EQ(handler.reports.back().message, kSmallStepLong);
}

// The counters are the calling thread's: a thread gets the long form for its
// first ten warnings whatever another thread has issued before, and its
// end-point maximum starts from zero.  Run on two threads one after the
// other, so the main thread's counters stay as the tests above expect.
TEST(NkMagInt_DriverWarnings, EveryThreadCountsItsOwnWarnings) {
  std::vector<nktest::Report> reports[2];
  for (std::vector<nktest::Report>& threadReports : reports) {
    std::thread worker([&threadReports] {
      DriverSetup s;
      nktest::RecordingHandler handler;
      for (int call = 0; call < 11; ++call) {
        s.driver.WarnSmallStepSize(0.001, 100.0, 0.5, 42.5, 7);
      }
      // An excess of 1e-5 is a new maximum only for a thread that has not
      // kept the excess of 1 from before.
      s.driver.WarnEndPointTooFar((1 + 1e-5) * 10.0, 10.0, 1e-3, 1);
      s.driver.WarnEndPointTooFar(20.0, 10.0, 1e-3, 0);
      threadReports = handler.reports;
    });
    worker.join();
  }
  for (const std::vector<nktest::Report>& threadReports : reports) {
    ASSERT_EQ(threadReports.size(), 12u);
    for (int call = 0; call < 10; ++call) {
      EXPECT_EQ(threadReports[call].message, kSmallStepLong)
          << "warning " << call + 1;
    }
    EXPECT_EQ(threadReports[10].message, kSmallStepShort);
    EXPECT_EQ(threadReports[11].origin, "NkMagInt_Driver::WarnEndPointTooFar()");
  }
}

TEST(NkMagInt_DriverWarnings, TooManyStepsGivesTheFractionDone) {
  DriverSetup s;
  nktest::RecordingHandler handler;
  s.driver.WarnTooManyStep(0.0, 10.0, 2.5);
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].origin, "NkMagInt_Driver::WarnTooManyStep()");
  EXPECT_EQ(handler.reports[0].code, "GeomField1001");
  EXPECT_EQ(handler.reports[0].severity, kNkWarning);
  EXPECT_EQ(handler.reports[0].message,
            "The number of steps used in the Integration driver (Runge-Kutta) "
            "is too many.\n"
            "Integration of the interval was not completed !\n"
            "Only a 25 % fraction of it was done.");
}

const char* const kEndPointLead =
    "The integration produced an end-point which \n"
    "is further from the start-point than the curve length.\n";

TEST(NkMagInt_DriverWarnings, EndPointTooFarConditions) {
  // The largest excess seen is process-wide and only grows: each run of
  // this test works with excesses a hundred times those of the run before,
  // and counts the warnings issued so far.
  static double scale = 1e-3;
  static int issued = 0;
  scale *= 100.0;
  const double r = scale;  // a relative excess larger than any seen before
  const double h = 10.0 * CLHEP::mm;

  DriverSetup s;
  nktest::RecordingHandler handler;
  auto warns = [&](double endPointDist, double curveLength, double epsilon,
                   int debugFlag) {
    const size_t before = handler.reports.size();
    s.driver.WarnEndPointTooFar(endPointDist, curveLength, epsilon, debugFlag);
    const bool warned = handler.reports.size() > before;
    if (warned) ++issued;
    return warned;
  };

  // debugFlag 0 keeps the largest excess and warns about nothing.
  EXPECT_FALSE(warns((1 + r) * h, h, 1e-6, 0));
  // A 4 % larger excess is not worth a warning, since the one above was
  // kept; it is kept in its turn.
  EXPECT_FALSE(warns((1 + 1.04 * r) * h, h, 10 * r, 1));
  // A zero curve length neither warns nor spoils the kept excess ...
  EXPECT_FALSE(warns(1.0, 0.0, 10 * r, 1));
  // ... so that 1.09 r (less than 5 % above 1.04 r) is kept silently, and
  // 1.15 r (more than 5 % above 1.09 r) warns.
  EXPECT_FALSE(warns((1 + 1.09 * r) * h, h, 10 * r, 1));
  EXPECT_TRUE(warns((1 + 1.15 * r) * h, h, 10 * r, 1));
  // An excess at or beyond epsilon warns even when it is no new maximum.
  EXPECT_TRUE(warns((1 + 1e-7) * h, h, 1e-7, 1));
  EXPECT_FALSE(warns((1 + 1e-7) * h, h, 2e-7, 1));
  // A debug flag above 1 always warns, except for curve lengths not above
  // the surface tolerance.
  EXPECT_TRUE(warns(0.5 * h, h, 1e-3, 2));
  const double tolerance =
      NkGeometryTolerance::GetInstance()->GetSurfaceTolerance();
  EXPECT_FALSE(warns(2 * tolerance, tolerance, 1e-3, 2));

  const nktest::Report& r0 = handler.reports.back();
  EXPECT_EQ(r0.origin, "NkMagInt_Driver::WarnEndPointTooFar()");
  EXPECT_EQ(r0.code, "GeomField1001");
  EXPECT_EQ(r0.severity, kNkWarning);
  const std::string body =
      "  Distance of endpoints = 5, curve length = 10\n"
      "  Difference (curveLen-endpDist)= 5, relative = 0.5, epsilon =  0.001";
  EXPECT_EQ(r0.message, (issued <= 10 ? kEndPointLead : "") + body);

  // The two lead lines come with the first ten warnings of the process,
  // and afterwards with a debug flag above 2.
  while (issued < 11) ASSERT_TRUE(warns(0.5 * h, h, 1e-3, 2));
  EXPECT_EQ(handler.reports.back().message, body);
  ASSERT_TRUE(warns(0.5 * h, h, 1e-3, 3));
  EXPECT_EQ(handler.reports.back().message, kEndPointLead + body);
}

}  // namespace
