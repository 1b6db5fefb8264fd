#include "support/NkStepperCatalogue.hh"

#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "helix/NkHelixHeum.hh"
#include "helix/NkHelixImplicitEuler.hh"
#include "helix/NkHelixMixedStepper.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkConstRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkNystromRK4.hh"
#include "steppers/NkRKG3_Stepper.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"

namespace nktest {

namespace {
template <class Stepper>
NkMagIntegratorStepper* MakeRungeKutta(NkMag_EqRhs* equation) {
  return new Stepper(equation, 6);
}
template <class Stepper>
NkMagIntegratorStepper* MakeWithEquation(NkMag_EqRhs* equation) {
  return new Stepper(equation);
}
NkMagIntegratorStepper* MakeCashKarp(NkMag_EqRhs* equation) {
  return new NkCashKarpRKF45(equation, 6, true);
}
NkMagIntegratorStepper* MakeMixed(NkMag_EqRhs* equation) {
  return new NkHelixMixedStepper(equation, 4);
}
// No cache: the field is looked up wherever the point moves.
NkMagIntegratorStepper* MakeNystrom(NkMag_EqRhs* equation) {
  return new NkNystromRK4(equation, 0.0);
}
// The fewest state variables it takes: position, momentum, energy, time.
NkMagIntegratorStepper* MakeConst(NkMag_EqRhs* equation) {
  return new NkConstRK4(equation, 8);
}
}  // namespace

const std::vector<StepperEntry>& AllSteppers() {
  static const std::vector<StepperEntry> entries = {
      {"ExplicitEuler", MakeRungeKutta<NkExplicitEuler>, 1, 1, 1, 0, false,
       true},
      {"ImplicitEuler", MakeRungeKutta<NkImplicitEuler>, 2, 2, 4, 0, false,
       true},
      {"SimpleRunge", MakeRungeKutta<NkSimpleRunge>, 2, 2, 4, 0, false, true},
      {"SimpleHeum", MakeRungeKutta<NkSimpleHeum>, 3, 3, 7, 0, false, true},
      {"ClassicalRK4", MakeRungeKutta<NkClassicalRK4>, 4, 4, 10, 0, false,
       true},
      {"CashKarpRKF45", MakeCashKarp, 4, 4, 5, 5, false, true},
      {"RKG3", MakeWithEquation<NkRKG3_Stepper>, 4, 3, 6, 0, false, true},
      {"HelixExplicitEuler", MakeWithEquation<NkHelixExplicitEuler>, 1, 1, 2, 0,
       true, true},
      {"HelixImplicitEuler", MakeWithEquation<NkHelixImplicitEuler>, 2, 2, 5, 0,
       true, true},
      {"HelixSimpleRunge", MakeWithEquation<NkHelixSimpleRunge>, 2, 2, 5, 0,
       true, true},
      {"HelixHeum", MakeWithEquation<NkHelixHeum>, 2, 2, 8, 0, true, true},
      {"ExactHelix", MakeWithEquation<NkExactHelixStepper>, 1, 1, 1, 0, true,
       false},
      // From a fresh start: the start field and the end's (one per step once
      // steps follow on).
      {"CheckedHelix", MakeWithEquation<NkCheckedHelixStepper>, 1, 1, 2, 0,
       true, true},
      // Steps below 0.33 pi of turning go to its classical RK4: one field
      // evaluation for the choice, ten for the step.
      {"HelixMixedRK4", MakeMixed, 4, 4, 11, 0, false, true},
      // Embedded pairs: the count excludes the start derivative, which the
      // first-same-as-last ones keep from the step before.
      {"EmbeddedRK32", MakeRungeKutta<NkEmbeddedRK32>, 2, 2, 3, 0, false, true},
      // A fifth-order result: twice the common gradient-field steps keep its
      // error on the middle one above rounding.
      {"EmbeddedRK54", MakeRungeKutta<NkEmbeddedRK54>, 4, 4, 6, 0, false, true,
       2.0},
      // An eighth-order result whose estimate is the fifth-order difference:
      // eight (four) times the common steps for the error to stand above
      // rounding.
      {"EmbeddedRK78", MakeRungeKutta<NkEmbeddedRK78>, 5, 5, 12, 0, false, true,
       8.0, 4.0},
      // From a fresh start: the start field and a probe ahead besides the
      // middle and end lookups (two per step once steps follow on).
      {"EmbeddedNystrom43", MakeWithEquation<NkEmbeddedNystrom43>, 3, 3, 4, 0,
       false, true},
      // From a fresh start: the start field, two probes about it for the
      // force rate, two interior lookups and the end (three per step once
      // steps follow on).  A fifth-order result: twice the common gradient
      // steps keep its error above rounding.
      {"EmbeddedNystrom53", MakeWithEquation<NkEmbeddedNystrom53>, 3, 3, 6, 0,
       false, true, 2.0},
      // The start derivative comes in; the middle and the end are looked
      // up.  Its estimate, from the spread of the stage forces, is of a
      // lower order than its result (and larger): of the direction, O(h^3).
      {"NystromRK4", MakeNystrom, 4, 4, 2, 0, false, true, 1.0, 1.0, 2},
      // One lookup at the start, held over the step: in a gradient the held
      // field's error, O(h^2) in the momentum, sets its order there, while
      // its step-doubling estimate, made in the same held field, keeps the
      // fourth order and cannot see it (a field watch reports instead).
      {"ConstRK4", MakeConst, 4, 1, 1, 0, false, true, 1.0, 1.0, 4},
  };
  return entries;
}

}  // namespace nktest
