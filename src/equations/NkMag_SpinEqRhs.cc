/*
 * Computes the derivatives of position, momentum, times and spin for a particle in a magnetic
 * field. SetChargeMomentumMass must run before the first evaluation, because the mass, the
 * frequency factor and the force coefficient start at zero. SetAnomaly belongs after it, since a
 * neutral particle overwrites the anomaly there. Each evaluation then works from the state and
 * field arrays and these stored constants, and changes no member.
 */
#include "equations/NkMag_SpinEqRhs.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "host/NkIos.hh"

NkMag_SpinEqRhs::NkMag_SpinEqRhs(NkMagneticField* magField)
    : NkMag_EqRhs(magField) {}

NkMag_SpinEqRhs::~NkMag_SpinEqRhs() = default;

void NkMag_SpinEqRhs::SetChargeMomentumMass(double particleCharge,
                                            double momentum,
                                            double particleMass) {
  // The base keeps the force coefficient privately, so without this call the track would not bend
  // while the spin still precessed.
  NkMag_EqRhs::SetChargeMomentumMass(particleCharge, momentum, particleMass);

  fMass = particleMass;
  fFrequencyFactor = (1.0 / particleMass) * CLHEP::c_light;
  fParticleCharge = particleCharge;

  if (particleCharge == 0.0) fAnomaly = kNeutronAnomaly;
}

void NkMag_SpinEqRhs::SetAnomaly(double anomaly) {
  if (!std::isfinite(anomaly)) {
    Nkcerr << "NkMag_SpinEqRhs::SetAnomaly: the anomaly must be finite; "
           << "it stays " << fAnomaly << "." << std::endl;
    return;
  }
  fAnomaly = anomaly;
}

void NkMag_SpinEqRhs::EvaluateRhsGivenB(const double y[],
                                        const double field[],
                                        double dydx[]) const {
  const double momentumSq = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
  const double momentum = std::sqrt(momentumSq);
  const double invMomentum = 1.0 / momentum;
  const double ux = y[3] * invMomentum;
  const double uy = y[4] * invMomentum;
  const double uz = y[5] * invMomentum;
  dydx[0] = ux;
  dydx[1] = uy;
  dydx[2] = uz;

  const double Bx = field[0], By = field[1], Bz = field[2];
  if (fParticleCharge != 0.0) {
    const double cof = invMomentum * GetCoefficient();
    dydx[3] = (y[4] * Bz - y[5] * By) * cof;
    dydx[4] = (y[5] * Bx - y[3] * Bz) * cof;
    dydx[5] = (y[3] * By - y[4] * Bx) * cof;
  } else {
    dydx[3] = 0.0;
    dydx[4] = 0.0;
    dydx[5] = 0.0;
  }
  dydx[6] = 0.0;
  const double energy = std::sqrt(momentumSq + fMass * fMass);
  dydx[7] = (energy * invMomentum) / CLHEP::c_light;
  dydx[8] = (fMass * invMomentum) / CLHEP::c_light;

  // A neutral particle has no charge to scale with, yet its magnetic moment still precesses, so
  // the factor is used without the charge instead of becoming zero.
  const double w = (fParticleCharge != 0.0)
                       ? fParticleCharge * fFrequencyFactor
                       : fFrequencyFactor;
  // The speed of the state, not of the momentum given to the setter.
  const double a = fAnomaly, beta = momentum / energy, gamma = energy / fMass;
  const double uDotB = (ux * Bx + uy * By) + uz * Bz;
  // For |p| = m, gamma is 1.414 and beta 0.707, so c1 = 1 + 1.414 a, and the factor of u.B in c2
  // is 0.414 a.
  const double c1 = (1.0 / gamma + a) / beta;
  const double c2 = (((a * beta) * gamma) / (gamma + 1.0)) * uDotB;

  const double Sx = y[9], Sy = y[10], Sz = y[11];
  // Both terms are cross products with S, so the derivative is perpendicular to the spin and the
  // exact solution keeps its length.
  dydx[9] = w * (c1 * (Sy * Bz - Sz * By) - c2 * (Sy * uz - Sz * uy));
  dydx[10] = w * (c1 * (Sz * Bx - Sx * Bz) - c2 * (Sz * ux - Sx * uz));
  dydx[11] = w * (c1 * (Sx * By - Sy * Bx) - c2 * (Sx * uy - Sy * ux));
}
