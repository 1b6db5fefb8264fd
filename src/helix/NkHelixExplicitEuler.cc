/*
 * Advances by two half-step helices, looking the field up again at the half-way point, and takes
 * the error from the start-field helix continued to full length. The field watch brackets that
 * work in Stepper, while DumbStepper is one plain helix.
 */
#include "helix/NkHelixExplicitEuler.hh"

NkHelixExplicitEuler::NkHelixExplicitEuler(NkMag_EqRhs* equation)
    : NkMagHelicalStepper(equation),
      fWatch("NkHelixExplicitEuler::Stepper()") {}

NkHelixExplicitEuler::~NkHelixExplicitEuler() = default;

void NkHelixExplicitEuler::Stepper(const double yInput[],
                                   const double /*dydx*/[], double step,
                                   double yOut[], double yErr[]) {
  Hep3Vector startField;
  EvaluateField(yInput, startField);
  const double B[3] = {startField.x(), startField.y(), startField.z()};
  fWatch.StepStarts(yInput, B, CoefficientMagnitude(), GetAccuracyInUse());
  // yErr becomes two halves minus whole, and yOut keeps the two-half state.
  HelixHalvesAgainstWhole(yInput, startField, step, yOut, yErr);
  fWatch.StepEnds(yOut, step);
}

void NkHelixExplicitEuler::DumbStepper(const double y[], Hep3Vector B, double h,
                                       double yOut[]) {
  AdvanceHelix(y, B, h, yOut);
}
