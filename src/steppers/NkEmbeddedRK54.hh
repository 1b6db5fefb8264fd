#ifndef NK_EMBEDDEDRK54_HH
#define NK_EMBEDDEDRK54_HH

#include "steppers/NkEmbeddedRungeKutta.hh"

// Dormand-Prince 5(4) pair: seven stages, the last one at the result, so six
// field evaluations per step once the first derivative is known.  The
// fifth-order result is carried on; the mid point for the chord comes from
// the pair's fourth-order continuous extension (Shampine's).
// Owns nothing; the equation is only pointed to.
class NkEmbeddedRK54 : public NkEmbeddedRungeKutta {
 public:
  explicit NkEmbeddedRK54(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkEmbeddedRK54() override;

  // The pair's own kernel (steppers/NkTableauKernel.hh).
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
};

#endif
