#include "steppers/NkMagIntegratorStepper.hh"

NkMagIntegratorStepper::~NkMagIntegratorStepper() = default;

void NkMagIntegratorStepper::ComputeRightHandSide(const double y[],
                                                  double dydx[]) {
  fEquation->RightHandSide(y, dydx);
}
