/*
 * Holds one constant magnetic vector, given directly or worked out from polar angles, which
 * lookups copy out; a vector assigned or set later shows from the next lookup on.
 */
#include "fields/NkUniformMagField.hh"

#include <cmath>

#include "host/NkException.hh"

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
}  // namespace

NkUniformMagField::NkUniformMagField(const Hep3Vector& fieldVector)
    : fFieldVector(fieldVector) {}

NkUniformMagField::NkUniformMagField(double magnitude, double theta,
                                     double phi)
    : fFieldVector(0.0, 0.0, 0.0) {
  if (magnitude < 0.0 || theta < 0.0 || theta > kPi || phi < 0.0 ||
      phi > kTwoPi) {
    NkException("NkUniformMagField::NkUniformMagField()", "GeomField0002",
                kNkFatal, "Invalid parameters.");
    // The vector is still the zero it was initialised with.
    return;
  }
  // Magnitude 0.001 with theta and phi both pi/2 gives transverse 0.001 and B = (0, 0.001, 0) up
  // to rounding.
  const double transverse = std::sin(theta) * magnitude;
  fFieldVector.set(transverse * std::cos(phi), transverse * std::sin(phi),
                   std::cos(theta) * magnitude);
}

NkUniformMagField::~NkUniformMagField() = default;

NkUniformMagField& NkUniformMagField::operator=(
    const NkUniformMagField& other) {
  if (&other != this) fFieldVector = other.fFieldVector;
  return *this;
}

void NkUniformMagField::GetFieldValue(const double* /*point*/,
                                      double* field) const {
  // Slots 3-5 of a longer buffer keep what the caller put there.
  field[0] = fFieldVector.x();
  field[1] = fFieldVector.y();
  field[2] = fFieldVector.z();
}
