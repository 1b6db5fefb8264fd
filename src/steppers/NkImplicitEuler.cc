/*
 * Predicts the end state with an Euler step, evaluates the equation once there, and advances yIn
 * with the mean of both derivatives. The trial arrays are members overwritten by each call, so one
 * object cannot serve concurrent calls.
 */
#include "steppers/NkImplicitEuler.hh"

#include <algorithm>

NkImplicitEuler::NkImplicitEuler(NkEquationOfMotion* equation,
                                 int numberOfVariables)
    : NkMagErrorStepper(equation, numberOfVariables, kStateArrayLength),
      fTrialDerivative{},
      fTrialState{} {}

NkImplicitEuler::~NkImplicitEuler() = default;

void NkImplicitEuler::DumbStepper(const double yIn[], const double dydx[],
                                  double h, double yOut[]) {
  const int nvar = std::min(GetNumberOfVariables(), kStateArrayLength);
  // Slot 7 is copied first, so that the loops overwrite it when it is integrated.
  yOut[7] = yIn[7];
  fTrialState[7] = yIn[7];

  for (int i = 0; i < nvar; ++i) fTrialState[i] = h * dydx[i] + yIn[i];
  GetEquationOfMotion()->RightHandSide(fTrialState, fTrialDerivative);

  for (int i = 0; i < nvar; ++i)
    yOut[i] = (dydx[i] + fTrialDerivative[i]) * (h * 0.5) + yIn[i];
}
