/*
 * Follows a half-length helix to find the field at its end, then restarts from the beginning and
 * covers the full length in that field.
 */
#include "helix/NkHelixSimpleRunge.hh"

NkHelixSimpleRunge::NkHelixSimpleRunge(NkMag_EqRhs* equation)
    : NkMagHelicalStepper(equation), fMidHelix{} {}

NkHelixSimpleRunge::~NkHelixSimpleRunge() = default;

void NkHelixSimpleRunge::DumbStepper(const double y[], Hep3Vector B, double h,
                                     double yOut[]) {
  AdvanceHelix(y, B, 0.5 * h, fMidHelix);
  fMidHelix[7] = y[7];
  Hep3Vector midField;
  EvaluateField(fMidHelix, midField);
  AdvanceHelix(y, midField, h, yOut);
}
