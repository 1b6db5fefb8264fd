/*
 * Advances each integrated slot along the given start derivative without calling the equation;
 * slots from nvar on stay unwritten, and yOut may be the same array as yIn.
 */
#include "steppers/NkExplicitEuler.hh"

#include <algorithm>

NkExplicitEuler::NkExplicitEuler(NkEquationOfMotion* equation,
                                 int numberOfVariables)
    : NkMagErrorStepper(equation, numberOfVariables, kStateArrayLength) {}

NkExplicitEuler::~NkExplicitEuler() = default;

void NkExplicitEuler::DumbStepper(const double yIn[], const double dydx[],
                                  double h, double yOut[]) {
  const int nvar = std::min(GetNumberOfVariables(), kStateArrayLength);
  for (int i = 0; i < nvar; ++i) yOut[i] = h * dydx[i] + yIn[i];
}
