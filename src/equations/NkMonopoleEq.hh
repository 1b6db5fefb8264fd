#ifndef NK_MONOPOLEEQ_HH
#define NK_MONOPOLEEQ_HH

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkElectroMagneticField.hh"

// A magnetic monopole in electric and magnetic fields, per unit path length:
//   dx/ds = p/|p|,
//   dp/ds = g' (c_light (W/|p|) B - (p/|p|) x E),   g' = g / (2 alpha),
//   dE_kin/ds written as 0,   dt/ds = W / (c_light |p|),
//   dtau/ds = m / (c_light |p|)
// with g the magnetic charge given to SetChargeMomentumMass, alpha the
// fine-structure constant and W = sqrt(p^2 + m^2).  That charge is in Dirac
// units: 1 is one Dirac charge, e / (2 alpha), about 68.5 e (the equation
// applies the 1 / (2 alpha) itself); on a track it is the monopole charge of
// SetChargeAndMoments, which NkFieldManager::PrepareForParticle hands on.
// In time, dp/dt =
// g' c_light^2 (B - v x E / c_light^2), the dual of the Lorentz force
// [units of host/NkTypes.hh].  Reads B from field slots 0-2 and E from 3-5;
// writes derivative slots 0-8.  The field is not owned.
class NkMonopoleEq : public NkEquationOfMotion {
 public:
  explicit NkMonopoleEq(NkElectroMagneticField* emField);
  ~NkMonopoleEq() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  // The charge argument is the magnetic charge; the momentum is not needed.
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;

 private:
  double fMonopoleCoefficient = 0.0;
  double fMass = 0.0;
  double fMassSquared = 0.0;
};

#endif
