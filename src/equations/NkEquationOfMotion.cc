/*
 * Holds the constructor check shared by the equations of motion: a null field is reported as
 * fatal.
 */
#include "equations/NkEquationOfMotion.hh"

#include "host/NkException.hh"

NkEquationOfMotion::NkEquationOfMotion(NkField* field) : fField(field) {
  if (!fField) {
    NkException("NkEquationOfMotion::NkEquationOfMotion()", "GeomField0002",
                kNkFatal, "No field given to the equation of motion.");
  }
}

NkEquationOfMotion::~NkEquationOfMotion() = default;
