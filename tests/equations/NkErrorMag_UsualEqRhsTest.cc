/*
 * Checks the error-propagation form of the magnetic equation of motion against the usual one under
 * different modes. One test gives both equations the same state and wants equal derivatives; the
 * other switches the mode between evaluations of a single equation and checks which signs flip.
 * The mode is state set through ModeGuard, outside the equation, so it must be in place before
 * RightHandSide runs.
 */
#include "equations/NkErrorMag_UsualEqRhs.hh"

#include <gtest/gtest.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkUniformMagField.hh"
#include "host/NkErrorPropagatorData.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

using nktest::ModeGuard;

struct ModeCase {
  const char* name;
  int mode;
};

class NkErrorMag_UsualEqRhsModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(NkErrorMag_UsualEqRhsModes, OtherModesAreTheLorentzEquationBitForBit) {
  ModeGuard guard(GetParam().mode);
  NkUniformMagField field(Hep3Vector(0.3, -0.2, 1.0) * CLHEP::tesla);
  NkMag_UsualEqRhs usual(&field);
  NkErrorMag_UsualEqRhs error(&field);
  // Zero momentum and mass suffice, as the coefficient follows the charge alone and the direction
  // is normalized from the momentum in y.
  usual.SetChargeMomentumMass(-1.0, 0.0, 0.0);
  error.SetChargeMomentumMass(-1.0, 0.0, 0.0);
  double y[kStateArrayLength] = {1, 2, 3, 120.0, -40.0, 75.0};
  // Both start zeroed, so slots that neither equation writes compare equal instead of holding
  // indeterminate values.
  double expected[kStateArrayLength] = {}, dydx[kStateArrayLength] = {};
  usual.RightHandSide(y, expected);
  error.RightHandSide(y, dydx);
  for (int i = 0; i < kStateArrayLength; ++i) EXPECT_EQ(dydx[i], expected[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, NkErrorMag_UsualEqRhsModes,
                         ::testing::Values(ModeCase{"Zero", 0},
                                           ModeCase{"One", 1},
                                           ModeCase{"Three", 3},
                                           ModeCase{"Negative", -2}),
                         nktest::CaseName());

// In backward mode the force is reversed and the direction kept; the mode
// is read at every evaluation.
TEST(NkErrorMag_UsualEqRhs, BackwardModeReversesTheForceOnly) {
  ModeGuard guard(NkErrorMag_UsualEqRhs::kBackwardMode);
  NkUniformMagField field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  NkErrorMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(+1.0, 1000.0, 938.272);
  double y[kStateArrayLength] = {0, 0, 0, 1000.0, 0, 0};
  double dydx[kStateArrayLength];
  for (double& d : dydx) d = 42.0;

  equation.RightHandSide(y, dydx);
  // Forward, 299.792458 * (x cross z) * 0.001 gives -0.299792458 along y; backward mode flips that
  // sign only.
  const double backward[6] = {1, 0, 0, 0, +0.299792458, 0};
  EXPECT_TRUE(nktest::ArraysNear(dydx, backward, 6, 1e-15));
  for (int i = 6; i < kStateArrayLength; ++i) EXPECT_EQ(dydx[i], 42.0);
  // The coefficient that steppers computing the force themselves read.
  EXPECT_EQ(equation.GetForceCoefficient(), -equation.GetCoefficient());

  // No new SetChargeMomentumMass call follows, so a mode cached at setup would fail here.
  ModeGuard::Set(0);
  equation.RightHandSide(y, dydx);
  const double forward[6] = {1, 0, 0, 0, -0.299792458, 0};
  EXPECT_TRUE(nktest::ArraysNear(dydx, forward, 6, 1e-15));
  EXPECT_EQ(equation.GetForceCoefficient(), equation.GetCoefficient());

  ModeGuard::Set(NkErrorMag_UsualEqRhs::kBackwardMode);
  equation.RightHandSide(y, dydx);
  EXPECT_TRUE(nktest::ArraysNear(dydx, backward, 6, 1e-15));
}

}  // namespace
