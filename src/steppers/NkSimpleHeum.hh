#ifndef NK_SIMPLEHEUM_HH
#define NK_SIMPLEHEUM_HH

#include "steppers/NkMagErrorStepper.hh"

// Heun's third-order rule,
//   k2 = f(y0 + h/3 k1),  k3 = f(y0 + 2h/3 k2),  y1 = y0 + h (k1/4 + 3 k3/4),
// in the units of the equation (host/NkTypes.hh), with step doubling: two
// field evaluations per plain step, seven per Stepper call.  With 12
// integrated variables the spin is brought back to unit length after every
// plain step.
class NkSimpleHeum : public NkMagErrorStepper {
 public:
  NkSimpleHeum(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkSimpleHeum() override;

  void DumbStepper(const double yIn[], const double dydx[], double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 3; }

 private:
  // Stage positions and weights of the rule.
  static constexpr double kFirstStage = 0.3333333333333333;
  static constexpr double kSecondStage = 0.6666666666666666;
  static constexpr double kStartWeight = 0.25;
  static constexpr double kSecondStageWeight = 0.75;

  double fTrialDerivative[kStateArrayLength];
  double fSecondTrialDerivative[kStateArrayLength];
  double fTrialState[kStateArrayLength];
  double fSecondTrialState[kStateArrayLength];
};

#endif
