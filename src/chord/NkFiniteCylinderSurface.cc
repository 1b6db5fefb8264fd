/*
 * Limits an unbounded cylinder to a stretch of its axis: Base checks the arguments and builds the
 * cylinder or a refused surface, and InBounds compares a point's axial offset with the
 * half-length.
 */
#include "chord/NkFiniteCylinderSurface.hh"

#include <cmath>

bool NkFiniteCylinderSurface::Usable(double radius, double halfLength,
                                     const Hep3Vector& centre,
                                     const Hep3Vector& axisDirection) {
  // A NaN length fails a > 0.0, and an infinite one fails isfinite.
  const double a = axisDirection.mag();
  return radius > 0.0 && std::isfinite(radius) && halfLength > 0.0 &&
         std::isfinite(halfLength) && a > 0.0 && std::isfinite(a) &&
         std::isfinite(centre.mag2());
}

NkCrossingSurface NkFiniteCylinderSurface::Base(
    double radius, double halfLength, const Hep3Vector& centre,
    const Hep3Vector& axisDirection) {
  if (!Usable(radius, halfLength, centre, axisDirection)) {
    return Refused("NkFiniteCylinderSurface::NkFiniteCylinderSurface()",
                   "The radius and the half-length must be positive and "
                   "finite, the axis a finite, non-zero vector through a "
                   "finite centre.");
  }
  return Cylinder(radius, centre, axisDirection);
}

NkFiniteCylinderSurface::NkFiniteCylinderSurface(
    double radius, double halfLength, const Hep3Vector& centre,
    const Hep3Vector& axisDirection)
    : NkCrossingSurface(Base(radius, halfLength, centre, axisDirection)),
      fUsable(Usable(radius, halfLength, centre, axisDirection)),
      fCentre(centre),
      fAxis(fUsable ? axisDirection.unit() : Hep3Vector()),
      fHalfLength(halfLength) {}

bool NkFiniteCylinderSurface::InBounds(const Hep3Vector& point) const {
  // fUsable must be tested first, since a zero fAxis would put the point at offset 0. Both ends
  // count as inside: for a half-length of 50, offsets of -50 and 50 pass and 51 fails.
  return fUsable && std::fabs((point - fCentre).dot(fAxis)) <= fHalfLength;
}
