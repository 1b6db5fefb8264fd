/*
 * Evaluates the softened field from x and y alone, dividing by the softened distance twice.
 */
#include "fields/NkLineCurrentMagField.hh"

#include <cmath>

namespace {
// Added under the root of the distance from the axis (mm^2).
constexpr double kAxisSoftening = 1.0;
}  // namespace

NkLineCurrentMagField::NkLineCurrentMagField(double fieldConstant)
    : fFieldConstant(fieldConstant) {}

NkLineCurrentMagField::~NkLineCurrentMagField() = default;

void NkLineCurrentMagField::GetFieldValue(const double point[4],
                                          double* field) const {
  const double x = point[0];
  const double y = point[1];
  field[2] = 0.0;
  const double dist = std::sqrt((x * x + y * y) + kAxisSoftening);
  // With C = 10 at (3, 0), dist is the root of 10, so the y component is 3.
  const double strength = fFieldConstant / dist;
  field[0] = (y * (-strength)) / dist;
  field[1] = (x * strength) / dist;
}
