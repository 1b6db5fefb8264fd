#include "support/NkHelixReference.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

namespace nktest {

void ExactHelix(const double y0[], const Hep3Vector& B, double charge, double s,
                double yOut[]) {
  const Hep3Vector x0(y0[0], y0[1], y0[2]);
  const Hep3Vector p0(y0[3], y0[4], y0[5]);
  Hep3Vector x = x0 + (s / p0.mag()) * p0;
  Hep3Vector p = p0;
  if (B.mag() > 0.0 && charge != 0.0) {
    // dp/ds = (q c / |p|) p x B turns p about B by -q c |B| s / |p|.
    const double rate = -charge * CLHEP::c_light * B.mag() / p0.mag();
    const Hep3Vector axis = B.unit();
    const Hep3Vector t0 = p0.unit();
    const Hep3Vector tPar = t0.dot(axis) * axis;
    const Hep3Vector tPerp = t0 - tPar;
    // Centre of the projected circle, in the plane through x0.
    const Hep3Vector centre = x0 + (1.0 / rate) * axis.cross(tPerp);
    x = centre + (x0 - centre).rotate(rate * s, axis) + s * tPar;
    p = Hep3Vector(p0).rotate(rate * s, axis);
  }
  for (int i = 0; i < 3; ++i) {
    yOut[i] = x[i];
    yOut[i + 3] = p[i];
  }
}

double GyrationRadius(const Hep3Vector& p, const Hep3Vector& B, double charge) {
  return p.perp(B.unit()) / std::fabs(charge * CLHEP::c_light * B.mag());
}

}  // namespace nktest
