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
    std::ostringstream message;
    message << "Number of integrated variables " << numberOfVariables
            << " is outside 0.." << kStateArrayLength << ".";
    NkException("NkMagIntegratorStepper::NkMagIntegratorStepper()",
                "GeomField0002", kNkFatal, message);
  }
}

NkMagIntegratorStepper::~NkMagIntegratorStepper() = default;

void NkMagIntegratorStepper::ComputeRightHandSide(const double y[],
                                                  double dydx[]) {
  fEquation->RightHandSide(y, dydx);
}
