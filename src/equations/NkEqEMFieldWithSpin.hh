#ifndef NK_EQEMFIELDWITHSPIN_HH
#define NK_EQEMFIELDWITHSPIN_HH

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkElectroMagneticField.hh"

// A charge and its spin in electric and magnetic fields, per unit path
// length: position, momentum and both times as NkEqMagElectricField (slots
// 0-8, slot 6 written as 0), and the Thomas-BMT precession
//   dS/ds = w (c1 S x B - c2 S x u - c3 S x (u x e)),
//   c1 = (1/gamma + a) / beta,   c2 = a beta gamma / (gamma + 1) (u.B),
//   c3 = a + 1 / (gamma + 1),
// with u = p/|p|, e = E / c_light, w = q c_light / m and a the anomalous
// magnetic moment [units of host/NkTypes.hh].  A neutral particle's spin
// does not move.  beta and gamma are those of the state's momentum.  The anomaly starts at the muon's value and changes
// only through SetAnomaly.  The field is not owned.
class NkEqEMFieldWithSpin : public NkEquationOfMotion {
 public:
  explicit NkEqEMFieldWithSpin(NkElectroMagneticField* emField);
  ~NkEqEMFieldWithSpin() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  // Keeps the charge and the mass; the momentum is not needed.
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;
  bool MovesSpin() const override { return true; }

  // A non-finite anomaly is refused with a message on Nkcerr.
  void SetAnomaly(double anomaly);
  double GetAnomaly() const { return fAnomaly; }

  // The bracket of the precession above, c1 S x B - c2 S x u - c3 S x (u x e),
  // before the factor w, from the unit momentum u, the spin S, B and
  // e = E / c_light; the EDM equation adds its own term to it.
  static void ThomasBmtBracket(const double u[3], const double S[3],
                               const double B[3], const double e[3],
                               double anomaly, double beta, double gamma,
                               double bracket[3]) {
    const double uDotB = (u[0] * B[0] + u[1] * B[1]) + u[2] * B[2];
    const double uDotS = (u[0] * S[0] + u[1] * S[1]) + u[2] * S[2];
    const double SDotE = (S[0] * e[0] + S[1] * e[1]) + S[2] * e[2];
    const double c1 = (1.0 / gamma + anomaly) / beta;
    const double c2 =
        (((anomaly * beta) * gamma) / (gamma + 1.0)) * uDotB;
    const double c3 = anomaly + 1.0 / (gamma + 1.0);
    // S x (u x e) in its expanded form u (S.e) - e (u.S).
    bracket[0] = c1 * (S[1] * B[2] - S[2] * B[1]) -
                 c2 * (S[1] * u[2] - S[2] * u[1]) -
                 c3 * (u[0] * SDotE - e[0] * uDotS);
    bracket[1] = c1 * (S[2] * B[0] - S[0] * B[2]) -
                 c2 * (S[2] * u[0] - S[0] * u[2]) -
                 c3 * (u[1] * SDotE - e[1] * uDotS);
    bracket[2] = c1 * (S[0] * B[1] - S[1] * B[0]) -
                 c2 * (S[0] * u[1] - S[1] * u[0]) -
                 c3 * (u[2] * SDotE - e[2] * uDotS);
  }

  // (g - 2) / 2 of the muon: the initial anomaly.
  static constexpr double kMuonAnomaly = 0.0011659208;

 protected:
  // For an equation that adds to the precession (NkEqEMFieldWithEDM): its
  // class name heads the setters' messages.
  NkEqEMFieldWithSpin(NkElectroMagneticField* emField, const char* className);

  // Slots 0-8 of dydx as NkEqMagElectricField, and what the precession is
  // made of: beta, gamma and 1/beta of the state's momentum, e = E / c_light
  // and the Thomas-BMT bracket of the state's spin.
  void MotionAndBracket(const double y[], const double field[], double dydx[],
                        double& beta, double& gamma, double& invBeta,
                        double e[3], double bracket[3]) const;
  // w = q c_light / m, the factor of the whole spin derivative.
  double SpinFrequencyFactor() const {
    return fParticleCharge * fFrequencyFactor;
  }
  const char* ClassName() const { return fClassName; }

 private:
  const char* fClassName;
  double fChargeCoefficient = 0.0;
  double fMass = 0.0;
  double fFrequencyFactor = 0.0;
  double fAnomaly = kMuonAnomaly;
  double fParticleCharge = 0.0;
};

#endif
