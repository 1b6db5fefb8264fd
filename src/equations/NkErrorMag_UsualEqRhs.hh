#ifndef NK_ERRORMAG_USUALEQRHS_HH
#define NK_ERRORMAG_USUALEQRHS_HH

#include "equations/NkMag_UsualEqRhs.hh"

// The Lorentz-force equation of NkMag_UsualEqRhs for the host's error
// propagation.  When the host propagates backwards (its propagation mode is
// 2) the force is reversed and the direction kept:
//   dx/ds = p/|p|,   dp/ds = -q c_light (p/|p|) x B
// [mm, MeV, CLHEP field units], so that a forward-integrating stepper
// started with the momentum reversed retraces the particle's curve.  The
// mode is read at every evaluation; in any other mode the equation is
// NkMag_UsualEqRhs.  Writes slots 0-5 only.  The field is not owned.
class NkErrorMag_UsualEqRhs : public NkMag_UsualEqRhs {
 public:
  explicit NkErrorMag_UsualEqRhs(NkMagneticField* magField);
  ~NkErrorMag_UsualEqRhs() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  // -q c_light in backward mode, q c_light otherwise.
  double GetForceCoefficient() const override;

  // The host's propagation mode for backward propagation.
  static constexpr int kBackwardMode = 2;
};

#endif
