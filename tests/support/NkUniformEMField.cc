/*
 * Writes the constant B and E whatever the point, so the caller's array needs six slots.
 */
#include "support/NkUniformEMField.hh"

namespace nktest {

void UniformEMField::GetFieldValue(const double* /*point*/,
                                   double* field) const {
  field[0] = fB.x();
  field[1] = fB.y();
  field[2] = fB.z();
  field[3] = fE.x();
  field[4] = fE.y();
  field[5] = fE.z();
}

}  // namespace nktest
