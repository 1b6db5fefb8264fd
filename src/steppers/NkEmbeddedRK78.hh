#ifndef NK_EMBEDDEDRK78_HH
#define NK_EMBEDDEDRK78_HH

#include "steppers/NkEmbeddedRungeKutta.hh"

// Dormand and Prince's eighth-order method of twelve stages and a
// thirteenth at the result (first same as last): twelve field evaluations
// per step.  The eighth-order result is carried on; the error estimate is
// its difference to the embedded fifth-order solution, whose weights differ
// from the result's at the interior stages as well, so that what happens
// inside the step (a field's kink or edge, a map's cell boundary) shows in
// the estimate.  The estimate is of sixth order in the step, hence
// IntegratorOrder 5: it bounds the eighth-order result's error with a wide
// margin where the field is smooth.  The mid point for the chord is the
// cubic Hermite one of the step's ends.
// Owns nothing; the equation is only pointed to.
class NkEmbeddedRK78 : public NkEmbeddedRungeKutta {
 public:
  explicit NkEmbeddedRK78(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkEmbeddedRK78() override;

  // The pair's own kernel (steppers/NkTableauKernel.hh).
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
};

#endif
