#include "steppers/NkEmbeddedRK78.hh"

namespace {
constexpr double kA[] = {
    2.0 / 27.0,
    1.0 / 36.0, 1.0 / 12.0,
    1.0 / 24.0, 0.0, 1.0 / 8.0,
    5.0 / 12.0, 0.0, -25.0 / 16.0, 25.0 / 16.0,
    1.0 / 20.0, 0.0, 0.0, 1.0 / 4.0, 1.0 / 5.0,
    -25.0 / 108.0, 0.0, 0.0, 125.0 / 108.0, -65.0 / 27.0, 125.0 / 54.0,
    31.0 / 300.0, 0.0, 0.0, 0.0, 61.0 / 225.0, -2.0 / 9.0, 13.0 / 900.0,
    2.0, 0.0, 0.0, -53.0 / 6.0, 704.0 / 45.0, -107.0 / 9.0, 67.0 / 90.0, 3.0,
    -91.0 / 108.0, 0.0, 0.0, 23.0 / 108.0, -976.0 / 135.0, 311.0 / 54.0,
    -19.0 / 60.0, 17.0 / 6.0, -1.0 / 12.0,
    2383.0 / 4100.0, 0.0, 0.0, -341.0 / 164.0, 4496.0 / 1025.0,
    -301.0 / 82.0, 2133.0 / 4100.0, 45.0 / 82.0, 45.0 / 164.0, 18.0 / 41.0,
    3.0 / 205.0, 0.0, 0.0, 0.0, 0.0, -6.0 / 41.0, -3.0 / 205.0, -3.0 / 41.0,
    3.0 / 41.0, 6.0 / 41.0, 0.0,
    -1777.0 / 4100.0, 0.0, 0.0, -341.0 / 164.0, 4496.0 / 1025.0,
    -289.0 / 82.0, 2193.0 / 4100.0, 51.0 / 82.0, 33.0 / 164.0, 12.0 / 41.0,
    0.0, 1.0,
};
// Eighth-order weights; the seventh-order ones differ only in the first
// and the last three stages.
constexpr double kB[] = {0.0,         0.0,         0.0,         0.0,
                         0.0,         34.0 / 105.0, 9.0 / 35.0,  9.0 / 35.0,
                         9.0 / 280.0, 9.0 / 280.0, 0.0,         41.0 / 840.0,
                         41.0 / 840.0};
constexpr double kW = 41.0 / 840.0;
constexpr double kE[] = {-kW, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                         0.0, 0.0, 0.0, -kW, kW,  kW};
// The sixth stage sits at theta = 1/2: its state is the mid point.
constexpr double kMid[] = {1.0 / 20.0, 0.0, 0.0, 1.0 / 4.0, 1.0 / 5.0,
                           0.0,        0.0, 0.0, 0.0,       0.0,
                           0.0,        0.0, 0.0};
constexpr int kEmbeddedOrder = 7;

const NkEmbeddedRungeKutta::Tableau kTableau = {13, kA, kB, kE, kMid, false,
                                                kEmbeddedOrder};
}  // namespace

NkEmbeddedRK78::NkEmbeddedRK78(NkEquationOfMotion* equation,
                               int numberOfVariables)
    : NkEmbeddedRungeKutta(equation, numberOfVariables, kTableau) {}

NkEmbeddedRK78::~NkEmbeddedRK78() = default;
