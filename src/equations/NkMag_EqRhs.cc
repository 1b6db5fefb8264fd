/*
 * Turns a particle's charge into the coefficient that derived equations read through
 * GetCoefficient; until the setter has run it is zero, and so is the force.
 */
#include "equations/NkMag_EqRhs.hh"

#include <CLHEP/Units/PhysicalConstants.h>

const double NkMag_EqRhs::fUnitConstant = CLHEP::c_light;

NkMag_EqRhs::NkMag_EqRhs(NkMagneticField* magField)
    : NkEquationOfMotion(magField) {}

NkMag_EqRhs::~NkMag_EqRhs() = default;

void NkMag_EqRhs::SetChargeMomentumMass(double particleCharge,
                                        double /*momentum*/,
                                        double /*particleMass*/) {
  fCoefficient = particleCharge * CLHEP::eplus * CLHEP::c_light;
}
