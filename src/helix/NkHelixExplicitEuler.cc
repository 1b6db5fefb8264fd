#include "helix/NkHelixExplicitEuler.hh"

NkHelixExplicitEuler::NkHelixExplicitEuler(NkMag_EqRhs* equation)
    : NkMagHelicalStepper(equation) {}

NkHelixExplicitEuler::~NkHelixExplicitEuler() = default;

void NkHelixExplicitEuler::Stepper(const double yInput[],
                                   const double /*dydx*/[], double step,
                                   double yOut[], double yErr[]) {
  Hep3Vector startField;
  EvaluateField(yInput, startField);
  HelixHalvesAgainstWhole(yInput, startField, step, yOut, yErr);
}

void NkHelixExplicitEuler::DumbStepper(const double y[], Hep3Vector B, double h,
                                       double yOut[]) {
  AdvanceHelix(y, B, h, yOut);
}
