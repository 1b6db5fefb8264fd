/*
 * Defines the virtual destructor through which derived fields can be deleted.
 */
#include "fields/NkField.hh"

NkField::~NkField() = default;
