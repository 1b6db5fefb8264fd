/*
 * Computes how a massive particle's position, momentum and times change per unit path in a
 * gravitational field. The mass set beforehand is the only particle property used; the momentum is
 * read from the state at each call and must not be zero.
 */
#include "equations/NkEqGravityField.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

NkEqGravityField::NkEqGravityField(NkField* gravityField)
    : NkEquationOfMotion(gravityField) {}

NkEqGravityField::~NkEqGravityField() = default;

void NkEqGravityField::SetChargeMomentumMass(double /*particleCharge*/,
                                             double /*momentum*/,
                                             double particleMass) {
  fParticleMass = particleMass;
}

void NkEqGravityField::EvaluateRhsGivenB(const double y[],
                                         const double field[],
                                         double dydx[]) const {
  const double momentumSq = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
  const double invMomentum = 1.0 / std::sqrt(momentumSq);
  const double energy = std::sqrt(fParticleMass * fParticleMass + momentumSq);
  // For p = 3 and m = 4, W is 5 and cof is 4/3, so dp/ds = (20/3) g / c_light. A zero mass makes
  // cof, and with it the force, vanish.
  const double cof = invMomentum * fParticleMass;
  const double energyOverC = energy / CLHEP::c_light;

  dydx[0] = y[3] * invMomentum;
  dydx[1] = y[4] * invMomentum;
  dydx[2] = y[5] * invMomentum;

  dydx[3] = (cof * field[0]) * energyOverC;
  dydx[4] = (cof * field[1]) * energyOverC;
  dydx[5] = (cof * field[2]) * energyOverC;

  dydx[7] = (invMomentum * energy) / CLHEP::c_light;
  dydx[8] = (invMomentum * fParticleMass) / CLHEP::c_light;
}
