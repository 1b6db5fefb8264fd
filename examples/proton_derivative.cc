// Derivative of the state of a 1 GeV/c proton moving along x in a 1 tesla
// field along z: the direction is (1, 0, 0) and the momentum turns towards
// -y at q c B = 0.2998 MeV/c per mm.
#include <iostream>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "track/NkFieldTrack.hh"

int main() {
  NkUniformMagField field(Hep3Vector(0.0, 0.0, 1.0 * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&field);

  const double momentum = 1.0 * CLHEP::GeV;
  const double protonMass = 938.272 * CLHEP::MeV;
  equation.SetChargeMomentumMass(+1.0, momentum, protonMass);

  double y[kStateArrayLength] = {0.0, 0.0, 0.0, momentum, 0.0, 0.0};
  double dydx[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);

  std::cout << "1 GeV/c proton along x in a 1 T field along z\n"
            << "  dx/ds  = (" << dydx[0] << ", " << dydx[1] << ", " << dydx[2]
            << ")\n"
            << "  dp/ds  = (" << dydx[3] << ", " << dydx[4] << ", " << dydx[5]
            << ") MeV/mm\n"
            << "  radius = " << momentum / (NkMag_EqRhs::fUnitConstant *
                                            field.GetConstantFieldValue().mag())
            << " mm\n";
  return 0;
}
