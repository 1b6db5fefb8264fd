/*
 * Limits a plane to the ring between two radii: the constructor has Base check the arguments and
 * build the plane, or a refused surface, and InBounds then tests a point against the ring.
 */
#include "chord/NkDiscSurface.hh"

#include <cmath>

bool NkDiscSurface::Usable(const Hep3Vector& centre, const Hep3Vector& normal,
                           double innerRadius, double outerRadius) {
  const double n = normal.mag();
  return n > 0.0 && std::isfinite(n) && std::isfinite(centre.mag2()) &&
         innerRadius >= 0.0 && innerRadius < outerRadius &&
         std::isfinite(outerRadius);
}

NkCrossingSurface NkDiscSurface::Base(const Hep3Vector& centre,
                                      const Hep3Vector& normal,
                                      double innerRadius, double outerRadius) {
  if (!Usable(centre, normal, innerRadius, outerRadius)) {
    return Refused("NkDiscSurface::NkDiscSurface()",
                   "The normal must be a finite, non-zero vector, the centre "
                   "finite and the radii finite with 0 <= inner < outer.");
  }
  return Plane(centre, normal);
}

// Usable runs twice because the base is built before fUsable exists; fUsable is declared ahead of
// fNormal, whose initialiser reads it.
NkDiscSurface::NkDiscSurface(const Hep3Vector& centre,
                             const Hep3Vector& normal, double innerRadius,
                             double outerRadius)
    : NkCrossingSurface(Base(centre, normal, innerRadius, outerRadius)),
      fUsable(Usable(centre, normal, innerRadius, outerRadius)),
      fCentre(centre),
      fNormal(fUsable ? normal.unit() : Hep3Vector()),
      fInnerRadius(innerRadius),
      fOuterRadius(outerRadius) {}

bool NkDiscSurface::InBounds(const Hep3Vector& point) const {
  if (!fUsable) return false;
  const Hep3Vector offset = point - fCentre;
  // Taking out the part along the normal measures the point's projection: with the centre at the
  // origin and a normal along z, (3, 4, 0.1) has radius 5.
  const double radius = (offset - offset.dot(fNormal) * fNormal).mag();
  return radius >= fInnerRadius && radius <= fOuterRadius;
}
