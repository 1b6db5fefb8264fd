#include "fields/NkDELPHIMagField.hh"

#include <cmath>

namespace {
constexpr double kMetrePerMm = 0.001;
// Field on the axis at the centre: 1.2 tesla in CLHEP units.
constexpr double kCentralField = 0.0012;
// Added to R^2 (m^2, one square millimetre) before dividing by the radius,
// so that the transverse components stay finite on the axis.
constexpr double kAxisSoftening = 1e-6;
constexpr int kTerms = 8;
}  // namespace

NkDELPHIMagField::NkDELPHIMagField() = default;

NkDELPHIMagField::~NkDELPHIMagField() = default;

void NkDELPHIMagField::GetFieldValue(const double point[4],
                                     double* field) const {
  // Fit coefficients of the expansion; the last three meet zero terms.
  static const double c[kTerms] = {-9.26e-05, -3.51e-05, 2.94e-06,  -1.1e-06,
                                   6.25e-08,  -1.77e-08, -6.88e-10, -7.52e-11};

  const double X = point[0] * kMetrePerMm;
  const double Y = point[1] * kMetrePerMm;
  const double Z = point[2] * kMetrePerMm;

  const double R2 = X * X + Y * Y;
  const double R = std::sqrt(R2);
  const double Rs = std::sqrt(R2 + kAxisSoftening);

  const double Z2 = Z * Z;
  const double Z4 = Z2 * Z2;
  const double Z6 = Z4 * Z2;
  const double Z8 = Z4 * Z4;
  const double R4 = R2 * R2;
  const double R6 = R4 * R2;
  const double R8 = R4 * R4;
  const double W = Z * R;

  // Every sum below is evaluated left to right, as written.
  double P[kTerms];
  P[0] = Z2 * (-2.0) + R2;
  P[1] = R2 * (-8.0) * Z2 + R4 + (Z4 * 8.0) / 3.0;
  P[2] = R4 * (-18.0) * Z2 + R6 + R2 * 24.0 * Z4 + Z6 * (-3.2);
  P[3] = R6 * (-32.0) * Z2 + R8 + R4 * 96.0 * Z4 + R2 * (-51.2) * Z6 +
         (Z8 * 128.0) / 35.0;
  P[4] = R8 * (-50.0) * Z2 + R8 * R2 + (R6 * 800.0 * Z4) / 3.0 +
         R4 * (-320.0) * Z6 + (R2 * 640.0 * Z8) / 7.0 +
         (Z8 * Z2 * 256.0) / (-63.0);
  P[5] = P[6] = P[7] = 0.0;

  double Q[kTerms];
  Q[0] = W + W;
  Q[1] = W * 4.0 * ((Z2 * 4.0) / (-3.0) + R2);
  Q[2] = W * 6.0 * (R2 * (-4.0) * Z2 + R4 + Z4 * 1.6);
  Q[3] =
      W * 8.0 * (R4 * (-8.0) * Z2 + R6 + R2 * 9.6 * Z4 + (Z6 * 64.0) / (-35.0));
  Q[4] = W * 10.0 *
         ((R6 * 40.0 * Z2) / (-3.0) + R8 + R4 * 32.0 * Z4 +
          (R2 * 128.0 * Z6) / (-7.0) + (Z8 * 128.0) / 63.0);
  Q[5] = Q[6] = Q[7] = 0.0;

  double Bz = kCentralField;
  double Br = 0.0;
  for (int i = 0; i < kTerms; ++i) {
    Bz += c[i] * P[i];
    Br += c[i] * Q[i];
  }

  field[2] = Bz;
  field[0] = (X * Br) / Rs;
  field[1] = (Br * Y) / Rs;
}
