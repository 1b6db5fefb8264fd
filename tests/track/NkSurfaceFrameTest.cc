// Bound parameters on a plane, a cylinder and the curvilinear frame: their
// Jacobians against the exact helix in a uniform field, and a covariance
// transported through the solenoid against the spread of tracks drawn from
// it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkJacobianStepper.hh"
#include "support/NkTestSupport.hh"
#include "track/NkSurfaceFrame.hh"

namespace {

constexpr int kN = NkFreeJacobian::kSize;
constexpr int kB = NkSurfaceFrame::kBound;
constexpr int kD = NkFreeJacobian::kDirection;
constexpr int kL = NkFreeJacobian::kQOverP;
constexpr int kT = NkFreeJacobian::kTime;

const double kMass = 139.57 * CLHEP::MeV;
const double kCharge = -1.0;
const double kMinimumStep = 1e-3 * CLHEP::mm;

struct FrameCase {
  const char* name;
  // The frame at the end of a reference path ending at x with direction u.
  NkSurfaceFrame (*make)(const Hep3Vector& x, const Hep3Vector& u);
};

NkSurfaceFrame CurvilinearAt(const Hep3Vector& x, const Hep3Vector& u) {
  return NkSurfaceFrame::Curvilinear(x, u);
}
NkSurfaceFrame TiltedPlaneAt(const Hep3Vector& x, const Hep3Vector& u) {
  return NkSurfaceFrame::Plane(x, u + Hep3Vector(0.3, -0.2, 0.1),
                               Hep3Vector(0.0, 1.0, 0.0));
}
NkSurfaceFrame CylinderThrough(const Hep3Vector& x, const Hep3Vector&) {
  return NkSurfaceFrame::Cylinder(x.perp(), Hep3Vector(), Hep3Vector(0, 0, 1),
                                  Hep3Vector(1.0, 1.0, 0.0));
}

const FrameCase kFrames[] = {
    {"Curvilinear", CurvilinearAt},
    {"TiltedPlane", TiltedPlaneAt},
    {"Cylinder", CylinderThrough},
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class BoundFrame : public ::testing::TestWithParam<FrameCase> {};

// Back and forth between bound and free parameters, and their Jacobians
// inverse to each other on the surface.
TEST_P(BoundFrame, BoundAndFreeAreInverse) {
  const NkSurfaceFrame frame =
      GetParam().make(Hep3Vector(300, 400, 50), Hep3Vector(0.6, 0.7, 0.2).unit());
  const double bound[kB] = {12.0, -30.0, 0.7, 1.2, -1.0 / 700.0, 3.0};
  double free[kN], back[kB];
  frame.ToFree(bound, free);
  frame.ToBound(free, back);
  EXPECT_TRUE(nktest::ArraysNear(back, bound, kB, 1e-12 * 1000));
  EXPECT_NEAR(frame.CrossingSurface().Distance(
                  Hep3Vector(free[0], free[1], free[2])),
              0.0, 1e-9);
  NkSurfaceFrame::BoundToFree toFree;
  NkSurfaceFrame::FreeToBound toBound;
  frame.BoundToFreeJacobian(bound, toFree);
  // Any path derivative: the correction vanishes for changes in the surface.
  const double w[kN] = {free[kD], free[kD + 1], free[kD + 2], 4e-3,
                        1e-4,     -2e-4,        3e-4,         0.0};
  ASSERT_TRUE(frame.FreeToBoundJacobian(free, w, toBound));
  for (int i = 0; i < kB; ++i) {
    for (int j = 0; j < kB; ++j) {
      double sum = 0.0;
      for (int k = 0; k < kN; ++k) sum += toBound.m[i][k] * toFree.m[k][j];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    }
  }
}

// The exact helix in the uniform field B along z (test's own formula).
void HelixEnd(const double z[kN], double s, double Bz, double e[kN]) {
  const double omega = -CLHEP::c_light * z[kL] * Bz;
  const double theta = omega * s;
  const double ux = z[kD], uy = z[kD + 1], uz = z[kD + 2];
  const double c = std::cos(theta), sn = std::sin(theta);
  for (int i = 0; i < kN; ++i) e[i] = z[i];
  e[0] = z[0] + (sn * ux - (1.0 - c) * uy) / omega;
  e[1] = z[1] + (sn * uy + (1.0 - c) * ux) / omega;
  e[2] = z[2] + s * uz;
  e[kD] = c * ux - sn * uy;
  e[kD + 1] = c * uy + sn * ux;
  e[kD + 2] = uz;
  const double p = std::fabs(kCharge / z[kL]);
  e[kT] = z[kT] + s * std::sqrt(p * p + kMass * kMass) / (p * CLHEP::c_light);
}

// The helix from z to its crossing of the frame's surface near s0 (Newton
// on the signed distance, whose derivative along the path is n.u).
double HelixToSurface(const double z[kN], double s0, double Bz,
                      const NkSurfaceFrame& frame, double e[kN]) {
  const NkCrossingSurface surface = frame.CrossingSurface();
  double s = s0;
  for (int it = 0; it < 50; ++it) {
    HelixEnd(z, s, Bz, e);
    const Hep3Vector x(e[0], e[1], e[2]);
    const double d = surface.Distance(x);
    const double ds = -d / frame.Normal(x).dot(
                               Hep3Vector(e[kD], e[kD + 1], e[kD + 2]));
    s += ds;
    if (std::fabs(ds) < 1e-15 * s0) break;
  }
  HelixEnd(z, s, Bz, e);
  return s;
}

// A chord finder whose stepper carries the Jacobian.
struct CarriedChain {
  explicit CarriedChain(NkMagneticField* field)
      : equation(field),
        stepper(&equation),
        carrier(&stepper, stepper.LastStepFields()),
        finder(field, kMinimumStep, &carrier) {}
  // AccurateAdvance over length, called again where it stops short.
  bool Advance(NkFieldTrack& track, double length, double eps) {
    const double s1 = track.GetCurveLength() + length;
    for (int call = 0; call < 1000 && track.GetCurveLength() < s1; ++call) {
      finder.GetDriver()->AccurateAdvance(track, s1 - track.GetCurveLength(),
                                          eps);
    }
    return std::fabs(track.GetCurveLength() - s1) <= 1e-12 * s1;
  }
  NkMag_UsualEqRhs equation;
  NkEmbeddedRK54 stepper;
  NkJacobianStepper carrier;
  NkChordFinder finder;
};

NkFieldTrack TrackOf(const double z[kN]) {
  const Hep3Vector u = Hep3Vector(z[kD], z[kD + 1], z[kD + 2]).unit();
  return NkFieldTrack::FromMomentum(Hep3Vector(z[0], z[1], z[2]), z[kT],
                                    u * std::fabs(kCharge / z[kL]), kMass,
                                    kCharge);
}

// Uniform field: the bound Jacobian from the curvilinear frame at the start
// to each end frame against five-point differences of the helix to the
// surface, every element within 1e-9 relative (1e-12 absolute where it
// vanishes).
TEST_P(BoundFrame, UniformFieldMatchesTheHelix) {
  const double Bz = 1.5 * CLHEP::tesla;
  NkUniformMagField field(Hep3Vector(0, 0, Bz));
  const Hep3Vector u0 = Hep3Vector(0.7, 0.2, 0.4).unit();
  const double z0[kN] = {20.0, -10.0, 5.0, 2.0, u0.x(), u0.y(), u0.z(),
                         kCharge / (300.0 * CLHEP::MeV)};
  const double sNominal = 700.0 * CLHEP::mm;
  double zEnd[kN];
  HelixEnd(z0, sNominal, Bz, zEnd);
  const NkSurfaceFrame endFrame =
      GetParam().make(Hep3Vector(zEnd[0], zEnd[1], zEnd[2]),
                      Hep3Vector(zEnd[kD], zEnd[kD + 1], zEnd[kD + 2]));
  const NkSurfaceFrame startFrame =
      NkSurfaceFrame::Curvilinear(Hep3Vector(z0[0], z0[1], z0[2]), u0);
  const double sCross = HelixToSurface(z0, sNominal, Bz, endFrame, zEnd);

  CarriedChain chain(&field);
  NkFieldTrack track = TrackOf(z0);
  chain.equation.SetChargeMomentumMass(kCharge, track.GetMomentum().mag(),
                                       kMass);
  chain.carrier.Reset(track);
  ASSERT_TRUE(chain.Advance(track, sCross, 1e-12));
  NkSurfaceFrame::BoundMatrix T;
  ASSERT_TRUE(chain.carrier.GetBoundJacobian(startFrame, endFrame, track, T));

  double b0[kB];
  startFrame.ToBound(z0, b0);
  for (int j = 0; j < kB; ++j) {
    const double d = j == NkSurfaceFrame::kQOverP ? 1e-4 * std::fabs(b0[j])
                     : j < 2                      ? 1e-2
                                                  : 1e-4;
    double column[kB] = {};
    const double weight[4] = {-2.0, -1.0, 1.0, 2.0};
    const double coefficient[4] = {1.0, -8.0, 8.0, -1.0};
    for (int k = 0; k < 4; ++k) {
      double b[kB], z[kN], e[kN], be[kB];
      for (int i = 0; i < kB; ++i) b[i] = b0[i];
      b[j] += weight[k] * d;
      startFrame.ToFree(b, z);
      HelixToSurface(z, sCross, Bz, endFrame, e);
      endFrame.ToBound(e, be);
      for (int i = 0; i < kB; ++i) column[i] += coefficient[k] * be[i];
    }
    for (int i = 0; i < kB; ++i) {
      const double ref = column[i] / (12.0 * d);
      // In a field along z the polar angle and q/p stay, and the start
      // time moves nothing else: those elements vanish.  Compared in units
      // of the start's q/p for that column.
      const bool vanishes =
          (i == NkSurfaceFrame::kTheta || i == NkSurfaceFrame::kQOverP ||
           j == NkSurfaceFrame::kTime) &&
          i != j;
      const double unit = j == NkSurfaceFrame::kQOverP ? std::fabs(b0[j]) : 1.0;
      const double kRelative = 1e-9, kAbsolute = 1e-12;
      if (vanishes) {
        EXPECT_NEAR(T.m[i][j] * unit, 0.0, kAbsolute)
            << "element " << i << "," << j;
      } else {
        EXPECT_NEAR(T.m[i][j] * unit, ref * unit,
                    std::fmax(kRelative * std::fabs(ref * unit), kAbsolute))
            << "element " << i << "," << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, BoundFrame, ::testing::ValuesIn(kFrames),
                         nktest::CaseName());

// Monte Carlo in the solenoid: tracks drawn from a covariance at the start
// (curvilinear frame) and propagated to a cylinder; their covariance there
// is T C T^T within its statistical error, and the pulls have widths
// 1.00 +- 0.01.  10^5 tracks (about 2 s): the standard error of a width is
// 1/sqrt(2N) = 0.0022, so +- 0.01 is 4.5 of them; means and covariances are
// allowed 4 standard errors.
TEST(BoundCovariance, SolenoidMonteCarloMatchesTheTransport) {
  constexpr int kTracks = 100000;
  NkDELPHIMagField field;
  const Hep3Vector u0 =
      Hep3Vector(std::sin(1.2) * std::cos(0.5), std::sin(1.2) * std::sin(0.5),
                 std::cos(1.2));
  const double z0[kN] = {10.0, -5.0, 20.0, 1.0, u0.x(), u0.y(), u0.z(),
                         kCharge / (800.0 * CLHEP::MeV)};
  const NkSurfaceFrame startFrame =
      NkSurfaceFrame::Curvilinear(Hep3Vector(z0[0], z0[1], z0[2]), u0);
  const NkSurfaceFrame cylinder = NkSurfaceFrame::Cylinder(
      600.0 * CLHEP::mm, Hep3Vector(), Hep3Vector(0, 0, 1));
  const NkCrossingSurface surface = cylinder.CrossingSurface();
  const double eps = 1e-9;

  CarriedChain chain(&field);
  NkCrossingLocator locator(&chain.finder);
  // The crossing of one start state; false if none within 2 m.
  auto cross = [&](const double z[kN], NkFieldTrack& hit) {
    NkFieldTrack track = TrackOf(z);
    chain.equation.SetChargeMomentumMass(kCharge, track.GetMomentum().mag(),
                                         kMass);
    for (int call = 0; call < 10000 && track.GetCurveLength() < 2000.0;
         ++call) {
      const NkFieldTrack before = track;
      chain.finder.AdvanceChordLimited(track, 2000.0 - track.GetCurveLength(),
                                       eps, Hep3Vector(), 0.0);
      const NkCrossingLocator::Result r =
          locator.FindFirstCrossing(surface, before, track);
      if (r.found) {
        hit = r.crossing;
        return true;
      }
    }
    return false;
  };

  // The reference track: its crossing, then the Jacobian over that length,
  // with the gradient term (without it the correlations at the cylinder are
  // off by some 0.015, 5 standard errors).
  NkFieldTrack hit('0');
  ASSERT_TRUE(cross(z0, hit));
  NkFieldTrack track = TrackOf(z0);
  chain.equation.SetChargeMomentumMass(kCharge, track.GetMomentum().mag(),
                                       kMass);
  chain.carrier.Reset(track);
  chain.carrier.SetFieldGradient(true);
  ASSERT_TRUE(chain.Advance(track, hit.GetCurveLength(), 1e-12));
  chain.carrier.SetFieldGradient(false);
  NkSurfaceFrame::BoundMatrix T;
  ASSERT_TRUE(chain.carrier.GetBoundJacobian(startFrame, cylinder, track, T));

  // Start covariance: 50 um, 1 mrad, 0.2 % of q/p, 10 ps, with correlations.
  const double sigma[kB] = {0.05, 0.05, 1e-3, 1e-3, 2e-3 * std::fabs(z0[kL]),
                            0.01};
  NkSurfaceFrame::BoundMatrix C{}, Cend;
  for (int i = 0; i < kB; ++i) C.m[i][i] = sigma[i] * sigma[i];
  const double kCorrelation = 0.5;
  C.m[0][2] = C.m[2][0] = kCorrelation * sigma[0] * sigma[2];
  C.m[1][3] = C.m[3][1] = -kCorrelation * sigma[1] * sigma[3];
  NkSurfaceFrame::Transport(T, C, Cend);
  // Cholesky factor of C for the draws.
  double Lc[kB][kB] = {};
  for (int i = 0; i < kB; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = C.m[i][j];
      for (int k = 0; k < j; ++k) sum -= Lc[i][k] * Lc[j][k];
      Lc[i][j] = i == j ? std::sqrt(sum) : sum / Lc[j][j];
    }
  }

  double b0[kB];
  startFrame.ToBound(z0, b0);
  std::mt19937_64 engine(20090401);
  std::normal_distribution<double> gauss;
  double mean[kB] = {}, second[kB][kB] = {};
  double pullSq[kB] = {};
  double endRef[kB], endFree[kN];
  NkSurfaceFrame::FreeOf(track, endFree);
  cylinder.ToBound(endFree, endRef);
  int missed = 0;
  for (int n = 0; n < kTracks; ++n) {
    double g[kB], b[kB], z[kN];
    for (int i = 0; i < kB; ++i) g[i] = gauss(engine);
    for (int i = 0; i < kB; ++i) {
      b[i] = b0[i];
      for (int k = 0; k <= i; ++k) b[i] += Lc[i][k] * g[k];
    }
    startFrame.ToFree(b, z);
    NkFieldTrack crossing('0');
    if (!cross(z, crossing)) {
      ++missed;
      continue;
    }
    // The crossing's state integrated afresh over its length: the
    // locator's crossing is integrated with a rest mass of zero, so its
    // laboratory time comes out about 1 ps early here.
    NkFieldTrack end = TrackOf(z);
    if (!chain.Advance(end, crossing.GetCurveLength(), eps)) {
      ++missed;
      continue;
    }
    double f[kN], r[kB];
    NkSurfaceFrame::FreeOf(end, f);
    cylinder.ToBound(f, r);
    for (int i = 0; i < kB; ++i) {
      r[i] -= endRef[i];
      mean[i] += r[i];
      pullSq[i] += r[i] * r[i] / Cend.m[i][i];
      for (int j = 0; j < kB; ++j) second[i][j] += r[i] * r[j];
    }
  }
  ASSERT_EQ(missed, 0);
  const double count = kTracks;
  const double kStandardErrors = 4.0;
  for (int i = 0; i < kB; ++i) {
    SCOPED_TRACE(::testing::Message() << "parameter " << i);
    mean[i] /= count;
    const double spread = std::sqrt(Cend.m[i][i]);
    EXPECT_NEAR(mean[i] / spread, 0.0, kStandardErrors / std::sqrt(count));
    // Pull width about the reference.
    const double kPullWidth = 0.01;
    EXPECT_NEAR(std::sqrt(pullSq[i] / count), 1.0, kPullWidth);
    for (int j = 0; j <= i; ++j) {
      const double sample = second[i][j] / count - mean[i] * mean[j];
      const double scale = spread * std::sqrt(Cend.m[j][j]);
      const double rho = Cend.m[i][j] / scale;
      // Standard error of a sample covariance over the product of spreads.
      const double error = std::sqrt((1.0 + rho * rho) / count);
      EXPECT_NEAR(sample / scale, rho, kStandardErrors * error)
          << "element " << i << "," << j;
    }
  }
}

}  // namespace
