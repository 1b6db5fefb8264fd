#ifndef NK_IMPLICITEULER_HH
#define NK_IMPLICITEULER_HH

#include "steppers/NkMagErrorStepper.hh"

// Trapezoidal rule with an Euler predictor,
//   y* = y0 + h f(y0),   y1 = y0 + h/2 (f(y0) + f(y*)),
// in the units of the equation (host/NkTypes.hh), with step doubling: second
// order, one field evaluation per plain step, four per Stepper call.
class NkImplicitEuler : public NkMagErrorStepper {
 public:
  NkImplicitEuler(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkImplicitEuler() override;

  void DumbStepper(const double yIn[], const double dydx[], double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 2; }

 private:
  double fTrialDerivative[kStateArrayLength];
  double fTrialState[kStateArrayLength];
};

#endif
