#include "equations/NkEqMagElectricField.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

NkEqMagElectricField::NkEqMagElectricField(NkElectroMagneticField* emField)
    : NkEquationOfMotion(emField) {}

NkEqMagElectricField::~NkEqMagElectricField() = default;

void NkEqMagElectricField::SetChargeMomentumMass(double particleCharge,
                                                 double /*momentum*/,
                                                 double particleMass) {
  fChargeCoefficient = particleCharge * CLHEP::eplus * CLHEP::c_light;
  fMassSquared = particleMass * particleMass;
}

void NkEqMagElectricField::EvaluateRhsGivenB(const double y[],
                                             const double field[],
                                             double dydx[]) const {
  const double momentumSq = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
  const double invMomentum = 1.0 / std::sqrt(momentumSq);
  const double energy = std::sqrt(momentumSq + fMassSquared);
  const double energyOverC = energy / CLHEP::c_light;
  const double cof = fChargeCoefficient * invMomentum;

  dydx[0] = y[3] * invMomentum;
  dydx[1] = y[4] * invMomentum;
  dydx[2] = y[5] * invMomentum;

  dydx[3] = cof * (energyOverC * field[3] + (y[4] * field[2] - y[5] * field[1]));
  dydx[4] = cof * (energyOverC * field[4] + (y[5] * field[0] - y[3] * field[2]));
  dydx[5] = cof * (energyOverC * field[5] + (y[3] * field[1] - y[4] * field[0]));

  dydx[6] = 0.0;
  dydx[7] = (energy * invMomentum) / CLHEP::c_light;
}
