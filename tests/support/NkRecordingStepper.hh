#ifndef NK_RECORDINGSTEPPER_HH
#define NK_RECORDINGSTEPPER_HH

#include <vector>

#include "steppers/NkMagIntegratorStepper.hh"

namespace nktest {

// Forwards to another stepper (not owned) and records the length of every
// step and the number of derivative evaluations it is asked for.  Its
// destructor raises a flag, so ownership tests can see who deletes it.
class RecordingStepper : public NkMagIntegratorStepper {
 public:
  explicit RecordingStepper(NkMagIntegratorStepper* inner,
                            bool* destroyedFlag = nullptr)
      : NkMagIntegratorStepper(inner->GetEquationOfMotion(),
                               inner->GetNumberOfVariables(),
                               inner->GetNumberOfStateVariables()),
        fInner(inner),
        fDestroyed(destroyedFlag) {}
  ~RecordingStepper() override {
    if (fDestroyed) *fDestroyed = true;
  }

  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override {
    steps.push_back(h);
    fInner->Stepper(y, dydx, h, yOut, yErr);
  }
  double DistChord() const override { return fInner->DistChord(); }
  void ComputeRightHandSide(const double y[], double dydx[]) override {
    ++derivativeCalls;
    fInner->ComputeRightHandSide(y, dydx);
  }
  int IntegratorOrder() const override { return fInner->IntegratorOrder(); }

  std::vector<double> steps;
  int derivativeCalls = 0;

 private:
  NkMagIntegratorStepper* fInner;
  bool* fDestroyed;
};

}  // namespace nktest

#endif
