#ifndef NK_RECTANGLESURFACE_HH
#define NK_RECTANGLESURFACE_HH

#include "track/NkCrossingSurface.hh"

// A rectangle on a plane: the plane through `centre` with unit normal
// `normal`, bounded by |(x - centre) . u| <= halfLengthU and
// |(x - centre) . v| <= halfLengthV [mm], with u the direction `uAxis` made
// perpendicular to the normal and v = normal x u.  Its signed distance is
// the plane's (positive on the side the normal points to); a crossing of
// the plane outside the rectangle is not one of the rectangle.
//
// A value object; it owns nothing.
class NkRectangleSurface : public NkCrossingSurface {
 public:
  // A zero normal, a u axis along the normal (or zero), a centre that is
  // not finite, or half-lengths that are not positive and finite, is a
  // fatal report "GeomField0002"; should the host return, Distance is NaN
  // everywhere and no point is in bounds.
  NkRectangleSurface(const Hep3Vector& centre, const Hep3Vector& normal,
                     const Hep3Vector& uAxis, double halfLengthU,
                     double halfLengthV);

  bool InBounds(const Hep3Vector& point) const override;

 private:
  // The u axis made perpendicular to the normal, unit; zero when unusable.
  static Hep3Vector InPlaneAxis(const Hep3Vector& normal,
                                const Hep3Vector& uAxis);
  static bool Usable(const Hep3Vector& centre, const Hep3Vector& normal,
                     const Hep3Vector& uAxis, double halfLengthU,
                     double halfLengthV);
  static NkCrossingSurface Base(const Hep3Vector& centre,
                                const Hep3Vector& normal,
                                const Hep3Vector& uAxis, double halfLengthU,
                                double halfLengthV);

  bool fUsable;
  Hep3Vector fCentre;
  Hep3Vector fU, fV;  // unit, in the plane, when usable
  double fHalfLengthU;
  double fHalfLengthV;
};

#endif
