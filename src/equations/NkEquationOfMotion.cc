#include "equations/NkEquationOfMotion.hh"

NkEquationOfMotion::~NkEquationOfMotion() = default;
