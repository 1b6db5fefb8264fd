#ifndef NK_HELIXREFERENCE_HH
#define NK_HELIXREFERENCE_HH

// The exact path of a charge in a uniform magnetic field, as a function of
// the path length s, written independently of the library's steppers:
//   u(s) = u_par + u_perp cos(k s) - (b x u_perp) sin(k s)
//   x(s) = x0 + u_par s + u_perp sin(k s)/k + (b x u_perp)(cos(k s) - 1)/k
// with b the field direction and k = q c_light |B| / |p| [1/mm].

#include "host/NkTypes.hh"

namespace nktest {

class HelixReference {
 public:
  HelixReference(const Hep3Vector& position, const Hep3Vector& momentum,
                 double charge, const Hep3Vector& field);

  Hep3Vector Position(double s) const;
  Hep3Vector Momentum(double s) const;
  // Radius of the circle in the plane transverse to the field (mm).
  double TransverseRadius() const;
  // Largest distance between the exact curve on [s0, s1] and the straight
  // chord joining its end points (sampled finely).
  double Sagitta(double s0, double s1) const;

 private:
  Hep3Vector fStart;
  double fMomentum;
  double fWaveNumber;  // k, turning angle per unit path length
  Hep3Vector fParallel, fPerp, fBinormal;
};

}  // namespace nktest

#endif
