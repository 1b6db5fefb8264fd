/*
 * Defines the virtual destructor; the class has no resources to release.
 */
#include "fields/NkElectricField.hh"

NkElectricField::~NkElectricField() = default;
