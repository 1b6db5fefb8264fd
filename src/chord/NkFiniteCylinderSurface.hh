#ifndef NK_FINITECYLINDERSURFACE_HH
#define NK_FINITECYLINDERSURFACE_HH

#include "track/NkCrossingSurface.hh"

// A cylinder of finite length: radius [mm] about the axis through `centre`
// along `axisDirection`, bounded by |(x - centre) . axis| <= halfLength
// [mm].  Its signed distance is the unbounded cylinder's (positive
// outside); a crossing beyond either end is not one of this cylinder (the
// end caps are not part of it: add NkDiscSurface for them).
//
// A value object; it owns nothing.
class NkFiniteCylinderSurface : public NkCrossingSurface {
 public:
  // A radius or half-length that is not positive and finite, a zero axis
  // or a centre that is not finite, is a fatal report "GeomField0002";
  // should the host return, Distance is NaN everywhere and no point is in
  // bounds.
  NkFiniteCylinderSurface(double radius, double halfLength,
                          const Hep3Vector& centre = Hep3Vector(),
                          const Hep3Vector& axisDirection =
                              Hep3Vector(0.0, 0.0, 1.0));

  bool InBounds(const Hep3Vector& point) const override;

 private:
  static bool Usable(double radius, double halfLength,
                     const Hep3Vector& centre, const Hep3Vector& axisDirection);
  static NkCrossingSurface Base(double radius, double halfLength,
                                const Hep3Vector& centre,
                                const Hep3Vector& axisDirection);

  bool fUsable;
  Hep3Vector fCentre;
  Hep3Vector fAxis;  // unit, when usable
  double fHalfLength;
};

#endif
