/*
 * Measures the signed distance from a point to a plane, cylinder or sphere, and bounds from below
 * how far a straight segment stays on one side. The factories check their input and normalise the
 * direction before the private constructor stores it, so the distance code can project with plain
 * dot products. Input that fails a check becomes a shape whose distance is NaN. The shape tag
 * picks the formula, and a subclass gets the general bound, built on its own Distance.
 */
#include "track/NkCrossingSurface.hh"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/NkException.hh"

namespace {

// NaN fails the first comparison and infinity the second test, so both are refused along with zero
// and negative radii.
bool UsableRadius(double radius) {
  return radius > 0.0 && std::isfinite(radius);
}

bool UsableDirection(const Hep3Vector& v) {
  const double length = v.mag();
  return length > 0.0 && std::isfinite(length);
}

bool FinitePoint(const Hep3Vector& v) {
  return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// Distance from the origin to the segment from a to b.
double NearestOnSegment(const Hep3Vector& a, const Hep3Vector& b) {
  const Hep3Vector ab = b - a;
  const double lengthSq = ab.mag2();
  // The parameter of the point nearest the origin on the infinite line, clamped below to the
  // segment. For a = (-1, 2, 0) and b = (3, 2, 0) it is 4 / 16 = 0.25, giving the point (0, 2, 0)
  // and distance 2. A segment of zero length takes t = 0 and returns |a|.
  double t = lengthSq > 0.0 ? -a.dot(ab) / lengthSq : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  return (a + t * ab).mag();
}

}  // namespace

NkCrossingSurface::NkCrossingSurface()
    : fShape(Shape::kOther), fPoint(), fDirection(), fRadius(0.0) {}

NkCrossingSurface::NkCrossingSurface(Shape shape, const Hep3Vector& point,
                                     const Hep3Vector& direction,
                                     double radius)
    : fShape(shape), fPoint(point), fDirection(direction), fRadius(radius) {}

NkCrossingSurface::~NkCrossingSurface() = default;

NkCrossingSurface NkCrossingSurface::Refused(const char* origin,
                                             const char* what) {
  NkException(origin, "GeomField0002", kNkFatal, what);
  return NkCrossingSurface(Shape::kInvalid, Hep3Vector(), Hep3Vector(), 0.0);
}

NkCrossingSurface NkCrossingSurface::Plane(const Hep3Vector& point,
                                           const Hep3Vector& normal) {
  if (!UsableDirection(normal) || !FinitePoint(point)) {
    return Refused("NkCrossingSurface::Plane()",
                   "The normal must be a finite, non-zero vector and the "
                   "point finite.");
  }
  return NkCrossingSurface(Shape::kPlane, point, normal.unit(), 0.0);
}

NkCrossingSurface NkCrossingSurface::Cylinder(double radius,
                                              const Hep3Vector& axisPoint,
                                              const Hep3Vector& axisDirection) {
  if (!UsableRadius(radius) || !UsableDirection(axisDirection) ||
      !FinitePoint(axisPoint)) {
    return Refused("NkCrossingSurface::Cylinder()",
                   "The radius must be positive and finite, the axis a "
                   "finite, non-zero vector through a finite point.");
  }
  return NkCrossingSurface(Shape::kCylinder, axisPoint, axisDirection.unit(),
                           radius);
}

NkCrossingSurface NkCrossingSurface::Sphere(const Hep3Vector& centre,
                                            double radius) {
  if (!UsableRadius(radius) || !FinitePoint(centre)) {
    return Refused("NkCrossingSurface::Sphere()",
                   "The radius must be positive and finite and the centre "
                   "finite.");
  }
  return NkCrossingSurface(Shape::kSphere, centre, Hep3Vector(), radius);
}

double NkCrossingSurface::Distance(const Hep3Vector& point) const {
  const Hep3Vector offset = point - fPoint;
  switch (fShape) {
    case Shape::kPlane:
      return offset.dot(fDirection);
    case Shape::kCylinder:
      // Removing the part along the axis leaves the radial offset: with the z axis through the
      // origin and radius 2, the point (3, 4, 7) gives 5 - 2 = 3.
      return (offset - offset.dot(fDirection) * fDirection).mag() - fRadius;
    case Shape::kSphere:
      return offset.mag() - fRadius;
    case Shape::kInvalid:
    case Shape::kOther:
      break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

bool NkCrossingSurface::InBounds(const Hep3Vector&) const { return true; }

double NkCrossingSurface::SideMarginOnSegment(const Hep3Vector& a,
                                              const Hep3Vector& b,
                                              double side) const {
  // Offsets from the plane's point, the axis (projected across it) or the
  // centre; the distance to them is convex along the segment, so its
  // largest value is at an end.
  Hep3Vector oa = a - fPoint, ob = b - fPoint;
  switch (fShape) {
    case Shape::kPlane:
      // The distance to a plane is linear along the segment, so its smallest value is at an end.
      return std::min(side * oa.dot(fDirection), side * ob.dot(fDirection));
    case Shape::kCylinder:
      // Projection keeps the segment straight, so the cylinder becomes the sphere's case in the
      // plane across its axis.
      oa -= oa.dot(fDirection) * fDirection;
      ob -= ob.dot(fDirection) * fDirection;
      [[fallthrough]];
    case Shape::kSphere:
      // Outside, the nearest point of the segment decides; inside, the farthest does. With radius
      // 5 and ends at 3 and 4 from the centre, side -1 gives 5 - 4 = 1.
      return side > 0.0 ? NearestOnSegment(oa, ob) - fRadius
                        : fRadius - std::max(oa.mag(), ob.mag());
    case Shape::kInvalid:
      return std::numeric_limits<double>::quiet_NaN();
    case Shape::kOther:
      break;
  }
  // At a length s from a, the margin is at least side d(a) - s and also at least side d(b) - (|b -
  // a| - s); their mean is free of s. End margins 3 and 5 over a length of 4 give 2.
  return 0.5 * (side * Distance(a) + side * Distance(b) - (b - a).mag());
}
