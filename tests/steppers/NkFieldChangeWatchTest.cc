// The steppers that take the field as constant over a step report where it
// varies beyond what the accuracy asked allows, and stay silent in a
// uniform field; the reports are rate-limited per thread.  Each case runs
// on a thread of its own, so that it starts with the thread's counts at
// zero.

#include "steppers/NkFieldChangeWatch.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "host/NkIos.hh"
#include "steppers/NkConstRK4.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

template <class Body>
void OnNewThread(Body body) {
  std::thread worker(body);
  worker.join();
}

// Missed turning and whether it reports, from plain numbers: half of
// h k |B1 - B0| against a hundredth of the accuracy.
struct ThresholdCase {
  const char* name;
  double change;  // |B1 - B0| [CLHEP field units]
  double h;       // mm
  double k;       // 1/mm per field unit
  double eps;
  bool reports;
};

const double kTesla = CLHEP::tesla;
const ThresholdCase kThresholdCases[] = {
    // 0.5 * 100 * 1e-3 * 1e-6 T-units: half a missed turning of 5e-8.
    {"BelowTheShare", 1e-6 * kTesla, 100.0, 1e-3 / kTesla, 1e-5, false},
    {"AboveTheShare", 1e-5 * kTesla, 100.0, 1e-3 / kTesla, 1e-5, true},
    {"SameChangeLooserAccuracy", 1e-5 * kTesla, 100.0, 1e-3 / kTesla, 1e-3,
     false},
    // Not told an accuracy: the field managers' default smallest one.
    {"NotToldBelow", 1e-5 * kTesla, 100.0, 1e-3 / kTesla, 0.0, false},
    {"NotToldAbove", 1e-4 * kTesla, 100.0, 1e-3 / kTesla, 0.0, true},
    {"NoChange", 0.0, 100.0, 1e-3 / kTesla, 1e-8, false},
};

class FieldChangeThreshold
    : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(FieldChangeThreshold, ReportsWhenHalfTheMissedTurningExceedsItsShare) {
  const ThresholdCase& c = GetParam();
  OnNewThread([&c] {
    nktest::RecordingHandler handler;
    NkFieldChangeWatch watch("Test::Watch()");
    const double B0[3] = {0.0, 0.0, 1.0 * kTesla};
    const double B1[3] = {0.0, c.change, 1.0 * kTesla};
    watch.CompareEnds(B0, B1, c.h, c.k, c.eps);
    EXPECT_EQ(NkFieldChangeWatch::MissedStepsOfThread(), c.reports ? 1 : 0);
    ASSERT_EQ(handler.reports.size(), c.reports ? 1u : 0u);
    if (c.reports) {
      const nktest::Report& report = handler.reports.front();
      EXPECT_EQ(report.origin, "Test::Watch()");
      EXPECT_EQ(report.code, "GeomField1002");
      EXPECT_EQ(report.severity, kNkWarning);
      EXPECT_NE(report.message.find("missed turning"), std::string::npos)
          << report.message;
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Numbers, FieldChangeThreshold,
                         ::testing::ValuesIn(kThresholdCases),
                         nktest::CaseName());

// 2000 missed steps of one thread: three reports in full, then one line
// each at the 10th, 100th and 1000th, with the count.
TEST(NkFieldChangeWatch, ReportsInFullThenCounts) {
  OnNewThread([] {
    nktest::RecordingHandler handler;
    NkFieldChangeWatch watch("Test::Watch()");
    const double B0[3] = {0.0, 0.0, 1.0 * kTesla};
    const double B1[3] = {0.0, 0.1 * kTesla, 1.0 * kTesla};
    constexpr int kSteps = 2000;
    for (int step = 0; step < kSteps; ++step) {
      watch.CompareEnds(B0, B1, 10.0, 1e-3 / kTesla, 1e-6);
    }
    EXPECT_EQ(NkFieldChangeWatch::MissedStepsOfThread(), kSteps);
    ASSERT_EQ(handler.reports.size(), 6u);
    for (int r = 0; r < 3; ++r) {
      EXPECT_NE(handler.reports[r].message.find("missed turning"),
                std::string::npos);
    }
    const char* counts[] = {"10 steps", "100 steps", "1000 steps"};
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(handler.reports[3 + r].message.rfind(counts[r], 0), 0u)
          << handler.reports[3 + r].message;
    }
  });
}

// Once the thread's full reports are spent, another stepper's first miss
// still reports, in one line; its next misses are only counted.
TEST(NkFieldChangeWatch, EveryWatchReportsItsFirstMiss) {
  OnNewThread([] {
    nktest::RecordingHandler handler;
    const double B0[3] = {0.0, 0.0, 1.0 * kTesla};
    const double B1[3] = {0.0, 0.1 * kTesla, 1.0 * kTesla};
    NkFieldChangeWatch first("Test::First()");
    for (int step = 0; step < 5; ++step) {
      first.CompareEnds(B0, B1, 10.0, 1e-3 / kTesla, 1e-6);
    }
    ASSERT_EQ(handler.reports.size(), 3u);
    NkFieldChangeWatch second("Test::Second()");
    for (int step = 0; step < 3; ++step) {
      second.CompareEnds(B0, B1, 10.0, 1e-3 / kTesla, 1e-6);
    }
    ASSERT_EQ(handler.reports.size(), 4u);
    EXPECT_EQ(handler.reports.back().origin, "Test::Second()");
    EXPECT_EQ(handler.reports.back().message.rfind("6 steps", 0), 0u)
        << handler.reports.back().message;
  });
}

struct StepperCase {
  const char* name;
  NkMagIntegratorStepper* (*make)(NkMag_UsualEqRhs*);
};
void PrintTo(const StepperCase& c, std::ostream* os) { *os << c.name; }

template <class S>
NkMagIntegratorStepper* Make(NkMag_UsualEqRhs* e) {
  return new S(e);
}
NkMagIntegratorStepper* MakeConstRK4(NkMag_UsualEqRhs* e) {
  return new NkConstRK4(e, kStateArrayLength);
}

const StepperCase kSteppers[] = {
    {"ExactHelix", Make<NkExactHelixStepper>},
    {"HelixExplicitEuler", Make<NkHelixExplicitEuler>},
    {"ConstRK4", MakeConstRK4},
    {"CheckedHelix", Make<NkCheckedHelixStepper>},
};

// Reports of a host loop of chord steps over a metre at the accuracy eps.
std::vector<nktest::Report> ReportsOfATrack(const StepperCase& c,
                                            NkMagneticField* field,
                                            double eps) {
  std::vector<nktest::Report> reports;
  OnNewThread([&] {
    nktest::RecordingHandler handler;
    NkMag_UsualEqRhs equation(field);
    const double momentum = 200.0 * CLHEP::MeV;
    const double mass = 105.6583755 * CLHEP::MeV;
    equation.SetChargeMomentumMass(-1.0, momentum, mass);
    std::unique_ptr<NkMagIntegratorStepper> stepper(c.make(&equation));
    NkChordFinder chordFinder(field, 0.01 * CLHEP::mm, stepper.get());
    const double kinetic = std::sqrt(momentum * momentum + mass * mass) - mass;
    NkFieldTrack track(Hep3Vector(100.0, -50.0, -200.0), 0.0,
                       Hep3Vector(0.6, -0.76, 0.25).unit(), kinetic, mass,
                       -1.0, Hep3Vector());
    const double length = 1.0 * CLHEP::m;
    constexpr int kMaxCalls = 100000;
    for (int call = 0; call < kMaxCalls && track.GetCurveLength() < length;
         ++call) {
      if (!(chordFinder.AdvanceChordLimited(
                track, length - track.GetCurveLength(), eps, Hep3Vector(),
                0.0) > 0.0)) {
        break;
      }
    }
    reports = handler.reports;
  });
  return reports;
}

class ConstantFieldStepper : public ::testing::TestWithParam<StepperCase> {
 protected:
  // The default handler of a report made before a test installs its own.
  nktest::StreamCapture fErr{Nkcerr};
};

TEST_P(ConstantFieldStepper, SilentInAUniformField) {
  NkUniformMagField field(Hep3Vector(0.2, -0.1, 1.5) * CLHEP::tesla);
  EXPECT_TRUE(ReportsOfATrack(GetParam(), &field, 1e-8).empty());
}

// In the solenoid the field these steppers take as constant changes by
// about 1e-3 of itself per step: they end 940 to 3.9e6 times the accuracy
// asked off, which they now say.
TEST_P(ConstantFieldStepper, ReportsInTheSolenoid) {
  NkDELPHIMagField field;
  const std::vector<nktest::Report> reports =
      ReportsOfATrack(GetParam(), &field, 1e-6);
  ASSERT_FALSE(reports.empty());
  // Rate-limited: the first in full, then counts at powers of ten.
  EXPECT_LE(reports.size(), 8u);
  const std::string origin = std::string("Nk") + GetParam().name;
  for (const nktest::Report& report : reports) {
    EXPECT_EQ(report.origin.rfind(origin, 0), 0u) << report.origin;
    EXPECT_EQ(report.code, "GeomField1002");
    EXPECT_EQ(report.severity, kNkWarning);
  }
}

// One AccurateAdvance of 20 cm: the driver takes the zero-error steps of
// the exact helix as they stand, in one or a few long steps, so that only
// the field at the advance's end shows what the last step missed.
std::vector<nktest::Report> ReportsOfOneAdvance(const StepperCase& c,
                                                NkMagneticField* field,
                                                double eps) {
  std::vector<nktest::Report> reports;
  OnNewThread([&] {
    nktest::RecordingHandler handler;
    NkMag_UsualEqRhs equation(field);
    const double momentum = 200.0 * CLHEP::MeV;
    const double mass = 105.6583755 * CLHEP::MeV;
    equation.SetChargeMomentumMass(-1.0, momentum, mass);
    std::unique_ptr<NkMagIntegratorStepper> stepper(c.make(&equation));
    NkMagInt_Driver driver(0.01 * CLHEP::mm, stepper.get(),
                           stepper->GetNumberOfVariables());
    const double kinetic = std::sqrt(momentum * momentum + mass * mass) - mass;
    NkFieldTrack track(Hep3Vector(100.0, -50.0, -200.0), 0.0,
                       Hep3Vector(0.6, -0.76, 0.25).unit(), kinetic, mass,
                       -1.0, Hep3Vector());
    driver.AccurateAdvance(track, 200.0 * CLHEP::mm, eps, 0.0);
    reports = handler.reports;
  });
  return reports;
}

TEST_P(ConstantFieldStepper, OneAdvanceSilentInAUniformField) {
  NkUniformMagField field(Hep3Vector(0.2, -0.1, 1.5) * CLHEP::tesla);
  EXPECT_TRUE(ReportsOfOneAdvance(GetParam(), &field, 1e-8).empty());
}

TEST_P(ConstantFieldStepper, OneAdvanceReportsInTheSolenoid) {
  NkDELPHIMagField field;
  const std::vector<nktest::Report> reports =
      ReportsOfOneAdvance(GetParam(), &field, 1e-6);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().code, "GeomField1002");
}

INSTANTIATE_TEST_SUITE_P(All, ConstantFieldStepper,
                         ::testing::ValuesIn(kSteppers), nktest::CaseName());

}  // namespace
