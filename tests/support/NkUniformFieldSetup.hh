#ifndef NK_UNIFORMFIELDSETUP_HH
#define NK_UNIFORMFIELDSETUP_HH

// The fixture of the single-stepper tests: a stepper on the usual equation
// in a uniform field seen through a counting wrapper, a particle of 1 GeV/c
// at 30 degrees to the field, its start state and the exact helix from it.

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkTypes.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace nktest {

template <class Stepper>
struct UniformFieldSetup {
  // The stepper is built from the equation and stepperArguments.
  template <class... StepperArguments>
  UniformFieldSetup(const Hep3Vector& b, double mass, const Hep3Vector& start,
                    StepperArguments... stepperArguments)
      : startPosition(start),
        uniform(b),
        field(&uniform),
        equation(&field),
        stepper(&equation, stepperArguments...) {
    equation.SetChargeMomentumMass(+1.0, momentum.mag(), mass);
  }
  // Position and momentum of the start; the other slots 100 + i, so that a
  // stepper that carries them shows it.
  void Start(double y[kStateArrayLength]) const {
    for (int i = 0; i < kStateArrayLength; ++i) y[i] = 100.0 + i;
    y[0] = startPosition.x();
    y[1] = startPosition.y();
    y[2] = startPosition.z();
    y[3] = momentum.x();
    y[4] = momentum.y();
    y[5] = momentum.z();
  }
  // The same, and the derivatives there.
  void Start(double y[kStateArrayLength], double dydx[kStateArrayLength]) {
    Start(y);
    equation.RightHandSide(y, dydx);
  }
  HelixReference Helix() const {
    return HelixReference(startPosition, momentum, +1.0,
                          uniform.GetConstantFieldValue());
  }

  const Hep3Vector momentum =
      Hep3Vector(0.5, 0.0, std::sqrt(0.75)) * CLHEP::GeV;
  const Hep3Vector startPosition;
  NkUniformMagField uniform;
  NkCountingField field;
  NkMag_UsualEqRhs equation;
  Stepper stepper;
};

}  // namespace nktest

#endif
