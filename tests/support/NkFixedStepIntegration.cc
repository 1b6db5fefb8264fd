/*
 * Marches a state in place with equal steps: each pass evaluates the derivative at the current
 * state, then the stepper overwrites that state, and its error estimate is dropped.
 */
#include "support/NkFixedStepIntegration.hh"

namespace nktest {

void IntegrateFixedSteps(NkMagIntegratorStepper& stepper,
                         double y[kStateArrayLength], double length,
                         int steps) {
  const double h = length / steps;
  for (int n = 0; n < steps; ++n) {
    // Zeroed on every pass, so a slot the right-hand side leaves unset has zero slope.
    double dydx[kStateArrayLength] = {};
    double yErr[kStateArrayLength] = {};
    stepper.ComputeRightHandSide(y, dydx);
    stepper.Stepper(y, dydx, h, y, yErr);
  }
}

void MakeState(const Hep3Vector& position, const Hep3Vector& momentum,
               double time, const Hep3Vector& spin,
               double y[kStateArrayLength]) {
  y[0] = position.x();
  y[1] = position.y();
  y[2] = position.z();
  y[3] = momentum.x();
  y[4] = momentum.y();
  y[5] = momentum.z();
  y[6] = 0.0;
  y[7] = time;
  y[8] = 0.0;
  y[9] = spin.x();
  y[10] = spin.y();
  y[11] = spin.z();
}

}  // namespace nktest
