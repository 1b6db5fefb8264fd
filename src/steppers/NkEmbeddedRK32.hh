#ifndef NK_EMBEDDEDRK32_HH
#define NK_EMBEDDEDRK32_HH

#include "steppers/NkEmbeddedRungeKutta.hh"

// Bogacki-Shampine 3(2) pair: four stages, the last one at the result, so
// three field evaluations per step once the first derivative is known.
// The third-order result is carried on.  The mid point for the chord is the
// cubic Hermite interpolant of the two ends and their derivatives.
// Owns nothing; the equation is only pointed to.
class NkEmbeddedRK32 : public NkEmbeddedRungeKutta {
 public:
  explicit NkEmbeddedRK32(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkEmbeddedRK32() override;

  // The pair's own kernel (steppers/NkTableauKernel.hh).
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
};

#endif
