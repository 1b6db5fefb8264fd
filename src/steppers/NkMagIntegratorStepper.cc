/*
 * Holds the equation and slot counts shared by the derived steppers, and checks at construction
 * that the count of integrated variables suits both the state array and the equation. The counts
 * are clamped before the checks, so the stored values stay within 0..kStateArrayLength whatever
 * was passed. The spin check is separate, because it depends on what a stepper's own scheme can
 * move.
 */
#include "steppers/NkMagIntegratorStepper.hh"

#include <algorithm>
#include <sstream>

#include "host/NkException.hh"

NkMagIntegratorStepper::NkMagIntegratorStepper(NkEquationOfMotion* equation,
                                               int numberOfVariables,
                                               int numberOfStateVariables)
    : fEquation(equation),
      fNumberOfVariables(std::clamp(numberOfVariables, 0, kStateArrayLength)),
      fNumberOfStateVariables(
          std::clamp(numberOfStateVariables, 0, kStateArrayLength)) {
  // The number of state variables comes from the stepper itself (always 12)
  // or, for NkConstRK4, from a caller whom that stepper answers itself.
  if (fNumberOfVariables != numberOfVariables) {
    // A stored count that differs from the argument means the clamp acted: -1, for example, was
    // stored as 0.
    std::ostringstream message;
    message << "Number of integrated variables " << numberOfVariables
            << " is outside 0.." << kStateArrayLength << ".";
    NkException("NkMagIntegratorStepper::NkMagIntegratorStepper()",
                "GeomField0002", kNkFatal, message);
  } else if (numberOfVariables < kMinIntegratedVariables) {
    // Fewer slots than position and momentum would drop momentum
    // components (or the whole state) without a word.
    std::ostringstream message;
    message << "Number of integrated variables " << numberOfVariables
            << " is below " << kMinIntegratedVariables
            << ": position and momentum need slots 0-5.";
    NkException("NkMagIntegratorStepper::NkMagIntegratorStepper()",
                "GeomField0002", kNkFatal, message,
                "Integrate 6 variables (8 with the time of flight, 12 with "
                "the spin).");
  } else if (numberOfVariables > kLabTimeSlot && fEquation != nullptr &&
             !fEquation->WritesTimesOfFlight()) {
    // A count of n integrates slots 0 to n-1, so one above kLabTimeSlot includes that slot. A null
    // equation cannot be asked and skips this check.
    std::ostringstream message;
    message << "Number of integrated variables " << numberOfVariables
            << " includes the times of flight, which this equation does not "
               "move: they would stay at their start values.";
    NkException("NkMagIntegratorStepper::NkMagIntegratorStepper()",
                "GeomField0002", kNkFatal, message,
                "Integrate 6 variables (the driver carries the times), or "
                "use an equation that writes them, such as "
                "NkEqMagElectricField.");
  }
}

NkMagIntegratorStepper::~NkMagIntegratorStepper() = default;

// For steppers that move only position and momentum; origin names the caller in the report. It
// returns silently when there is no equation or the equation leaves the spin alone. The
// constructor does not call it, so a stepper with this limit has to do so itself.
void NkMagIntegratorStepper::RefuseSpinEquation(const char* origin) const {
  if (fEquation == nullptr || !fEquation->MovesSpin()) return;
  std::ostringstream message;
  message << "This stepper integrates position and momentum only: with an "
             "equation of spin motion the spin would not move.";
  NkException(origin, "GeomField0002", kNkFatal, message,
              "Track the spin with NkClassicalRK4 (or another Runge-Kutta "
              "stepper taking the number of variables) and 12 variables.");
}

void NkMagIntegratorStepper::ComputeRightHandSide(const double y[],
                                                  double dydx[]) {
  // The constructor accepts a null equation, but this call needs a real one, as it is dereferenced
  // without a test.
  fEquation->RightHandSide(y, dydx);
}
