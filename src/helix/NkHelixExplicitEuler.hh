#ifndef NK_HELIXEXPLICITEULER_HH
#define NK_HELIXEXPLICITEULER_HH

#include "helix/NkMagHelicalStepper.hh"
#include "steppers/NkFieldChangeWatch.hh"

// Helix steps in the field at the start of each half step, [mm, MeV, CLHEP
// field units] (helix/NkMagHelicalStepper.hh): first order in the field
// gradient.  Its Stepper makes the full-step helix as the continuation of
// the first half helix, so a step costs two field evaluations; DistChord
// afterwards describes the whole step.
// Where the field it takes as constant changes between the starts of
// consecutive steps, or between the last step's start and the end of an
// advance, by more than the accuracy asked allows, it reports
// (steppers/NkFieldChangeWatch.hh); its results stay as they are.
class NkHelixExplicitEuler : public NkMagHelicalStepper {
 public:
  explicit NkHelixExplicitEuler(NkMag_EqRhs* equation);
  ~NkHelixExplicitEuler() override;

  // yOut may be the same array as yInput; dydx is not read.
  void Stepper(const double yInput[], const double dydx[], double step,
               double yOut[], double yErr[]) override;

  void DumbStepper(const double y[], Hep3Vector B, double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 1; }
  // One field lookup at the advance's end, for the watch.
  void AdvanceEnds(const double y[]) override;

 private:
  NkFieldChangeWatch fWatch;
};

#endif
