/*
 * Extends the magnetic equation of motion with a backward propagation mode. The mode is looked up
 * at each call, so a change takes effect at the next evaluation.
 */
#include "equations/NkErrorMag_UsualEqRhs.hh"

#include <cmath>

#include "host/NkErrorPropagatorData.hh"

NkErrorMag_UsualEqRhs::NkErrorMag_UsualEqRhs(NkMagneticField* magField)
    : NkMag_UsualEqRhs(magField) {}

NkErrorMag_UsualEqRhs::~NkErrorMag_UsualEqRhs() = default;

double NkErrorMag_UsualEqRhs::GetForceCoefficient() const {
  const bool backward =
      NkErrorPropagatorData::GetErrorPropagatorData()->GetMode() ==
      kBackwardMode;
  // Flips sign in the same mode as the momentum derivatives below, so the two must change
  // together.
  return backward ? -GetCoefficient() : GetCoefficient();
}

void NkErrorMag_UsualEqRhs::EvaluateRhsGivenB(const double y[],
                                              const double field[],
                                              double dydx[]) const {
  NkMag_UsualEqRhs::EvaluateRhsGivenB(y, field, dydx);

  if (NkErrorPropagatorData::GetErrorPropagatorData()->GetMode() !=
      kBackwardMode) {
    return;
  }
  // Only slots 3-5 are overwritten, with B x p in place of p x B; the rest stay as the base wrote
  // them. For p along y and B along z, dydx[3] is minus the coefficient times Bz.
  const double cof =
      (1.0 / std::sqrt((y[3] * y[3] + y[4] * y[4]) + y[5] * y[5])) *
      GetCoefficient();
  dydx[3] = (y[5] * field[1] - field[2] * y[4]) * cof;
  dydx[4] = (y[3] * field[2] - field[0] * y[5]) * cof;
  dydx[5] = (y[4] * field[0] - field[1] * y[3]) * cof;
}
