// The field zoo in CI (support/NkFieldZoo.hh; bench/report writes the
// table out): every catalogue stepper through every field of the zoo,
// along both host paths, at the accuracies below.  Each cell either ends
// within 10 x accuracy x path of an independent reference, or the library
// said it did not, or the combination was refused where it was built.
// Each test records its cells' ratios as properties (XML output); a failing
// cell names stepper, field, accuracy, path, ratio and the reports.
//
// The references are checked first, against analytic motion: the exact
// helix, a helix up to a hard edge and the straight line beyond, the
// cycloid of crossed fields seen from the drift frame, the adiabatic
// reflection in a magnetic bottle, and the map's own interpolation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "support/NkFieldZoo.hh"
#include "support/NkHelixReference.hh"
#include "support/NkLorentzReference.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkTestSupport.hh"
#include "support/NkZooFields.hh"

namespace {

using nktest::FieldZoo;
using nktest::IntegrateLorentz;
using nktest::ReferenceEnd;
using nktest::StepperEntry;
using nktest::ZooCell;
using nktest::ZooPath;

const double kProtonMass = 938.272 * CLHEP::MeV;
const double kElectronMass = 0.51099895 * CLHEP::MeV;

// ---- The references ---------------------------------------------------------

// The reference integrates at 1e-13 per unit length: over metres its end
// stays within a picometre of the exact motion, far below the 1e-8 x
// path of the tightest cell.
const double kReferenceEps = 1e-9 * CLHEP::mm;

TEST(ZooReference, FollowsTheExactHelix) {
  const Hep3Vector B = Hep3Vector(0.3, -0.2, 1.5) * CLHEP::tesla;
  const NkUniformMagField field(B);
  const nktest::SmoothReferenceField pieces(&field);
  const Hep3Vector x0(10.0, -5.0, 3.0);
  const Hep3Vector p0(80.0, 30.0, -40.0);
  const double length = 5.0 * CLHEP::m;
  const ReferenceEnd end =
      IntegrateLorentz(pieces, -1.0, kElectronMass, x0, p0, length);
  const nktest::HelixReference helix(x0, p0, -1.0, B);
  EXPECT_TRUE(nktest::VectorsNear(end.position, helix.Position(length),
                                  kReferenceEps));
  EXPECT_TRUE(nktest::VectorsNear(end.momentum, helix.Momentum(length),
                                  1e-10 * p0.mag()));
}

// The steps end on the edge, so the kink of the path costs no accuracy.
TEST(ZooReference, StopsAtAHardEdge) {
  const Hep3Vector B(0, 1.0 * CLHEP::tesla, 0);
  const nktest::HardEdgeUniformField field(B, 0.0);
  const Hep3Vector x0(0, 0, -300.0);
  const Hep3Vector p0(0, 0, 200.0 * CLHEP::MeV);
  const double length = 2.5 * CLHEP::m;
  const ReferenceEnd end =
      IntegrateLorentz(field, 1.0, kProtonMass, x0, p0, length);
  // The exit angle of the circle of radius R over 300 mm of field.
  const double radius = p0.mag() / (CLHEP::c_light * B.mag());
  const double angle = std::asin(300.0 / radius);
  const Hep3Vector exit(-radius * (1.0 - std::cos(angle)), 0.0, 0.0);
  const double drift = length - radius * angle;
  const Hep3Vector expected =
      exit + drift * Hep3Vector(-std::sin(angle), 0.0, std::cos(angle));
  EXPECT_TRUE(nktest::VectorsNear(end.position, expected, kReferenceEps));
}

// In the frame moving with u = E x B / B^2 the electric field vanishes and
// the magnetic one is B / gamma: the motion there is a helix, and the
// laboratory track its Lorentz transform.
TEST(ZooReference, CrossedFieldsAreAHelixInTheDriftFrame) {
  const Hep3Vector B(0, 0, 2.0 * CLHEP::tesla);
  const Hep3Vector E(60.0 * CLHEP::kilovolt / CLHEP::mm, 0, 0);
  const NkUniformElectroMagneticField field(B, E);
  const nktest::SmoothReferenceField pieces(&field);
  const Hep3Vector p0(0.0, 100.0, 20.0);
  const double length = 3.0 * CLHEP::m;
  const ReferenceEnd end =
      IntegrateLorentz(pieces, 1.0, kProtonMass, Hep3Vector(), p0, length);

  const Hep3Vector u = E.cross(B) / B.mag2();
  const Hep3Vector beta = u / CLHEP::c_light;
  const double gamma = 1.0 / std::sqrt(1.0 - beta.mag2());
  const Hep3Vector n = beta.unit();
  const double energy = std::sqrt(p0.mag2() + kProtonMass * kProtonMass);
  const double pAlong = p0.dot(n);
  const Hep3Vector pDrift =
      p0 + (gamma * (pAlong - beta.mag() * energy) - pAlong) * n;
  const double energyDrift = gamma * (energy - beta.dot(p0));
  const nktest::HelixReference helix(Hep3Vector(), pDrift, 1.0, B / gamma);
  const double speedDrift = CLHEP::c_light * pDrift.mag() / energyDrift;
  // Laboratory time and place of the drift-frame point at time t'.
  auto labTime = [&](double t) {
    return gamma * (t + beta.dot(helix.Position(speedDrift * t)) /
                            CLHEP::c_light);
  };
  double lo = 0.0, hi = 2.0 * end.time;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (labTime(mid) < end.time ? lo : hi) = mid;
  }
  const double t = 0.5 * (lo + hi);
  const Hep3Vector x = helix.Position(speedDrift * t);
  const Hep3Vector lab = x + (gamma - 1.0) * x.dot(n) * n + gamma * u * t;
  EXPECT_TRUE(nktest::VectorsNear(end.position, lab, kReferenceEps));
}

// p_perp^2 / B is an adiabatic invariant: the track turns back where
// B = B0 / sin^2(a0), at z = Lm cot(a0), to first order in the gyration
// radius over Lm (here 0.06): the second order leaves the turning point
// 0.7 % low and the invariant within 0.4 %.
TEST(ZooReference, BottleReflectsWhereTheInvariantSays) {
  const double b0 = 1.0 * CLHEP::tesla;
  const double lm = 0.5 * CLHEP::m;
  const nktest::MagneticBottleField field(b0, lm);
  const nktest::SmoothReferenceField pieces(&field);
  const double pitch = 60.0 * CLHEP::deg;
  const Hep3Vector p0 =
      Hep3Vector(std::sin(pitch), 0.0, std::cos(pitch)) * (10.0 * CLHEP::MeV);
  const double zReflection = lm / std::tan(pitch);
  // Samples along the first bounce.
  const double firstSample = 300.0, lastSample = 1100.0, sample = 10.0;
  double highest = -1.0, invariantSpread = 0.0;
  const double invariant0 = p0.perp2() / b0;
  for (double s = firstSample; s <= lastSample; s += sample) {
    const ReferenceEnd end =
        IntegrateLorentz(pieces, -1.0, kElectronMass, Hep3Vector(), p0, s);
    highest = std::max(highest, end.position.z());
    const double point[4] = {end.position.x(), end.position.y(),
                             end.position.z(), 0.0};
    double value[3];
    field.GetFieldValue(point, value);
    const Hep3Vector b(value[0], value[1], value[2]);
    const double pPerp2 = end.momentum.perp2(b.unit());
    invariantSpread =
        std::max(invariantSpread, std::fabs(pPerp2 / b.mag() / invariant0 - 1));
  }
  const double epsReflection = 0.015 * zReflection;
  const double epsInvariant = 0.01;
  EXPECT_NEAR(highest, zReflection, epsReflection);
  EXPECT_LT(invariantSpread, epsInvariant);
}

// The reference's own trilinear interpolation agrees with the library's map
// of the same samples, inside cells and on their faces.
TEST(ZooReference, TrilinearCellsMatchTheLibraryMap) {
  const NkDELPHIMagField solenoid;
  const double first[3] = {-400.0, -400.0, -600.0};
  const double spacing[3] = {100.0, 100.0, 100.0};
  const int count[3] = {9, 9, 13};
  NkFieldMapAxis axes[3];
  for (int a = 0; a < 3; ++a) axes[a] = {count[a], first[a], spacing[a]};
  NkFieldMapReport report;
  NkMappedMagField map(NkFieldMap::Sample(solenoid,
                                          NkFieldMapGeometry::kCartesian, axes,
                                          false, report),
                       NkFieldMapPlacement(), true);
  const nktest::TrilinearReferenceField cells(solenoid, first, spacing, count);
  const double points[][3] = {
      {12.5, -37.0, 250.0}, {-333.3, 101.0, -555.5}, {100.0, 200.0, 0.0},
      {399.0, -399.0, 599.0}, {-250.0, 0.0, 50.0}};
  const double v[3] = {1.0, 1.0, 1.0};
  const double epsField = 1e-12 * CLHEP::tesla;
  for (const auto& x : points) {
    double B[3], E[3], libraryB[3];
    cells.Value(cells.PieceAt(x, v), x, B, E);
    const double point[4] = {x[0], x[1], x[2], 0.0};
    map.GetFieldValue(point, libraryB);
    EXPECT_TRUE(nktest::ArraysNear(B, libraryB, 3, epsField))
        << x[0] << " " << x[1] << " " << x[2];
  }
}

// Through the cells of a map of the solenoid from a node, where the
// track's y velocity is zero: the same as short steps (a millimetre; the
// kinks at the faces then cost nothing measurable) through the library's
// map.
class MillimetreSteps : public nktest::SmoothReferenceField {
 public:
  using SmoothReferenceField::SmoothReferenceField;
  double LongestStep() const override { return 1.0 * CLHEP::mm; }
};

TEST(ZooReference, CrossesTheCellsOfAMap) {
  const NkDELPHIMagField solenoid;
  const double first[3] = {-1600.0, -1600.0, -2000.0};
  const double spacing[3] = {100.0, 100.0, 100.0};
  const int count[3] = {33, 33, 41};
  NkFieldMapAxis axes[3];
  for (int a = 0; a < 3; ++a) axes[a] = {count[a], first[a], spacing[a]};
  NkFieldMapReport report;
  NkMappedMagField map(NkFieldMap::Sample(solenoid,
                                          NkFieldMapGeometry::kCartesian, axes,
                                          false, report),
                       NkFieldMapPlacement(), true);
  const nktest::TrilinearReferenceField cells(solenoid, first, spacing, count);
  const MillimetreSteps fine(&map);
  const Hep3Vector p0 = Hep3Vector(1.0, 0.0, 1.0).unit() * (1.0 * CLHEP::GeV);
  const double muonMass = 105.6583755 * CLHEP::MeV;
  const double length = 2.0 * CLHEP::m;
  const ReferenceEnd byCells =
      IntegrateLorentz(cells, 1.0, muonMass, Hep3Vector(), p0, length);
  const ReferenceEnd byMillimetres =
      IntegrateLorentz(fine, 1.0, muonMass, Hep3Vector(), p0, length);
  const double epsKinks = 1e-7 * CLHEP::mm;
  EXPECT_TRUE(nktest::VectorsNear(byCells.position, byMillimetres.position,
                                  epsKinks));
}

// ---- The table --------------------------------------------------------------

// Cells known to fail, as (stepper, field) pairs whose cells are shown but
// not held to the bound.  Delete a line when its mend has landed; the table
// then holds the pair to the bound again.
struct KnownFault {
  const char* stepper;
  const char* field;
};
const std::vector<KnownFault> kKnownFaults = {
};

bool IsKnownFault(const char* stepper, const std::string& field) {
  for (const KnownFault& k : kKnownFaults) {
    if (std::strcmp(k.stepper, stepper) == 0 && field == k.field) return true;
  }
  return false;
}

// Accuracies run here.  The whole table takes about two seconds, so CI runs
// all of it; bench/report writes it out with the worst cell per stepper.
const std::vector<double>& CiAccuracies() { return FieldZoo::Accuracies(); }

struct ZooRow {
  StepperEntry stepper;
  std::string field;
  std::string name;
};

// Failure messages and the XML output name the row.
void PrintTo(const ZooRow& row, std::ostream* os) { *os << row.name; }

std::vector<ZooRow> Rows() {
  std::vector<ZooRow> rows;
  for (const StepperEntry& entry : nktest::AllSteppers()) {
    for (const std::string& field : FieldZoo::CaseNames()) {
      rows.push_back({entry, field, std::string(entry.name) + "_" + field});
    }
  }
  return rows;
}

FieldZoo& Zoo() {
  static FieldZoo zoo;
  return zoo;
}

class FieldZooTable : public ::testing::TestWithParam<ZooRow> {};

TEST_P(FieldZooTable, EveryCellWithinBoundOrReported) {
  const ZooRow& row = GetParam();
  ASSERT_TRUE(nktest::ZooBuildsStepper(row.stepper.name))
      << row.stepper.name << " is not in the zoo's list of steppers";
  const int c = Zoo().CaseIndex(row.field);
  ASSERT_GE(c, 0);
  const bool known = IsKnownFault(row.stepper.name, row.field);
  bool allPass = true;
  for (const ZooPath path : {ZooPath::kChordLoop, ZooPath::kAccurateAdvance}) {
    for (const double accuracy : CiAccuracies()) {
      const ZooCell cell = Zoo().Run(row.stepper, c, accuracy, path);
      char key[64];
      std::snprintf(key, sizeof key, "%s_%g", FieldZoo::PathName(path),
                    accuracy);
      RecordProperty(key, cell.Text());
      allPass = allPass && cell.Passes();
      if (known) continue;
      EXPECT_TRUE(cell.Passes())
          << row.stepper.name << " in " << row.field << " at " << accuracy
          << " along " << FieldZoo::PathName(path) << ": ratio " << cell.ratio
          << " (" << cell.Text() << "), " << cell.calls << " calls, "
          << cell.reports << " reports"
          << (cell.firstReport.empty() ? "" : ", first: ")
          << cell.firstReport << "\n  " << nktest::ZooLegend();
    }
  }
  if (known) {
    RecordProperty("KnownFault",
                   allPass ? "every cell passes: delete its line" : "fails");
  }
}

INSTANTIATE_TEST_SUITE_P(Zoo, FieldZooTable, ::testing::ValuesIn(Rows()),
                         nktest::CaseName());

}  // namespace
