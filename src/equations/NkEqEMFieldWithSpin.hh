#ifndef NK_EQEMFIELDWITHSPIN_HH
#define NK_EQEMFIELDWITHSPIN_HH

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkElectroMagneticField.hh"

// A charge and its spin in electric and magnetic fields, per unit path
// length: position, momentum and time as NkEqMagElectricField (slots 0-7,
// slot 6 written as 0), slot 8 written as 0, and the Thomas-BMT precession
//   dS/ds = w (c1 S x B - c2 S x u - c3 S x (u x e)),
//   c1 = (1/gamma + a) / beta,   c2 = a beta gamma / (gamma + 1) (u.B),
//   c3 = a + 1 / (gamma + 1),
// with u = p/|p|, e = E / c_light, w = q c_light / m and a the anomalous
// magnetic moment [units of host/NkTypes.hh].  A neutral particle's spin
// does not move.  beta and gamma come from the momentum given to
// SetChargeMomentumMass.  The anomaly starts at the muon's value and changes
// only through SetAnomaly.  The field is not owned.
class NkEqEMFieldWithSpin : public NkEquationOfMotion {
 public:
  explicit NkEqEMFieldWithSpin(NkElectroMagneticField* emField);
  ~NkEqEMFieldWithSpin() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;

  // A non-finite anomaly is refused with a message on Nkcerr.
  void SetAnomaly(double anomaly);
  double GetAnomaly() const { return fAnomaly; }

  // (g - 2) / 2 of the muon: the initial anomaly.
  static constexpr double kMuonAnomaly = 0.0011659208;

 private:
  double fChargeCoefficient = 0.0;
  double fMassSquared = 0.0;
  double fFrequencyFactor = 0.0;
  double fAnomaly = kMuonAnomaly;
  double fParticleCharge = 0.0;
  double fGamma = 0.0;
  double fBeta = 0.0;
};

#endif
