#ifndef NK_EQMAGELECTRICFIELD_HH
#define NK_EQMAGELECTRICFIELD_HH

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkElectroMagneticField.hh"

// A charge in combined electric and magnetic fields, per unit path length:
//   dx/ds = p/|p|,
//   dp/ds = q (W/|p|) E + q c_light (p/|p|) x B,
//   dE_kin/ds written as 0,   dt/ds = W / (c_light |p|) = 1/v
// with W = sqrt(p^2 + m^2) the total energy [mm, ns, MeV, CLHEP field units,
// host/NkTypes.hh].  Reads B from field slots 0-2 and E from 3-5; writes
// derivative slots 0-7, so that an 8-variable stepper carries the time of
// flight.  The field is not owned.
class NkEqMagElectricField : public NkEquationOfMotion {
 public:
  explicit NkEqMagElectricField(NkElectroMagneticField* emField);
  ~NkEqMagElectricField() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  // Keeps charge * c_light and mass^2; the momentum is not needed.
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;

 private:
  double fChargeCoefficient = 0.0;
  double fMassSquared = 0.0;
};

#endif
