#ifndef NK_MAGERRORSTEPPER_HH
#define NK_MAGERRORSTEPPER_HH

#include "steppers/NkMagIntegratorStepper.hh"

// A stepper that knows only a plain step (DumbStepper) and gets its error by
// step doubling: two half steps against one full step.  The output is the
// two-half-step result extrapolated by err / (2^order - 1); the error
// estimate is the plain difference.  It remembers the start, half-way and
// end points for DistChord.  Work arrays are members (kStateArrayLength
// each), so a step allocates nothing.
class NkMagErrorStepper : public NkMagIntegratorStepper {
 public:
  NkMagErrorStepper(NkEquationOfMotion* equation, int numberOfVariables,
                    int numberOfStateVariables = kStateArrayLength);
  ~NkMagErrorStepper() override;

  // yOut may be the same array as y; dydx must not be yOut.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;

  // One plain step of length h from yIn with derivatives dydx at yIn.
  virtual void DumbStepper(const double yIn[], const double dydx[], double h,
                           double yOut[]) = 0;

 private:
  Hep3Vector fStartPoint;
  Hep3Vector fHalfPoint;
  Hep3Vector fEndPoint;
  double fStartState[kStateArrayLength];
  double fHalfState[kStateArrayLength];
  double fHalfDerivative[kStateArrayLength];
  double fFullStepState[kStateArrayLength];
};

#endif
