#ifndef NK_EQGRAVITYFIELD_HH
#define NK_EQGRAVITYFIELD_HH

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkField.hh"

// A massive particle in a gravitational field g, per unit path length:
//   dx/ds = p/|p|,
//   dp/ds = m W g / (c_light |p|),   dt/ds = W / (c_light |p|),
//   dtau/ds = m / (c_light |p|)
// with W = sqrt(m^2 + p^2) [units of host/NkTypes.hh].  In time this is
// dp/dt = m g, i.e. d(gamma v)/dt = c_light g: for a field value g a slow
// particle is accelerated by c_light * g (mm/ns^2 for g in 1/ns).  Reads g
// from field slots 0-2 (fields/NkUniformGravityField.hh); writes derivative
// slots 0-5, 7 and 8, not 6.  The charge plays no part.  The field is not owned.
class NkEqGravityField : public NkEquationOfMotion {
 public:
  explicit NkEqGravityField(NkField* gravityField);
  ~NkEqGravityField() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  // Keeps the mass only.
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;

 private:
  double fParticleMass = 0.0;
};

#endif
