#include "equations/NkEqEMFieldWithEDM.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkEqMagElectricField.hh"
#include "host/NkIos.hh"

NkEqEMFieldWithEDM::NkEqEMFieldWithEDM(NkElectroMagneticField* emField)
    : NkEquationOfMotion(emField) {}

NkEqEMFieldWithEDM::~NkEqEMFieldWithEDM() = default;

void NkEqEMFieldWithEDM::SetChargeMomentumMass(double particleCharge,
                                               double /*momentum*/,
                                               double particleMass) {
  fChargeCoefficient = particleCharge * CLHEP::eplus * CLHEP::c_light;
  fMass = particleMass;
  fFrequencyFactor = (1.0 / particleMass) * CLHEP::c_light;
  fParticleCharge = particleCharge;
}

void NkEqEMFieldWithEDM::SetAnomaly(double anomaly) {
  if (!std::isfinite(anomaly)) {
    Nkcerr << "NkEqEMFieldWithEDM::SetAnomaly: the anomaly must be finite; "
           << "it stays " << fAnomaly << "." << std::endl;
    return;
  }
  fAnomaly = anomaly;
}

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
  double momentum, energy;
  NkEqMagElectricField::ChargedMotionRhs(y, field, fChargeCoefficient, fMass,
                                         dydx, momentum, energy);
  // The speed of the state: an electric field changes it along the step.
  const double beta = momentum / energy;
  const double gamma = energy / fMass;
  const double invBeta = energy / momentum;
  const double ux = dydx[0], uy = dydx[1], uz = dydx[2];
  const double Bx = field[0], By = field[1], Bz = field[2];
  const double ex = field[3] / CLHEP::c_light;
  const double ey = field[4] / CLHEP::c_light;
  const double ez = field[5] / CLHEP::c_light;
  const double Sx = y[9], Sy = y[10], Sz = y[11];

  // The magnetic-moment part is the spin equation's own, so that a zero
  // coupling reproduces that equation bit for bit.
  const double e[3] = {ex, ey, ez};
  double bmt[3];
  NkEqEMFieldWithSpin::ThomasBmtBracket(dydx, y + 9, field, e, fAnomaly,
                                        beta, gamma, bmt);

  const double uDotS = (ux * Sx + uy * Sy) + uz * Sz;
  const double uDotE = (ux * ex + uy * ey) + uz * ez;
  const double SDotB = (Sx * Bx + Sy * By) + Sz * Bz;
  const double c4 = ((beta * gamma) / (gamma + 1.0)) * uDotE;
  // Per unit path the electric term is e / beta (e per unit time).
  const double edmX = (ux * SDotB - Bx * uDotS) +
                      (Sy * ez - Sz * ey) * invBeta - c4 * (Sy * uz - Sz * uy);
  const double edmY = (uy * SDotB - By * uDotS) +
                      (Sz * ex - Sx * ez) * invBeta - c4 * (Sz * ux - Sx * uz);
  const double edmZ = (uz * SDotB - Bz * uDotS) +
                      (Sx * ey - Sy * ex) * invBeta - c4 * (Sx * uy - Sy * ux);

  const double w = fParticleCharge * fFrequencyFactor;
  const double h = kEdmHalf * fEdmCoupling;
  dydx[9] = w * (h * edmX + bmt[0]);
  dydx[10] = w * (h * edmY + bmt[1]);
  dydx[11] = w * (h * edmZ + bmt[2]);
}
