/*
 * Takes plain fourth-order Runge-Kutta steps and records the field met at each stage.
 * ComputeRightHandSide files the field at the start point and DumbStepper those of the three later
 * stages, so the record describes one step only when both calls used the same start.
 */
#include "steppers/NkClassicalRK4.hh"

#include <algorithm>

#include "host/NkException.hh"

NkClassicalRK4::NkClassicalRK4(NkEquationOfMotion* equation,
                               int numberOfVariables)
    : NkMagErrorStepper(equation, numberOfVariables, kStateArrayLength),
      fMidDerivative{},
      fTrialDerivative{},
      fTrialState{} {
  fStepFields.scheme = NkStepFieldRecord::kRungeKutta;
  fStepFields.stages = 4;
  fStepFields.a = NkStepFieldRecord::kClassicalA;
  fStepFields.b = NkStepFieldRecord::kClassicalB;
}

void NkClassicalRK4::ComputeRightHandSide(const double y[], double dydx[]) {
  double field[kMaxFieldComponents] = {};
  GetEquationOfMotion()->EvaluateRhsReturnB(y, dydx, field);
  fStepFields.SetStart(y, field);
}

NkClassicalRK4::~NkClassicalRK4() = default;

void NkClassicalRK4::DumbStepper(const double yIn[], const double dydx[],
                                 double h, double yOut[]) {
  const int nvar = std::min(GetNumberOfVariables(), kStateArrayLength);
  NkEquationOfMotion* equation = GetEquationOfMotion();

  // The time reaches the stage points even when it is not integrated.
  fTrialState[7] = yIn[7];
  yOut[7] = yIn[7];

  // Full size, since a field may write more components than the three of B.
  double field[kMaxFieldComponents] = {};
  fStepFields.step = h;
  const double hh = h * 0.5;
  const double h6 = h / 6.0;

  for (int i = 0; i < nvar; ++i) fTrialState[i] = hh * dydx[i] + yIn[i];
  equation->EvaluateRhsReturnB(fTrialState, fTrialDerivative, field);  // k2
  fStepFields.SetStage(1, field);

  for (int i = 0; i < nvar; ++i)
    fTrialState[i] = hh * fTrialDerivative[i] + yIn[i];
  equation->EvaluateRhsReturnB(fTrialState, fMidDerivative, field);  // k3
  fStepFields.SetStage(2, field);

  for (int i = 0; i < nvar; ++i) {
    fTrialState[i] = h * fMidDerivative[i] + yIn[i];
    // Adding k2 here frees fTrialDerivative for k4; it must follow the line above, which needs k3
    // alone.
    fMidDerivative[i] += fTrialDerivative[i];  // k2 + k3
  }
  equation->EvaluateRhsReturnB(fTrialState, fTrialDerivative, field);  // k4
  fStepFields.SetStage(3, field);

  for (int i = 0; i < nvar; ++i) {
    // With derivatives 1, 2, 2 and 3 and h = 6, the sum is (1 + 3) + (4 + 4) = 12 and h6 is 1, so
    // the slot grows by 12.
    yOut[i] = ((dydx[i] + fTrialDerivative[i]) +
               (fMidDerivative[i] + fMidDerivative[i])) *
                  h6 +
              yIn[i];
  }
  // Only a full 12-slot state has its spin integrated here, and the weighted sum does not by
  // itself keep the spin's length.
  if (nvar == kStateArrayLength) NormalisePolarizationVector(yOut);
}

void NkClassicalRK4::StepWithEst(const double* /*yIn*/, const double* /*dydx*/,
                                 double /*h*/, double* /*yOut*/,
                                 double& /*alpha2*/, double& /*beta2*/,
                                 const double* /*B1*/, double* /*B2*/) {
  NkException("NkClassicalRK4::StepWithEst()", "GeomField0001", kNkFatal,
              "Method no longer used.");
}
