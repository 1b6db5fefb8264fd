#include "fields/NkMagneticField.hh"

NkMagneticField::~NkMagneticField() = default;
