/*
 * Evaluates the derivatives once at a trial state half a step ahead and applies them over the
 * whole step from yIn.
 */
#include "steppers/NkSimpleRunge.hh"

#include <algorithm>

NkSimpleRunge::NkSimpleRunge(NkEquationOfMotion* equation,
                             int numberOfVariables)
    : NkMagErrorStepper(equation, numberOfVariables, kStateArrayLength),
      fTrialDerivative{},
      fTrialState{} {}

NkSimpleRunge::~NkSimpleRunge() = default;

void NkSimpleRunge::DumbStepper(const double yIn[], const double dydx[],
                                double h, double yOut[]) {
  const int nvar = std::min(GetNumberOfVariables(), kStateArrayLength);
  // The time is carried over first, so that the loops below replace it when it is itself
  // integrated.
  yOut[7] = yIn[7];
  fTrialState[7] = yIn[7];

  for (int i = 0; i < nvar; ++i) fTrialState[i] = (h * 0.5) * dydx[i] + yIn[i];
  GetEquationOfMotion()->RightHandSide(fTrialState, fTrialDerivative);

  for (int i = 0; i < nvar; ++i) yOut[i] = h * fTrialDerivative[i] + yIn[i];
}
