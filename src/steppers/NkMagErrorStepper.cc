/*
 * Covers each step twice through the derived class's DumbStepper, as two halves and as a whole,
 * and uses the difference both as the error and to correct the output. Stepper leaves three
 * positions behind for DistChord, which therefore describes the latest Stepper call.
 */
#include "steppers/NkMagErrorStepper.hh"

#include <algorithm>

#include "steppers/NkLineSection.hh"

NkMagErrorStepper::NkMagErrorStepper(NkEquationOfMotion* equation,
                                     int numberOfVariables,
                                     int numberOfStateVariables)
    : NkMagIntegratorStepper(equation, numberOfVariables,
                             numberOfStateVariables),
      fStartPoint(0.0, 0.0, 0.0),
      fHalfPoint(0.0, 0.0, 0.0),
      fEndPoint(0.0, 0.0, 0.0),
      fStartState{},
      fHalfState{},
      fHalfDerivative{},
      fFullStepState{} {}

NkMagErrorStepper::~NkMagErrorStepper() = default;

void NkMagErrorStepper::Stepper(const double y[], const double dydx[],
                                double h, double yOut[], double yErr[]) {
  const int nvar = std::min(GetNumberOfVariables(), kStateArrayLength);
  const int nstate = std::min(GetNumberOfStateVariables(), kStateArrayLength);
  // Richardson factor 1 / (2^order - 1), formed in integers.
  const double correction =
      1.0 / static_cast<double>((1 << IntegratorOrder()) - 1);

  // The start is copied because yOut may be y, and the full step still needs it after the second
  // half step has written yOut.
  for (int i = 0; i < nvar; ++i) fStartState[i] = y[i];
  // Slot 7 is set even when it is not integrated, so the work states do not keep a value from an
  // earlier step.
  fStartState[7] = y[7];
  fHalfState[7] = y[7];
  fFullStepState[7] = y[7];
  for (int i = nvar; i < nstate; ++i) yOut[i] = y[i];

  DumbStepper(fStartState, dydx, 0.5 * h, fHalfState);
  // The second half step needs the derivatives at the midpoint, since dydx holds only at the
  // start.
  GetEquationOfMotion()->RightHandSide(fHalfState, fHalfDerivative);
  DumbStepper(fHalfState, fHalfDerivative, 0.5 * h, yOut);
  fHalfPoint.set(fHalfState[0], fHalfState[1], fHalfState[2]);

  DumbStepper(fStartState, dydx, h, fFullStepState);

  for (int i = 0; i < nvar; ++i) {
    // The difference must be taken before yOut is corrected. For order 4 the factor is 1/15:
    // results 1.0015 and 1.0000 give an error of 0.0015 and an output of 1.0016.
    yErr[i] = yOut[i] - fFullStepState[i];
    yOut[i] = yErr[i] * correction + yOut[i];
  }

  fStartPoint.set(fStartState[0], fStartState[1], fStartState[2]);
  fEndPoint.set(yOut[0], yOut[1], yOut[2]);
}

double NkMagErrorStepper::DistChord() const {
  // != is true for a NaN component, which takes the segment form.
  if (fStartPoint.x() != fEndPoint.x() || fStartPoint.y() != fEndPoint.y() ||
      fStartPoint.z() != fEndPoint.z()) {
    return NkLineSection::Distline(fHalfPoint, fStartPoint, fEndPoint);
  }
  const Hep3Vector d = fHalfPoint - fStartPoint;
  return std::sqrt(d.x() * d.x() + d.y() * d.y() + d.z() * d.z());
}
