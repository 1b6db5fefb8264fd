#include "steppers/NkEmbeddedRK32.hh"

namespace {
constexpr double kA[] = {
    1.0 / 2.0,
    0.0,       3.0 / 4.0,
    2.0 / 9.0, 1.0 / 3.0, 4.0 / 9.0,
};
constexpr double kB[] = {2.0 / 9.0, 1.0 / 3.0, 4.0 / 9.0, 0.0};
// Embedded second-order weights 7/24, 1/4, 1/3, 1/8.
constexpr double kE[] = {2.0 / 9.0 - 7.0 / 24.0, 1.0 / 3.0 - 1.0 / 4.0,
                         4.0 / 9.0 - 1.0 / 3.0, -1.0 / 8.0};
// Hermite mid point (y0 + y1) / 2 + h (f0 - f1) / 8 in terms of the stages,
// the last stage being f1.
constexpr double kMid[] = {kB[0] / 2.0 + 1.0 / 8.0, kB[1] / 2.0, kB[2] / 2.0,
                           -1.0 / 8.0};
constexpr int kEmbeddedOrder = 2;

const NkEmbeddedRungeKutta::Tableau kTableau = {4, kA, kB, kE, kMid, true,
                                                kEmbeddedOrder};
}  // namespace

NkEmbeddedRK32::NkEmbeddedRK32(NkEquationOfMotion* equation,
                               int numberOfVariables)
    : NkEmbeddedRungeKutta(equation, numberOfVariables, kTableau) {}

NkEmbeddedRK32::~NkEmbeddedRK32() = default;
