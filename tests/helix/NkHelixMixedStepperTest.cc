/*
 * Checks how the mixed stepper chooses between its small-step stepper and a helix, by the angle
 * the track turns through in one step. Each test starts from the same proton setup and compares
 * either the text captured from Nkcout or the end state and chord distance. The call counts are
 * read from the line printed when the stepper is destroyed, so the capture is cleared just before
 * that. Reference steppers on the same equation supply the expected states.
 */
#include "helix/NkHelixMixedStepper.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "host/NkIos.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkTestSupport.hh"

namespace {

const char* const kPrefix =
    "In NkHelixMixedStepper Stepper for small steps is ";
const double kMomentum = 100.0 * CLHEP::MeV;

// The tests compare this text exactly, so the double space before "and" and the final newline
// matter.
std::string CallsLine(int small, int helix) {
  return "In HelixMixedStepper::Number of calls to smallStepStepper = " +
         std::to_string(small) +
         "  and Number of calls to Helix = " + std::to_string(helix) + "\n";
}

// A proton along x in 1 T along z.
struct ProtonSetup {
  ProtonSetup()
      : field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla)), equation(&field) {
    equation.SetChargeMomentumMass(1.0, kMomentum, 938.272);
    y[3] = kMomentum;
  }
  // Turning rate as the stepper computes it from |p| and |B|.
  double Rate() const {
    // About 0.003 rad per mm here, so the 0.33 pi threshold (1.037 rad) is reached near 346 mm.
    // The threshold test needs this product to round as it does in the stepper, so keep the order
    // of the factors.
    return std::fabs((-CLHEP::c_light * 1.0 * (1.0 / kMomentum)) *
                     (1.0 * CLHEP::tesla));
  }
  // Must stay ahead of equation, which is constructed with its address; members are built in
  // declaration order.
  NkUniformMagField field;
  NkMag_UsualEqRhs equation;
  double y[kStateArrayLength] = {};
  double dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {};
  double yErr[kStateArrayLength] = {};
};

struct ChoiceCase {
  const char* name;
  int number;
  const char* line;  // after the prefix, or the whole line
  bool prefixed;
};

class MixedStepperConstruction : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(MixedStepperConstruction, NamesTheSmallStepStepper) {
  const ChoiceCase& c = GetParam();
  ProtonSetup s;
  nktest::StreamCapture out(Nkcout);
  // Held by pointer so that the constructor's text can be checked first and the destructor's text
  // separately after reset().
  auto stepper = std::make_unique<NkHelixMixedStepper>(&s.equation, c.number);
  EXPECT_EQ(out.Text(), std::string(c.prefixed ? kPrefix : "") + c.line + "\n");
  // The order is 4 for every number in the table, whichever small-step stepper was chosen.
  EXPECT_EQ(stepper->IntegratorOrder(), 4);
  out.Clear();
  stepper.reset();
  EXPECT_EQ(out.Text(), CallsLine(0, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, MixedStepperConstruction,
    ::testing::Values(
        ChoiceCase{"ZeroMeansRK4", 0, "NkClassicalRK4", true},
        ChoiceCase{"ImplicitEuler", 1, "NkImplicitEuler", true},
        ChoiceCase{"SimpleRunge", 2, "NkSimpleRunge", true},
        ChoiceCase{"SimpleHeum", 3, "NkSimpleHeum", true},
        ChoiceCase{"ClassicalRK4", 4, "NkClassicalRK4", true},
        ChoiceCase{"HelixExplicitEuler", 5, "NkHelixExplicitEuler", true},
        ChoiceCase{"HelixImplicitEuler", 6, "NkHelixImplicitEuler", true},
        ChoiceCase{"HelixSimpleRunge", 7, "NkHelixSimpleRunge", true},
        ChoiceCase{"CashKarp", 8, "NkCashKarpRKF45", true},
        ChoiceCase{"ExactHelix", 9, "NkExactHelixStepper", true},
        ChoiceCase{"RKG3", 10, "NkRKG3_Stepper", true},
        ChoiceCase{"Eleven", 11, "Default NkClassicalRK4", true},
        ChoiceCase{"MinusOne", -1, "Default NkClassicalRK4", true}),
    nktest::CaseName());

// SetupStepper alone keeps 0 for the explicit Euler stepper.
TEST(NkHelixMixedStepper, SetupStepperZeroIsExplicitEuler) {
  ProtonSetup s;
  nktest::StreamCapture out(Nkcout);
  NkHelixMixedStepper mixed(&s.equation);
  // Drops what the constructor printed, leaving only the line from the direct SetupStepper call.
  out.Clear();
  std::unique_ptr<NkMagIntegratorStepper> euler(
      mixed.SetupStepper(&s.equation, 0));
  EXPECT_EQ(out.Text(), std::string(kPrefix) + "NkExplicitEuler\n");
  EXPECT_EQ(euler->IntegratorOrder(), 1);
}

// A step turning by exactly 0.33 pi follows helices; one a rounding
// shorter goes to the small-step stepper.
TEST(NkHelixMixedStepper, ThresholdAngleGoesAlongHelix) {
  ProtonSetup s;
  const double threshold = NkHelixMixedStepper::kHelixAngleThreshold;
  EXPECT_DOUBLE_EQ(threshold, 0.33 * CLHEP::pi);
  double step = threshold / s.Rate();
  // The division rounds, so rate times step may miss the threshold by a last bit. Each pass moves
  // step to the neighbouring double, up if the product is too small and down if too large, until
  // the product matches exactly.
  for (int i = 0; i < 8 && s.Rate() * step != threshold; ++i) {
    step = std::nextafter(step, s.Rate() * step < threshold ? 2 * step : 0.0);
  }
  ASSERT_EQ(s.Rate() * step, threshold);
  const double shorter = std::nextafter(step, 0.0);
  ASSERT_LT(s.Rate() * shorter, threshold);

  nktest::StreamCapture out(Nkcout);
  {
    NkHelixMixedStepper mixed(&s.equation);
    // dydx is still all zero; only the choice of branch is checked here, not the end state.
    mixed.Stepper(s.y, s.dydx, step, s.yOut, s.yErr);
    out.Clear();
  }
  EXPECT_EQ(out.Text(), CallsLine(0, 1));
  out.Clear();
  {
    NkHelixMixedStepper mixed(&s.equation);
    mixed.Stepper(s.y, s.dydx, shorter, s.yOut, s.yErr);
    out.Clear();
  }
  EXPECT_EQ(out.Text(), CallsLine(1, 0));
}

TEST(NkHelixMixedStepper, CountsPrintedAtDestruction) {
  ProtonSetup s;
  nktest::StreamCapture out(Nkcout);
  {
    NkHelixMixedStepper mixed(&s.equation, 4);
    s.equation.RightHandSide(s.y, s.dydx);
    // These turn by about 0.003, 0.03 and 0.3 rad, all below 1.037, so they count as small steps.
    for (double h : {1.0, 10.0, 100.0})
      mixed.Stepper(s.y, s.dydx, h * CLHEP::mm, s.yOut, s.yErr);
    // About 1.2 and 6.0 rad, both above the threshold, so they count as helix calls.
    for (double h : {400.0, 2000.0})
      mixed.Stepper(s.y, s.dydx, h * CLHEP::mm, s.yOut, s.yErr);
    out.Clear();
  }
  EXPECT_EQ(out.Text(), CallsLine(3, 2));
}

// The chord distance describes the step actually taken: the small-step
// stepper's own after a small step, the helix's after a helical one.
TEST(NkHelixMixedStepper, ChordDistanceOfTheStepTaken) {
  ProtonSetup s;
  nktest::StreamCapture out(Nkcout);
  NkHelixMixedStepper mixed(&s.equation, 4);
  NkClassicalRK4 rk4(&s.equation, 6);
  NkHelixExplicitEuler euler(&s.equation);
  NkExactHelixStepper exact(&s.equation);
  s.equation.RightHandSide(s.y, s.dydx);
  double ref[kStateArrayLength] = {}, refErr[kStateArrayLength] = {};
  const double epsChord = 1e-12 * CLHEP::mm;

  const double small = 50.0 * CLHEP::mm;
  mixed.Stepper(s.y, s.dydx, small, s.yOut, s.yErr);
  rk4.Stepper(s.y, s.dydx, small, ref, refErr);
  // Zero tolerance: the small step must be the very computation NkClassicalRK4 makes, not merely a
  // close one.
  EXPECT_TRUE(nktest::ArraysNear(s.yOut, ref, 6, 0.0));
  EXPECT_NEAR(mixed.DistChord(), rk4.DistChord(), epsChord);
  EXPECT_DOUBLE_EQ(mixed.GetCurveAngle(), s.Rate() * small);

  const double large = 600.0 * CLHEP::mm;
  mixed.Stepper(s.y, s.dydx, large, s.yOut, s.yErr);
  // The end state of a large step is compared with the explicit Euler helix, while the chord
  // distance below comes from the exact helix; that second call overwrites ref, which is no longer
  // needed.
  euler.Stepper(s.y, s.dydx, large, ref, refErr);
  EXPECT_TRUE(nktest::ArraysNear(s.yOut, ref, 6, 0.0));
  exact.Stepper(s.y, s.dydx, large, ref, refErr);
  EXPECT_NEAR(mixed.DistChord(), exact.DistChord(), epsChord);
}

}  // namespace
