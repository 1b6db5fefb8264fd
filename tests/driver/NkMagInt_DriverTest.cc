/*
 * Checks how the driver picks, accepts, limits and reports its sub-steps. Most tests use a
 * straight-line stepper in a zero field with an error per length chosen by the test, so that step
 * sizes, pass counts and end positions can be worked out by hand. A recording stepper wrapped
 * around it shows the step sizes the driver tried, while a recording handler or stream capture,
 * set up before the call under test, collects what was reported. Reports of fatal severity return
 * to the test here, so the driver's behaviour after them is checked too. The last test replaces
 * the straight line by a real field and compares with an analytic helix.
 */
#include "driver/NkMagInt_Driver.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkHelixReference.hh"
#include "support/NkRecordingStepper.hh"
#include "support/NkStraightStepper.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::StraightStepper;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A particle moving along x, a zero field and a straight-line stepper of
// chosen order and error.
struct StraightSetup {
  // An error per length of zero makes every trial step acceptable. The default minimum step of
  // 0.01 lies below the sub-steps most tests ask for, so these go through error control.
  explicit StraightSetup(int order, double errorPerLength = 0.0,
                         double hmin = 0.01)
      : field(Hep3Vector(0, 0, 0)),
        equation(&field),
        stepper(&equation, order, errorPerLength),
        driver(hmin, &stepper, 6, 1) {
    equation.SetChargeMomentumMass(1.0, 1.0, 1.0);
  }
  // Starts at the origin along x with kinetic energy 10 and mass 1. A non-zero curve length moves
  // only the path counter, which lets a test separate the length advanced from the absolute curve
  // length.
  NkFieldTrack Track(double curveLength = 0.0) const {
    return NkFieldTrack(Hep3Vector(0, 0, 0), 0.0, Hep3Vector(1, 0, 0), 10.0,
                        1.0, 1.0, Hep3Vector(), 0.0, curveLength);
  }
  // The order of these members matters: each is built from the address of the one before, and the
  // driver takes its control parameters from the stepper's order, so the stepper must be
  // constructed first.
  NkUniformMagField field;
  NkMag_UsualEqRhs equation;
  StraightStepper stepper;
  NkMagInt_Driver driver;
};

// The sub-step budget is 250 divided by the order, rounded down: 62 for order 4, 83 for order 3.
// The exponents are -1/order for shrinking and -1/(order + 1) for growing. Errcon is the error
// ratio at which growth reaches its fivefold limit, (5 / 0.9) to the power 1/pgrow: 0.18^5 =
// 1.889568e-4 for order 4 and 0.18^6 = 3.4012224e-5 for order 5.
TEST(NkMagInt_Driver, ControlParametersFollowTheOrder) {
  StraightSetup four(4), five(5), three(3), two(2);
  EXPECT_EQ(four.driver.GetMaxNumberOfSteps(), 62);
  EXPECT_DOUBLE_EQ(four.driver.GetPshrnk(), -0.25);
  EXPECT_DOUBLE_EQ(four.driver.GetPgrow(), -0.2);
  EXPECT_NEAR(four.driver.GetErrcon(), 1.889568e-4, 1e-10);
  EXPECT_EQ(five.driver.GetMaxNumberOfSteps(), 50);
  EXPECT_DOUBLE_EQ(five.driver.GetPgrow(), -1.0 / 6.0);
  EXPECT_NEAR(five.driver.GetErrcon(), 3.4012224e-5, 1e-12);
  EXPECT_EQ(three.driver.GetMaxNumberOfSteps(), 83);
  EXPECT_EQ(two.driver.GetMaxNumberOfSteps(), 125);
  EXPECT_DOUBLE_EQ(four.driver.GetSafety(), 0.9);
  EXPECT_DOUBLE_EQ(four.driver.GetSmallestFraction(), 1e-12);
}

// Each of the three bad constructions gives exactly one report, and the constructor then carries
// on because the handler returns.
TEST(NkMagInt_Driver, InvalidConstructionIsAFatalReport) {
  nktest::RecordingHandler handler;
  StraightSetup s(4);
  StraightStepper orderZero(&s.equation, 0);
  NkMagInt_Driver badOrder(0.01, &orderZero, 6, 1);
  NkMagInt_Driver tooMany(0.01, &s.stepper, 13, 1);
  NkMagInt_Driver noStepper(0.01, nullptr, 6, 1);
  ASSERT_EQ(handler.reports.size(), 3u);
  for (const nktest::Report& r : handler.reports) {
    EXPECT_EQ(r.code, "GeomField0002");
    EXPECT_EQ(r.severity, kNkFatal);
  }
  // When the host returns, the driver is still usable within its limits.
  EXPECT_EQ(badOrder.GetMaxNumberOfSteps(), 250);
  // The 13 variables asked for are cut to the length of the state arrays, so later loops over the
  // variables stay inside them.
  EXPECT_EQ(tooMany.GetNumberOfVariables(), kStateArrayLength);
  NkFieldTrack track = s.Track();
  EXPECT_FALSE(noStepper.AccurateAdvance(track, 1.0, 1e-4));
}

// The norm is the error divided by the tolerance, so 1 is the border between accepting and
// repeating a step.
struct StepSizeCase {
  const char* name;
  double errMaxNorm;
  double expected;          // for ComputeNewStepSize, step 10, order 4
  double expectedLimited;   // for ComputeNewStepSize_WithinLimits
};

class NkMagInt_DriverStepSize : public ::testing::TestWithParam<StepSizeCase> {};

TEST_P(NkMagInt_DriverStepSize, ProposesTheNextStep) {
  const StepSizeCase& c = GetParam();
  StraightSetup s(4);
  EXPECT_NEAR(s.driver.ComputeNewStepSize(c.errMaxNorm, 10.0), c.expected,
              1e-12 * c.expected);
  EXPECT_NEAR(s.driver.ComputeNewStepSize_WithinLimits(c.errMaxNorm, 10.0),
              c.expectedLimited, 1e-12 * c.expectedLimited);
}

// A norm that is zero, negative or not a number cannot go through the power law, so both forms
// answer with fivefold growth, 50. The limits show in two cases: 1e8 gives 9 x 0.01 = 0.09, raised
// to 1, and 1e-5 gives 9 x 10 = 90, cut to 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, NkMagInt_DriverStepSize,
    ::testing::Values(
        StepSizeCase{"Zero", 0.0, 50.0, 50.0},
        StepSizeCase{"NotANumber", kNaN, 50.0, 50.0},
        StepSizeCase{"Negative", -1.0, 50.0, 50.0},
        StepSizeCase{"AtTolerance", 1.0, 9.0, 9.0},
        StepSizeCase{"TwiceTolerance", 2.0, 9.0 * std::pow(2.0, -0.25),
                     9.0 * std::pow(2.0, -0.25)},
        StepSizeCase{"FarAbove", 1e8, 9.0 * 1e-2, 1.0},
        StepSizeCase{"HalfTolerance", 0.5, 9.0 * std::pow(0.5, -0.2),
                     9.0 * std::pow(0.5, -0.2)},
        StepSizeCase{"BelowErrcon", 1e-5, 9.0 * std::pow(1e-5, -0.2), 50.0}),
    nktest::CaseName());

// A zero length counts as done and returns true with a warning, while a negative one returns false
// and asks for the event to be aborted. Neither reaches the stepper or moves the track.
TEST(NkMagInt_Driver, NonPositiveRequestsAreReported) {
  StraightSetup s(4);
  nktest::RecordingHandler handler;
  NkFieldTrack track = s.Track(3.0);
  EXPECT_TRUE(s.driver.AccurateAdvance(track, 0.0, 1e-4));
  EXPECT_FALSE(s.driver.AccurateAdvance(track, -2.5, 1e-4));
  ASSERT_EQ(handler.reports.size(), 2u);
  EXPECT_EQ(handler.reports[0].origin, "NkMagInt_Driver::AccurateAdvance()");
  EXPECT_EQ(handler.reports[0].code, "GeomField1001");
  EXPECT_EQ(handler.reports[0].severity, kNkWarning);
  EXPECT_EQ(handler.reports[0].message, "Proposed step is zero; hstep = 0 !");
  EXPECT_EQ(handler.reports[1].code, "GeomField0003");
  EXPECT_EQ(handler.reports[1].severity, kNkEventAbort);
  EXPECT_EQ(handler.reports[1].message,
            "Invalid run condition.\n"
            "Proposed step is negative; hstep = -2.5.\n"
            "Requested step cannot be negative! Aborting event.");
  EXPECT_EQ(track.GetCurveLength(), 3.0);
  EXPECT_EQ(track.GetPosition(), Hep3Vector(0, 0, 0));
  EXPECT_EQ(s.stepper.stepperCalls, 0);
}

// A length that is not a number fails every ordered comparison, so tests for zero and negative
// values alone would let it through. It and infinity are each refused with one event-abort report
// before any step.
TEST(NkMagInt_Driver, NonFiniteRequestLeavesTheTrackAlone) {
  StraightSetup s(4);
  nktest::RecordingHandler handler;
  NkFieldTrack track = s.Track(3.0);
  EXPECT_FALSE(s.driver.AccurateAdvance(track, kNaN, 1e-4));
  EXPECT_FALSE(s.driver.AccurateAdvance(track, HUGE_VAL, 1e-4));
  ASSERT_EQ(handler.reports.size(), 2u);
  EXPECT_EQ(handler.reports[0].code, "GeomField0003");
  EXPECT_EQ(handler.reports[0].severity, kNkEventAbort);
  EXPECT_EQ(track.GetCurveLength(), 3.0);
  EXPECT_EQ(s.stepper.stepperCalls, 0);
}

struct InitialStepCase {
  const char* name;
  double hinitial;
  double expectedFirst;
};

class NkMagInt_DriverInitialStep
    : public ::testing::TestWithParam<InitialStepCase> {};

// The driver is built on the recorder rather than taken from the setup, so the size of each trial
// can be seen. With no error the first trial is accepted, and the first recorded step is the
// driver's own choice.
TEST_P(NkMagInt_DriverInitialStep, ChoosesTheFirstSubStep) {
  StraightSetup s(4);
  nktest::RecordingStepper recorder(&s.stepper);
  NkMagInt_Driver driver(0.01, &recorder, 6, 1);
  NkFieldTrack track = s.Track();
  driver.AccurateAdvance(track, 100.0, 1e-6, GetParam().hinitial);
  ASSERT_FALSE(recorder.steps.empty());
  EXPECT_DOUBLE_EQ(recorder.steps.front(), GetParam().expectedFirst);
}

// The proposed first step is used only when it lies strictly between a millionth of the request
// and the request itself. Otherwise the whole length of 100 is tried, as for a proposal of exactly
// 1e-6 x 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, NkMagInt_DriverInitialStep,
    ::testing::Values(InitialStepCase{"Inside", 7.0, 7.0},
                      InitialStepCase{"EqualToRequest", 100.0, 100.0},
                      InitialStepCase{"AboveRequest", 150.0, 100.0},
                      InitialStepCase{"AtMillionth", 1e-6 * 100.0, 100.0},
                      InitialStepCase{"Zero", 0.0, 100.0},
                      InitialStepCase{"Negative", -3.0, 100.0}),
    nktest::CaseName());

// The steps 1, 5 and 25 cover 31 of the 100. The next proposal would be 125, which is cut to the
// 69 that remain, so the advance ends on the requested length.
TEST(NkMagInt_Driver, ZeroErrorGrowsFivefoldUntilCut) {
  StraightSetup s(4);
  nktest::RecordingStepper recorder(&s.stepper);
  NkMagInt_Driver driver(0.01, &recorder, 6, 1);
  NkFieldTrack track = s.Track();
  EXPECT_TRUE(driver.AccurateAdvance(track, 100.0, 1e-3, 1.0));
  const std::vector<double> expected = {1.0, 5.0, 25.0, 69.0};
  ASSERT_EQ(recorder.steps.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_DOUBLE_EQ(recorder.steps[i], expected[i]);
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), 100.0);
  EXPECT_NEAR(track.GetPosition().x(), 100.0, 1e-12);

  // With no initial step the whole length goes in one sub-step.
  recorder.steps.clear();
  NkFieldTrack again = s.Track();
  EXPECT_TRUE(driver.AccurateAdvance(again, 100.0, 1e-3, 0.0));
  EXPECT_EQ(recorder.steps.size(), 1u);
}

// The sub-step just taken is what is judged, not the next proposal: 0.05 would grow to 0.25, above
// the limit of 0.1, yet the advance still ends. The track keeps the length already covered.
TEST(NkMagInt_Driver, AStepBelowEpsTimesRequestEndsTheAdvance) {
  StraightSetup s(4);
  NkFieldTrack track = s.Track();
  // 0.05 is above 1e-6 * 100 but below eps * hstep = 0.1.
  EXPECT_FALSE(s.driver.AccurateAdvance(track, 100.0, 1e-3, 0.05));
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), 0.05);

  // The smallest fraction is taken of the start curve length.
  NkFieldTrack far = s.Track(1e12);
  // The limit becomes 1e-9 x 1e12 = 1000, far above the sub-step of 0.5, while eps x hstep is only
  // 1e-4 and cannot be what ends the advance.
  s.driver.SetSmallestFraction(1e-9);
  EXPECT_FALSE(s.driver.AccurateAdvance(far, 100.0, 1e-6, 0.5));
  // Doubles near 1e12 are about 1.2e-4 apart and 0.5 is a multiple of that spacing, so the
  // subtraction loses nothing.
  EXPECT_DOUBLE_EQ(far.GetCurveLength() - 1e12, 0.5);
}

// An error of 0.59049 eps h keeps every next step equal to the last
// (0.9 x (0.59049^2)^-0.1 = 1), so a request of N + 0.5 steps of length 1
// takes N + 1 passes.
TEST(NkMagInt_Driver, StepBudgetOfSixtyTwoPasses) {
  const double eps = 1e-3;
  // Requests of 60.5 and 61.5 need 61 and 62 passes, the last one being half a step. Reaching the
  // budget on the 62nd pass already returns false, even though the length is complete, so callers
  // must read the curve length to tell the two apart.
  for (const auto& [passes, expected] :
       std::vector<std::pair<int, bool>>{{61, true}, {62, false}}) {
    StraightSetup s(4, 0.59049 * eps);
    NkFieldTrack track = s.Track();
    const double request = passes - 0.5;
    EXPECT_EQ(s.driver.AccurateAdvance(track, request, eps, 1.0), expected)
        << passes << " passes";
    // The derivative is evaluated once at the start of each sub-step, so its call count is the
    // number of passes.
    EXPECT_EQ(s.stepper.derivativeCalls, passes);
    // Also when it reports failure the end state is complete.
    EXPECT_DOUBLE_EQ(track.GetCurveLength(), request);
  }
  StraightSetup s(4, 0.59049 * eps);
  NkFieldTrack track = s.Track();
  EXPECT_FALSE(s.driver.AccurateAdvance(track, 1000.0, eps, 1.0));
  // When length remains, one pass beyond the budget of 62 is still made before the loop stops,
  // which gives 63 steps of length 1.
  EXPECT_EQ(s.stepper.derivativeCalls, 63);
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), 63.0);
}

// With a minimum step of 1, only the first sub-step of 0.5 is small. Later ones grow fivefold from
// it and stay above the minimum, so the count of small steps remains 1 and none of them is
// non-initial.
TEST(NkMagInt_Driver, SubStepsAtTheMinimumGoWithoutErrorControl) {
  StraightSetup s(4, 0.0, 1.0);
  NkFieldTrack track = s.Track();
  // 0.5 is at most the minimum step: a quick step, counted as initial.
  EXPECT_TRUE(s.driver.AccurateAdvance(track, 10.0, 1e-3, 0.5));
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), 10.0);
  nktest::StreamCapture out(Nkcout);
  s.driver.PrintStatisticsReport();
  EXPECT_NE(out.Text().find(" Small= 1 Non-initial small= 0"),
            std::string::npos)
      << out.Text();
}

TEST(NkMagInt_Driver, FailedSubStepAdvancesByTheLengthIntegrated) {
  // An error always 100 times the tolerance: every trial fails, the last
  // state is kept, and x moves by the length that state was integrated
  // over, so position and curve length agree.
  const double eps = 1e-4;
  // Both the error and the tolerance scale with the step, so their ratio stays at 100 however
  // short the trial. Each trial shrinks by 0.9 x 100^-0.25, about 0.285, and the loop can only end
  // at its limit of 100 trials. The minimum step of zero plays no part here.
  StraightSetup s(4, 100.0 * eps, 0.0);
  double y[kStateArrayLength] = {0, 0, 0, 10, 0, 0};
  double dydx[kStateArrayLength] = {};
  s.equation.RightHandSide(y, dydx);
  // Starting at zero keeps x + h different from x even for the tiny last trials, so the underflow
  // exit is not taken.
  double x = 0.0, hdid = 0.0, hnext = 0.0;
  s.driver.OneGoodStep(y, dydx, x, 8.0, eps, hdid, hnext);
  EXPECT_EQ(s.stepper.stepperCalls, 100);
  EXPECT_GT(hdid, 0.0);
  EXPECT_DOUBLE_EQ(x, hdid);
  EXPECT_DOUBLE_EQ(y[0], hdid);
  EXPECT_LT(hnext, hdid);
}

// Doubles near 1e20 are 16384 apart, so adding a step of 1 or less leaves x unchanged. The first
// trial has error ratio 1 / 1e-4 = 1e4, which proposes 0.09, raised to a tenth of the step, 0.1.
// The driver then finds x + 0.1 equal to x and gives up. These complaints are rate-limited per
// thread, so the exact text appears only while the thread's first full ones are not used up.
TEST(NkMagInt_Driver, StepUnderflowIsReported) {
  StraightSetup s(4, 1.0);  // error equal to the step: always too large
  double y[kStateArrayLength] = {0, 0, 0, 10, 0, 0};
  double dydx[kStateArrayLength] = {};
  s.equation.RightHandSide(y, dydx);
  double x = 1e20, hdid = 0.0, hnext = 0.0;
  nktest::StreamCapture err(Nkcerr);
  s.driver.OneGoodStep(y, dydx, x, 1.0, 1e-4, hdid, hnext);
  EXPECT_EQ(err.Text(),
            "NkMagIntegratorDriver::OneGoodStep:\n"
            "  Stepsize underflow in Stepper \n"
            "  Step's start x=1e+20 and end x= 1e+20 are equal !! \n"
            "  Due to step-size= 0.1 . Note that input step was 1\n");
  // The second trial is never integrated, so the state and the length done are those of the single
  // trial of length 1.
  EXPECT_EQ(s.stepper.stepperCalls, 1);
  EXPECT_DOUBLE_EQ(hdid, 1.0);
  EXPECT_DOUBLE_EQ(y[0], 1.0);
}

TEST(NkMagInt_Driver, SpinErrorCountsOnlyForANonZeroSpin) {
  // The stepper writes a large spin error; it matters only with a spin.
  class SpinErrorStepper : public StraightStepper {
   public:
    using StraightStepper::StraightStepper;
    // The base call keeps the motion and the call count, and the spin error is written afterwards
    // so that it is not overwritten. Index 9 lies beyond the six integrated variables, so the
    // error array must have room for the spin entries too.
    void Stepper(const double y[], const double dydx[], double h,
                 double yOut[], double yErr[]) override {
      StraightStepper::Stepper(y, dydx, h, yOut, yErr);
      yErr[9] = 1.0;
    }
  };
  StraightSetup s(4);
  SpinErrorStepper stepper(&s.equation, 4);
  // Although only six variables are integrated, the driver reads the spin from entries 9 to 11 of
  // the state to decide whether its error counts.
  NkMagInt_Driver driver(0.0, &stepper, 6, 1);
  double noSpin[kStateArrayLength] = {0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0};
  double spin[kStateArrayLength] = {0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1};
  double dydx[kStateArrayLength] = {1, 0, 0, 0, 0, 0};
  double x = 0.0, hdid, hnext;
  driver.OneGoodStep(noSpin, dydx, x, 5.0, 1e-3, hdid, hnext);
  EXPECT_EQ(stepper.stepperCalls, 1);
  // The first call moved x forward, so it is set back to give both calls the same start.
  x = 0.0;
  driver.OneGoodStep(spin, dydx, x, 5.0, 1e-3, hdid, hnext);
  // The spin error stays at 1 whatever the step, far over the accuracy of 1e-3, so all 100 trials
  // are used. Without a spin the same error was ignored and one trial was enough.
  EXPECT_EQ(stepper.stepperCalls, 1 + 100);
}

// The bounds are exclusive: 1e-8 and 1e-16 themselves are refused with a message and the default
// of 1e-12 stays in force.
TEST(NkMagInt_Driver, SmallestFractionBounds) {
  StraightSetup s(4);
  nktest::StreamCapture err(Nkcerr);
  s.driver.SetSmallestFraction(1e-8);
  s.driver.SetSmallestFraction(1e-16);
  EXPECT_EQ(s.driver.GetSmallestFraction(), 1e-12);
  EXPECT_EQ(err.Text(),
            "Warning: SmallestFraction not changed. \n"
            "  Proposed value was 1e-08\n"
            "  Value must be between 1.e-8 and 1.e-16\n"
            "Warning: SmallestFraction not changed. \n"
            "  Proposed value was 1e-16\n"
            "  Value must be between 1.e-8 and 1.e-16\n");
  s.driver.SetSmallestFraction(1e-10);
  EXPECT_EQ(s.driver.GetSmallestFraction(), 1e-10);
}

TEST(NkMagInt_Driver, StatisticsReport) {
  StraightSetup s(4);
  nktest::StreamCapture out(Nkcout);
  // An unusual precision is set to show that the report puts the caller's value back. The stream
  // is shared by the whole program, so the usual 6 is restored below.
  Nkcout.precision(3);
  s.driver.PrintStatisticsReport();
  EXPECT_EQ(Nkcout.precision(), 3);
  Nkcout.precision(6);
  EXPECT_EQ(out.Text(),
            "NkMagInt_Driver Statistics of steps undertaken. \n"
            "NkMagInt_Driver: Number of Steps:  Total= 0 Bad= 0 Small= 0 "
            "Non-initial small= 0\n"
            "MID dyerr:  maximum= 0 Sum small= 0 std::sqrt(Sum large^2): "
            "pos= 0 vel= 0 Total h-distance: small= 0 large= 0\n");

  // Verbosity above 1 announces itself and reports at destruction.
  out.Clear();
  { NkMagInt_Driver verbose(0.01, &s.stepper, 6, 2); }
  EXPECT_EQ(out.Text().find("MagIntDriver version: Accur-Adv: invE_nS, "
                            "QuickAdv-2sqrt with Statistics  enabled \n"),
            0u);
  EXPECT_NE(out.Text().find("NkMagInt_Driver Statistics of steps"),
            std::string::npos);
}

// The error length is the larger of the position error and the step times the relative momentum
// error. For a step of 10, errors 3e-6 and 1e-7 give max(3e-6, 1e-6) = 3e-6, while 1e-6 and 1e-6
// give max(1e-6, 1e-5) = 1e-5.
TEST(NkMagInt_Driver, QuickAdvanceErrorLength) {
  struct Case {
    double posErr, momRelErr, h, expected;
  };
  StraightSetup s(4);
  for (const Case& c : {Case{3e-6, 1e-7, 10.0, 3e-6},
                        Case{1e-6, 1e-6, 10.0, 1e-5}, Case{0, 0, 10.0, 0.0}}) {
    class FixedError : public StraightStepper {
     public:
      FixedError(NkEquationOfMotion* eq, double pos, double mom)
          : StraightStepper(eq, 4, 0.0, 0.125), fPos(pos), fMom(mom) {}
      void Stepper(const double y[], const double dydx[], double h,
                   double yOut[], double yErr[]) override {
        StraightStepper::Stepper(y, dydx, h, yOut, yErr);
        yErr[0] = fPos;
        // The relative error is multiplied by the momentum magnitude, because the stepper's error
        // array holds absolute values and the driver divides by the momentum again.
        yErr[4] = fMom * std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
      }
      double fPos, fMom;
    };
    FixedError stepper(&s.equation, c.posErr, c.momRelErr);
    NkMagInt_Driver driver(0.01, &stepper, 6, 1);
    NkFieldTrack track = s.Track(2.0);
    double dydx[kStateArrayLength] = {1, 0, 0, 0, 0, 0};
    double chord = -1.0, dyerr = -1.0;
    EXPECT_TRUE(driver.QuickAdvance(track, dydx, c.h, chord, dyerr));
    EXPECT_NEAR(dyerr, c.expected, 1e-18);
    EXPECT_EQ(chord, 0.125);
    EXPECT_DOUBLE_EQ(track.GetCurveLength(), 2.0 + c.h);
    // Six variables: the time is carried as h / v (kinetic energy 10, mass 1).
    const double p = std::sqrt(10.0 * 10.0 + 2.0 * 10.0);
    EXPECT_NEAR(track.GetLabTime(), c.h * 11.0 / (p * CLHEP::c_light), 1e-15);
  }
  nktest::RecordingHandler handler;
  NkFieldTrack track = s.Track();
  double dydx[kStateArrayLength] = {}, a, b, c;
  // The overload with one more output only reports that it is not implemented, and still returns
  // true when the host lets it go on.
  EXPECT_TRUE(s.driver.QuickAdvance(track, dydx, 1.0, a, b, c));
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].origin, "NkMagInt_Driver::QuickAdvance()");
  EXPECT_EQ(handler.reports[0].code, "GeomField0001");
  EXPECT_EQ(handler.reports[0].severity, kNkFatal);
  EXPECT_EQ(handler.reports[0].message, "Not yet implemented.");
}

// Ten advances of 300 mm each continue from the state the previous one left, so errors add up over
// the whole path as they would in tracking.
TEST(NkMagInt_Driver, AccurateAdvanceFollowsTheHelix) {
  // A 200 MeV/c electron at 60 degrees to 2 T over three metres.
  const Hep3Vector B(0, 0, 2.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  NkClassicalRK4 stepper(&equation, 6);
  NkMagInt_Driver driver(0.01, &stepper, 6, 1);
  const Hep3Vector p = Hep3Vector(std::sqrt(0.75), 0.0, 0.5) * 200.0;
  equation.SetChargeMomentumMass(-1.0, p.mag(), 0.511);
  const nktest::HelixReference helix(Hep3Vector(), p, -1.0, B);
  // The track takes a kinetic energy, hence the total energy sqrt(p^2 + m^2) less the mass,
  // whereas the equation above is given the momentum.
  NkFieldTrack track(Hep3Vector(), 0.0, p.unit(),
                     std::sqrt(p.mag2() + 0.511 * 0.511) - 0.511, 0.511, -1.0,
                     Hep3Vector());
  const double eps = 1e-6, length = 3000.0;
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(driver.AccurateAdvance(track, length / 10, eps));
  }
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), length);
  // The accuracy bounds the error per unit length.
  EXPECT_LT((track.GetPosition() - helix.Position(length)).mag(), eps * length);
  // A magnetic field does no work, so any change of the momentum magnitude is integration error.
  EXPECT_NEAR(track.GetMomentum().mag(), p.mag(), 1e-6 * p.mag());
}

}  // namespace
