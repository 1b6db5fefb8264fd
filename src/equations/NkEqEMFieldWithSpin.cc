/*
 * Computes the path derivatives of position, momentum, times and spin for a charge in electric and
 * magnetic fields. SetChargeMomentumMass must come before an evaluation, because the mass starts
 * at 0 and gamma divides by it. Each evaluation gets slots 0-8 from the shared motion formula,
 * feeds the resulting direction and speed to the precession bracket, and scales that bracket into
 * slots 9-11.
 */
#include "equations/NkEqEMFieldWithSpin.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkEqMagElectricField.hh"
#include "host/NkIos.hh"

NkEqEMFieldWithSpin::NkEqEMFieldWithSpin(NkElectroMagneticField* emField)
    : NkEqEMFieldWithSpin(emField, "NkEqEMFieldWithSpin") {}

// Only the pointer is kept, so the name must outlive the equation, as a string literal does.
NkEqEMFieldWithSpin::NkEqEMFieldWithSpin(NkElectroMagneticField* emField,
                                         const char* className)
    : NkEquationOfMotion(emField), fClassName(className) {}

NkEqEMFieldWithSpin::~NkEqEMFieldWithSpin() = default;

void NkEqEMFieldWithSpin::SetChargeMomentumMass(double particleCharge,
                                                double /*momentum*/,
                                                double particleMass) {
  fChargeCoefficient = particleCharge * CLHEP::eplus * CLHEP::c_light;
  fMass = particleMass;
  // Divides by the mass, which must therefore not be zero.
  fFrequencyFactor = (1.0 / particleMass) * CLHEP::c_light;
  fParticleCharge = particleCharge;
}

void NkEqEMFieldWithSpin::SetAnomaly(double anomaly) {
  if (!std::isfinite(anomaly)) {
    Nkcerr << fClassName << "::SetAnomaly: the anomaly must be finite; "
           << "it stays " << fAnomaly << "." << std::endl;
    return;
  }
  fAnomaly = anomaly;
}

void NkEqEMFieldWithSpin::MotionAndBracket(const double y[],
                                           const double field[],
                                           double dydx[], double& beta,
                                           double& gamma, double& invBeta,
                                           double e[3],
                                           double bracket[3]) const {
  double momentum, energy;
  NkEqMagElectricField::ChargedMotionRhs(y, field, fChargeCoefficient, fMass,
                                         dydx, momentum, energy);
  // The speed of the state: an electric field changes it along the step.
  beta = momentum / energy;
  // For p = 3 and m = 4 the energy is 5, giving beta = 0.6, gamma = 1.25 and 1/beta = 1.667.
  gamma = energy / fMass;
  invBeta = energy / momentum;
  e[0] = field[3] / CLHEP::c_light;
  e[1] = field[4] / CLHEP::c_light;
  e[2] = field[5] / CLHEP::c_light;
  // dydx now starts with the unit momentum, which serves as u; the spin starts at y[9].
  ThomasBmtBracket(dydx, y + 9, field, e, fAnomaly, beta, gamma, bracket);
}

void NkEqEMFieldWithSpin::EvaluateRhsGivenB(const double y[],
                                            const double field[],
                                            double dydx[]) const {
  double beta, gamma, invBeta, e[3], bracket[3];
  MotionAndBracket(y, field, dydx, beta, gamma, invBeta, e, bracket);
  const double w = SpinFrequencyFactor();
  dydx[9] = w * bracket[0];
  dydx[10] = w * bracket[1];
  dydx[11] = w * bracket[2];
}
