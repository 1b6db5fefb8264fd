/*
 * Turns the exact helix into the flat six-slot arrays that the steppers use, and gives the size of
 * its projected circle.
 */
#include "support/NkStepperTestFields.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "support/NkHelixReference.hh"

namespace nktest {

void ExactHelix(const double y0[], const Hep3Vector& B, double charge,
                double s, double yOut[]) {
  const HelixReference helix(Hep3Vector(y0[0], y0[1], y0[2]),
                             Hep3Vector(y0[3], y0[4], y0[5]), charge, B);
  const Hep3Vector x = helix.Position(s);
  const Hep3Vector p = helix.Momentum(s);
  for (int i = 0; i < 3; ++i) {
    yOut[i] = x[i];
    yOut[i + 3] = p[i];
  }
}

double GyrationRadius(const Hep3Vector& p, const Hep3Vector& B,
                      double charge) {
  // Only the momentum across B bends. Charge and B must be nonzero, since both divide; the sign of
  // the charge drops out.
  return p.perp(B.unit()) / std::fabs(charge * CLHEP::c_light * B.mag());
}

}  // namespace nktest
