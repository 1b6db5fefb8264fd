#ifndef NK_SIMPLERUNGE_HH
#define NK_SIMPLERUNGE_HH

#include "steppers/NkMagErrorStepper.hh"

// Midpoint rule, y1 = y0 + h f(y0 + h/2 f(y0)), in the units of the equation
// (host/NkTypes.hh), with step doubling: second order, one field evaluation
// per plain step, four per Stepper call.
class NkSimpleRunge : public NkMagErrorStepper {
 public:
  NkSimpleRunge(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkSimpleRunge() override;

  void DumbStepper(const double yIn[], const double dydx[], double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 2; }

 private:
  double fTrialDerivative[kStateArrayLength];
  double fTrialState[kStateArrayLength];
};

#endif
