#ifndef NK_STEPPERCATALOGUE_HH
#define NK_STEPPERCATALOGUE_HH

// Every stepper of the library, with the properties the tests check.

#include <ostream>
#include <vector>

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkMagIntegratorStepper.hh"

namespace nktest {

struct StepperEntry {
  const char* name;
  // A new stepper on the equation with 6 integrated variables; the caller
  // owns it.  The mixed stepper writes to Nkcout when built and destroyed.
  NkMagIntegratorStepper* (*make)(NkMag_EqRhs* equation);
  int order;  // IntegratorOrder
  // Order shown in a field gradient.  RKG3 starts its second half step with
  // the field looked up at the first half's estimated end, not at its
  // result: an O(h^3) offset that makes it third order there.
  int gradientOrder;
  int fieldCallsPerStep;     // per Stepper call, dydx given
  int fieldCallsPerChord;    // per DistChord call
  bool exactInUniformField;  // helix steppers
  bool estimatesError;       // false: the error estimate is always zero
  // Steps of the gradient-field and of the uniform-field order test,
  // relative to the common ones: a high order needs longer steps for its
  // error to stand clear of rounding.
  double gradientStepScale = 1.0;
  double uniformStepScale = 1.0;
  // Order at which the error estimate falls, in both fields, where it is
  // not that of the result (0: the same as the result's).
  int estimateOrder = 0;
};

const std::vector<StepperEntry>& AllSteppers();

// Failure messages name the case.
inline void PrintTo(const StepperEntry& entry, std::ostream* os) {
  *os << entry.name;
}

}  // namespace nktest

#endif
