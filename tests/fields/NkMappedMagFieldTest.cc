// Field maps sampled from analytic fields and interpolated: exactness for a
// uniform field, the interpolation error of the detector solenoid and its
// fall with the square of the spacing, mirrors, placement, the zero field
// outside, refused placements and refused grids.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkLineCurrentMagField.hh"
#include "fields/NkMappedMagField.hh"
#include "fields/NkQuadrupoleMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::VectorsNear;
using Geometry = NkFieldMapGeometry;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Hep3Vector FieldAt(const NkField& field, const Hep3Vector& x) {
  const double point[4] = {x.x(), x.y(), x.z(), 0.0};
  double value[kMaxFieldComponents];
  for (double& v : value) v = -7.0;
  field.GetFieldValue(point, value);
  for (int i = 3; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], -7.0);
  return Hep3Vector(value[0], value[1], value[2]);
}

// The field's own gradient at x against central differences of its value
// over +-step along each axis.
void ExpectGradientOfDifferences(const NkMagneticField& field,
                                 const Hep3Vector& x, double step,
                                 double epsGradient) {
  const double point[4] = {x.x(), x.y(), x.z(), 0.0};
  double G[3][3];
  ASSERT_TRUE(field.GetFieldGradient(point, G));
  for (int d = 0; d < 3; ++d) {
    Hep3Vector h;
    h[d] = step;
    const Hep3Vector difference =
        (FieldAt(field, x + h) - FieldAt(field, x - h)) / (2.0 * step);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(G[k][d], difference[k], epsGradient)
          << "dB" << k << "/dx" << d << " at " << x;
    }
  }
}

NkFieldMapAxis Axis(double first, double last, double spacing) {
  NkFieldMapAxis a;
  a.first = first;
  a.spacing = spacing;
  a.count = static_cast<std::int64_t>(std::llround((last - first) / spacing)) + 1;
  return a;
}

std::unique_ptr<NkFieldMap> SampleOrFail(const NkField& field, Geometry geometry,
                                         const NkFieldMapAxis axes[],
                                         bool single = false) {
  NkFieldMapReport report;
  NkFieldMap* map = NkFieldMap::Sample(field, geometry, axes, single, report);
  EXPECT_TRUE(map != nullptr) << report.Text();
  return std::unique_ptr<NkFieldMap>(map);
}

// Deterministic points spread over a box, away from the solenoid axis,
// where the analytic field's softening within 1 mm of the axis is not
// smooth and no grid can follow it.
std::vector<Hep3Vector> PointsInBox(const Hep3Vector& low, const Hep3Vector& high,
                                    int count, double minRadius) {
  std::vector<Hep3Vector> points;
  std::uint64_t state = 12345;
  auto next = [&state]() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  while (static_cast<int>(points.size()) < count) {
    Hep3Vector p(low.x() + next() * (high.x() - low.x()),
                 low.y() + next() * (high.y() - low.y()),
                 low.z() + next() * (high.z() - low.z()));
    if (p.perp() >= minRadius) points.push_back(p);
  }
  return points;
}

double LargestDeviation(const NkField& a, const NkField& b,
                        const std::vector<Hep3Vector>& points) {
  double largest = 0.0;
  for (const Hep3Vector& p : points) {
    largest = std::fmax(largest, (FieldAt(a, p) - FieldAt(b, p)).mag());
  }
  return largest;
}

// A uniform field has no interpolation error: the map returns the node
// value bit for bit everywhere inside, on faces and at corners.
TEST(NkMappedMagField, UniformFieldIsExactInsideOnFacesAndCorners) {
  struct Case {
    const char* name;
    Geometry geometry;
    Hep3Vector field;
  };
  const Case cases[] = {
      {"cartesian", Geometry::kCartesian,
       Hep3Vector(0.3, -0.5, 1.2) * CLHEP::tesla},
      {"cylindrical_axial", Geometry::kCylindrical,
       Hep3Vector(0.0, 0.0, 1.5) * CLHEP::tesla},
  };
  const Hep3Vector points[] = {
      {13.7, -21.2, 4.9}, {-100.0, -100.0, -50.0}, {100.0, 100.0, 50.0},
      {100.0, 0.0, -50.0}, {0.0, 0.0, 0.0}, {70.7, 70.7, 12.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NkUniformMagField uniform(c.field);
    const bool cartesian = c.geometry == Geometry::kCartesian;
    const NkFieldMapAxis axes[3] = {
        cartesian ? Axis(-100, 100, 20) : Axis(0, 150, 10),
        cartesian ? Axis(-100, 100, 25) : Axis(-50, 50, 10), Axis(-50, 50, 12.5)};
    auto map = SampleOrFail(uniform, c.geometry, axes);
    NkMappedMagField field(map.get());
    for (const Hep3Vector& p : points) {
      const Hep3Vector b = FieldAt(field, p);
      if (cartesian) {
        EXPECT_EQ(b, c.field) << p;
      } else {
        // Bx = By = 0 exactly: Br is zero at every node.
        EXPECT_EQ(b.x(), 0.0) << p;
        EXPECT_EQ(b.y(), 0.0) << p;
        EXPECT_EQ(b.z(), c.field.z()) << p;
      }
    }
  }
}

// The largest deviation of a map from the analytic field at the same
// place inside every cell, for cells away from the axis.  The place is a
// different fraction of a cell along each axis: at equal fractions the
// leading errors of a harmonic field cancel (their sum is the Laplacian).
// Cylindrical points are turned by an angle so that Br is split into Bx
// and By.
double LargestDeviationInCells(const NkField& map, const NkField& analytic,
                               Geometry geometry, const NkFieldMapAxis axes[],
                               double minRadius) {
  const double kInside[3] = {0.5, 0.2, 0.1};
  const double kTurn = 0.7;
  auto at = [&](int a, std::int64_t i) {
    return axes[a].first + (static_cast<double>(i) + kInside[a]) * axes[a].spacing;
  };
  double largest = 0.0;
  if (geometry == Geometry::kCylindrical) {
    for (std::int64_t i = 0; i + 1 < axes[0].count; ++i) {
      if (at(0, i) < minRadius) continue;
      for (std::int64_t j = 0; j + 1 < axes[1].count; ++j) {
        const Hep3Vector p(at(0, i) * std::cos(kTurn), at(0, i) * std::sin(kTurn),
                           at(1, j));
        largest = std::fmax(largest, (FieldAt(map, p) - FieldAt(analytic, p)).mag());
      }
    }
    return largest;
  }
  for (std::int64_t i = 0; i + 1 < axes[0].count; ++i) {
    for (std::int64_t j = 0; j + 1 < axes[1].count; ++j) {
      for (std::int64_t k = 0; k + 1 < axes[2].count; ++k) {
        const Hep3Vector p(at(0, i), at(1, j), at(2, k));
        if (p.perp() < minRadius) continue;
        largest = std::fmax(largest, (FieldAt(map, p) - FieldAt(analytic, p)).mag());
      }
    }
  }
  return largest;
}

// A map is continuous across its cell faces (only its slope jumps there):
// on either side of a face, a picometre away, the field is that on the
// face, whichever cell the lookup picks; at the face's grid edges and
// corners too.  A cell index that rounded wrongly near a face, or a
// fraction taken from the wrong cell, would show as a jump of the size of
// the field's change over a cell.
TEST(NkMappedMagField, CartesianMapIsContinuousAcrossCellFaces) {
  const NkDELPHIMagField solenoid;
  const NkFieldMapAxis axes[3] = {Axis(-1600, 1600, 100), Axis(-1600, 1600, 100),
                                  Axis(-2000, 2000, 100)};
  auto map = SampleOrFail(solenoid, Geometry::kCartesian, axes);
  NkMappedMagField field(map.get());
  // Off the face, and the allowed difference: the field's change over that
  // distance (slopes below 1e-3 T/mm, near the coil's ends) and rounding are
  // each about 1e-12 T; a wrong cell would differ by up to 1e-2 T.
  const double kOff = 1e-9 * CLHEP::mm;
  const double kJumpBound = 1e-10 * CLHEP::tesla;
  const std::vector<Hep3Vector> points = PointsInBox(
      Hep3Vector(-1450, -1450, -1850), Hep3Vector(1450, 1450, 1850), 200, 50.0);
  for (int axis = 0; axis < 3; ++axis) {
    for (const Hep3Vector& inside : points) {
      for (int corner = 0; corner < 2; ++corner) {
        // On a face of `axis`; with corner 1 on the faces of every axis.
        Hep3Vector p = inside;
        for (int a = 0; a < 3; ++a) {
          if (a == axis || corner == 1) p[a] = 100.0 * std::round(p[a] / 100.0);
        }
        Hep3Vector below = p, above = p;
        below[axis] -= kOff;
        above[axis] += kOff;
        const Hep3Vector onFace = FieldAt(field, p);
        EXPECT_LT((FieldAt(field, below) - onFace).mag(), kJumpBound)
            << "axis " << axis << " at " << p;
        EXPECT_LT((FieldAt(field, above) - onFace).mag(), kJumpBound)
            << "axis " << axis << " at " << p;
      }
    }
  }
}

// The solenoid sampled on a grid: the error of the map against the analytic
// field is of the size linear interpolation gives (h^2/8 times the second
// derivatives) and falls by four when the spacing is halved.  Cells within
// 50 mm of the axis are left out: there the analytic field's 1 mm softening
// of 1/r is not smooth, and no grid follows it.
TEST(NkMappedMagField, SolenoidErrorFallsWithTheSquareOfTheSpacing) {
  struct Case {
    const char* name;
    Geometry geometry;
    double spacing;        // the coarser of the two (mm)
    double extent;         // of the grid, from the centre (mm)
    double relativeBound;  // of the coarse error against the central field
  };
  const Case cases[] = {
      {"cartesian_40mm", Geometry::kCartesian, 40.0, 400.0, 1e-4},
      {"cylindrical_40mm", Geometry::kCylindrical, 40.0, 1600.0, 1e-3},
      {"cylindrical_10mm", Geometry::kCylindrical, 10.0, 1600.0, 1e-4},
  };
  const double kRatioLow = 3.6;
  const double kRatioHigh = 4.4;
  const double kCentral = 1.2 * CLHEP::tesla;
  const double kMinRadius = 50.0 * CLHEP::mm;
  NkDELPHIMagField solenoid;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cartesian = c.geometry == Geometry::kCartesian;
    double error[2];
    for (int halving = 0; halving < 2; ++halving) {
      const double h = c.spacing / (1 << halving);
      const NkFieldMapAxis axes[3] = {
          cartesian ? Axis(-c.extent, c.extent, h) : Axis(0.0, c.extent, h),
          Axis(-c.extent, c.extent, h), Axis(-c.extent, c.extent, h)};
      auto map = SampleOrFail(solenoid, c.geometry, axes);
      NkMappedMagField field(map.get());
      error[halving] =
          LargestDeviationInCells(field, solenoid, c.geometry, axes, kMinRadius);
    }
    EXPECT_LT(error[0], c.relativeBound * kCentral);
    EXPECT_GT(error[0] / error[1], kRatioLow) << error[0] << " " << error[1];
    EXPECT_LT(error[0] / error[1], kRatioHigh) << error[0] << " " << error[1];
  }
}

// A map given on one side of a plane (or in one octant) and mirrored
// reproduces the whole field within the interpolation error of the
// unmirrored map: the component signs are right for each convention.
TEST(NkMappedMagField, MirroredMapsReproduceTheWholeField) {
  NkDELPHIMagField solenoid;
  // B = g (y, x, 0): Bx even and By odd in x, Bx odd and By even in y, both
  // even in z.
  NkQuadrupoleMagField quadrupole(5.0 * CLHEP::tesla / CLHEP::m);
  using M = NkMapMirror;
  struct Case {
    const char* name;
    const NkField* field;
    Geometry geometry;
    M mirror[3];
  };
  const Case cases[] = {
      {"solenoid_octant", &solenoid, Geometry::kCartesian,
       {M::kNormalOdd, M::kNormalOdd, M::kNormalEven}},
      {"solenoid_cylindrical_half", &solenoid, Geometry::kCylindrical,
       {M::kNone, M::kNone, M::kNormalEven}},
      {"quadrupole_octant", &quadrupole, Geometry::kCartesian,
       {M::kNormalEven, M::kNormalEven, M::kNormalOdd}},
  };
  const double extent = 400.0;
  const double h = 20.0;
  // The unmirrored error at this spacing stays below this.
  const double epsField = 2e-4 * CLHEP::tesla;
  const std::vector<Hep3Vector> points =
      PointsInBox(Hep3Vector(-extent, -extent, -extent) * 0.7,
                  Hep3Vector(extent, extent, extent) * 0.7, 500, 50.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool cartesian = c.geometry == Geometry::kCartesian;
    const NkFieldMapAxis half[3] = {Axis(0, extent, h),
                                    cartesian ? Axis(0, extent, h) : Axis(0, extent, h),
                                    Axis(0, extent, h)};
    auto map = SampleOrFail(*c.field, c.geometry, half);
    NkFieldMapPlacement placement;
    for (int a = 0; a < 3; ++a) placement.mirror[a] = c.mirror[a];
    NkMappedMagField field(map.get(), placement);
    const double deviation = LargestDeviation(field, *c.field, points);
    EXPECT_LT(deviation, epsField);
    // Without the mirror, the other half is outside.
    NkMappedMagField unmirrored(map.get());
    EXPECT_EQ(FieldAt(unmirrored, Hep3Vector(-100, -100, -100)), Hep3Vector());
  }
}

// Offset and scale: the map of the solenoid placed at a displaced centre
// and scaled gives scale * B(x - offset).
TEST(NkMappedMagField, PlacementMovesAndScalesTheField) {
  NkDELPHIMagField solenoid;
  const NkFieldMapAxis axes[2] = {Axis(0, 1000, 10), Axis(-1000, 1000, 10)};
  auto map = SampleOrFail(solenoid, Geometry::kCylindrical, axes);
  NkFieldMapPlacement placement;
  placement.offset = Hep3Vector(250.0, -40.0, 1200.0);
  placement.scale = -0.75;
  NkMappedMagField field(map.get(), placement);
  const double epsField = 1e-5 * CLHEP::tesla;
  for (const Hep3Vector& q : PointsInBox(Hep3Vector(-600, -600, -800),
                                         Hep3Vector(600, 600, 800), 300, 50.0)) {
    const Hep3Vector x = q + placement.offset;
    EXPECT_TRUE(VectorsNear(FieldAt(field, x), -0.75 * FieldAt(solenoid, q),
                            epsField))
        << x;
  }
  // The untranslated centre is now outside the grid (z - 1200 < -1000).
  EXPECT_EQ(FieldAt(field, Hep3Vector(0, 0, 0)), Hep3Vector());
}

// Outside the grid the field is zero, never a NaN, also for points that
// are not numbers, infinite, just beyond an edge, or beyond a mirrored
// axis's grid.
TEST(NkMappedMagField, OutsideTheGridTheFieldIsZero) {
  NkUniformMagField uniform(Hep3Vector(0.1, 0.2, 1.0) * CLHEP::tesla);
  const NkFieldMapAxis axes[3] = {Axis(-100, 100, 10), Axis(-100, 100, 10),
                                  Axis(0, 200, 10)};
  auto cartesianMap = SampleOrFail(uniform, Geometry::kCartesian, axes);
  NkFieldMapPlacement mirrored;
  mirrored.mirror[2] = NkMapMirror::kNormalEven;
  NkUniformMagField axial(Hep3Vector(0, 0, 1.0) * CLHEP::tesla);
  const NkFieldMapAxis rz[2] = {Axis(0, 100, 10), Axis(0, 200, 10)};
  auto cylindricalMap = SampleOrFail(axial, Geometry::kCylindrical, rz);
  NkMappedMagField fields[] = {
      NkMappedMagField(cartesianMap.get()),
      NkMappedMagField(cartesianMap.get(), mirrored),
      NkMappedMagField(cylindricalMap.get()),
      NkMappedMagField(cylindricalMap.get(), mirrored)};
  const double justOut = 100.0 * (1.0 + 1e-15) + 1e-12;
  const Hep3Vector outside[] = {
      {justOut, 0, 50},   {-justOut, 0, 50},   {0, 0, 200.0001},
      {0, 0, -200.0001},  {kNaN, 0, 50},       {0, kNaN, 50},
      {0, 0, kNaN},       {kInf, 0, 50},       {-kInf, 0, 50},
      {0, 0, kInf},       {0, 0, -kInf},       {1e300, 1e300, 1e300},
  };
  for (const NkMappedMagField& field : fields) {
    for (const Hep3Vector& p : outside) {
      EXPECT_EQ(FieldAt(field, p), Hep3Vector()) << p;
    }
  }
  // Inside the box's corner, outside the cylinder's radius.
  EXPECT_EQ(FieldAt(fields[2], Hep3Vector(75, 75, 50)), Hep3Vector());
  EXPECT_NE(FieldAt(fields[0], Hep3Vector(75, 75, 50)), Hep3Vector());
  // The last node on each edge is still inside.
  EXPECT_EQ(FieldAt(fields[0], Hep3Vector(100, -100, 200)),
            Hep3Vector(0.1, 0.2, 1.0) * CLHEP::tesla);
}

// Lookups outside the grid are counted for the calling thread only, inside
// ones not at all; a field asked to warns on the 1st, 10th, 100th, ...
// lookup outside after a reset, and a field not asked stays silent.
TEST(NkMappedMagField, LookupsOutsideAreCountedPerThreadAndWarnedRarely) {
  NkUniformMagField axial(Hep3Vector(0, 0, 1.0) * CLHEP::tesla);
  const NkFieldMapAxis rz[2] = {Axis(0, 100, 10), Axis(-200, 200, 10)};
  auto map = SampleOrFail(axial, Geometry::kCylindrical, rz);
  NkMappedMagField quiet(map.get());
  NkFieldMapPlacement shifted;
  shifted.offset = Hep3Vector(0, 0, 500);
  NkMappedMagField warning(map.get(), shifted);
  warning.SetWarnOutside(true);
  const Hep3Vector inside(50, 0, 0), beyond(50, 0, 400);

  nktest::RecordingHandler handler;
  NkMappedMagField::ResetOutsideLookups();
  for (int i = 0; i < 20; ++i) FieldAt(quiet, inside);
  EXPECT_EQ(NkMappedMagField::OutsideLookups(), 0);
  for (int i = 0; i < 5; ++i) FieldAt(quiet, beyond);
  EXPECT_EQ(NkMappedMagField::OutsideLookups(), 5);
  EXPECT_TRUE(handler.reports.empty());

  long otherThread = -1;
  std::thread other([&] {
    FieldAt(quiet, beyond);
    otherThread = NkMappedMagField::OutsideLookups();
  });
  other.join();
  EXPECT_EQ(otherThread, 1);
  EXPECT_EQ(NkMappedMagField::OutsideLookups(), 5);

  NkMappedMagField::ResetOutsideLookups();
  for (int i = 0; i < 1000; ++i) FieldAt(warning, inside);  // z = -500: outside
  EXPECT_EQ(NkMappedMagField::OutsideLookups(), 1000);
  ASSERT_EQ(handler.reports.size(), 4u);
  const char* const counts[] = {"lookup 1 ", "lookup 10 ", "lookup 100 ", "lookup 1000 "};
  for (int k = 0; k < 4; ++k) {
    const nktest::Report& r = handler.reports[k];
    EXPECT_EQ(r.code, "GeomField1001");
    EXPECT_EQ(r.severity, kNkWarning);
    EXPECT_EQ(r.message.rfind(counts[k], 0), 0u) << r.message;
  }
  EXPECT_NE(handler.reports[0].message.find("(50, 0, 0) mm"), std::string::npos)
      << handler.reports[0].message;
  NkMappedMagField::ResetOutsideLookups();
}

// The field of a current along the axis is all Bphi: a cylindrical map
// with the azimuthal component holds it, and gives it back at every
// azimuth on the node radii (interpolation in r is exact there; in z the
// field does not change), pointing along z x r.
TEST(NkMappedMagField, AzimuthalComponentTurnsAboutTheAxis) {
  const double current = 1e6 * CLHEP::ampere;
  NkLineCurrentMagField wire(CLHEP::mu0 * current / CLHEP::twopi);
  const NkFieldMapAxis rz[2] = {Axis(50, 500, 10), Axis(-100, 100, 20)};
  auto map = SampleOrFail(wire, Geometry::kCylindricalWithAzimuthal, rz);
  ASSERT_EQ(map->ComponentCount(), 3);
  NkMappedMagField mapped(map.get());
  const double epsField = 1e-14 * CLHEP::tesla;
  for (double radius : {50.0, 120.0, 490.0}) {
    for (double azimuth : {0.0, 0.7, 2.0, -2.9}) {
      const Hep3Vector x(radius * std::cos(azimuth), radius * std::sin(azimuth), 33.0);
      EXPECT_TRUE(VectorsNear(FieldAt(mapped, x), FieldAt(wire, x), epsField))
          << radius << " mm at " << azimuth;
      // Along z x r, the sense of the current's field.
      EXPECT_GT(FieldAt(mapped, x).dot(Hep3Vector(0, 0, 1).cross(x)), 0.0);
    }
  }
  // Mirrored in z, the transverse components flip with the mirror image.
  NkFieldMapPlacement mirrored;
  mirrored.mirror[2] = NkMapMirror::kNormalEven;
  const NkFieldMapAxis upper[2] = {Axis(50, 500, 10), Axis(0, 100, 20)};
  auto half = SampleOrFail(wire, Geometry::kCylindricalWithAzimuthal, upper);
  NkMappedMagField reflected(half.get(), mirrored);
  const Hep3Vector above(100, 50, 40), below(100, 50, -40);
  EXPECT_TRUE(VectorsNear(FieldAt(reflected, below), -FieldAt(reflected, above), epsField));
}

// Float storage: half the bytes, values within float rounding of the
// double map.
TEST(NkMappedMagField, SinglePrecisionMapFollowsTheDoubleMap) {
  NkDELPHIMagField solenoid;
  const NkFieldMapAxis axes[2] = {Axis(0, 1000, 10), Axis(-1000, 1000, 10)};
  auto doubles = SampleOrFail(solenoid, Geometry::kCylindrical, axes);
  auto floats = SampleOrFail(solenoid, Geometry::kCylindrical, axes, true);
  EXPECT_TRUE(floats->SinglePrecision());
  EXPECT_EQ(2 * floats->StorageBytes(), doubles->StorageBytes());
  NkMappedMagField d(doubles.get());
  NkMappedMagField f(floats.get());
  const double epsField =
      4.0 * std::numeric_limits<float>::epsilon() * 2.0 * CLHEP::tesla;
  EXPECT_LT(LargestDeviation(d, f,
                             PointsInBox(Hep3Vector(-700, -700, -900),
                                         Hep3Vector(700, 700, 900), 300, 0.0)),
            epsField);
}

// Placements that cannot work are refused where the field is built, and
// the refused field is zero everywhere.
TEST(NkMappedMagField, RefusesPlacementsThatCannotWork) {
  NkUniformMagField uniform(Hep3Vector(0, 0, 1.0) * CLHEP::tesla);
  const NkFieldMapAxis symmetric[3] = {Axis(-100, 100, 10), Axis(-100, 100, 10),
                                       Axis(-100, 100, 10)};
  auto box = SampleOrFail(uniform, Geometry::kCartesian, symmetric);
  const NkFieldMapAxis rz[2] = {Axis(0, 100, 10), Axis(-100, 100, 10)};
  auto cylinder = SampleOrFail(uniform, Geometry::kCylindrical, rz);
  struct Case {
    const char* name;
    const NkFieldMap* map;
    double scale;
    Hep3Vector offset;
    int mirrorAxis;  // -1: none
  };
  const Case cases[] = {
      {"no_map", nullptr, 1.0, Hep3Vector(), -1},
      {"nan_scale", box.get(), kNaN, Hep3Vector(), -1},
      {"infinite_offset", box.get(), 1.0, Hep3Vector(0, kInf, 0), -1},
      {"mirror_of_grid_below_zero", box.get(), 1.0, Hep3Vector(), 0},
      {"x_mirror_of_cylinder", cylinder.get(), 1.0, Hep3Vector(), 0},
      {"z_mirror_of_cylinder_below_zero", cylinder.get(), 1.0, Hep3Vector(), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nktest::RecordingHandler handler;
    NkFieldMapPlacement placement;
    placement.scale = c.scale;
    placement.offset = c.offset;
    if (c.mirrorAxis >= 0) placement.mirror[c.mirrorAxis] = NkMapMirror::kNormalEven;
    NkMappedMagField field(c.map, placement);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].origin, "NkMappedMagField::NkMappedMagField()");
    EXPECT_EQ(handler.reports[0].code, "GeomField0002");
    EXPECT_EQ(handler.reports[0].severity, kNkFatal);
    EXPECT_EQ(FieldAt(field, Hep3Vector(1, 2, 3)), Hep3Vector());
  }
  // A refused field still deletes the map it was given to own (the leak
  // checker of the sanitizer build sees it otherwise).
  nktest::RecordingHandler handler;
  NkFieldMapReport report;
  NkFieldMapPlacement mirrored;
  mirrored.mirror[0] = NkMapMirror::kNormalOdd;
  NkMappedMagField owning(
      NkFieldMap::Sample(uniform, Geometry::kCartesian, symmetric, false, report),
      mirrored, true);
  EXPECT_EQ(handler.reports.size(), 1u);
}

// Grids that cannot be built give a report and no map.
TEST(NkMappedMagField, SampleRefusesBadGrids) {
  NkUniformMagField uniform(Hep3Vector(0, 0, 1.0) * CLHEP::tesla);
  struct Case {
    const char* name;
    Geometry geometry;
    NkFieldMapAxis axis;  // replaces the first axis of a good grid
    NkFieldMapReport::Problem problem;
  };
  const std::int64_t huge = std::int64_t(1) << 23;
  const Case cases[] = {
      {"one_node", Geometry::kCartesian, {1, 0.0, 1.0}, NkFieldMapReport::kBadGrid},
      {"zero_spacing", Geometry::kCartesian, {10, 0.0, 0.0}, NkFieldMapReport::kBadGrid},
      {"negative_spacing", Geometry::kCartesian, {10, 0.0, -1.0}, NkFieldMapReport::kBadGrid},
      {"nan_first", Geometry::kCartesian, {10, kNaN, 1.0}, NkFieldMapReport::kBadGrid},
      {"last_node_overflows", Geometry::kCartesian, {10, 0.0, 1e308}, NkFieldMapReport::kBadGrid},
      {"negative_radius", Geometry::kCylindrical, {10, -5.0, 1.0}, NkFieldMapReport::kBadGrid},
      {"beyond_memory", Geometry::kCartesian, {huge, 0.0, 1.0}, NkFieldMapReport::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NkFieldMapAxis axes[3] = {c.axis, Axis(0, 10, 1), Axis(0, 10, 1)};
    if (c.problem == NkFieldMapReport::kTooLarge) axes[1] = axes[2] = {huge, 0.0, 1.0};
    NkFieldMapReport report;
    NkFieldMap* map = NkFieldMap::Sample(uniform, c.geometry, axes, false, report);
    EXPECT_EQ(map, nullptr);
    delete map;
    EXPECT_EQ(report.GetProblem(), c.problem) << report.Text();
  }
}

}  // namespace

namespace {

struct GradientCase {
  const char* name;
  Hep3Vector offset;
  double scale;
  NkMapMirror mirror[3];
  bool single;
};

class NkMappedGradient : public ::testing::TestWithParam<GradientCase> {};

// A Cartesian map's gradient is that of its interpolant: within a cell the
// interpolant is linear along each axis, so central differences that stay
// in the cell are exact but for rounding.  Placed, scaled, mirrored (points
// on both sides of each mirror) and single precision.
TEST_P(NkMappedGradient, IsTheDerivativeOfTheInterpolant) {
  const GradientCase& c = GetParam();
  NkDELPHIMagField solenoid;
  constexpr double kSpacing = 20.0;  // mm: coarse, so cells are many
  const NkFieldMapAxis axes[3] = {Axis(0, 400, kSpacing), Axis(0, 400, kSpacing),
                                  Axis(0, 600, kSpacing)};
  auto map = SampleOrFail(solenoid, Geometry::kCartesian, axes, c.single);
  NkFieldMapPlacement placement;
  placement.offset = c.offset;
  placement.scale = c.scale;
  for (int a = 0; a < 3; ++a) placement.mirror[a] = c.mirror[a];
  NkMappedMagField field(map.get(), placement);
  // Small against the cell, large against rounding.
  const double step = 1e-2 * CLHEP::mm;
  const double epsGradient = 1e-9 * CLHEP::tesla / CLHEP::mm;
  int checked = 0;
  for (const Hep3Vector& q : PointsInBox(Hep3Vector(-390, -390, -590),
                                         Hep3Vector(390, 390, 590), 200, 0.0)) {
    Hep3Vector u = q;
    bool inside = true;
    bool nearFace = false;
    for (int a = 0; a < 3; ++a) {
      if (c.mirror[a] != NkMapMirror::kNone) u[a] = std::fabs(u[a]);
      if (u[a] < 0.0) inside = false;
      const double cell = u[a] / kSpacing;
      const double fraction = cell - std::floor(cell);
      if (fraction < 0.01 || fraction > 0.99) nearFace = true;
    }
    if (!inside || nearFace) continue;
    const Hep3Vector x = q + c.offset;
    ExpectGradientOfDifferences(field, x, step, epsGradient);
    ++checked;
  }
  EXPECT_GT(checked, 20);
  // Outside the grid the gradient is that of the zero field there.
  const Hep3Vector far = c.offset + Hep3Vector(0, 0, 5000);
  const double outside[4] = {far.x(), far.y(), far.z(), 0.0};
  double G[3][3];
  ASSERT_TRUE(field.GetFieldGradient(outside, G));
  for (int k = 0; k < 3; ++k) {
    for (int d = 0; d < 3; ++d) EXPECT_EQ(G[k][d], 0.0);
  }
}

constexpr NkMapMirror kNo = NkMapMirror::kNone;
constexpr NkMapMirror kEven = NkMapMirror::kNormalEven;
constexpr NkMapMirror kOdd = NkMapMirror::kNormalOdd;

INSTANTIATE_TEST_SUITE_P(
    Cases, NkMappedGradient,
    ::testing::Values(
        GradientCase{"Plain", Hep3Vector(), 1.0, {kNo, kNo, kNo}, false},
        GradientCase{"PlacedAndScaled", Hep3Vector(250, -40, 1200), -0.75,
                     {kNo, kNo, kNo}, false},
        GradientCase{"Mirrored", Hep3Vector(30, 0, -10), 1.0,
                     {kOdd, kOdd, kEven}, false},
        GradientCase{"SinglePrecision", Hep3Vector(), 1.0, {kOdd, kNo, kEven},
                     true}),
    nktest::CaseName());

}  // namespace

namespace {

struct CylindricalGradientCase {
  const char* name;
  bool azimuthal;  // the wire's Bphi map, off the axis; else the solenoid
  Hep3Vector offset;
  double scale;
  bool mirrorZ;
  bool single;
};

class NkCylindricalGradient
    : public ::testing::TestWithParam<CylindricalGradientCase> {};

// A cylindrical map's gradient is that of its value: Br, Bz (and Bphi)
// bilinear in (r, z) within a cell, turned into Cartesian components.
// Against central differences of the map's own value at points whose
// differences stay in one (r, z) cell, and on the axis, where the
// differences are taken symmetrically across it.
TEST_P(NkCylindricalGradient, IsTheDerivativeOfTheValue) {
  const CylindricalGradientCase& c = GetParam();
  NkDELPHIMagField solenoid;
  NkLineCurrentMagField wire(CLHEP::mu0 * 1e6 * CLHEP::ampere / CLHEP::twopi);
  constexpr double kSpacing = 20.0;  // mm: coarse, so cells are many
  const double rFirst = c.azimuthal ? 50.0 : 0.0;
  const NkFieldMapAxis axes[2] = {
      Axis(rFirst, 500, kSpacing), Axis(c.mirrorZ ? 0.0 : -600.0, 600, kSpacing)};
  const NkField& source = c.azimuthal ? static_cast<const NkField&>(wire) : solenoid;
  auto map = SampleOrFail(source,
                          c.azimuthal ? Geometry::kCylindricalWithAzimuthal
                                      : Geometry::kCylindrical,
                          axes, c.single);
  NkFieldMapPlacement placement;
  placement.offset = c.offset;
  placement.scale = c.scale;
  if (c.mirrorZ) placement.mirror[2] = NkMapMirror::kNormalEven;
  NkMappedMagField field(map.get(), placement);
  const double step = 1e-2 * CLHEP::mm;
  // Relative to the field's scale over a cell: rounding of the value
  // (single precision: of the stored nodes, exact in the interpolant, so
  // the same) over the difference step.
  const double epsGradient = 2e-9 * CLHEP::tesla / CLHEP::mm;
  std::vector<Hep3Vector> points = PointsInBox(
      Hep3Vector(-480, -480, -590), Hep3Vector(480, 480, 590), 300, rFirst + 1.0);
  if (!c.azimuthal) {
    for (double z : {-333.0, -10.0, 7.0, 250.0}) points.emplace_back(0.0, 0.0, z);
  }
  int checked = 0, onAxis = 0;
  for (const Hep3Vector& q : points) {
    const double r = q.perp();
    const double z = c.mirrorZ ? std::fabs(q.z()) : q.z();
    if (r > 490.0) continue;
    // Every difference point in the same cell: away from the faces in r
    // and z (the axis is no face: the value is taken at |r|).
    const double cellR = (r - rFirst) / kSpacing, cellZ = (z - axes[1].first) / kSpacing;
    const double margin = 2.0 * step / kSpacing;
    const double fr = cellR - std::floor(cellR), fz = cellZ - std::floor(cellZ);
    if ((r > 0.0 && (fr < margin || fr > 1.0 - margin)) || fz < margin ||
        fz > 1.0 - margin) {
      continue;
    }
    const Hep3Vector x = q + c.offset;
    ExpectGradientOfDifferences(field, x, step, epsGradient);
    ++checked;
    if (r == 0.0) ++onAxis;
  }
  EXPECT_GT(checked, 50);
  EXPECT_EQ(onAxis, c.azimuthal ? 0 : 4);
  // Outside the grid the gradient is that of the zero field there.
  const Hep3Vector far = c.offset + Hep3Vector(0, 0, 5000);
  const double outside[4] = {far.x(), far.y(), far.z(), 0.0};
  double G[3][3];
  ASSERT_TRUE(field.GetFieldGradient(outside, G));
  for (int k = 0; k < 3; ++k) {
    for (int d = 0; d < 3; ++d) EXPECT_EQ(G[k][d], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NkCylindricalGradient,
    ::testing::Values(
        CylindricalGradientCase{"Solenoid", false, Hep3Vector(), 1.0, false, false},
        CylindricalGradientCase{"PlacedScaledMirrored", false,
                                Hep3Vector(250, -40, 1200), -0.75, true, false},
        CylindricalGradientCase{"SinglePrecision", false, Hep3Vector(), 1.0, false,
                                true},
        CylindricalGradientCase{"Azimuthal", true, Hep3Vector(30, 20, 0), 1.0, true,
                                false}),
    nktest::CaseName());

}  // namespace
