// The Jacobian and covariance at the surfaces a track crosses in the
// detector solenoid, the crossings found mid-step by the crossing locator:
// against central differences of the library's own propagation to each
// surface, and the covariance against J C J^T of those differences.
#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "chord/NkCrossingTransport.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkJacobianStepper.hh"
#include "support/NkTestSupport.hh"
#include "track/NkSurfaceFrame.hh"

namespace {

constexpr int kN = NkFreeJacobian::kSize;
constexpr int kB = NkSurfaceFrame::kBound;
constexpr int kD = NkFreeJacobian::kDirection;
constexpr int kL = NkFreeJacobian::kQOverP;

const double kMass = 139.57 * CLHEP::MeV;
const double kCharge = -1.0;
const double kMinimumStep = 1e-3 * CLHEP::mm;
const double kLength = 1500.0 * CLHEP::mm;
// The host's tracking accuracy.
constexpr double kTrackingAccuracy = 1e-10;
// The reference propagations: accuracy, and the distance from the surface
// at which their Newton iteration stops (mm).
constexpr double kReferenceAccuracy = 1e-12;
constexpr double kOnSurface = 1e-11;

// The two surfaces, both crossed inside a step: a tilted plane and the
// cylinder of 600 mm about the axis.
NkSurfaceFrame TiltedPlane() {
  return NkSurfaceFrame::Plane(Hep3Vector(0, 0, 150), Hep3Vector(0.2, 0.1, 1.0),
                               Hep3Vector(1, 0, 0));
}
NkSurfaceFrame Barrel() {
  return NkSurfaceFrame::Cylinder(600.0, Hep3Vector(), Hep3Vector(0, 0, 1),
                                  Hep3Vector(1, 1, 0));
}

NkFieldTrack TrackOf(const double z[kN]) {
  const Hep3Vector u = Hep3Vector(z[kD], z[kD + 1], z[kD + 2]).unit();
  return NkFieldTrack::FromMomentum(Hep3Vector(z[0], z[1], z[2]), z[3],
                                    u * std::fabs(kCharge / z[kL]), kMass,
                                    kCharge);
}

class CrossingTransport : public ::testing::Test {
 protected:
  CrossingTransport()
      : equation(&field),
        stepper(&equation),
        second(&equation),
        carrier(&stepper, stepper.LastStepFields()),
        finder(&field, kMinimumStep, &carrier),
        transport(&carrier, &second, kMinimumStep),
        locator(transport.CrossingChordFinder()),
        referenceEquation(&field),
        referenceStepper(&referenceEquation),
        referenceDriver(kMinimumStep, &referenceStepper) {
    carrier.SetFieldGradient(true);
    const Hep3Vector u0(std::sin(1.2) * std::cos(0.5),
                        std::sin(1.2) * std::sin(0.5), std::cos(1.2));
    const double z0[kN] = {10.0, -5.0, 20.0, 1.0, u0.x(), u0.y(), u0.z(),
                           kCharge / (800.0 * CLHEP::MeV)};
    for (int i = 0; i < kN; ++i) start[i] = z0[i];
  }

  struct Hit {
    bool found = false;
    bool midStep = false;  // strictly inside its step
    int curvePoints = 0;   // integrated by the locator to find it
    double length = 0.0;
    NkCrossingTransport::AtSurface at;
  };

  // The host loop: chord-limited advances, each surface's first crossing
  // asked for its Jacobian and covariance.
  void Track(const NkSurfaceFrame& startFrame,
             const NkSurfaceFrame::BoundMatrix& C, const NkSurfaceFrame frames[],
             int count, Hit hits[]) {
    NkFieldTrack track = TrackOf(start);
    equation.SetChargeMomentumMass(kCharge, track.GetMomentum().mag(), kMass);
    carrier.Reset(track);
    transport.Start(track, startFrame, C);
    for (int call = 0; call < 10000 && track.GetCurveLength() < kLength;
         ++call) {
      const NkFieldTrack before = track;
      finder.AdvanceChordLimited(track, kLength - track.GetCurveLength(),
                                 kTrackingAccuracy, Hep3Vector(), 0.0);
      for (int f = 0; f < count; ++f) {
        if (hits[f].found) continue;
        const NkCrossingLocator::Result r =
            locator.FindFirstCrossing(frames[f].CrossingSurface(), before, track);
        if (!r.found) continue;
        hits[f].found = transport.AtCrossing(frames[f], r.crossing, hits[f].at);
        hits[f].curvePoints = r.curvePoints;
        hits[f].length = r.crossing.GetCurveLength();
        hits[f].midStep = r.crossing.GetCurveLength() > before.GetCurveLength() &&
                          r.crossing.GetCurveLength() < track.GetCurveLength();
      }
      ASSERT_TRUE(transport.StepStarts(track));
    }
  }

  // The bound parameters at the surface of the free start state z: the
  // library's propagation to the length where it meets the surface
  // (Newton on the signed distance, from the length guess).
  bool BoundAtSurface(const double z[kN], const NkSurfaceFrame& frame,
                      double guess, double bound[kB]) {
    const NkCrossingSurface surface = frame.CrossingSurface();
    double s = guess;
    for (int it = 0; it < 20; ++it) {
      NkFieldTrack track = TrackOf(z);
      referenceEquation.SetChargeMomentumMass(
          kCharge, track.GetMomentum().mag(), kMass);
      for (int call = 0; call < 1000 && track.GetCurveLength() < s; ++call) {
        referenceDriver.AccurateAdvance(track, s - track.GetCurveLength(),
                                        kReferenceAccuracy);
      }
      if (!(std::fabs(track.GetCurveLength() - s) <= 1e-12 * s)) return false;
      const Hep3Vector x = track.GetPosition();
      const double d = surface.Distance(x);
      if (std::fabs(d) < kOnSurface) {
        double free[kN];
        NkSurfaceFrame::FreeOf(track, free);
        frame.ToBound(free, bound);
        return true;
      }
      s -= d / frame.Normal(x).dot(track.GetMomentum().unit());
    }
    return false;
  }

  NkDELPHIMagField field;
  NkMag_UsualEqRhs equation;
  NkEmbeddedRK54 stepper;
  NkEmbeddedRK54 second;
  NkJacobianStepper carrier;
  NkChordFinder finder;
  NkCrossingTransport transport;
  NkCrossingLocator locator;
  NkMag_UsualEqRhs referenceEquation;
  NkEmbeddedRK54 referenceStepper;
  NkMagInt_Driver referenceDriver;
  double start[kN];
};

// Central differences of the propagation to each surface, in the bound
// parameters of the curvilinear frame at the start: every element within
// 1e-6 of its scale (the element in units of 1 mm, 1 mrad, 0.1 % of q/p,
// 1 ps, or the element's own size where larger).  The covariance at each
// surface against J C J^T of the differences, within 1e-6 of the product
// of the spreads.
TEST_F(CrossingTransport, MatchesDifferencesOfThePropagationToEachSurface) {
  const NkSurfaceFrame startFrame = NkSurfaceFrame::Curvilinear(
      Hep3Vector(start[0], start[1], start[2]),
      Hep3Vector(start[kD], start[kD + 1], start[kD + 2]));
  const NkSurfaceFrame frames[2] = {TiltedPlane(), Barrel()};
  const char* names[2] = {"plane", "cylinder"};
  // 50 um, 1 mrad, 0.2 % of q/p, 10 ps, with correlations.
  const double sigma[kB] = {0.05, 0.05, 1e-3, 1e-3, 2e-3 * std::fabs(start[kL]),
                            0.01};
  NkSurfaceFrame::BoundMatrix C{};
  for (int i = 0; i < kB; ++i) C.m[i][i] = sigma[i] * sigma[i];
  C.m[0][2] = C.m[2][0] = 0.5 * sigma[0] * sigma[2];
  C.m[1][3] = C.m[3][1] = -0.5 * sigma[1] * sigma[3];
  Hit hits[2];
  Track(startFrame, C, frames, 2, hits);

  const double scale[kB] = {1.0, 1.0, 1e-3, 1e-3, 1e-3 * std::fabs(start[kL]),
                            1e-3};
  // Difference steps: small against the curvature of the map from start
  // to surface, large against the propagation's rounding.
  const double delta[kB] = {1e-2, 1e-2, 1e-5, 1e-5,
                            1e-5 * std::fabs(start[kL]), 1e-3};
  double b0[kB];
  startFrame.ToBound(start, b0);
  constexpr double kTolerance = 1e-6;
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(names[f]);
    ASSERT_TRUE(hits[f].found);
    EXPECT_TRUE(hits[f].midStep);
    double Jd[kB][kB];
    for (int j = 0; j < kB; ++j) {
      double plus[kB], minus[kB];
      for (int sign = -1; sign <= 1; sign += 2) {
        double b[kB], z[kN];
        for (int i = 0; i < kB; ++i) b[i] = b0[i];
        b[j] += sign * delta[j];
        startFrame.ToFree(b, z);
        ASSERT_TRUE(BoundAtSurface(z, frames[f], hits[f].length,
                                   sign > 0 ? plus : minus));
      }
      for (int i = 0; i < kB; ++i) Jd[i][j] = (plus[i] - minus[i]) / (2.0 * delta[j]);
    }
    for (int i = 0; i < kB; ++i) {
      for (int j = 0; j < kB; ++j) {
        const double unit = scale[i] / scale[j];
        const double tolerance =
            kTolerance * std::fmax(unit, std::fabs(Jd[i][j]));
        EXPECT_NEAR(hits[f].at.jacobian.m[i][j], Jd[i][j], tolerance)
            << "d bound " << i << " / d start " << j;
      }
    }
    // The covariance: against the differences' transport, and symmetric.
    NkSurfaceFrame::BoundMatrix T, reference;
    for (int i = 0; i < kB; ++i)
      for (int j = 0; j < kB; ++j) T.m[i][j] = Jd[i][j];
    NkSurfaceFrame::Transport(T, C, reference);
    const NkSurfaceFrame::BoundMatrix& Ce = hits[f].at.covariance;
    for (int i = 0; i < kB; ++i) {
      for (int j = 0; j < kB; ++j) {
        const double spread = std::sqrt(reference.m[i][i] * reference.m[j][j]);
        EXPECT_NEAR(Ce.m[i][j], reference.m[i][j], kTolerance * spread)
            << "covariance " << i << "," << j;
        EXPECT_EQ(Ce.m[i][j], Ce.m[j][i]);
      }
    }
    // The state handed back is on the surface within the locator's
    // tolerance, at the crossing's length.
    EXPECT_NEAR(frames[f].CrossingSurface().Distance(
                    hits[f].at.state.GetPosition()),
                0.0, 1e-6);
    EXPECT_EQ(hits[f].at.state.GetCurveLength(), hits[f].length);
  }
}

// Steps long enough that the locator integrates curve points to find the
// crossings: with the transport's chord finder they leave the carrier's
// chain whole (every step start is still on it), and the Jacobians agree
// with those of the short steps within 1e-6 of their scale.
TEST_F(CrossingTransport, LongStepsWithCurvePointsKeepTheChain) {
  const NkSurfaceFrame startFrame = NkSurfaceFrame::Curvilinear(
      Hep3Vector(start[0], start[1], start[2]),
      Hep3Vector(start[kD], start[kD + 1], start[kD + 2]));
  const NkSurfaceFrame frames[2] = {TiltedPlane(), Barrel()};
  NkSurfaceFrame::BoundMatrix C{};
  for (int i = 0; i < kB; ++i) C.m[i][i] = 1e-4;
  Hit shortSteps[2], longSteps[2];
  Track(startFrame, C, frames, 2, shortSteps);
  constexpr double kLongChord = 50.0;  // mm: steps of some 400 mm
  finder.SetDeltaChord(kLongChord);
  Track(startFrame, C, frames, 2, longSteps);
  const double scale[kB] = {1.0, 1.0, 1e-3, 1e-3, 1e-3 * std::fabs(start[kL]),
                            1e-3};
  int curvePoints = 0;
  for (int f = 0; f < 2; ++f) {
    ASSERT_TRUE(shortSteps[f].found && longSteps[f].found) << f;
    curvePoints += longSteps[f].curvePoints;
    for (int i = 0; i < kB; ++i) {
      for (int j = 0; j < kB; ++j) {
        const double a = shortSteps[f].at.jacobian.m[i][j];
        const double unit = scale[i] / scale[j];
        EXPECT_NEAR(longSteps[f].at.jacobian.m[i][j], a,
                    1e-6 * std::fmax(unit, std::fabs(a)))
            << "surface " << f << ", element " << i << "," << j;
      }
    }
  }
  EXPECT_GT(curvePoints, 0);
}

// Asked where it cannot answer, the transport refuses: before any step
// start, for a step start the chain did not end at, and for a crossing
// before the step's start.
TEST_F(CrossingTransport, RefusesWithoutAStepStartOrBeforeIt) {
  const NkSurfaceFrame frame = Barrel();
  NkFieldTrack track = TrackOf(start);
  equation.SetChargeMomentumMass(kCharge, track.GetMomentum().mag(), kMass);
  NkCrossingTransport::AtSurface at;
  EXPECT_FALSE(transport.StepStarts(track));
  EXPECT_FALSE(transport.AtCrossing(frame, track, at));

  const NkSurfaceFrame startFrame = NkSurfaceFrame::Curvilinear(
      track.GetPosition(), track.GetMomentum().unit());
  NkSurfaceFrame::BoundMatrix C{};
  carrier.Reset(track);
  transport.Start(track, startFrame, C);
  const NkFieldTrack origin = track;
  finder.AdvanceChordLimited(track, 100.0, kTrackingAccuracy, Hep3Vector(), 0.0);
  ASSERT_TRUE(transport.StepStarts(track));
  // A crossing before the step's start.
  EXPECT_FALSE(transport.AtCrossing(frame, origin, at));
  // A state the chain never ended at.
  const NkFieldTrack elsewhere = NkFieldTrack::FromMomentum(
      track.GetPosition() + Hep3Vector(1.0, 0.0, 0.0), track.GetLabTime(),
      track.GetMomentum(), kMass, kCharge);
  EXPECT_FALSE(transport.StepStarts(elsewhere));
  EXPECT_FALSE(transport.AtCrossing(frame, track, at));
}

}  // namespace
