#ifndef NK_HELIXMIXEDSTEPPER_HH
#define NK_HELIXMIXEDSTEPPER_HH

#include "helix/NkMagHelicalStepper.hh"

// Chooses per step between helices and a second stepper, [mm, MeV, CLHEP
// field units] (helix/NkMagHelicalStepper.hh).  When the particle would
// turn through kHelixAngleThreshold or more within the step (in the field
// at its start) it takes explicit-Euler helix steps; below that it hands
// the whole step to the small-step stepper, chosen by number:
//   0, 4 NkClassicalRK4    1 NkImplicitEuler     2 NkSimpleRunge
//   3 NkSimpleHeum         5 NkHelixExplicitEuler 6 NkHelixImplicitEuler
//   7 NkHelixSimpleRunge   8 NkCashKarpRKF45     9 NkExactHelixStepper
//   10 NkRKG3_Stepper      any other: NkClassicalRK4
// (SetupStepper alone maps 0 to NkExplicitEuler; the constructor passes 4).
//
// Owns the small-step stepper and deletes it; the equation is not owned.
// Names the stepper it creates and, at destruction, prints the call counts
// on Nkcout.
class NkHelixMixedStepper : public NkMagHelicalStepper {
 public:
  // 0.33 pi: turning angles from here on are followed along helices.
  static const double kHelixAngleThreshold;

  explicit NkHelixMixedStepper(NkMag_EqRhs* equation, int stepperNumber = 4);
  ~NkHelixMixedStepper() override;

  // yOut may be the same array as yInput when the chosen stepper allows it
  // (all of this library's steppers do).
  void Stepper(const double yInput[], const double dydx[], double step,
               double yOut[], double yErr[]) override;
  // After a step handed to the small-step stepper, that stepper's own chord
  // distance (the chord of the step actually taken); after a helical step,
  // the sagitta of its last helix.
  double DistChord() const override;
  int IntegratorOrder() const override { return 4; }
  // One helix advance in the field B.
  void DumbStepper(const double y[], Hep3Vector B, double h,
                   double yOut[]) override;

  // A new small-step stepper on the equation, owned by the caller.
  NkMagIntegratorStepper* SetupStepper(NkMag_EqRhs* equation,
                                       int stepperNumber);
  void PrintCalls() const;

 private:
  NkMagIntegratorStepper* fSmallStepStepper;
  int fVerbose;
  int fNumCallsSmallStep;
  int fNumCallsHelix;
  bool fLastStepWasSmall;
};

#endif
