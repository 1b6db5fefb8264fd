/*
 * Evaluates the magnetic force on a charge from the momentum in slots 3-5 and the coefficient kept
 * by the base class. The momentum must not be zero, since its inverse scales the direction and the
 * force alike.
 */
#include "equations/NkMag_UsualEqRhs.hh"

#include <cmath>

NkMag_UsualEqRhs::NkMag_UsualEqRhs(NkMagneticField* magField)
    : NkMag_EqRhs(magField) {}

NkMag_UsualEqRhs::~NkMag_UsualEqRhs() = default;

void NkMag_UsualEqRhs::EvaluateRhsGivenB(const double y[],
                                         const double field[],
                                         double dydx[]) const {
  const double invMomentum =
      1.0 / std::sqrt((y[3] * y[3] + y[4] * y[4]) + y[5] * y[5]);
  const double cof = GetCoefficient() * invMomentum;

  dydx[0] = y[3] * invMomentum;
  dydx[1] = y[4] * invMomentum;
  dydx[2] = y[5] * invMomentum;

  // The force is perpendicular to the momentum, so |p| is constant along the exact solution.
  dydx[3] = cof * (y[4] * field[2] - y[5] * field[1]);
  dydx[4] = cof * (y[5] * field[0] - y[3] * field[2]);
  dydx[5] = cof * (y[3] * field[1] - y[4] * field[0]);
}
