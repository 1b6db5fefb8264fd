#ifndef NK_EQEMFIELDWITHEDM_HH
#define NK_EQEMFIELDWITHEDM_HH

#include "equations/NkEqEMFieldWithSpin.hh"
#include "fields/NkElectroMagneticField.hh"

// As NkEqEMFieldWithSpin, with the precession of an electric dipole moment
// added to the spin derivative:
//   dS/ds = w ( (eta/2) [S x (u x B) + S x e / beta - c4 S x u]
//               + c1 S x B - c2 S x u - c3 S x (u x e) ),
//   c4 = beta gamma / (gamma + 1) (u.e),
// with eta the EDM coupling and the other symbols as in
// NkEqEMFieldWithSpin, beta and gamma those of the state's momentum (the
// spin's equation of motion in time of Fukuyama and Silenko, Int. J. Mod.
// Phys. A 28 (2013) 1350147, divided by the speed) [units of
// host/NkTypes.hh].  With eta = 0 it gives
// the same derivatives as NkEqEMFieldWithSpin.  The coupling starts at 0 and
// the anomaly at the muon's value; only their setters change them.  The
// field is not owned.
// It shares the spin equation's particle constants, anomaly and bracket.
class NkEqEMFieldWithEDM : public NkEqEMFieldWithSpin {
 public:
  explicit NkEqEMFieldWithEDM(NkElectroMagneticField* emField);
  ~NkEqEMFieldWithEDM() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;

  // A non-finite coupling is refused with a message on Nkcerr (and so is a
  // non-finite anomaly, by SetAnomaly).
  void SetEdmCoupling(double eta);
  double GetEdmCoupling() const { return fEdmCoupling; }

 private:
  // The EDM term enters with half the coupling.
  static constexpr double kEdmHalf = 0.5;

  double fEdmCoupling = 0.0;
};

#endif
