/*
 * Measures how far the particle would turn in the start field, then sends the step either to an
 * owned small-step stepper or to a pair of half helices. Stepper remembers which branch ran, and
 * DistChord relies on that, so it describes the latest Stepper call only. The constructor builds
 * the small-step stepper by number, and the destructor deletes it and prints how often each branch
 * was used.
 */
#include "helix/NkHelixMixedStepper.hh"

#include <cmath>

#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "helix/NkHelixImplicitEuler.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "host/NkIos.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkRKG3_Stepper.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"

// About 1.037 rad, or 59.4 degrees.
const double NkHelixMixedStepper::kHelixAngleThreshold = 0.33 * CLHEP::pi;

namespace {
// Stepper number that the constructor uses in place of 0.
constexpr int kClassicalRK4Number = 4;
}  // namespace

NkHelixMixedStepper::NkHelixMixedStepper(NkMag_EqRhs* equation,
                                         int stepperNumber)
    : NkMagHelicalStepper(equation),
      fSmallStepStepper(nullptr),
      fVerbose(1),
      fNumCallsSmallStep(0),
      fNumCallsHelix(0),
      fLastStepWasSmall(false) {
  if (stepperNumber == 0) stepperNumber = kClassicalRK4Number;
  // SetupStepper reads fVerbose, so the initializer list must have set it before this call.
  fSmallStepStepper = SetupStepper(equation, stepperNumber);
  // Its small steps go to a Runge-Kutta stepper, which needs them.
  SetNeedsStartDerivatives(true);
}

NkHelixMixedStepper::~NkHelixMixedStepper() {
  delete fSmallStepStepper;
  if (fVerbose > 0) PrintCalls();
}

void NkHelixMixedStepper::Stepper(const double yInput[], const double dydx[],
                                  double step, double yOut[], double yErr[]) {
  Hep3Vector field;
  EvaluateField(yInput, field);
  const double momentumMag = std::sqrt(
      yInput[3] * yInput[3] + yInput[4] * yInput[4] + yInput[5] * yInput[5]);
  // InverseRadius is signed and comes out negative for a positive charge; without the absolute
  // value such a charge would pass the threshold test at every forward step.
  const double curvature = std::fabs(InverseRadius(momentumMag, field.mag()));
  const double angle = curvature * step;
  SetCurveAngle(angle);
  // In zero field the curvature is 0, so the angle is 0, the radius becomes infinite and the
  // small-step stepper takes the step.
  SetCurveRadius(std::fabs(1.0 / curvature));

  // With a curvature of 0.001 per mm, a 500 mm step turns 0.5 rad and goes to the small-step
  // stepper; a 1200 mm step turns 1.2 rad and follows helices.
  if (angle < kHelixAngleThreshold) {
    ++fNumCallsSmallStep;
    fLastStepWasSmall = true;
    fSmallStepStepper->Stepper(yInput, dydx, step, yOut, yErr);
    return;
  }
  // Here also when the angle is not a number.
  ++fNumCallsHelix;
  fLastStepWasSmall = false;
  // Reuses the field already looked up, and replaces the curve angle and radius set above with
  // those of the helices.
  HelixHalvesAgainstWhole(yInput, field, step, yOut, yErr);
}

double NkHelixMixedStepper::DistChord() const {
  // The small-step branch records no helix radius here, so the base formula would use one left
  // from an earlier helical step.
  if (fLastStepWasSmall) return fSmallStepStepper->DistChord();
  return NkMagHelicalStepper::DistChord();
}

void NkHelixMixedStepper::DumbStepper(const double y[], Hep3Vector B, double h,
                                      double yOut[]) {
  AdvanceHelix(y, B, h, yOut);
}

NkMagIntegratorStepper* NkHelixMixedStepper::SetupStepper(NkMag_EqRhs* equation,
                                                          int stepperNumber) {
  if (fVerbose > 0)
    Nkcout << "In NkHelixMixedStepper Stepper for small steps is ";

  NkMagIntegratorStepper* stepper = nullptr;
  const char* name = nullptr;
  // Each case only builds the stepper and records its name, which is printed once after the
  // switch.
  switch (stepperNumber) {
    case 0:
      stepper = new NkExplicitEuler(equation, kHelixVariables);
      name = "NkExplicitEuler";
      break;
    case 1:
      stepper = new NkImplicitEuler(equation, kHelixVariables);
      name = "NkImplicitEuler";
      break;
    case 2:
      stepper = new NkSimpleRunge(equation, kHelixVariables);
      name = "NkSimpleRunge";
      break;
    case 3:
      stepper = new NkSimpleHeum(equation, kHelixVariables);
      name = "NkSimpleHeum";
      break;
    case 4:
      stepper = new NkClassicalRK4(equation, kHelixVariables);
      name = "NkClassicalRK4";
      break;
    case 5:
      stepper = new NkHelixExplicitEuler(equation);
      name = "NkHelixExplicitEuler";
      break;
    case 6:
      stepper = new NkHelixImplicitEuler(equation);
      name = "NkHelixImplicitEuler";
      break;
    case 7:
      stepper = new NkHelixSimpleRunge(equation);
      name = "NkHelixSimpleRunge";
      break;
    case 8:
      stepper = new NkCashKarpRKF45(equation, kHelixVariables, true);
      name = "NkCashKarpRKF45";
      break;
    case 9:
      stepper = new NkExactHelixStepper(equation);
      name = "NkExactHelixStepper";
      break;
    case 10:
      stepper = new NkRKG3_Stepper(equation);
      name = "NkRKG3_Stepper";
      break;
    // Returns directly, so the name line after the switch is not printed as well.
    default:
      // Written whatever the verbosity.
      Nkcout << "Default NkClassicalRK4" << std::endl;
      return new NkClassicalRK4(equation, kHelixVariables);
  }
  if (fVerbose > 0) Nkcout << name << std::endl;
  return stepper;
}

void NkHelixMixedStepper::PrintCalls() const {
  Nkcout << "In HelixMixedStepper::Number of calls to smallStepStepper = "
         << fNumCallsSmallStep
         << "  and Number of calls to Helix = " << fNumCallsHelix << std::endl;
}
