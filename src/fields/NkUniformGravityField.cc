/*
 * Keeps one constant vector and copies it out unscaled at each lookup, so any unit conversion must
 * happen before construction.
 */
#include "fields/NkUniformGravityField.hh"

NkUniformGravityField::NkUniformGravityField(Hep3Vector acceleration)
    : NkField(true), fFieldVector(acceleration) {}

NkUniformGravityField::NkUniformGravityField(double g)
    : NkField(true), fFieldVector(0.0, g, 0.0) {}

NkUniformGravityField::~NkUniformGravityField() = default;

NkUniformGravityField& NkUniformGravityField::operator=(
    const NkUniformGravityField& other) {
  // Assigns the vector alone; the base part keeps what its own constructor set.
  fFieldVector = other.fFieldVector;
  return *this;
}

void NkUniformGravityField::GetFieldValue(const double* /*point*/,
                                          double* field) const {
  field[0] = fFieldVector.x();
  field[1] = fFieldVector.y();
  field[2] = fFieldVector.z();
}
