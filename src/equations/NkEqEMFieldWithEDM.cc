/*
 * Adds an electric-dipole precession to the spin derivative of a charge in electric and magnetic
 * fields. An evaluation first has the base class fill slots 0-8 and return the magnetic-moment
 * bracket, then builds the dipole bracket from the same u, e and spin, and writes slots 9-11 from
 * the weighted sum of both.
 */
#include "equations/NkEqEMFieldWithEDM.hh"

#include <cmath>

#include "host/NkIos.hh"

NkEqEMFieldWithEDM::NkEqEMFieldWithEDM(NkElectroMagneticField* emField)
    : NkEqEMFieldWithSpin(emField, "NkEqEMFieldWithEDM") {}

NkEqEMFieldWithEDM::~NkEqEMFieldWithEDM() = default;

void NkEqEMFieldWithEDM::SetEdmCoupling(double eta) {
  if (!std::isfinite(eta)) {
    Nkcerr << "NkEqEMFieldWithEDM::SetEdmCoupling: the coupling must be "
           << "finite; it stays " << fEdmCoupling << "." << std::endl;
    return;
  }
  fEdmCoupling = eta;
}

void NkEqEMFieldWithEDM::EvaluateRhsGivenB(const double y[],
                                           const double field[],
                                           double dydx[]) const {
  // The magnetic-moment part is the spin equation's own, so that a zero
  // coupling reproduces that equation bit for bit.
  double beta, gamma, invBeta, e[3], bmt[3];
  MotionAndBracket(y, field, dydx, beta, gamma, invBeta, e, bmt);
  // The base call has just put the unit momentum into slots 0-2, so this read must follow it.
  const double ux = dydx[0], uy = dydx[1], uz = dydx[2];
  const double Bx = field[0], By = field[1], Bz = field[2];
  const double ex = e[0], ey = e[1], ez = e[2];
  const double Sx = y[9], Sy = y[10], Sz = y[11];

  // These products serve the expansion of S x (u x B) as u (S.B) - B (u.S).
  const double uDotS = (ux * Sx + uy * Sy) + uz * Sz;
  const double uDotE = (ux * ex + uy * ey) + uz * ez;
  const double SDotB = (Sx * Bx + Sy * By) + Sz * Bz;
  // With gamma = 2 and beta = 0.866 the factor before u.e is 1.732 / 3 = 0.577.
  const double c4 = ((beta * gamma) / (gamma + 1.0)) * uDotE;
  // Per unit path the electric term is e / beta (e per unit time).
  const double edmX = (ux * SDotB - Bx * uDotS) +
                      (Sy * ez - Sz * ey) * invBeta - c4 * (Sy * uz - Sz * uy);
  const double edmY = (uy * SDotB - By * uDotS) +
                      (Sz * ex - Sx * ez) * invBeta - c4 * (Sz * ux - Sx * uz);
  const double edmZ = (uz * SDotB - Bz * uDotS) +
                      (Sx * ey - Sy * ex) * invBeta - c4 * (Sx * uy - Sy * ux);

  const double w = SpinFrequencyFactor();
  const double h = kEdmHalf * fEdmCoupling;
  dydx[9] = w * (h * edmX + bmt[0]);
  dydx[10] = w * (h * edmY + bmt[1]);
  dydx[11] = w * (h * edmZ + bmt[2]);
}
