#ifndef NK_HELIXSIMPLERUNGE_HH
#define NK_HELIXSIMPLERUNGE_HH

#include "helix/NkMagHelicalStepper.hh"

// Helix in the field at the midpoint of the start-field helix, [mm, MeV,
// CLHEP field units] (helix/NkMagHelicalStepper.hh): second order in the
// field gradient, one field evaluation per plain step, five per Stepper
// call.
class NkHelixSimpleRunge : public NkMagHelicalStepper {
 public:
  explicit NkHelixSimpleRunge(NkMag_EqRhs* equation);
  ~NkHelixSimpleRunge() override;

  void DumbStepper(const double y[], Hep3Vector B, double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 2; }

 private:
  double fMidHelix[kStateArrayLength];
};

#endif
