/*
 * Advances the integrated slots by a three-stage rule whose first stage is the caller's dydx. The
 * trial arrays are members that each DumbStepper call overwrites.
 */
#include "steppers/NkSimpleHeum.hh"

#include <algorithm>

NkSimpleHeum::NkSimpleHeum(NkEquationOfMotion* equation, int numberOfVariables)
    : NkMagErrorStepper(equation, numberOfVariables, kStateArrayLength),
      fTrialDerivative{},
      fSecondTrialDerivative{},
      fTrialState{},
      fSecondTrialState{} {}

NkSimpleHeum::~NkSimpleHeum() = default;

void NkSimpleHeum::DumbStepper(const double yIn[], const double dydx[],
                               double h, double yOut[]) {
  const int nvar = std::min(GetNumberOfVariables(), kStateArrayLength);
  NkEquationOfMotion* equation = GetEquationOfMotion();
  // Both stages are evaluated at the start time when time is not integrated.
  fTrialState[7] = yIn[7];
  fSecondTrialState[7] = yIn[7];

  for (int i = 0; i < nvar; ++i)
    fTrialState[i] = (h * kFirstStage) * dydx[i] + yIn[i];
  equation->RightHandSide(fTrialState, fTrialDerivative);

  // Both trials start from yIn, not from each other. For y' = y, y = 1 and h = 0.3 they are 1.1
  // and 1.22, and the result is 1.3495.
  for (int i = 0; i < nvar; ++i)
    fSecondTrialState[i] = (h * kSecondStage) * fTrialDerivative[i] + yIn[i];
  equation->RightHandSide(fSecondTrialState, fSecondTrialDerivative);

  for (int i = 0; i < nvar; ++i) {
    yOut[i] = (dydx[i] * kStartWeight +
               fSecondTrialDerivative[i] * kSecondStageWeight) *
                  h +
              yIn[i];
  }
  // With fewer variables the loop above has not written the whole spin.
  if (nvar == kStateArrayLength) NormalisePolarizationVector(yOut);
}
