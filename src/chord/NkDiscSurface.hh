#ifndef NK_DISCSURFACE_HH
#define NK_DISCSURFACE_HH

#include "track/NkCrossingSurface.hh"

// A disc or an annulus: the part of the plane through `centre` with unit
// normal `normal` between the radii innerRadius and outerRadius [mm] about
// the centre (innerRadius 0 for a full disc).  Its signed distance is the
// plane's (positive on the side the normal points to); a crossing of the
// plane outside the ring is not one of the disc.
//
// A value object; it owns nothing.
class NkDiscSurface : public NkCrossingSurface {
 public:
  // A zero normal, a point that is not finite, an inner radius below 0 or
  // not below the outer one, or an outer radius that is not finite, is a
  // fatal report "GeomField0002"; should the host return, Distance is NaN
  // everywhere and no point is in bounds.
  NkDiscSurface(const Hep3Vector& centre, const Hep3Vector& normal,
                double innerRadius, double outerRadius);

  bool InBounds(const Hep3Vector& point) const override;

 private:
  static bool Usable(const Hep3Vector& centre, const Hep3Vector& normal,
                     double innerRadius, double outerRadius);
  static NkCrossingSurface Base(const Hep3Vector& centre,
                                const Hep3Vector& normal, double innerRadius,
                                double outerRadius);

  bool fUsable;
  Hep3Vector fCentre;
  Hep3Vector fNormal;  // unit, when usable
  double fInnerRadius;
  double fOuterRadius;
};

#endif
