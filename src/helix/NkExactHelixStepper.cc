/*
 * Carries the state along one helix in the field at the step's start and reports zero error. The
 * watch is told of the field before the advance and of the end state after it.
 */
#include "helix/NkExactHelixStepper.hh"

#include "host/NkException.hh"

NkExactHelixStepper::NkExactHelixStepper(NkMag_EqRhs* equation)
    : NkMagHelicalStepper(equation),
      fWatch("NkExactHelixStepper::Stepper()") {
  // Every step counts as exact: its error is zero.
  SetReportsNoError(true);
}

NkExactHelixStepper::~NkExactHelixStepper() = default;

void NkExactHelixStepper::Stepper(const double yInput[],
                                  const double /*dydx*/[], double step,
                                  double yOut[], double yErr[]) {
  Hep3Vector field;
  EvaluateField(yInput, field);
  // The watch must get yInput before the advance, because yOut may be the same array and would
  // overwrite it.
  const double B[3] = {field.x(), field.y(), field.z()};
  fWatch.StepStarts(yInput, B, CoefficientMagnitude(), GetAccuracyInUse());
  AdvanceHelix(yInput, field, step, yOut);
  fWatch.StepEnds(yOut, step);
  for (int i = 0; i < kHelixVariables; ++i) yErr[i] = 0.0;
}

void NkExactHelixStepper::DumbStepper(const double y[], Hep3Vector B, double h,
                                      double yOut[]) {
  AdvanceHelix(y, B, h, yOut);
  NkException("NkExactHelixStepper::DumbStepper", "GeomField0002", kNkFatal,
              "Should not be called. Stepper must do all the work.");
}
