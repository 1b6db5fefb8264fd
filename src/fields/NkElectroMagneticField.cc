/*
 * Defines the virtual destructor; the class adds no data to destroy.
 */
#include "fields/NkElectroMagneticField.hh"

NkElectroMagneticField::~NkElectroMagneticField() = default;
