#ifndef NK_EMBEDDEDRK78_HH
#define NK_EMBEDDEDRK78_HH

#include "steppers/NkEmbeddedRungeKutta.hh"

// Fehlberg's 7(8) pair: thirteen stages, twelve field evaluations per step
// once the first derivative is known.  The eighth-order result is carried
// on and the seventh-order one serves as the estimate.  Its last stage is
// not at the result, so the next start derivative is evaluated afresh.  The
// mid point for the chord is the state of its stage at theta = 1/2.
// Owns nothing; the equation is only pointed to.
class NkEmbeddedRK78 : public NkEmbeddedRungeKutta {
 public:
  explicit NkEmbeddedRK78(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkEmbeddedRK78() override;
};

#endif
