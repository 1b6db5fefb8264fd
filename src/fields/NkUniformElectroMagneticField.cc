/*
 * Each lookup writes the two stored vectors side by side into the caller's buffer, which must hold
 * at least six values.
 */
#include "fields/NkUniformElectroMagneticField.hh"

NkUniformElectroMagneticField::~NkUniformElectroMagneticField() = default;

void NkUniformElectroMagneticField::GetFieldValue(const double /*point*/[4],
                                                  double* field) const {
  field[0] = fMagnetic.x();
  field[1] = fMagnetic.y();
  field[2] = fMagnetic.z();
  field[3] = fElectric.x();
  field[4] = fElectric.y();
  field[5] = fElectric.z();
}
