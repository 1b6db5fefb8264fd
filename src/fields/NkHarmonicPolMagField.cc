#include "fields/NkHarmonicPolMagField.hh"

namespace {
// Overall scale of the three sums.
constexpr double kScale = 0.1;
// 3 x 2e-05 and 3 x 1e-05 as double products: the fit was made with these
// values, not with the decimal 6e-05 and 3e-05.
constexpr double kThreeTwoE5 = 6.000000000000001e-05;
constexpr double kThreeOneE5 = 3.0000000000000004e-05;
}  // namespace

NkHarmonicPolMagField::NkHarmonicPolMagField() = default;

NkHarmonicPolMagField::~NkHarmonicPolMagField() = default;

void NkHarmonicPolMagField::GetFieldValue(const double point[4],
                                          double* field) const {
  const double x = point[0];
  const double y = point[1];
  const double z = point[2];

  const double x2 = x * x;
  const double y2 = y * y;
  const double z2 = z * z;
  const double x3 = x2 * x;

  const double xy = x * y;
  const double xz = x * z;
  const double yz = y * z;
  const double xyz = (x * y) * z;
  const double Dzx = z2 - x2;
  const double Dyx = y2 - x2;
  const double H1 = (x * 3.0) * z2 - x3;
  const double H2 = z * z2 + z * (x2 * (-3.0));
  const double H3 = y * (x2 * (-3.0)) + y * y2;
  const double H4 = y2 * (x * 3.0) - x3;

  // Shared constant-and-linear part of the y and z components.
  const double T = 0.0001 * x + (0.01 + 0.0001 * z);

  // The grouping of each sum follows the order in which the fit was summed;
  // -0.0002 x enters the x component twice.
  double bx = ((-0.0002 * x + 0.01) + 0.0001 * z) + 0.0001 * y;
  bx = -0.0002 * x + bx;
  bx += -kThreeTwoE5 * xz;
  bx += 1e-05 * Dzx;
  bx += -2e-05 * xy;
  bx += 1e-05 * yz;
  bx += -2e-05 * xz;
  bx += 1e-05 * Dyx;
  bx += -kThreeTwoE5 * xy;
  bx += -4e-06 * H1;
  bx += 1e-06 * H2;
  bx += -6e-06 * xyz;
  bx += (y * 1e-06) * Dzx;
  bx += -2e-06 * ((x * y2 + x * z2) + (x3 + x3) / (-3.0));
  bx += (z * 1e-06) * Dyx;
  bx += -6e-07 * xyz;
  bx += 1e-07 * H3;
  bx += -4e-07 * H4;

  double by = 1e-05 * Dzx + (0.0002 * y + T);
  by += 1e-05 * xz;
  by += 2e-05 * yz;
  by += 2e-05 * xy;
  by += kThreeOneE5 * Dyx;
  by = 1e-06 * H2 + by;
  by += 1e-06 * (x * z2 + x3 / (-3.0));
  by += (y * 2e-06) * Dzx;
  by += 2e-06 * xyz;
  by += (z * 3e-07) * Dyx;
  by += 1e-07 * H4;
  by += 4e-07 * H3;

  double bz =
      (((0.0001 * y + T) + kThreeOneE5 * Dzx + 2e-05 * xz) + 2e-05 * yz) +
      1e-05 * xy;
  bz = 1e-05 * Dyx + bz;
  bz += 4e-06 * H2;
  bz += 1e-06 * H1;
  bz += 3e-06 * (z2 * y - y * x2);
  bz = 2e-06 * xyz + bz;
  bz += (z * 2e-06) * Dyx;
  bz += 1e-06 * (x3 / (-3.0) + x * y2);
  bz += 1e-07 * H3;

  field[0] = bx * kScale;
  field[1] = by * kScale;
  field[2] = bz * kScale;
}
