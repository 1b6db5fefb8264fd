/*
 * Provides the out-of-line destructor and the default answer to gradient requests.
 */
#include "fields/NkMagneticField.hh"

NkMagneticField::~NkMagneticField() = default;

bool NkMagneticField::GetFieldGradient(const double /*point*/[4],
                                       double /*dBdx*/[3][3]) const {
  return false;
}
