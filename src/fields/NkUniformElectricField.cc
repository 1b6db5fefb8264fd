/*
 * Builds a constant electric field, from a vector or from a magnitude and polar angles, and hands
 * the same stored values to every lookup.
 */
#include "fields/NkUniformElectricField.hh"

#include <cmath>

#include "host/NkException.hh"

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

NkUniformElectricField::NkUniformElectricField(Hep3Vector fieldVector)
    : fFieldValues{0.0, 0.0, 0.0, fieldVector.x(), fieldVector.y(),
                   fieldVector.z()} {}

NkUniformElectricField::NkUniformElectricField(double magnitude, double theta,
                                               double phi)
    : fFieldValues{0.0, 0.0, 0.0, 0.0, 0.0, 0.0} {
  // The limits themselves pass: theta = pi and phi = 2 pi are accepted.
  if (magnitude < 0.0 || theta < 0.0 || theta > kPi || phi < 0.0 ||
      phi > kTwoPi) {
    NkException("NkUniformElectricField::NkUniformElectricField()",
                "GeomField0002", kNkFatal, "Invalid parameters.");
    // Reached only if the report returns; the zeros from the initialiser list then stay.
    return;
  }
  // Magnitude 2, theta pi/2 and phi 0 give transverse 2 and E = (2, 0, 0) up to rounding.
  const double transverse = std::sin(theta) * magnitude;
  fFieldValues[3] = transverse * std::cos(phi);
  fFieldValues[4] = transverse * std::sin(phi);
  fFieldValues[5] = std::cos(theta) * magnitude;
}

NkUniformElectricField::~NkUniformElectricField() = default;

void NkUniformElectricField::GetFieldValue(const double* /*point*/,
                                           double* field) const {
  // Written out so that no old value stays in the caller's magnetic slots.
  field[0] = 0.0;
  field[1] = 0.0;
  field[2] = 0.0;
  field[3] = fFieldValues[3];
  field[4] = fFieldValues[4];
  field[5] = fFieldValues[5];
}
