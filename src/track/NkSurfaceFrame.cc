/*
 * Describes a plane or cylinder with its own axes and converts track parameters between the free
 * form (position, time, direction, q/p) and the bound form (two surface coordinates, phi, theta,
 * q/p, time). To carry a covariance from one surface to another, take BoundToFreeJacobian at the
 * start and FreeToBoundJacobian at the end, join them around the free Jacobian with
 * BoundTransport, and give the result to Transport. A frame built from unusable input is marked
 * invalid, and the parameter conversions and Jacobians then yield NaN or false.
 */
#include "track/NkSurfaceFrame.hh"

#include <cmath>
#include <limits>

#include "host/NkException.hh"

namespace {

constexpr int kN = NkFreeJacobian::kSize;
constexpr int kB = NkSurfaceFrame::kBound;
constexpr int kT = NkFreeJacobian::kTime;
constexpr int kD = NkFreeJacobian::kDirection;
constexpr int kL = NkFreeJacobian::kQOverP;

// U along z x n, or x x n when n is this close to z (where z x n loses
// its digits).
constexpr double kAlongZ = 1e-6;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Unit vector perpendicular to the unit vector n: wanted with its part along n removed. When
// nothing at all remains, as for a zero wanted, z x n serves, or x x n close to z. For n = (1,0,0)
// that gives (0,1,0); for n = (0,0,1) it gives (0,-1,0).
Hep3Vector AcrossOf(const Hep3Vector& n, const Hep3Vector& wanted) {
  Hep3Vector u = wanted - n * wanted.dot(n);
  if (u.mag2() > 0.0) return u.unit();
  u = Hep3Vector(0, 0, 1).cross(n);
  if (u.mag() < kAlongZ) u = Hep3Vector(1, 0, 0).cross(n);
  return u.unit();
}

}  // namespace

// n and u must be perpendicular unit vectors, so that n x u completes a right-handed orthonormal
// set; the conversions project onto these axes without dividing by their lengths.
NkSurfaceFrame::NkSurfaceFrame(Shape shape, const Hep3Vector& point,
                               const Hep3Vector& n, const Hep3Vector& u,
                               double radius)
    : fShape(shape), fPoint(point), fAxis(n), fU(u), fV(n.cross(u)),
      fRadius(radius) {}

NkSurfaceFrame NkSurfaceFrame::Plane(const Hep3Vector& point,
                                     const Hep3Vector& normal,
                                     const Hep3Vector& localAxis) {
  // Written as a negated comparison so that a NaN length is refused too; the second test also
  // catches a normal whose squared length overflows.
  if (!(normal.mag2() > 0.0) || !std::isfinite(normal.mag2())) {
    NkException("NkSurfaceFrame::Plane()", "GeomField0002", kNkFatal,
                "A plane needs a finite normal of non-zero length.");
    // Reached if NkException returns: the members get well-formed placeholder axes, and fValid
    // tells the conversions not to use them.
    NkSurfaceFrame refused(Shape::kPlane, point, Hep3Vector(0, 0, 1),
                           Hep3Vector(1, 0, 0), 0.0);
    refused.fValid = false;
    return refused;
  }
  const Hep3Vector n = normal.unit();
  return NkSurfaceFrame(Shape::kPlane, point, n, AcrossOf(n, localAxis), 0.0);
}

NkSurfaceFrame NkSurfaceFrame::Cylinder(double radius,
                                        const Hep3Vector& axisPoint,
                                        const Hep3Vector& axisDirection,
                                        const Hep3Vector& localAxis) {
  if (!(axisDirection.mag2() > 0.0) || !std::isfinite(axisDirection.mag2()) ||
      !(radius > 0.0) || !std::isfinite(radius)) {
    NkException("NkSurfaceFrame::Cylinder()", "GeomField0002", kNkFatal,
                "A cylinder needs a finite axis of non-zero length and a "
                "positive, finite radius.");
    NkSurfaceFrame refused(Shape::kCylinder, axisPoint, Hep3Vector(0, 0, 1),
                           Hep3Vector(1, 0, 0), 1.0);
    refused.fValid = false;
    return refused;
  }
  const Hep3Vector a = axisDirection.unit();
  return NkSurfaceFrame(Shape::kCylinder, axisPoint, a, AcrossOf(a, localAxis),
                        radius);
}

// The plane through position perpendicular to direction. Any length of direction will do, as Plane
// normalises it, but a zero one is refused there.
NkSurfaceFrame NkSurfaceFrame::Curvilinear(const Hep3Vector& position,
                                           const Hep3Vector& direction) {
  return Plane(position, direction);
}

NkCrossingSurface NkSurfaceFrame::CrossingSurface() const {
  if (fShape == Shape::kPlane) return NkCrossingSurface::Plane(fPoint, fAxis);
  return NkCrossingSurface::Cylinder(fRadius, fPoint, fAxis);
}

// For a cylinder this is the outward radial direction at x, which need not lie exactly on the
// surface but must be off the axis. With the axis along z through the origin, x = (3,4,7) gives
// (0.6,0.8,0).
Hep3Vector NkSurfaceFrame::Normal(const Hep3Vector& x) const {
  if (fShape == Shape::kPlane) return fAxis;
  const Hep3Vector d = x - fPoint;
  return (d - fAxis * d.dot(fAxis)).unit();
}

// q/p uses the charge recorded in the track, so that charge must have been set, and the momentum
// must not be zero.
void NkSurfaceFrame::FreeOf(const NkFieldTrack& track, double free[8]) {
  const Hep3Vector x = track.GetPosition();
  const Hep3Vector p = track.GetMomentum();
  const Hep3Vector u = p.unit();
  free[0] = x.x();
  free[1] = x.y();
  free[2] = x.z();
  free[kT] = track.GetLabTime();
  free[kD] = u.x();
  free[kD + 1] = u.y();
  free[kD + 2] = u.z();
  free[kL] = track.GetCharge() / p.mag();
}

void NkSurfaceFrame::ToBound(const double free[8], double bound[kB]) const {
  if (!fValid) {
    for (int i = 0; i < kB; ++i) bound[i] = kNaN;
    return;
  }
  // Nothing checks that the point lies on the surface: a plane drops the offset along its normal,
  // and a cylinder uses only the angle and height, so ToFree returns a point moved onto the
  // surface.
  const Hep3Vector d = Hep3Vector(free[0], free[1], free[2]) - fPoint;
  if (fShape == Shape::kPlane) {
    bound[0] = d.dot(fU);
    bound[1] = d.dot(fV);
  } else {
    // Arc length from the fU side, between -pi R and pi R, with a jump of one circumference
    // opposite fU. For R = 10, a point in the direction of fV gives about 15.7.
    bound[0] = fRadius * std::atan2(d.dot(fV), d.dot(fU));
    bound[1] = d.dot(fAxis);
  }
  const double ux = free[kD], uy = free[kD + 1], uz = free[kD + 2];
  bound[kPhi] = std::atan2(uy, ux);
  // This form needs no unit direction and keeps its digits near the z axis, where an arc cosine of
  // uz would lose them; theta lies in 0 to pi.
  bound[kTheta] = std::atan2(std::sqrt(ux * ux + uy * uy), uz);
  bound[kQOverP] = free[kL];
  bound[kTime] = free[kT];
}

void NkSurfaceFrame::ToFree(const double bound[kB], double free[8]) const {
  if (!fValid) {
    for (int i = 0; i < kN; ++i) free[i] = kNaN;
    return;
  }
  Hep3Vector x;
  if (fShape == Shape::kPlane) {
    x = fPoint + fU * bound[0] + fV * bound[1];
  } else {
    // Arc lengths that differ by a whole circumference give the same point, so the jump in ToBound
    // does no harm here.
    const double angle = bound[0] / fRadius;
    x = fPoint + (fU * std::cos(angle) + fV * std::sin(angle)) * fRadius +
        fAxis * bound[1];
  }
  free[0] = x.x();
  free[1] = x.y();
  free[2] = x.z();
  free[kT] = bound[kTime];
  const double st = std::sin(bound[kTheta]);
  free[kD] = st * std::cos(bound[kPhi]);
  free[kD + 1] = st * std::sin(bound[kPhi]);
  free[kD + 2] = std::cos(bound[kTheta]);
  free[kL] = bound[kQOverP];
}

void NkSurfaceFrame::BoundToFreeJacobian(const double bound[kB],
                                         BoundToFree& J) const {
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kB; ++j) J.m[i][j] = fValid ? 0.0 : kNaN;
  if (!fValid) return;
  Hep3Vector d0 = fU, d1 = fV;
  if (fShape == Shape::kCylinder) {
    const double angle = bound[0] / fRadius;
    // Derivative of the point with respect to arc length: the R of the circle cancels the 1/R of
    // the angle, leaving a unit tangent.
    d0 = fV * std::cos(angle) - fU * std::sin(angle);
    d1 = fAxis;
  }
  for (int c = 0; c < 3; ++c) {
    J.m[c][0] = d0[c];
    J.m[c][1] = d1[c];
  }
  const double sp = std::sin(bound[kPhi]), cp = std::cos(bound[kPhi]);
  const double st = std::sin(bound[kTheta]), ct = std::cos(bound[kTheta]);
  // Derivatives of (st cp, st sp, ct). The z component does not depend on phi, so its phi element
  // stays 0.
  J.m[kD][kPhi] = -st * sp;
  J.m[kD + 1][kPhi] = st * cp;
  J.m[kD][kTheta] = ct * cp;
  J.m[kD + 1][kTheta] = ct * sp;
  J.m[kD + 2][kTheta] = -st;
  J.m[kL][kQOverP] = 1.0;
  J.m[kT][kTime] = 1.0;
}

bool NkSurfaceFrame::FreeToBoundJacobian(const double free[8],
                                         const double pathDerivative[8],
                                         FreeToBound& J) const {
  if (!fValid) return false;
  const Hep3Vector x(free[0], free[1], free[2]);
  const Hep3Vector u(free[kD], free[kD + 1], free[kD + 2]);
  const Hep3Vector n = Normal(x);
  const double across = n.dot(u);
  // A track running along the surface cannot be moved back onto it by a path length, so no
  // Jacobian exists; NaN fails this test too. J is untouched on a false return, so callers must
  // test the result before reading it.
  if (!(std::fabs(across) > 0.0)) return false;
  // d bound / d free at fixed path length.
  double B[kB][kN] = {};
  Hep3Vector l0 = fU, l1 = fV;
  if (fShape == Shape::kCylinder) {
    const Hep3Vector d = x - fPoint;
    const Hep3Vector r = d - fAxis * d.dot(fAxis);
    // d(R angle)/dx = R (a x r) / |r|^2.
    l0 = fAxis.cross(r) * (fRadius / r.mag2());
    l1 = fAxis;
  }
  for (int c = 0; c < 3; ++c) {
    B[0][c] = l0[c];
    B[1][c] = l1[c];
  }
  const double ux = u.x(), uy = u.y(), uz = u.z();
  const double rhoSq = ux * ux + uy * uy;
  const double rho = std::sqrt(rhoSq);
  // The theta derivatives are those of the atan2 form in ToBound for a direction of any length,
  // hence the division by normSq instead of an assumed 1.
  const double normSq = rhoSq + uz * uz;
  B[kPhi][kD] = -uy / rhoSq;
  B[kPhi][kD + 1] = ux / rhoSq;
  B[kTheta][kD] = uz * ux / (rho * normSq);
  B[kTheta][kD + 1] = uz * uy / (rho * normSq);
  B[kTheta][kD + 2] = -rho / normSq;
  B[kQOverP][kL] = 1.0;
  B[kTime][kT] = 1.0;
  // Moved along the track by ds = -n.dx / n.u back onto the surface:
  // J = B (1 - w n^T / n.u) with w the path derivative.
  double Bw[kB];
  for (int i = 0; i < kB; ++i) {
    double sum = 0.0;
    for (int k = 0; k < kN; ++k) sum += B[i][k] * pathDerivative[k];
    Bw[i] = sum / across;
  }
  for (int i = 0; i < kB; ++i) {
    for (int k = 0; k < kN; ++k) {
      // Only a position shift moves the point off the surface, so the correction touches the three
      // position columns alone.
      const double nk = k < 3 ? n[k] : 0.0;
      J.m[i][k] = B[i][k] - Bw[i] * nk;
    }
  }
  return true;
}

void NkSurfaceFrame::BoundTransport(const FreeToBound& endJ,
                                    const NkFreeJacobian& J,
                                    const BoundToFree& startJ, BoundMatrix& T) {
  // Chain rule from right to left: start bound to start free, then to end free, and with endJ to
  // end bound. startJ belongs to the start surface and endJ to the end surface.
  double JS[kN][kB];
  for (int i = 0; i < kN; ++i) {
    for (int j = 0; j < kB; ++j) {
      double sum = 0.0;
      for (int k = 0; k < kN; ++k) sum += J(i, k) * startJ.m[k][j];
      JS[i][j] = sum;
    }
  }
  for (int i = 0; i < kB; ++i) {
    for (int j = 0; j < kB; ++j) {
      double sum = 0.0;
      for (int k = 0; k < kN; ++k) sum += endJ.m[i][k] * JS[k][j];
      T.m[i][j] = sum;
    }
  }
}

void NkSurfaceFrame::Transport(const BoundMatrix& T, const BoundMatrix& C,
                               BoundMatrix& transported) {
  // T C is complete before transported is written, so transported may be the same matrix as C, but
  // not the same as T, which the second pass still reads.
  double TC[kB][kB];
  for (int i = 0; i < kB; ++i) {
    for (int j = 0; j < kB; ++j) {
      double sum = 0.0;
      for (int k = 0; k < kB; ++k) sum += T.m[i][k] * C.m[k][j];
      TC[i][j] = sum;
    }
  }
  // Symmetric to the bit: each pair once.
  for (int i = 0; i < kB; ++i) {
    // Forms T C T^T for the lower triangle and mirrors it, which is right only for a symmetric C.
    for (int j = 0; j <= i; ++j) {
      double sum = 0.0;
      for (int k = 0; k < kB; ++k) sum += TC[i][k] * T.m[j][k];
      transported.m[i][j] = transported.m[j][i] = sum;
    }
  }
}
