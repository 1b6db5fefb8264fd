/*
 * Gives the motion of a charge in electric and magnetic fields by passing the stored charge factor
 * and mass to a static formula that the spin equation also calls. That formula writes dydx while
 * still reading y, so the two arrays must not overlap.
 */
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
  fMass = particleMass;
}

void NkEqMagElectricField::EvaluateRhsGivenB(const double y[],
                                             const double field[],
                                             double dydx[]) const {
  ChargedMotionRhs(y, field, fChargeCoefficient, fMass, dydx);
}
