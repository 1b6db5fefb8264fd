/*
 * Averages two full-length helices from the same start, the second using the field where the first
 * one ends. The inherited Stepper supplies the halving and error estimate around this plain step.
 */
#include "helix/NkHelixImplicitEuler.hh"

NkHelixImplicitEuler::NkHelixImplicitEuler(NkMag_EqRhs* equation)
    : NkMagHelicalStepper(equation), fStartFieldHelix{}, fEndFieldHelix{} {}

NkHelixImplicitEuler::~NkHelixImplicitEuler() = default;

void NkHelixImplicitEuler::DumbStepper(const double y[], Hep3Vector B, double h,
                                       double yOut[]) {
  AdvanceHelix(y, B, h, fStartFieldHelix);
  // EvaluateField reads the time here.
  fStartFieldHelix[7] = y[7];
  Hep3Vector endField;
  EvaluateField(fStartFieldHelix, endField);
  AdvanceHelix(y, endField, h, fEndFieldHelix);

  for (int i = 0; i < kHelixVariables; ++i)
    yOut[i] = 0.5 * (fStartFieldHelix[i] + fEndFieldHelix[i]);
}
