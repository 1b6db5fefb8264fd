// The two parametrised detector fields: NkDELPHIMagField and
// NkHarmonicPolMagField.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkDELPHIMagField.hh"
#include "fields/NkHarmonicPolMagField.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::VectorsNear;

const double kEps = std::numeric_limits<double>::epsilon();
// Reference values below are the exact values of the polynomials (rational
// or 50-digit arithmetic); a double evaluation may differ by a few ulps.
const double kUlpsAllowed = 8.0;

Hep3Vector FieldAt(const NkField& field, const Hep3Vector& x) {
  const double point[4] = {x.x(), x.y(), x.z(), 0.0};
  double value[kMaxFieldComponents];
  for (double& v : value) v = -7.0;
  field.GetFieldValue(point, value);
  for (int i = 3; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], -7.0);
  return Hep3Vector(value[0], value[1], value[2]);
}

::testing::AssertionResult BitClose(const Hep3Vector& value,
                                    const Hep3Vector& reference) {
  const double scale =
      std::fmax(std::fabs(reference.x()),
                std::fmax(std::fabs(reference.y()), std::fabs(reference.z())));
  return VectorsNear(value, reference, kUlpsAllowed * kEps * scale);
}

// Central-difference divergence and the largest derivative entering it,
// for a step h (mm).
struct Divergence {
  double value;
  double gradientScale;
};

Divergence FiniteDifferenceDivergence(const NkField& field, const Hep3Vector& x,
                                      double h) {
  Divergence d{0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    Hep3Vector step(0, 0, 0);
    step[c] = h;
    const Hep3Vector dB =
        (FieldAt(field, x + step) - FieldAt(field, x - step)) / (2.0 * h);
    d.value += dB[c];
    for (int k = 0; k < 3; ++k)
      d.gradientScale = std::fmax(d.gradientScale, std::fabs(dB[k]));
  }
  return d;
}

struct FieldPoint {
  const char* name;
  Hep3Vector point;     // mm
  Hep3Vector expected;  // CLHEP field units
};

class NkDELPHIMagFieldAt : public ::testing::TestWithParam<FieldPoint> {};

TEST_P(NkDELPHIMagFieldAt, MatchesTheExpansion) {
  NkDELPHIMagField field;
  EXPECT_TRUE(BitClose(FieldAt(field, GetParam().point), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Points, NkDELPHIMagFieldAt,
    ::testing::Values(
        FieldPoint{"Origin", Hep3Vector(0, 0, 0), Hep3Vector(0, 0, 0.0012)},
        FieldPoint{"HalfMetreOut", Hep3Vector(300, 400, 1000),
                   Hep3Vector(-6.7933783961436992e-06, -9.0578378615249317e-06,
                              0.001345602407327319)},
        FieldPoint{"OneMetreOut", Hep3Vector(600, -800, -2000),
                   Hep3Vector(-0.00053051720140813224, 0.00070735626854417639,
                              0.0029585593888888889)}),
    nktest::CaseName());

// On the axis only the Z^(2i+2) terms survive.
TEST(NkDELPHIMagField, OnAxisSeries) {
  const double c[5] = {-9.26e-05, -3.51e-05, 2.94e-06, -1.1e-06, 6.25e-08};
  NkDELPHIMagField field;
  for (double z : {-1800.0, -700.0, 250.0, 1000.0, 2000.0}) {
    const double Z = z / CLHEP::m;
    const double Z2 = Z * Z;
    const double Bz = 0.0012 + c[0] * (-2.0 * Z2) +
                      c[1] * (8.0 * std::pow(Z2, 2) / 3.0) +
                      c[2] * (-3.2 * std::pow(Z2, 3)) +
                      c[3] * (128.0 * std::pow(Z2, 4) / 35.0) +
                      c[4] * (-256.0 * std::pow(Z2, 5) / 63.0);
    const Hep3Vector b = FieldAt(field, Hep3Vector(0, 0, z));
    EXPECT_EQ(b.x(), 0.0);
    EXPECT_EQ(b.y(), 0.0);
    EXPECT_NEAR(b.z(), Bz, kUlpsAllowed * kEps * 0.0012) << "at z = " << z;
  }
}

// A solenoid: turning the point about the axis turns the field with it.
TEST(NkDELPHIMagField, IsAxiallySymmetric) {
  NkDELPHIMagField field;
  const Hep3Vector x(450, -120, 800);
  const Hep3Vector b = FieldAt(field, x);
  for (double phi : {0.7, 2.0, -2.9}) {
    const Hep3Vector turned = FieldAt(field, Hep3Vector(x).rotateZ(phi));
    EXPECT_TRUE(
        VectorsNear(turned, Hep3Vector(b).rotateZ(phi), 1e-14 * b.mag()))
        << "phi = " << phi;
  }
}

const Hep3Vector kDivergencePoints[] = {
    Hep3Vector(100, 200, 300), Hep3Vector(500, -300, 1000),
    Hep3Vector(1000, 0, -1500), Hep3Vector(-200, 700, 2000),
    Hep3Vector(30, 0, 500)};

// The finite-difference error at h = 1 mm is below 1e-6 of the gradient
// for this field; a wrong coefficient pair would show at the 1e-3 level.
TEST(NkDELPHIMagField, IsDivergenceFree) {
  const double h = 1.0 * CLHEP::mm;
  const double relativeTolerance = 1e-5;
  NkDELPHIMagField field;
  for (const Hep3Vector& x : kDivergencePoints) {
    const Divergence d = FiniteDifferenceDivergence(field, x, h);
    EXPECT_LT(std::fabs(d.value), relativeTolerance * d.gradientScale)
        << "at " << x << ": div B = " << d.value;
  }
}

class NkHarmonicPolMagFieldAt : public ::testing::TestWithParam<FieldPoint> {};

TEST_P(NkHarmonicPolMagFieldAt, MatchesThePolynomial) {
  NkHarmonicPolMagField field;
  EXPECT_TRUE(BitClose(FieldAt(field, GetParam().point), GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Points, NkHarmonicPolMagFieldAt,
    ::testing::Values(
        FieldPoint{"Origin", Hep3Vector(0, 0, 0),
                   Hep3Vector(0.001, 0.001, 0.001)},
        // The x component shows the linear term -0.0002 x counted twice.
        FieldPoint{"UnitX", Hep3Vector(1, 0, 0),
                   Hep3Vector(0.00095857333333333337, 0.0010059566666666667,
                              0.0010058666666666668)},
        FieldPoint{"TenTwentyThirty", Hep3Vector(10, 20, 30),
                   Hep3Vector(-0.014146666666666667, 0.012926666666666666,
                              0.024286666666666668)},
        FieldPoint{"NegativeOctant", Hep3Vector(-5, 3, -2),
                   Hep3Vector(0.0011670533333333333, 0.00089170666666666667,
                              0.00092848666666666671)}),
    nktest::CaseName());

// The quadratic and cubic terms are divergence-free; the linear terms
// (-0.0004 x, 0.0002 y and 0.0001 z in the three components, times 0.1)
// leave a constant divergence of -1e-5 field units per mm (-10 T/m).  The
// fit is kept as it is; the check pins the higher terms, which would make
// the divergence vary from point to point if one were wrong.
TEST(NkHarmonicPolMagField, DivergenceIsTheConstantOfItsLinearTerms) {
  const double h = 0.01 * CLHEP::mm;  // cubic: the difference is exact to h^2
  const double linearDivergence = 0.1 * (-0.0004 + 0.0002 + 0.0001);
  const double epsDivergence = 1e-9;
  NkHarmonicPolMagField field;
  for (const Hep3Vector& x : kDivergencePoints) {
    const Divergence d = FiniteDifferenceDivergence(field, x / 100.0, h);
    EXPECT_NEAR(d.value, linearDivergence, epsDivergence) << "at " << x / 100.0;
  }
}

}  // namespace

// The region the fit is stated to describe: everywhere in it the field is a
// solenoid's (Bz between 1.0 and 1.7 T, |B| below 1.7 T), and Describes
// says so; at the points where the fit has run away it says not.
TEST(NkDELPHIMagField, DescribesTheMagnetOnlyWhereTheFitHolds) {
  NkDELPHIMagField field;
  const double lowestBz = 0.99 * CLHEP::tesla;
  const double largestB = 1.71 * CLHEP::tesla;
  constexpr int kSamples = 48;
  for (int i = 0; i <= kSamples; ++i) {
    for (int k = -kSamples; k <= kSamples; ++k) {
      const Hep3Vector x(NkDELPHIMagField::kFitRadius * i / kSamples * 0.6,
                         NkDELPHIMagField::kFitRadius * i / kSamples * 0.8,
                         NkDELPHIMagField::kFitHalfLength * k / kSamples);
      ASSERT_TRUE(NkDELPHIMagField::Describes(x)) << x;
      const double point[4] = {x.x(), x.y(), x.z(), 0.0};
      double b[3];
      field.GetFieldValue(point, b);
      EXPECT_GE(b[2], lowestBz) << x;
      EXPECT_LE(Hep3Vector(b[0], b[1], b[2]).mag(), largestB) << x;
    }
  }
  struct Outside {
    const char* name;
    Hep3Vector x;
  };
  const Outside outside[] = {
      {"r 2.5 m, z 1.4 m", {2500.0, 0.0, 1400.0}},
      {"axis at z 5 m", {0.0, 0.0, 5000.0}},
      {"r 5 m", {0.0, 5000.0, 0.0}},
      {"just beyond the radius", {1200.001, 0.0, 0.0}},
      {"just beyond the end", {0.0, 0.0, -1300.001}},
  };
  for (const Outside& o : outside) {
    EXPECT_FALSE(NkDELPHIMagField::Describes(o.x)) << o.name;
  }
}
