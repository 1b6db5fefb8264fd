#ifndef NK_EXPLICITEULER_HH
#define NK_EXPLICITEULER_HH

#include "steppers/NkMagErrorStepper.hh"

// Forward Euler, y1 = y0 + h dy/ds(y0), in the units of the equation
// (host/NkTypes.hh), with step doubling: first order, one field evaluation
// per Stepper call (the plain step uses only the given derivatives).
class NkExplicitEuler : public NkMagErrorStepper {
 public:
  NkExplicitEuler(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkExplicitEuler() override;

  void DumbStepper(const double yIn[], const double dydx[], double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 1; }
};

#endif
