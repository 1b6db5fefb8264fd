#ifndef NK_MAG_EQRHS_HH
#define NK_MAG_EQRHS_HH

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkMagneticField.hh"

// Base of the equations for magnetic fields.  Holds the force coefficient
// q c_light, so that dp/ds = fCoefficient (p/|p|) x B with p in MeV, B in
// CLHEP units and s in mm.
class NkMag_EqRhs : public NkEquationOfMotion {
 public:
  explicit NkMag_EqRhs(NkMagneticField* magField);
  ~NkMag_EqRhs() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override = 0;
  // fCoefficient = charge * c_light; momentum and mass are not needed.
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;

  double GetCoefficient() const { return fCoefficient; }
  // The coefficient k of dp/ds = k (p/|p|) x B that the equation applies
  // now: q c_light, or its negative while an equation reverses the force
  // (backward propagation).  Steppers that compute the magnetic force
  // themselves read it once per step, so that they follow the equation.
  virtual double GetForceCoefficient() const { return fCoefficient; }

  // c_light in mm/ns: the radius in mm of a unit charge's circle is
  // p / (fUnitConstant * B) for p in MeV and B in CLHEP units.
  static const double fUnitConstant;

 private:
  double fCoefficient = 0.0;
};

#endif
