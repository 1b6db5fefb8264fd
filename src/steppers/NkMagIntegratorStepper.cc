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
  if (fNumberOfVariables != numberOfVariables ||
      fNumberOfStateVariables != numberOfStateVariables) {
    std::ostringstream message;
    message << "Numbers of variables " << numberOfVariables << " and state "
            << "variables " << numberOfStateVariables << " must lie in 0.."
            << kStateArrayLength << ".";
    NkException("NkMagIntegratorStepper::NkMagIntegratorStepper()",
                "GeomField0002", kNkFatal, message);
  }
}

NkMagIntegratorStepper::~NkMagIntegratorStepper() = default;

void NkMagIntegratorStepper::ComputeRightHandSide(const double y[],
                                                  double dydx[]) {
  fEquation->RightHandSide(y, dydx);
}
