#ifndef NK_HELIXIMPLICITEULER_HH
#define NK_HELIXIMPLICITEULER_HH

#include "helix/NkMagHelicalStepper.hh"

// Mean of the helix in the start field and the helix in the field at the
// end point of the first, [mm, MeV, CLHEP field units]
// (helix/NkMagHelicalStepper.hh): second order in the field gradient, one
// field evaluation per plain step, five per Stepper call.
class NkHelixImplicitEuler : public NkMagHelicalStepper {
 public:
  explicit NkHelixImplicitEuler(NkMag_EqRhs* equation);
  ~NkHelixImplicitEuler() override;

  void DumbStepper(const double y[], Hep3Vector B, double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 2; }

 private:
  double fStartFieldHelix[kStateArrayLength];
  double fEndFieldHelix[kStateArrayLength];
};

#endif
