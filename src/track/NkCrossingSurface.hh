#ifndef NK_CROSSINGSURFACE_HH
#define NK_CROSSINGSURFACE_HH

#include "host/NkTypes.hh"

// A surface a host records crossings of, given by a signed distance d(x)
// [mm]: zero on the surface, negative on one side and positive on the
// other.  The ready shapes return the exact distance with the sign of the
// side: a plane (positive on the side its normal points to), a cylinder of
// any axis and a sphere (both positive outside).  They are unbounded; a
// bounded surface (NkDiscSurface, NkRectangleSurface, NkFiniteCylinderSurface)
// keeps the distance of the unbounded one it lies on and says through
// InBounds which crossing points belong to it: the locator does not count
// a crossing outside the bounds.
//
// A subclass for another surface overrides Distance, and may override
// SideMarginOnSegment.  NkCrossingLocator rules out a crossing from the
// distances at the two ends of a piece of curve, so the function must never
// change faster than the position: |d(x) - d(y)| <= |x - y| (true of any
// exact distance, and of one scaled down).
//
// A value object; it owns nothing.
class NkCrossingSurface {
 public:
  // A zero normal or axis, or a radius that is not positive and finite, is
  // a fatal report "GeomField0002"; should the host return, Distance is
  // NaN everywhere, which NkCrossingLocator refuses.
  static NkCrossingSurface Plane(const Hep3Vector& point,
                                 const Hep3Vector& normal);
  static NkCrossingSurface Cylinder(double radius,
                                    const Hep3Vector& axisPoint = Hep3Vector(),
                                    const Hep3Vector& axisDirection =
                                        Hep3Vector(0.0, 0.0, 1.0));
  static NkCrossingSurface Sphere(const Hep3Vector& centre, double radius);

  NkCrossingSurface(const NkCrossingSurface&) = default;
  NkCrossingSurface& operator=(const NkCrossingSurface&) = default;
  virtual ~NkCrossingSurface();

  virtual double Distance(const Hep3Vector& point) const;
  // A lower bound of side x d(x) over the straight segment from a to b,
  // side being +1 or -1: how far the whole segment stays on that side.
  // Exact for the ready shapes; from the end distances alone otherwise,
  // (side d(a) + side d(b) - |b - a|) / 2.
  virtual double SideMarginOnSegment(const Hep3Vector& a, const Hep3Vector& b,
                                     double side) const;
  // Whether a point on the surface (within the locator's tolerance) lies
  // within its bounds.  Always true for the unbounded shapes.
  virtual bool InBounds(const Hep3Vector& point) const;

 protected:
  // For subclasses, which override Distance.
  NkCrossingSurface();
  // The surface a refused shape becomes: a fatal report "GeomField0002"
  // from origin, and a NaN distance everywhere should the host return.
  static NkCrossingSurface Refused(const char* origin, const char* what);

 private:
  enum class Shape { kPlane, kCylinder, kSphere, kInvalid, kOther };
  NkCrossingSurface(Shape shape, const Hep3Vector& point,
                    const Hep3Vector& direction, double radius);

  Shape fShape;
  Hep3Vector fPoint;      // on the plane, on the axis, or the centre
  Hep3Vector fDirection;  // unit normal or axis
  double fRadius;
};

#endif
