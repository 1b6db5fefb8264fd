#ifndef NK_CLASSICALRK4_HH
#define NK_CLASSICALRK4_HH

#include "steppers/NkMagErrorStepper.hh"
#include "steppers/NkStepFieldRecord.hh"

// Classical fourth-order Runge-Kutta step, y1 = y0 + h/6 (k1 + 2k2 + 2k3 + k4),
// made into a step with an error estimate by step doubling: 10 field
// evaluations per Stepper call (3 per DumbStepper, 1 at the half point).
// With 12 integrated variables the spin is brought back to unit length after
// every plain step.  The default stepper of the chord finder.
class NkClassicalRK4 : public NkMagErrorStepper {
 public:
  NkClassicalRK4(NkEquationOfMotion* equation, int numberOfVariables = 6);
  ~NkClassicalRK4() override;

  void DumbStepper(const double yIn[], const double dydx[], double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 4; }
  // The equation's derivatives, the field at y kept for LastStepFields.
  void ComputeRightHandSide(const double y[], double dydx[]) override;
  // The fields of the last plain step (of a Stepper call: its full step).
  const NkStepFieldRecord& LastStepFields() const { return fStepFields; }
  const NkStepFieldRecord* StepFieldRecord() const override {
    return &fStepFields;
  }

  // Retired interface: always a fatal report "GeomField0001".
  void StepWithEst(const double yIn[], const double dydx[], double h,
                   double yOut[], double& alpha2, double& beta2,
                   const double B1[], double B2[]);

 private:
  double fMidDerivative[kStateArrayLength];
  double fTrialDerivative[kStateArrayLength];
  double fTrialState[kStateArrayLength];
  NkStepFieldRecord fStepFields;
};

#endif
