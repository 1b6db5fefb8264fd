#ifndef NK_FIXEDSTEPINTEGRATION_TEST_HH
#define NK_FIXEDSTEPINTEGRATION_TEST_HH

#include "steppers/NkMagIntegratorStepper.hh"

namespace nktest {

// Advances y over `length` in `steps` equal calls of the stepper's Stepper,
// without any step control: a reference integration for physics checks.
// Slots the stepper does not integrate are carried unchanged.
void IntegrateFixedSteps(NkMagIntegratorStepper& stepper,
                         double y[kStateArrayLength], double length,
                         int steps);

// Twelve-slot state of a particle: position, momentum p (MeV), time t and
// spin; kinetic energy and proper time 0.
void MakeState(const Hep3Vector& position, const Hep3Vector& momentum,
               double time, const Hep3Vector& spin,
               double y[kStateArrayLength]);

}  // namespace nktest

#endif
