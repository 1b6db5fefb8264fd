#include "steppers/NkEmbeddedRK54.hh"

#include "steppers/NkTableauKernel.hh"

namespace {
// The pair's tableau, read at compile time by its kernel
// (steppers/NkTableauKernel.hh) and at run time through TableauOf.
struct DormandPrince54 {
  static constexpr int kStages = 7;
  static constexpr bool kFirstSameAsLast = true;
  static constexpr double kA[] = {
      1.0 / 5.0,
      3.0 / 40.0, 9.0 / 40.0,
      44.0 / 45.0, -56.0 / 15.0, 32.0 / 9.0,
      19372.0 / 6561.0, -25360.0 / 2187.0, 64448.0 / 6561.0, -212.0 / 729.0,
      9017.0 / 3168.0, -355.0 / 33.0, 46732.0 / 5247.0, 49.0 / 176.0,
      -5103.0 / 18656.0,
      35.0 / 384.0, 0.0, 500.0 / 1113.0, 125.0 / 192.0, -2187.0 / 6784.0,
      11.0 / 84.0,
  };
  static constexpr double kB[] = {35.0 / 384.0,  0.0,
                                  500.0 / 1113.0, 125.0 / 192.0,
                                  -2187.0 / 6784.0, 11.0 / 84.0,
                                  0.0};
  // Embedded fourth-order weights.
  static constexpr double kBHat[] = {5179.0 / 57600.0,    0.0,
                                     7571.0 / 16695.0,    393.0 / 640.0,
                                     -92097.0 / 339200.0, 187.0 / 2100.0,
                                     1.0 / 40.0};
  static constexpr double kE[] = {
      kB[0] - kBHat[0], kB[1] - kBHat[1], kB[2] - kBHat[2], kB[3] - kBHat[3],
      kB[4] - kBHat[4], kB[5] - kBHat[5], kB[6] - kBHat[6]};

  // The continuous extension b_i(theta) at theta = 1/2:
  //   A = t^2 (3 - 2t), B = t^2 (t - 1), C = t^2 (t - 1)^2, D = t (t - 1)^2,
  //   b1 = A b1 - C X1 + D, b3 = A b3 + C X3, b4 = A b4 - C X4,
  //   b5 = A b5 + C X5, b6 = A b6 - C X6, b7 = B + C X7.
  static constexpr double kTheta = 0.5;
  static constexpr double kCA = kTheta * kTheta * (3.0 - 2.0 * kTheta);
  static constexpr double kCB = kTheta * kTheta * (kTheta - 1.0);
  static constexpr double kCC =
      kTheta * kTheta * (kTheta - 1.0) * (kTheta - 1.0);
  static constexpr double kCD = kTheta * (kTheta - 1.0) * (kTheta - 1.0);
  static constexpr double kX1 =
      5.0 * (2558722523.0 - 31403016.0 * kTheta) / 11282082432.0;
  static constexpr double kX3 =
      100.0 * (882725551.0 - 15701508.0 * kTheta) / 32700410799.0;
  static constexpr double kX4 =
      25.0 * (443332067.0 - 31403016.0 * kTheta) / 1880347072.0;
  static constexpr double kX5 =
      32805.0 * (23143187.0 - 3489224.0 * kTheta) / 199316789632.0;
  static constexpr double kX6 =
      55.0 * (29972135.0 - 7076736.0 * kTheta) / 822651844.0;
  static constexpr double kX7 =
      10.0 * (7414447.0 - 829305.0 * kTheta) / 29380423.0;
  static constexpr double kMid[] = {kCA * kB[0] - kCC * kX1 + kCD,
                                    0.0,
                                    kCA * kB[2] + kCC * kX3,
                                    kCA * kB[3] - kCC * kX4,
                                    kCA * kB[4] + kCC * kX5,
                                    kCA * kB[5] - kCC * kX6,
                                    kCB + kCC * kX7};
  static constexpr int kOrder = 4;
};
}  // namespace

NkEmbeddedRK54::NkEmbeddedRK54(NkEquationOfMotion* equation,
                               int numberOfVariables)
    : NkEmbeddedRungeKutta(equation, numberOfVariables,
                           TableauOf<DormandPrince54>()) {}

NkEmbeddedRK54::~NkEmbeddedRK54() = default;

void NkEmbeddedRK54::Stepper(const double y[], const double dydx[],
                             double h, double yOut[], double yErr[]) {
  TableauStep<DormandPrince54>(y, dydx, h, yOut, yErr);
}

double NkEmbeddedRK54::DistChord() const {
  return TableauDistChord<DormandPrince54>();
}
