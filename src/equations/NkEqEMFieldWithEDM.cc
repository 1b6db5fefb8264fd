#include "equations/NkEqEMFieldWithEDM.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkEqMagElectricField.hh"
#include "host/NkIos.hh"

NkEqEMFieldWithEDM::NkEqEMFieldWithEDM(NkElectroMagneticField* emField)
    : NkEquationOfMotion(emField) {}

NkEqEMFieldWithEDM::~NkEqEMFieldWithEDM() = default;

void NkEqEMFieldWithEDM::SetChargeMomentumMass(double particleCharge,
                                               double momentum,
                                               double particleMass) {
  fChargeCoefficient = particleCharge * CLHEP::eplus * CLHEP::c_light;
  fMassSquared = particleMass * particleMass;
  fFrequencyFactor = (1.0 / particleMass) * CLHEP::c_light;
  fParticleCharge = particleCharge;
  const double energy =
      std::sqrt(momentum * momentum + particleMass * particleMass);
  fGamma = energy / particleMass;
  fBeta = momentum / energy;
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
  NkEqMagElectricField::ChargedMotionRhs(y, field, fChargeCoefficient,
                                         fMassSquared, dydx);
  dydx[8] = 0.0;
  const double ux = dydx[0], uy = dydx[1], uz = dydx[2];
  const double Bx = field[0], By = field[1], Bz = field[2];

  const double w = fParticleCharge * fFrequencyFactor;
  const double h = kEdmHalf * fEdmCoupling;
  const double a = fAnomaly, beta = fBeta, gamma = fGamma;
  const double ex = field[3] / CLHEP::c_light;
  const double ey = field[4] / CLHEP::c_light;
  const double ez = field[5] / CLHEP::c_light;
  const double Sx = y[9], Sy = y[10], Sz = y[11];

  const double uDotB = (ux * Bx + uy * By) + uz * Bz;
  const double uDotS = (ux * Sx + uy * Sy) + uz * Sz;
  const double uDotE = (ux * ex + uy * ey) + uz * ez;
  const double SDotB = (Sx * Bx + Sy * By) + Sz * Bz;
  const double SDotE = (Sx * ex + Sy * ey) + Sz * ez;
  const double c1 = (1.0 / gamma + a) / beta;
  const double c2 = (((a * beta) * gamma) / (gamma + 1.0)) * uDotB;
  const double c3 = a + 1.0 / (gamma + 1.0);
  const double c4 = ((beta * gamma) / (gamma + 1.0)) * uDotE;

  // The magnetic-moment part is formed exactly as NkEqEMFieldWithSpin forms
  // it, so that a zero coupling reproduces that equation bit for bit.
  const double edmX = (ux * SDotB - Bx * uDotS) + (Sy * ez - Sz * ey) -
                      c4 * (Sy * uz - Sz * uy);
  const double edmY = (uy * SDotB - By * uDotS) + (Sz * ex - Sx * ez) -
                      c4 * (Sz * ux - Sx * uz);
  const double edmZ = (uz * SDotB - Bz * uDotS) + (Sx * ey - Sy * ex) -
                      c4 * (Sx * uy - Sy * ux);
  const double bmtX = c1 * (Sy * Bz - Sz * By) - c2 * (Sy * uz - Sz * uy) -
                      c3 * (ux * SDotE - ex * uDotS);
  const double bmtY = c1 * (Sz * Bx - Sx * Bz) - c2 * (Sz * ux - Sx * uz) -
                      c3 * (uy * SDotE - ey * uDotS);
  const double bmtZ = c1 * (Sx * By - Sy * Bx) - c2 * (Sx * uy - Sy * ux) -
                      c3 * (uz * SDotE - ez * uDotS);

  dydx[9] = w * (h * edmX + bmtX);
  dydx[10] = w * (h * edmY + bmtY);
  dydx[11] = w * (h * edmZ + bmtZ);
}
