#ifndef NK_SURFACEFRAME_HH
#define NK_SURFACEFRAME_HH

#include "host/NkTypes.hh"
#include "track/NkCrossingSurface.hh"
#include "track/NkFieldTrack.hh"
#include "track/NkFreeJacobian.hh"

// The local frame of a measurement surface, for the parameters a track fit
// uses there ("bound" parameters), in the order
//   0-1 two local coordinates [mm], 2 phi, 3 theta (of the direction,
//   u = (sin theta cos phi, sin theta sin phi, cos theta)), 4 q/p
//   [eplus / MeV], 5 laboratory time [ns];
// and the Jacobians between them and the free parameters
// (track/NkFreeJacobian.hh).
//  - Plane: local coordinates along U and V = n x U, from its point.
//  - Cylinder: R times the angle about the axis from U (V = a x U), and the
//    distance along the axis from its point.
//  - Curvilinear: the plane through a track's point perpendicular to its
//    direction, with U along z x u (x x u when u is along z).
// A value object; CrossingSurface gives the same surface for
// NkCrossingLocator.
class NkSurfaceFrame {
 public:
  static constexpr int kBound = 6;
  static constexpr int kPhi = 2;
  static constexpr int kTheta = 3;
  static constexpr int kQOverP = 4;
  static constexpr int kTime = 5;

  struct BoundMatrix {
    double m[kBound][kBound];
  };
  // d free / d bound at a point of the surface, and d bound / d free of a
  // track crossing it.
  struct BoundToFree {
    double m[NkFreeJacobian::kSize][kBound];
  };
  struct FreeToBound {
    double m[kBound][NkFreeJacobian::kSize];
  };

  // A zero normal or axis, or a radius that is not positive and finite, is
  // a fatal report "GeomField0002"; should the host return, the frame is
  // refused: its parameters are NaN and FreeToBoundJacobian false.  localAxis (projected into the plane, or across
  // the axis) gives U; a zero one takes the curvilinear convention.
  static NkSurfaceFrame Plane(const Hep3Vector& point,
                              const Hep3Vector& normal,
                              const Hep3Vector& localAxis = Hep3Vector());
  static NkSurfaceFrame Cylinder(double radius, const Hep3Vector& axisPoint,
                                 const Hep3Vector& axisDirection,
                                 const Hep3Vector& localAxis = Hep3Vector());
  static NkSurfaceFrame Curvilinear(const Hep3Vector& position,
                                    const Hep3Vector& direction);

  NkCrossingSurface CrossingSurface() const;
  // Unit normal at (or nearest to) x: the plane's, or the cylinder's radial
  // direction.
  Hep3Vector Normal(const Hep3Vector& x) const;

  // Free parameters of a track (q/p from its charge and momentum).
  static void FreeOf(const NkFieldTrack& track, double free[8]);
  // Bound parameters of a free state on the surface (its position taken to
  // lie on it), and back.
  void ToBound(const double free[8], double bound[kBound]) const;
  void ToFree(const double bound[kBound], double free[8]) const;

  void BoundToFreeJacobian(const double bound[kBound], BoundToFree& J) const;
  bool IsValid() const { return fValid; }
  // For a free state on the surface whose derivatives along the path are
  // pathDerivative (dx/ds = u, dt/ds, du/ds, 0): the variation of the
  // bound parameters, the track moved along itself back onto the surface.
  // False (J untouched) for a track that runs along the surface.
  bool FreeToBoundJacobian(const double free[8],
                           const double pathDerivative[8],
                           FreeToBound& J) const;

  // endJ * J * startJ, and C' = T C T^T with T that product.
  static void BoundTransport(const FreeToBound& endJ, const NkFreeJacobian& J,
                             const BoundToFree& startJ, BoundMatrix& T);
  static void Transport(const BoundMatrix& T, const BoundMatrix& C,
                        BoundMatrix& transported);

 private:
  enum class Shape { kPlane, kCylinder };
  NkSurfaceFrame(Shape shape, const Hep3Vector& point, const Hep3Vector& n,
                 const Hep3Vector& u, double radius);

  Shape fShape;
  Hep3Vector fPoint;  // on the plane, or on the axis
  Hep3Vector fAxis;   // plane normal, or cylinder axis
  Hep3Vector fU;
  Hep3Vector fV;
  double fRadius;
  bool fValid = true;
};

#endif
