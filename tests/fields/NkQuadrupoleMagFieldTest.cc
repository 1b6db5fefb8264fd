/*
 * Checks a quadrupole lens against hand-worked values, against a moved and turned copy of itself,
 * and against the gradient it reports. Most comparisons go through FieldAt, which turns the raw
 * slot array into a vector. Small whole numbers are compared exactly, while results that pass
 * through a rotation get a rounding tolerance. The placement test takes the unplaced lens as its
 * reference, so it is only as good as the hand-worked values in the first test.
 */
#include "fields/NkQuadrupoleMagField.hh"

#include <gtest/gtest.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "support/NkTestSupport.hh"

namespace {

using nktest::VectorsNear;

// Products of a few factors of order one: rounding only.
const double epsField = 1e-12 * CLHEP::tesla;

// The slots start at zero, and only the first three are returned, so a write beyond them would go
// unnoticed here; the sentinel test below covers that.
Hep3Vector FieldAt(const NkField& field, const Hep3Vector& x) {
  const double point[4] = {x.x(), x.y(), x.z(), 0.0};
  double value[kMaxFieldComponents] = {};
  field.GetFieldValue(point, value);
  return Hep3Vector(value[0], value[1], value[2]);
}

TEST(NkQuadrupoleMagField, FieldOfUnrotatedLens) {
  // With gradient g the field is (g y, g x, 0): at (1, 3, 7) and g = 2 this gives (6, 2, 0),
  // whatever z is.
  NkQuadrupoleMagField atOrigin(2.0);
  EXPECT_EQ(FieldAt(atOrigin, Hep3Vector(1, 3, 7)), Hep3Vector(6, 2, 0));

  HepRotation identity;
  NkQuadrupoleMagField offCentre(2.0, Hep3Vector(1, 1, 0), &identity);
  EXPECT_EQ(FieldAt(offCentre, Hep3Vector(1, 1, 5)), Hep3Vector(0, 0, 0));
  // Relative to the centre (1, 1, 0) this point is (1, 3, -9), hence the same (6, 2, 0) as above.
  EXPECT_EQ(FieldAt(offCentre, Hep3Vector(2, 4, -9)), Hep3Vector(6, 2, 0));
}

TEST(NkQuadrupoleMagField, WritesExactlyThreeSlots) {
  NkQuadrupoleMagField lens(1.0 * CLHEP::tesla / CLHEP::m);
  const double point[4] = {10.0, -20.0, 5.0, 1.0};
  double value[kMaxFieldComponents];
  for (double& v : value) v = -7.0;
  lens.GetFieldValue(point, value);
  for (int i = 3; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], -7.0);
}

// A lens rolled by 90 degrees about its axis swaps its focusing planes: the
// field at every point changes sign.
TEST(NkQuadrupoleMagField, RollByRightAngleReversesTheField) {
  // At (10, 0, 0) mm the plain lens gives 0.05 T along +y. For the rolled one the point turns back
  // to (0, -10, 0), where the field is -0.05 T along x, and turning that forward gives -0.05 T
  // along y.
  const double gradient = 5.0 * CLHEP::tesla / CLHEP::m;
  HepRotation roll;
  roll.rotateZ(90.0 * CLHEP::deg);
  NkQuadrupoleMagField plain(gradient);
  NkQuadrupoleMagField rolled(gradient, Hep3Vector(0, 0, 0), &roll);
  for (const Hep3Vector& x :
       {Hep3Vector(10, 0, 0), Hep3Vector(3, -4, 100), Hep3Vector(-7, 2, -5)}) {
    EXPECT_TRUE(VectorsNear(FieldAt(rolled, x), -FieldAt(plain, x), epsField))
        << "at " << x;
  }
}

// One placement of the lens. The axis need not have unit length, since HepRotation normalises it.
struct Placement {
  const char* name;
  Hep3Vector axis;
  double angle;
  Hep3Vector centre;
};

class NkQuadrupolePlaced : public ::testing::TestWithParam<Placement> {};

// A placed lens is the unplaced one moved and turned:
// B(x) = R B0(R^-1 (x - c)).
TEST_P(NkQuadrupolePlaced, IsTheTurnedFieldOfTheUnplacedLens) {
  const Placement& p = GetParam();
  const double gradient = 20.0 * CLHEP::tesla / CLHEP::m;
  HepRotation rotation(p.axis, p.angle);
  NkQuadrupoleMagField unplaced(gradient);
  NkQuadrupoleMagField placed(gradient, p.centre, &rotation);
  // The centre itself is among the points: the field vanishes there for any rotation.
  for (const Hep3Vector& x : {Hep3Vector(12, -3, 40), Hep3Vector(-25, 18, -7),
                              p.centre, p.centre + Hep3Vector(1, 2, 3)}) {
    const Hep3Vector expected =
        rotation * FieldAt(unplaced, rotation.inverse() * (x - p.centre));
    EXPECT_TRUE(VectorsNear(FieldAt(placed, x), expected, epsField))
        << "at " << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkQuadrupolePlaced,
    ::testing::Values(Placement{"RollAboutAxis", Hep3Vector(0, 0, 1),
                                30.0 * CLHEP::deg, Hep3Vector(0, 0, 0)},
                      Placement{"TiltAboutX", Hep3Vector(1, 0, 0), 0.2,
                                Hep3Vector(0, 0, 0)},
                      Placement{"GeneralAndOffCentre", Hep3Vector(1, -2, 0.5),
                                1.1, Hep3Vector(5, -8, 30)}),
    nktest::CaseName());

TEST(NkQuadrupoleMagField, NullRotationIsReportedAndTreatedAsNone) {
  nktest::RecordingHandler handler;
  // The handler has to exist before the lens is built, because the report comes from the
  // constructor. The offset must still apply: (2, 3, 0) is (1, 3, 0) from the centre, giving (6,
  // 2, 0).
  NkQuadrupoleMagField lens(2.0, Hep3Vector(1, 0, 0), nullptr);
  ASSERT_EQ(handler.reports.size(), 1u);
  EXPECT_EQ(handler.reports[0].origin,
            "NkQuadrupoleMagField::NkQuadrupoleMagField()");
  EXPECT_EQ(handler.reports[0].code, "GeomField0002");
  EXPECT_EQ(handler.reports[0].severity, kNkFatal);
  EXPECT_EQ(FieldAt(lens, Hep3Vector(2, 3, 0)), Hep3Vector(6, 2, 0));
}

}  // namespace

// The lens's own gradient against central differences of its field, which
// are exact for a field linear in x but for rounding; the same everywhere.
TEST(NkQuadrupoleMagField, GradientIsThatOfTheField) {
  const double gradient = 20.0 * CLHEP::tesla / CLHEP::m;
  HepRotation rotation(Hep3Vector(1, -2, 0.5), 1.1);
  NkQuadrupoleMagField lens(gradient, Hep3Vector(5, -8, 30), &rotation);
  // Differences over +-1 mm of fields of order 1 T: rounding only.
  const double step = 1.0 * CLHEP::mm;
  const double epsGradient = 1e-12 * CLHEP::tesla / CLHEP::mm;
  for (const Hep3Vector& x : {Hep3Vector(12, -3, 40), Hep3Vector(-25, 18, -7)}) {
    const double point[4] = {x.x(), x.y(), x.z(), 0.0};
    double G[3][3];
    // G is not initialised, so the test stops here if the lens reports no gradient.
    ASSERT_TRUE(lens.GetFieldGradient(point, G));
    for (int d = 0; d < 3; ++d) {
      Hep3Vector h;
      h[d] = step;
      const Hep3Vector difference =
          (FieldAt(lens, x + h) - FieldAt(lens, x - h)) / (2.0 * step);
      for (int c = 0; c < 3; ++c) {
        // The first index of G is the field component and the second the direction of the
        // derivative.
        EXPECT_NEAR(G[c][d], difference[c], epsGradient)
            << "dB" << c << "/dx" << d << " at " << x;
      }
    }
  }
}
