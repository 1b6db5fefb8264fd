#include "steppers/NkEmbeddedRK32.hh"

#include "steppers/NkTableauKernel.hh"

namespace {
// The pair's tableau, read at compile time by its kernel
// (steppers/NkTableauKernel.hh) and at run time through TableauOf.
struct BogackiShampine32 {
  static constexpr int kStages = 4;
  static constexpr bool kFirstSameAsLast = true;
  static constexpr double kA[] = {
      1.0 / 2.0,
      0.0,       3.0 / 4.0,
      2.0 / 9.0, 1.0 / 3.0, 4.0 / 9.0,
  };
  static constexpr double kB[] = {2.0 / 9.0, 1.0 / 3.0, 4.0 / 9.0, 0.0};
  // Embedded second-order weights 7/24, 1/4, 1/3, 1/8.
  static constexpr double kE[] = {2.0 / 9.0 - 7.0 / 24.0,
                                  1.0 / 3.0 - 1.0 / 4.0,
                                  4.0 / 9.0 - 1.0 / 3.0, -1.0 / 8.0};
  // Hermite mid point (y0 + y1) / 2 + h (f0 - f1) / 8 in terms of the stages,
  // the last stage being f1.
  static constexpr double kMid[] = {kB[0] / 2.0 + 1.0 / 8.0, kB[1] / 2.0,
                                    kB[2] / 2.0, -1.0 / 8.0};
  static constexpr int kOrder = 2;
};
}  // namespace

NkEmbeddedRK32::NkEmbeddedRK32(NkEquationOfMotion* equation,
                               int numberOfVariables)
    : NkEmbeddedRungeKutta(equation, numberOfVariables,
                           TableauOf<BogackiShampine32>()) {}

NkEmbeddedRK32::~NkEmbeddedRK32() = default;

void NkEmbeddedRK32::Stepper(const double y[], const double dydx[],
                             double h, double yOut[], double yErr[]) {
  TableauStep<BogackiShampine32>(y, dydx, h, yOut, yErr);
}

double NkEmbeddedRK32::DistChord() const {
  return TableauDistChord<BogackiShampine32>();
}
