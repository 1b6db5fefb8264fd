#ifndef NK_STRAIGHTSTEPPER_HH
#define NK_STRAIGHTSTEPPER_HH

#include "steppers/NkMagIntegratorStepper.hh"

namespace nktest {

// Moves the state along its momentum direction, h * dydx[0..2], and reports
// a position error of errorPerLength * h in x and a fixed chord distance.
// Its order is chosen by the test; it counts its calls.  For tests of the
// driver's and the chord finder's step-size rules, independent of any
// integration method.
class StraightStepper : public NkMagIntegratorStepper {
 public:
  StraightStepper(NkEquationOfMotion* equation, int order,
                  double errorLength = 0.0, double chord = 0.0)
      : NkMagIntegratorStepper(equation, 6),
        fOrder(order),
        errorPerLength(errorLength),
        chordDistance(chord) {}

  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override {
    ++stepperCalls;
    for (int i = 0; i < kStateArrayLength; ++i) yOut[i] = y[i];
    for (int i = 0; i < 3; ++i) yOut[i] = y[i] + h * dydx[i];
    for (int i = 0; i < 6; ++i) yErr[i] = 0.0;
    yErr[0] = errorPerLength * h;
  }
  double DistChord() const override { return chordDistance; }
  void ComputeRightHandSide(const double y[], double dydx[]) override {
    ++derivativeCalls;
    NkMagIntegratorStepper::ComputeRightHandSide(y, dydx);
  }
  int IntegratorOrder() const override { return fOrder; }

  int fOrder;
  double errorPerLength;
  double chordDistance;
  int stepperCalls = 0;
  int derivativeCalls = 0;
};

}  // namespace nktest

#endif
