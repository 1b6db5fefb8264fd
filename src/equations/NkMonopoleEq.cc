/*
 * Evaluates the motion of a magnetic charge, for which B accelerates along the field and E
 * deflects. SetChargeMomentumMass stores the scaled charge and the mass that each evaluation
 * reads, so it has to come first; the momentum must be non-zero.
 */
#include "equations/NkMonopoleEq.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

NkMonopoleEq::NkMonopoleEq(NkElectroMagneticField* emField)
    : NkEquationOfMotion(emField) {}

NkMonopoleEq::~NkMonopoleEq() = default;

void NkMonopoleEq::SetChargeMomentumMass(double particleCharge,
                                         double /*momentum*/,
                                         double particleMass) {
  fMonopoleCoefficient =
      particleCharge / (2.0 * CLHEP::fine_structure_const);
  fMass = particleMass;
  fMassSquared = particleMass * particleMass;
}

void NkMonopoleEq::EvaluateRhsGivenB(const double y[], const double field[],
                                     double dydx[]) const {
  const double momentumSq = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
  const double invMomentum = 1.0 / std::sqrt(momentumSq);
  const double energy = std::sqrt(momentumSq + fMassSquared);
  // A product here, where the electric equation divides by c_light.
  const double energyTimesC = energy * CLHEP::c_light;
  const double cof = fMonopoleCoefficient * invMomentum;

  dydx[0] = y[3] * invMomentum;
  dydx[1] = y[4] * invMomentum;
  dydx[2] = y[5] * invMomentum;

  // The cross product is subtracted, opposite in sign to the magnetic force on an electric charge.
  // With p along +z and E along +x, only dydx[4] receives an electric part, -g' Ex.
  dydx[3] = cof * (energyTimesC * field[0] - (y[4] * field[5] - y[5] * field[4]));
  dydx[4] = cof * (energyTimesC * field[1] - (y[5] * field[3] - y[3] * field[5]));
  dydx[5] = cof * (energyTimesC * field[2] - (y[3] * field[4] - y[4] * field[3]));

  dydx[6] = 0.0;
  dydx[7] = (energy * invMomentum) / CLHEP::c_light;
  // Proper time advances with the mass where laboratory time has the energy, so the two rates
  // differ by the factor gamma.
  dydx[8] = (fMass * invMomentum) / CLHEP::c_light;
}
