#include "equations/NkEqEMFieldWithSpin.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkEqMagElectricField.hh"
#include "host/NkIos.hh"

NkEqEMFieldWithSpin::NkEqEMFieldWithSpin(NkElectroMagneticField* emField)
    : NkEquationOfMotion(emField) {}

NkEqEMFieldWithSpin::~NkEqEMFieldWithSpin() = default;

void NkEqEMFieldWithSpin::SetChargeMomentumMass(double particleCharge,
                                                double /*momentum*/,
                                                double particleMass) {
  fChargeCoefficient = particleCharge * CLHEP::eplus * CLHEP::c_light;
  fMass = particleMass;
  fFrequencyFactor = (1.0 / particleMass) * CLHEP::c_light;
  fParticleCharge = particleCharge;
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
  double momentum, energy;
  NkEqMagElectricField::ChargedMotionRhs(y, field, fChargeCoefficient, fMass,
                                         dydx, momentum, energy);
  // The speed of the state: an electric field changes it along the step.
  const double beta = momentum / energy;
  const double gamma = energy / fMass;

  const double e[3] = {field[3] / CLHEP::c_light, field[4] / CLHEP::c_light,
                       field[5] / CLHEP::c_light};
  double bracket[3];
  ThomasBmtBracket(dydx, y + 9, field, e, fAnomaly, beta, gamma, bracket);
  const double w = fParticleCharge * fFrequencyFactor;
  dydx[9] = w * bracket[0];
  dydx[10] = w * bracket[1];
  dydx[11] = w * bracket[2];
}
