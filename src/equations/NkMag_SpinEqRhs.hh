#ifndef NK_MAG_SPINEQRHS_HH
#define NK_MAG_SPINEQRHS_HH

#include "equations/NkMag_EqRhs.hh"

// Lorentz force and spin precession (Thomas-BMT) in a magnetic field, per
// unit path length:
//   dx/ds = u = p/|p|,   dp/ds = q c_light u x B,
//   dS/ds = w (c1 S x B - c2 S x u),
//   c1 = (1/gamma + a) / beta,   c2 = a beta gamma / (gamma + 1) (u.B),
// with w = q c_light / m (c_light / m for a neutral particle) and a the
// anomalous magnetic moment [units of host/NkTypes.hh].  Slot 6 is written
// as 0 and the times as dt/ds = W / (c_light |p|), dtau/ds = m / (c_light
// |p|), W = sqrt(p^2 + m^2); the spin moves only when a stepper integrates
// all 12 variables.  beta and gamma are those of the state's momentum.
//
// The anomaly starts at the muon's value.  SetChargeMomentumMass with a
// charge of exactly 0 sets it to the neutron's value, and it stays so for
// every particle that follows until SetAnomaly is called again: a host sets
// the anomaly for each particle it tracks.  The field is not owned.
class NkMag_SpinEqRhs : public NkMag_EqRhs {
 public:
  explicit NkMag_SpinEqRhs(NkMagneticField* magField);
  ~NkMag_SpinEqRhs() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  void SetChargeMomentumMass(double particleCharge, double momentum,
                             double particleMass) override;
  bool MovesSpin() const override { return true; }

  // A non-finite anomaly is refused with a message on Nkcerr.
  void SetAnomaly(double anomaly);
  double GetAnomaly() const { return fAnomaly; }

  // (g - 2) / 2 of the muon: the initial anomaly.
  static constexpr double kMuonAnomaly = 0.0011659208;
  // mu_n / mu_N * m_n / m_p - 1: the anomaly a neutral particle is given.
  static constexpr double kNeutronAnomaly = -2.9156797;

 private:
  double fMass = 0.0;
  double fFrequencyFactor = 0.0;
  double fAnomaly = kMuonAnomaly;
  double fParticleCharge = 0.0;
};

#endif
