#ifndef NK_EQMAGELECTRICFIELD_HH
#define NK_EQMAGELECTRICFIELD_HH

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkElectroMagneticField.hh"

// A charge in combined electric and magnetic fields, per unit path length:
//   dx/ds = p/|p|,
//   dp/ds = q (W/|p|) E + q c_light (p/|p|) x B,
//   dE_kin/ds written as 0,   dt/ds = W / (c_light |p|) = 1/v,
//   dtau/ds = m / (c_light |p|) = 1/(gamma v)
// with W = sqrt(p^2 + m^2) the total energy [mm, ns, MeV, CLHEP field units,
// host/NkTypes.hh].  Reads B from field slots 0-2 and E from 3-5; writes
// derivative slots 0-8, so that an 8-variable stepper carries the laboratory
// time and a 12-variable one the proper time as well.  The field is not
// owned.
class NkEqMagElectricField : public NkEquationOfMotion {
 public:
  explicit NkEqMagElectricField(NkElectroMagneticField* emField);
  ~NkEqMagElectricField() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  // Keeps charge * c_light and the mass; the momentum is not needed.
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;

  // Slots 0-8 of the equation above for a given charge * c_light and mass;
  // the spin equations in electromagnetic fields share it.
  static void ChargedMotionRhs(const double y[], const double field[],
                               double chargeCoefficient, double mass,
                               double dydx[]) {
    double momentum, energy;
    ChargedMotionRhs(y, field, chargeCoefficient, mass, dydx, momentum,
                     energy);
  }
  // As above, also giving the state's momentum magnitude and total energy.
  static void ChargedMotionRhs(const double y[], const double field[],
                               double chargeCoefficient, double mass,
                               double dydx[], double& momentum,
                               double& energy) {
    const double momentumSq = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
    momentum = std::sqrt(momentumSq);
    const double invMomentum = 1.0 / momentum;
    energy = std::sqrt(momentumSq + mass * mass);
    const double energyOverC = energy / CLHEP::c_light;
    const double cof = chargeCoefficient * invMomentum;

    dydx[0] = y[3] * invMomentum;
    dydx[1] = y[4] * invMomentum;
    dydx[2] = y[5] * invMomentum;

    dydx[3] = cof * (energyOverC * field[3] + (y[4] * field[2] - y[5] * field[1]));
    dydx[4] = cof * (energyOverC * field[4] + (y[5] * field[0] - y[3] * field[2]));
    dydx[5] = cof * (energyOverC * field[5] + (y[3] * field[1] - y[4] * field[0]));

    dydx[6] = 0.0;
    dydx[7] = (energy * invMomentum) / CLHEP::c_light;
    dydx[8] = (mass * invMomentum) / CLHEP::c_light;
  }

 private:
  double fChargeCoefficient = 0.0;
  double fMass = 0.0;
};

#endif
