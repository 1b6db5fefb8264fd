#ifndef NK_EXACTHELIXSTEPPER_HH
#define NK_EXACTHELIXSTEPPER_HH

#include "helix/NkMagHelicalStepper.hh"
#include "steppers/NkFieldChangeWatch.hh"
#include "steppers/NkStepFieldRecord.hh"

// One helix over the whole step in the field at its start, [mm, MeV, CLHEP
// field units] (helix/NkMagHelicalStepper.hh).  Exact in a uniform field;
// the step counts as exact, so the error estimate is always zero.  One
// field evaluation per Stepper call.  The step is never split: DumbStepper
// is a fatal report "GeomField0002".
// Where the field it takes as constant changes between the starts of
// consecutive steps, or between the last step's start and the end of an
// advance, by more than the accuracy asked allows, it reports
// (steppers/NkFieldChangeWatch.hh); its results stay as they are.
class NkExactHelixStepper : public NkMagHelicalStepper {
 public:
  explicit NkExactHelixStepper(NkMag_EqRhs* equation);
  ~NkExactHelixStepper() override;

  // yOut may be the same array as yInput; dydx is not read.
  void Stepper(const double yInput[], const double dydx[], double step,
               double yOut[], double yErr[]) override;

  void DumbStepper(const double y[], Hep3Vector B, double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 1; }
  // The field and length of the last step.
  const NkStepFieldRecord& LastStepFields() const { return fStepFields; }
  const NkStepFieldRecord* StepFieldRecord() const override {
    return &fStepFields;
  }
  // One field lookup at the advance's end, for the watch.
  void AdvanceEnds(const double y[]) override;

 private:
  NkFieldChangeWatch fWatch;
  NkStepFieldRecord fStepFields;
};

#endif
