#include "equations/NkEqEMFieldWithSpin.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkEqMagElectricField.hh"
#include "host/NkIos.hh"

NkEqEMFieldWithSpin::NkEqEMFieldWithSpin(NkElectroMagneticField* emField)
    : NkEquationOfMotion(emField) {}

NkEqEMFieldWithSpin::~NkEqEMFieldWithSpin() = default;

void NkEqEMFieldWithSpin::SetChargeMomentumMass(double particleCharge,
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

void NkEqEMFieldWithSpin::SetAnomaly(double anomaly) {
  if (!std::isfinite(anomaly)) {
    Nkcerr << "NkEqEMFieldWithSpin::SetAnomaly: the anomaly must be finite; "
           << "it stays " << fAnomaly << "." << std::endl;
    return;
  }
  fAnomaly = anomaly;
}

void NkEqEMFieldWithSpin::EvaluateRhsGivenB(const double y[],
                                            const double field[],
                                            double dydx[]) const {
  NkEqMagElectricField::ChargedMotionRhs(y, field, fChargeCoefficient,
                                         fMassSquared, dydx);
  dydx[8] = 0.0;
  const double ux = dydx[0], uy = dydx[1], uz = dydx[2];
  const double Bx = field[0], By = field[1], Bz = field[2];

  const double w = fParticleCharge * fFrequencyFactor;
  const double a = fAnomaly, beta = fBeta, gamma = fGamma;
  const double ex = field[3] / CLHEP::c_light;
  const double ey = field[4] / CLHEP::c_light;
  const double ez = field[5] / CLHEP::c_light;
  const double Sx = y[9], Sy = y[10], Sz = y[11];

  const double uDotB = (ux * Bx + uy * By) + uz * Bz;
  const double uDotS = (ux * Sx + uy * Sy) + uz * Sz;
  const double SDotE = (Sx * ex + Sy * ey) + Sz * ez;
  const double c1 = (1.0 / gamma + a) / beta;
  const double c2 = (((a * beta) * gamma) / (gamma + 1.0)) * uDotB;
  const double c3 = a + 1.0 / (gamma + 1.0);

  // S x (u x e) in its expanded form u (S.e) - e (u.S).
  dydx[9] = w * (c1 * (Sy * Bz - Sz * By) - c2 * (Sy * uz - Sz * uy) -
                 c3 * (ux * SDotE - ex * uDotS));
  dydx[10] = w * (c1 * (Sz * Bx - Sx * Bz) - c2 * (Sz * ux - Sx * uz) -
                  c3 * (uy * SDotE - ey * uDotS));
  dydx[11] = w * (c1 * (Sx * By - Sy * Bx) - c2 * (Sx * uy - Sy * ux) -
                  c3 * (uz * SDotE - ez * uDotS));
}
