#ifndef NK_MAG_USUALEQRHS_HH
#define NK_MAG_USUALEQRHS_HH

#include "equations/NkMag_EqRhs.hh"

// Lorentz force on a charge in a magnetic field, per unit path length:
//   dx/ds = p/|p|,   dp/ds = q c_light (p/|p|) x B
// [mm, MeV, CLHEP field units].  Writes slots 0-5 only.
class NkMag_UsualEqRhs : public NkMag_EqRhs {
 public:
  explicit NkMag_UsualEqRhs(NkMagneticField* magField);
  ~NkMag_UsualEqRhs() override;

  void EvaluateRhsGivenB(const double y[], const double field[],
                         double dydx[]) const override;
  // Integrated with it, the times would not move: 6 variables, whose times
  // the driver carries.  A subclass that writes slots 7 and 8 overrides it.
  bool WritesTimesOfFlight() const override { return false; }
};

#endif
