/*
 * Advances a state by one Cash-Karp step and measures how far the path bends from its chord.
 * Stepper combines the caller's start derivative with five further evaluations, then saves the
 * start, the end, the start derivative and the step length. DistChord works from that record, so
 * it must follow the Stepper call it describes; its auxiliary stepper redoes the first half of the
 * step to find the middle point.
 */
#include "steppers/NkCashKarpRKF45.hh"

#include <algorithm>
#include <cmath>

#include "host/NkException.hh"
#include "steppers/NkLineSection.hh"

// The auxiliary stepper is built with false and so holds a null helper itself, which ends the
// nesting one level down.
NkCashKarpRKF45::NkCashKarpRKF45(NkEquationOfMotion* equation,
                                 int numberOfVariables, bool withAuxiliary)
    : NkMagIntegratorStepper(equation, numberOfVariables, kStateArrayLength),
      fK2{},
      fK3{},
      fK4{},
      fK5{},
      fK6{},
      fStageState{},
      fInputCopy{},
      fLastStep(0.0),
      fLastStartState{},
      fLastEndState{},
      fLastStartDerivative{},
      fHalfStepState{},
      fHalfStepError{},
      fHalfStepper(withAuxiliary
                       ? new NkCashKarpRKF45(equation, numberOfVariables, false)
                       : nullptr) {}

NkCashKarpRKF45::~NkCashKarpRKF45() { delete fHalfStepper; }

void NkCashKarpRKF45::Stepper(const double y[], const double dydx[], double h,
                              double yOut[], double yErr[]) {
  const int nvar = std::min(GetNumberOfVariables(), kStateArrayLength);
  NkEquationOfMotion* equation = GetEquationOfMotion();

  // The time reaches the stages even when it is not integrated.
  yOut[7] = y[7];
  // With fewer than eight variables every stage sees the start time; with eight or more the stage
  // loops overwrite this slot.
  fStageState[7] = y[7];
  fInputCopy[7] = y[7];
  fLastStartState[7] = y[7];

  for (int i = 0; i < nvar; ++i) fInputCopy[i] = y[i];

  // The stages lie at the sums of their b rows, 0.2, 0.3, 0.6, 1 and 0.875 of the step: for h = 10
  // at 2, 3, 6, 10 and 8.75.
  for (int i = 0; i < nvar; ++i)
    fStageState[i] = (h * b21) * dydx[i] + fInputCopy[i];
  equation->RightHandSide(fStageState, fK2);

  for (int i = 0; i < nvar; ++i)
    fStageState[i] = (dydx[i] * b31 + fK2[i] * b32) * h + fInputCopy[i];
  equation->RightHandSide(fStageState, fK3);

  for (int i = 0; i < nvar; ++i) {
    fStageState[i] =
        (dydx[i] * b41 + fK2[i] * b42 + fK3[i] * b43) * h + fInputCopy[i];
  }
  equation->RightHandSide(fStageState, fK4);

  for (int i = 0; i < nvar; ++i) {
    fStageState[i] =
        (dydx[i] * b51 + fK2[i] * b52 + fK3[i] * b53 + fK4[i] * b54) * h +
        fInputCopy[i];
  }
  equation->RightHandSide(fStageState, fK5);

  for (int i = 0; i < nvar; ++i) {
    fStageState[i] = (dydx[i] * b61 + fK2[i] * b62 + fK3[i] * b63 +
                      fK4[i] * b64 + fK5[i] * b65) *
                         h +
                     fInputCopy[i];
  }
  equation->RightHandSide(fStageState, fK6);

  for (int i = 0; i < nvar; ++i) {
    // k2 has weight zero in the result, and k5 enters only the error below.
    yOut[i] = (dydx[i] * c1 + fK3[i] * c3 + fK4[i] * c4 + fK6[i] * c6) * h +
              fInputCopy[i];
    yErr[i] = (dydx[i] * dc1 + fK3[i] * dc3 + fK4[i] * dc4 + fK5[i] * dc5 +
               fK6[i] * dc6) *
              h;
    // Taken from the copy: when yOut is y, the end value has already replaced y[i].
    fLastStartState[i] = fInputCopy[i];
    fLastEndState[i] = yOut[i];
    fLastStartDerivative[i] = dydx[i];
  }
  fLastStep = h;
}

double NkCashKarpRKF45::DistChord() const {
  if (fHalfStepper == nullptr) {
    NkException("NkCashKarpRKF45::DistChord()", "GeomField0001", kNkFatal,
                "No auxiliary stepper: a chord distance needs a stepper "
                "built with withAuxiliary true.");
    return 0.0;
  }
  const Hep3Vector start(fLastStartState[0], fLastStartState[1],
                         fLastStartState[2]);
  const Hep3Vector end(fLastEndState[0], fLastEndState[1], fLastEndState[2]);

  // After a step of 10 this goes 5 from the saved start. The auxiliary overwrites its own record,
  // not this one.
  fHalfStepper->Stepper(fLastStartState, fLastStartDerivative, 0.5 * fLastStep,
                        fHalfStepState, fHalfStepError);
  const Hep3Vector middle(fHalfStepState[0], fHalfStepState[1],
                          fHalfStepState[2]);

  // != is true for a NaN component, which takes the segment form.
  if (start.x() != end.x() || start.y() != end.y() || start.z() != end.z())
    return NkLineSection::Distline(middle, start, end);
  const Hep3Vector d = middle - start;
  // Coinciding ends give no chord direction, so the distance is taken from the start point: an
  // offset of (3, 4, 0) gives 5.
  return std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
}

void NkCashKarpRKF45::StepWithEst(const double* /*yIn*/, const double* /*dydx*/,
                                  double /*h*/, double* /*yOut*/,
                                  double& /*alpha2*/, double& /*beta2*/,
                                  const double* /*B1*/, double* /*B2*/) {
  NkException("NkCashKarpRKF45::StepWithEst()", "GeomField0001", kNkFatal,
              "Method no longer used.");
}
