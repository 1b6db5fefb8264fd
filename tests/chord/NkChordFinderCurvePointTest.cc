// Curve points between two states on a helix, compared with the exact
// helix of a uniform field.

#include "chord/NkChordFinder.hh"

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"

namespace {

// A 100 MeV/c proton in 1 T along x, moving mostly along z: over the 400 mm
// between A and B it turns by 1.2 rad, so chord and curve differ by
// millimetres, while z grows monotonically.
struct HelixArc {
  HelixArc()
      : uniform(Hep3Vector(1.0 * CLHEP::tesla, 0, 0)),
        field(&uniform),
        chordFinder(&field),
        helix(Hep3Vector(), momentum, charge, uniform.GetConstantFieldValue()) {
    chordFinder.GetDriver()
        ->GetStepper()
        ->GetEquationOfMotion()
        ->SetChargeMomentumMass(charge, momentum.mag(), mass);
  }
  // The exact state at curve length s.
  NkFieldTrack At(double s) const {
    const double energy = std::sqrt(momentum.mag2() + mass * mass) - mass;
    return NkFieldTrack(helix.Position(s), 0.0, helix.Momentum(s).unit(),
                        energy, mass, charge, Hep3Vector(), 0.0, s);
  }

  const double mass = 938.272 * CLHEP::MeV;
  const double charge = +1.0;
  const Hep3Vector momentum =
      Hep3Vector(0.3, 0.0, 1.0).unit() * (100.0 * CLHEP::MeV);
  const double arcLength = 400.0 * CLHEP::mm;
  NkUniformMagField uniform;
  NkCountingField field;
  NkChordFinder chordFinder;
  nktest::HelixReference helix;
};

const double kAccuracy = 1e-9;            // handed to the driver
const double kEpsPos = 1e-6 * CLHEP::mm;  // position against the helix

struct ChordPointCase {
  const char* name;
  double chordFraction;  // E = a + chordFraction (b - a)
  double curveFraction;  // expected: A.s + curveFraction (B.s - A.s)
};

class NkChordFinderCurvePointV
    : public ::testing::TestWithParam<ChordPointCase> {};

TEST_P(NkChordFinderCurvePointV, MovesAlongTheHelixByTheChordFraction) {
  const ChordPointCase& c = GetParam();
  HelixArc arc;
  const NkFieldTrack a = arc.At(0.0), b = arc.At(arc.arcLength);
  const Hep3Vector e =
      a.GetPosition() + c.chordFraction * (b.GetPosition() - a.GetPosition());

  const NkFieldTrack point =
      arc.chordFinder.ApproxCurvePointV(a, b, e, kAccuracy);
  EXPECT_EQ(Nkcout.precision(), 14);  // left so, as documented
  Nkcout.precision(6);

  const double s = c.curveFraction * arc.arcLength;
  EXPECT_NEAR(point.GetCurveLength(), s, 1e-12 * arc.arcLength);
  EXPECT_TRUE(nktest::VectorsNear(point.GetPosition(), arc.helix.Position(s),
                                  kEpsPos));
  EXPECT_TRUE(nktest::VectorsNear(point.GetMomentum(), arc.helix.Momentum(s),
                                  1e-9 * arc.momentum.mag()));
  if (c.curveFraction == 0.0) {
    EXPECT_EQ(arc.field.GetEvaluationCount(), 0);
  }
  // The chord finder's own state is untouched.
  EXPECT_EQ(arc.chordFinder.GetNoCalls(), 0);
  EXPECT_EQ(arc.chordFinder.GetUnconstrainedStepEstimate(), kNkNotSet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkChordFinderCurvePointV,
    ::testing::Values(ChordPointCase{"Midpoint", 0.5, 0.5},
                      ChordPointCase{"Quarter", 0.25, 0.25},
                      ChordPointCase{"AtANoIntegration", 0.0, 0.0},
                      ChordPointCase{"AtB", 1.0, 1.0},
                      ChordPointCase{"WithinRoundingOfB", 1.0 + 5e-7,
                                     1.0 + 5e-7},
                      ChordPointCase{"BeyondBTakesHalf", 1.1, 0.5}),
    nktest::CaseName());

TEST(NkChordFinderCurvePoint, CoincidentEndsTakeHalfTheCurve) {
  // B at A's position, 100 mm further along (as after a closed loop): no
  // chord to measure E on, so the point is half the curve length on.
  HelixArc arc;
  const NkFieldTrack a = arc.At(0.0);
  NkFieldTrack b = a;
  b.SetCurveLength(100.0 * CLHEP::mm);
  const NkFieldTrack point = arc.chordFinder.ApproxCurvePointV(
      a, b, Hep3Vector(5.0, 0, 0), kAccuracy);
  Nkcout.precision(6);
  EXPECT_NEAR(point.GetCurveLength(), 50.0 * CLHEP::mm, 1e-12);
  EXPECT_TRUE(nktest::VectorsNear(point.GetPosition(),
                                  arc.helix.Position(50.0 * CLHEP::mm),
                                  kEpsPos));
}

Hep3Vector CrossingOfPlane(const Hep3Vector& p, const Hep3Vector& q,
                           double z0) {
  return p + ((z0 - p.z()) / (q.z() - p.z())) * (q - p);
}

// How a host finds where the track crosses the plane z = z0 between A and
// B: start from the point the chord's crossing suggests, then refine.  A
// point beyond the plane is refined from the bracket's start A with the
// crossing G of the chord to it; a point before the plane from itself,
// with the crossing of the chord from it to B.  The refined point's
// predecessor then narrows the bracket.
TEST(NkChordFinderCurvePoint, IntersectionSearchConvergesOnTheHelix) {
  HelixArc arc;
  const double sCrossing = 250.0 * CLHEP::mm;
  const double z0 = arc.helix.Position(sCrossing).z();
  const double zTolerance = 1e-7 * CLHEP::mm;
  const int kMaxIterations = 20;  // the host's own guard
  // Four refinements suffice (the third is within a micrometre); a fifth
  // would mean the interpolation lost its order.
  const int kExpectedIterations = 4;

  NkFieldTrack a = arc.At(0.0), b = arc.At(arc.arcLength);
  Hep3Vector e = CrossingOfPlane(a.GetPosition(), b.GetPosition(), z0);
  NkFieldTrack point = arc.chordFinder.ApproxCurvePointV(a, b, e, kAccuracy);
  Nkcout.precision(6);
  // The chord's crossing alone misses by centimetres.
  EXPECT_GT(std::fabs(point.GetPosition().z() - z0), 10.0 * CLHEP::mm);

  int iterations = 0;
  while (std::fabs(point.GetPosition().z() - z0) > zTolerance &&
         iterations < kMaxIterations) {
    const bool beyond = point.GetPosition().z() > z0;
    const Hep3Vector f = point.GetPosition();
    const Hep3Vector g = beyond ? CrossingOfPlane(a.GetPosition(), f, z0)
                                : CrossingOfPlane(f, b.GetPosition(), z0);
    const NkFieldTrack refined = arc.chordFinder.ApproxCurvePointS(
        a, b, point, e, f, g, /*first=*/beyond, kAccuracy);
    if (beyond) {
      b = point;
    } else {
      a = point;
    }
    e = CrossingOfPlane(a.GetPosition(), b.GetPosition(), z0);
    point = refined;
    ++iterations;
  }
  EXPECT_LE(iterations, kExpectedIterations);
  EXPECT_LE(std::fabs(point.GetPosition().z() - z0), zTolerance);
  EXPECT_TRUE(nktest::VectorsNear(point.GetPosition(),
                                  arc.helix.Position(sCrossing), kEpsPos));
  EXPECT_NEAR(point.GetCurveLength(), sCrossing, kEpsPos);
}

TEST(NkChordFinderCurvePoint, SurfaceDataThatNeedNoStep) {
  HelixArc arc;
  const NkFieldTrack a = arc.At(0.0), b = arc.At(arc.arcLength);
  const NkFieldTrack v = arc.At(100.0);
  const Hep3Vector f = v.GetPosition();
  const Hep3Vector m = 0.5 * (a.GetPosition() + b.GetPosition());

  // G at A (first) or E at A (not first): A is on the surface already; the
  // result is A, respectively V, not advanced.
  NkFieldTrack point = arc.chordFinder.ApproxCurvePointS(
      a, b, v, m, f, a.GetPosition(), true, kAccuracy);
  EXPECT_EQ(point.GetCurveLength(), 0.0);
  point = arc.chordFinder.ApproxCurvePointS(a, b, v, a.GetPosition(), f, m,
                                            false, kAccuracy);
  EXPECT_EQ(point.GetCurveLength(), 100.0);
  // E at B (first) or G at B (not first): likewise.
  point = arc.chordFinder.ApproxCurvePointS(a, b, v, b.GetPosition(), f, m,
                                            true, kAccuracy);
  EXPECT_EQ(point.GetCurveLength(), 0.0);
  EXPECT_EQ(arc.field.GetEvaluationCount(), 0);

  // Not first with F at A: the estimate from the chord fraction.
  const NkFieldTrack fromS = arc.chordFinder.ApproxCurvePointS(
      a, b, v, m, a.GetPosition(), m, false, kAccuracy);
  const NkFieldTrack fromV =
      arc.chordFinder.ApproxCurvePointV(a, b, m, kAccuracy);
  Nkcout.precision(6);
  EXPECT_EQ(fromS.GetCurveLength(), fromV.GetCurveLength());
  EXPECT_EQ(fromS.GetPosition(), fromV.GetPosition());
}

}  // namespace
