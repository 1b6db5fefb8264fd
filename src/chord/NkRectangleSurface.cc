/*
 * Limits a plane to a rectangle whose sides follow a given u axis. InPlaneAxis turns that axis
 * into a unit vector in the plane, or zero when it cannot, and Usable, Base and the constructor
 * build on that result. InBounds then projects a point's offset from the centre on the two side
 * directions.
 */
#include "chord/NkRectangleSurface.hh"

#include <cmath>

namespace {

// A u axis closer to the normal than this (the sine of the angle between
// them) leaves too few digits in its in-plane part to orient a rectangle.
constexpr double kLeastAxisSine = 1e-9;

bool UsableLength(double length) {
  return length > 0.0 && std::isfinite(length);
}

}  // namespace

Hep3Vector NkRectangleSurface::InPlaneAxis(const Hep3Vector& normal,
                                           const Hep3Vector& uAxis) {
  const double n = normal.mag(), u = uAxis.mag();
  // Written as !(n > 0.0) so that a NaN length is refused along with zero.
  if (!(n > 0.0) || !std::isfinite(n) || !(u > 0.0) || !std::isfinite(u)) {
    return Hep3Vector();
  }
  const Hep3Vector unitNormal = normal / n;
  // Both vectors are scaled to unit length first, so the remainder's length is the sine of their
  // angle. Normal (0, 0, 1) and u axis (3, 0, 4) leave (0.6, 0, 0), which becomes (1, 0, 0).
  const Hep3Vector inPlane = uAxis / u - (uAxis / u).dot(unitNormal) * unitNormal;
  return inPlane.mag() > kLeastAxisSine ? inPlane.unit() : Hep3Vector();
}

bool NkRectangleSurface::Usable(const Hep3Vector& centre,
                                const Hep3Vector& normal,
                                const Hep3Vector& uAxis, double halfLengthU,
                                double halfLengthV) {
  // A usable axis has length 1, so a zero vector can serve as the sign of failure.
  return InPlaneAxis(normal, uAxis).mag2() > 0.0 &&
         std::isfinite(centre.mag2()) && UsableLength(halfLengthU) &&
         UsableLength(halfLengthV);
}

NkCrossingSurface NkRectangleSurface::Base(const Hep3Vector& centre,
                                           const Hep3Vector& normal,
                                           const Hep3Vector& uAxis,
                                           double halfLengthU,
                                           double halfLengthV) {
  if (!Usable(centre, normal, uAxis, halfLengthU, halfLengthV)) {
    return Refused("NkRectangleSurface::NkRectangleSurface()",
                   "The normal and the u axis must be finite, non-zero and "
                   "not parallel, the centre finite and the half-lengths "
                   "positive and finite.");
  }
  return Plane(centre, normal);
}

// fU has to be set before fV, which is formed from it; the declaration order in the class ensures
// this.
NkRectangleSurface::NkRectangleSurface(const Hep3Vector& centre,
                                       const Hep3Vector& normal,
                                       const Hep3Vector& uAxis,
                                       double halfLengthU, double halfLengthV)
    : NkCrossingSurface(Base(centre, normal, uAxis, halfLengthU, halfLengthV)),
      fUsable(Usable(centre, normal, uAxis, halfLengthU, halfLengthV)),
      fCentre(centre),
      fU(fUsable ? InPlaneAxis(normal, uAxis) : Hep3Vector()),
      fV(fUsable ? normal.unit().cross(fU) : Hep3Vector()),
      fHalfLengthU(halfLengthU),
      fHalfLengthV(halfLengthV) {}

bool NkRectangleSurface::InBounds(const Hep3Vector& point) const {
  if (!fUsable) return false;
  const Hep3Vector offset = point - fCentre;
  return std::fabs(offset.dot(fU)) <= fHalfLengthU &&
         std::fabs(offset.dot(fV)) <= fHalfLengthV;
}
