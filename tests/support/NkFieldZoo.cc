#include "support/NkFieldZoo.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <streambuf>
#include <thread>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"
#include "support/NkFaceCrossing.hh"
#include "support/NkHelixReference.hh"
#include "support/NkLorentzReference.hh"
#include "support/NkZooFields.hh"
#include "track/NkFieldTrack.hh"

namespace nktest {

namespace {

const double kProtonMass = 938.272 * CLHEP::MeV;
const double kMuonMass = 105.6583755 * CLHEP::MeV;
const double kElectronMass = 0.51099895 * CLHEP::MeV;

// The host's settings: the library's usual minimum step and delta chord.
const double kMinimumStep = 0.01 * CLHEP::mm;
const double kDeltaChord = 0.25 * CLHEP::mm;
// A track has arrived within this of its length (the host loops' test).
const double kArrived = 1e-9 * CLHEP::mm;
// A geometry's surface tolerance: a step limited by an edge ends between
// the edge and this far beyond it.
const double kOnEdge = 1e-9 * CLHEP::mm;
// Position and momentum; and no statistics printed by the driver.
constexpr int kIntegratedVariables = 6;
constexpr int kNoStatistics = 0;
// Calls a host loop may make (edge searches included).  The longest track
// of the zoo needs a few thousand, the slowest stepper at 1e-8 (steps at
// the minimum step, 2.5 mm per call) about two thousand.
constexpr long kMaxCalls = 20000;
// The host's largest step in a lattice, as a fraction of its shortest
// element: a stepper that samples the field at a step's start and middle
// alone (the explicit Euler) passes over part of a lens, unwarned, at
// half (120 x the accuracy at 1e-6 in FodoSoft).
constexpr double kLensFraction = 0.25;
// Secant retries of one step that went past an edge.
constexpr int kEdgeRetries = 12;
// Characters of a report's message kept in a cell.
constexpr std::size_t kReportExcerpt = 160;

// ---- Steppers of equations other than the purely magnetic one ------------

using EquationFactory = NkMagIntegratorStepper* (*)(NkEquationOfMotion*);
template <class S>
NkMagIntegratorStepper* AnyEquation(NkEquationOfMotion* e) {
  return new S(e, 6);
}
NkMagIntegratorStepper* CashKarpAnyEquation(NkEquationOfMotion* e) {
  return new NkCashKarpRKF45(e, 6, true);
}
struct EquationStepper {
  const char* name;
  EquationFactory make;  // null: the stepper's type takes only magnetic
                         // equations
};
// Every catalogue name, with how it is built for an electromagnetic field.
const EquationStepper kEquationSteppers[] = {
    {"ExplicitEuler", AnyEquation<NkExplicitEuler>},
    {"ImplicitEuler", AnyEquation<NkImplicitEuler>},
    {"SimpleRunge", AnyEquation<NkSimpleRunge>},
    {"SimpleHeum", AnyEquation<NkSimpleHeum>},
    {"ClassicalRK4", AnyEquation<NkClassicalRK4>},
    {"CashKarpRKF45", CashKarpAnyEquation},
    {"RKG3", nullptr},
    {"HelixExplicitEuler", nullptr},
    {"HelixImplicitEuler", nullptr},
    {"HelixSimpleRunge", nullptr},
    {"HelixHeum", nullptr},
    {"ExactHelix", nullptr},
    {"CheckedHelix", nullptr},
    {"HelixMixedRK4", nullptr},
    {"EmbeddedRK32", AnyEquation<NkEmbeddedRK32>},
    {"EmbeddedRK54", AnyEquation<NkEmbeddedRK54>},
    {"EmbeddedRK78", AnyEquation<NkEmbeddedRK78>},
    {"EmbeddedNystrom43", nullptr},
    {"EmbeddedNystrom53", nullptr},
    {"NystromRK4", nullptr},
    {"ConstRK4", nullptr},
};

// ---- Reports and output ---------------------------------------------------

class ZooRecorder : public NkExceptionHandler {
 public:
  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string& /*advice*/) override {
    ++reports;
    if (severity == kNkFatal || severity == kNkFatalInArgument) ++fatal;
    if (first.empty()) {
      first = std::string(origin) + " " + code + ": " +
              message.substr(0, kReportExcerpt);
      for (char& ch : first) {
        if (ch == '\n' || ch == '|') ch = ' ';
      }
    }
  }
  int reports = 0;
  int fatal = 0;
  std::string first;
};

class DiscardBuffer : public std::streambuf {
 protected:
  int overflow(int ch) override { return traits_type::not_eof(ch); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

// ---- Cases --------------------------------------------------------------

struct FieldZoo::Case {
  const char* name;
  const char* description;
  std::unique_ptr<NkField> field;  // what the library tracks through
  bool electric = false;
  double charge = 1.0;
  double mass = kProtonMass;
  Hep3Vector position;
  Hep3Vector momentum;
  double length = 0.0;
  // The planes x = const, y = const and z = const (increasing) a host ends
  // its steps at, as a geometry ends them at volume boundaries: a lattice's
  // edges along z, a map's cell faces (none: not limited).
  std::vector<double> faces[3];
  // The host's largest step [mm]: the scale of the field's own structure
  // where it has one (a map's cell, a lattice's element).
  double largestStep = std::numeric_limits<double>::infinity();
  // False where steps cross hard edges or cell faces without ending at
  // them: the accuracy is then the host's to secure (by ending steps at
  // them), and the cell asks only that the host loop end or a report come.
  bool accuracyOwed = true;
  // The reference state after a path length.
  std::function<ReferenceEnd(double)> reference;
  bool referenceDone = false;
  ReferenceEnd end;
  std::unique_ptr<PiecewiseField> ownedReferenceField;

  const ReferenceEnd& End() {
    if (!referenceDone) {
      end = reference(length);
      referenceDone = true;
    }
    return end;
  }
  // The reference integration through `pieces`.
  void IntegrateThrough(const PiecewiseField* pieces) {
    reference = [this, pieces](double s) {
      return IntegrateLorentz(*pieces, charge, mass, position, momentum, s);
    };
  }
};

namespace {

using Case = FieldZoo::Case;

std::unique_ptr<Case> UniformCase() {
  auto c = std::make_unique<Case>();
  c->name = "UniformB";
  c->description = "mu- 200 MeV/c in a uniform 1 T, 2 m (exact helix)";
  const Hep3Vector B(0, 0, 1.0 * CLHEP::tesla);
  c->field = std::make_unique<NkUniformMagField>(B);
  c->charge = -1.0;
  c->mass = kMuonMass;
  c->momentum = Hep3Vector(1.0, 0.0, 0.5).unit() * (200.0 * CLHEP::MeV);
  c->length = 2.0 * CLHEP::m;
  Case* raw = c.get();
  c->reference = [raw, B](double s) {
    const HelixReference helix(raw->position, raw->momentum, raw->charge, B);
    ReferenceEnd e;
    e.position = helix.Position(s);
    e.momentum = helix.Momentum(s);
    return e;
  };
  return c;
}

std::unique_ptr<Case> SolenoidCase() {
  auto c = std::make_unique<Case>();
  c->name = "Solenoid45";
  c->description = "mu+ 1 GeV/c from the centre of the solenoid at 45 deg, 2 m";
  c->field = std::make_unique<NkDELPHIMagField>();
  c->mass = kMuonMass;
  c->momentum = Hep3Vector(1.0, 0.0, 1.0).unit() * (1.0 * CLHEP::GeV);
  c->length = 2.0 * CLHEP::m;
  c->ownedReferenceField = std::make_unique<SmoothReferenceField>(c->field.get());
  c->IntegrateThrough(c->ownedReferenceField.get());
  return c;
}

std::unique_ptr<Case> LooperCase() {
  auto c = std::make_unique<Case>();
  c->name = "Looper";
  c->description =
      "e- 50 MeV/c looping through the solenoid's axis (pz/p = 0.1), 5 m";
  c->field = std::make_unique<NkDELPHIMagField>();
  c->charge = -1.0;
  c->mass = kElectronMass;
  c->momentum = Hep3Vector(std::sqrt(0.99), 0.0, 0.1) * (50.0 * CLHEP::MeV);
  c->length = 5.0 * CLHEP::m;
  c->ownedReferenceField = std::make_unique<SmoothReferenceField>(c->field.get());
  c->IntegrateThrough(c->ownedReferenceField.get());
  return c;
}

std::unique_ptr<Case> GradientCase() {
  auto c = std::make_unique<Case>();
  c->name = "Gradient";
  c->description =
      "mu+ 300 MeV/c along a gradient, B = 1 T (z/1 m, 0, 1 + x/1 m), 1.5 m";
  c->field = std::make_unique<LinearGradientField>(1.0 * CLHEP::tesla,
                                                   1.0 * CLHEP::m);
  c->mass = kMuonMass;
  c->momentum = Hep3Vector(1.0, 0.0, 0.1).unit() * (300.0 * CLHEP::MeV);
  c->length = 1.5 * CLHEP::m;
  c->ownedReferenceField = std::make_unique<SmoothReferenceField>(c->field.get());
  c->IntegrateThrough(c->ownedReferenceField.get());
  return c;
}

std::unique_ptr<Case> BottleCase() {
  auto c = std::make_unique<Case>();
  c->name = "Bottle";
  c->description =
      "e- 10 MeV/c at 60 deg pitch in a bottle, B0 1 T, Lm 0.5 m, 2 m "
      "(reflected near z = 289 mm)";
  c->field = std::make_unique<MagneticBottleField>(1.0 * CLHEP::tesla,
                                                   0.5 * CLHEP::m);
  c->charge = -1.0;
  c->mass = kElectronMass;
  const double pitch = 60.0 * CLHEP::deg;
  c->momentum = Hep3Vector(std::sin(pitch), 0.0, std::cos(pitch)) *
                (10.0 * CLHEP::MeV);
  c->length = 2.0 * CLHEP::m;
  c->ownedReferenceField = std::make_unique<SmoothReferenceField>(c->field.get());
  c->IntegrateThrough(c->ownedReferenceField.get());
  return c;
}

std::unique_ptr<Case> CrossedFieldsCase() {
  auto c = std::make_unique<Case>();
  c->name = "ExB";
  c->description =
      "p 100 MeV/c in B = 2 T z and E = 60 kV/mm x (E/B = 0.1 c along -y), 3 m";
  c->field = std::make_unique<NkUniformElectroMagneticField>(
      Hep3Vector(0, 0, 2.0 * CLHEP::tesla),
      Hep3Vector(60.0 * CLHEP::kilovolt / CLHEP::mm, 0, 0));
  c->electric = true;
  c->momentum = Hep3Vector(0.0, 100.0, 20.0) * CLHEP::MeV;
  c->length = 3.0 * CLHEP::m;
  c->ownedReferenceField = std::make_unique<SmoothReferenceField>(c->field.get());
  c->IntegrateThrough(c->ownedReferenceField.get());
  return c;
}

// Four FODO cells of 0.2 m lenses of 10 T/m and 0.3 m drifts from z = 0.1 m;
// a proton of 1 GeV/c 5 mm and 3 mm off the axis.
std::unique_ptr<Case> FodoCase(bool limited) {
  auto c = std::make_unique<Case>();
  c->name = limited ? "FodoEdges" : "FodoFree";
  c->description =
      limited ? "p 1 GeV/c through 4 FODO cells of hard-edged 10 T/m lenses, "
                "steps ended at the element edges, 4 m"
              : "the same FODO channel, steps of at most a quarter lens not "
                "ended at the edges";
  const double kLens = 0.2 * CLHEP::m;
  HardEdgeLattice* lattice = HardEdgeLattice::Fodo(
      4, 0.1 * CLHEP::m, kLens, 0.3 * CLHEP::m, 10.0 * CLHEP::tesla / CLHEP::m);
  c->field.reset(lattice);
  if (limited) {
    c->faces[2] = lattice->Edges();
  } else {
    c->largestStep = kLensFraction * kLens;
    c->accuracyOwed = false;
  }
  c->position = Hep3Vector(5.0, -3.0, 0.0) * CLHEP::mm;
  c->momentum = Hep3Vector(5e-3, 2e-3, 1.0).unit() * (1.0 * CLHEP::GeV);
  c->length = 4.0 * CLHEP::m;
  c->IntegrateThrough(lattice);
  return c;
}

// The channel of FodoCase with lens edges 10 mm wide: a smooth field,
// whose accuracy the library owes once no step can pass over a lens.
std::unique_ptr<Case> SoftFodoCase() {
  auto c = std::make_unique<Case>();
  c->name = "FodoSoft";
  c->description =
      "the same FODO channel with soft lens edges (tanh, 10 mm wide), steps "
      "of at most a quarter lens";
  const double kLens = 0.2 * CLHEP::m;
  c->field.reset(SoftEdgeLattice::Fodo(4, 0.1 * CLHEP::m, kLens,
                                       0.3 * CLHEP::m,
                                       10.0 * CLHEP::tesla / CLHEP::m,
                                       10.0 * CLHEP::mm));
  c->largestStep = kLensFraction * kLens;
  c->position = Hep3Vector(5.0, -3.0, 0.0) * CLHEP::mm;
  c->momentum = Hep3Vector(5e-3, 2e-3, 1.0).unit() * (1.0 * CLHEP::GeV);
  c->length = 4.0 * CLHEP::m;
  c->ownedReferenceField = std::make_unique<SmoothReferenceField>(c->field.get());
  c->IntegrateThrough(c->ownedReferenceField.get());
  return c;
}

// A uniform 1 T region ending at z = 0, and the drift beyond: the exact
// helix to the edge, then a straight line.
std::unique_ptr<Case> DriftCase() {
  auto c = std::make_unique<Case>();
  c->name = "DriftAfterEdge";
  c->description =
      "mu+ 200 MeV/c through 0.3 m of 1 T ending at a hard edge, then 2.2 m "
      "of drift; steps not limited (the accuracy the host's), the loop must "
      "end";
  const Hep3Vector B(0, 1.0 * CLHEP::tesla, 0);
  const double edge = 0.0;
  c->field = std::make_unique<HardEdgeUniformField>(B, edge);
  c->mass = kMuonMass;
  c->position = Hep3Vector(0, 0, -0.3 * CLHEP::m);
  // Steps are not ended at the edge: the accuracy is the host's, and what
  // the case asks is that the host loop end in the drift.
  c->accuracyOwed = false;
  c->momentum = Hep3Vector(0, 0, 200.0 * CLHEP::MeV);
  c->length = 2.5 * CLHEP::m;
  Case* raw = c.get();
  c->reference = [raw, B, edge](double length) {
    const HelixReference helix(raw->position, raw->momentum, raw->charge, B);
    // The first s where the helix reaches the edge, by bisection between
    // samples (the helix turns by much less than a quarter per sample).
    const double kSample = 1.0 * CLHEP::mm;
    constexpr int kBisections = 200;
    double below = 0.0;
    while (below < length && helix.Position(below + kSample).z() < edge) {
      below += kSample;
    }
    ReferenceEnd e;
    if (below >= length) {  // still in the field
      e.position = helix.Position(length);
      e.momentum = helix.Momentum(length);
      return e;
    }
    double above = below + kSample;
    for (int i = 0; i < kBisections; ++i) {
      const double mid = 0.5 * (below + above);
      (helix.Position(mid).z() < edge ? below : above) = mid;
    }
    const double s = 0.5 * (below + above);
    const Hep3Vector u = helix.Momentum(s).unit();
    // Exactly on the edge: the remaining rounding of s moves the end by
    // less than the rounding of the coordinates.
    Hep3Vector atEdge = helix.Position(s);
    atEdge.setZ(edge);
    e.position = atEdge + (length - s) * u;
    e.momentum = helix.Momentum(s);
    return e;
  };
  return c;
}

// The solenoid sampled every 100 mm over |x|, |y| <= 1.6 m, |z| <= 2 m.
// The field is only C0 at the cell faces: with faces, steps end at every
// face crossed (the map's cells as a geometry's volumes), and the accuracy
// is owed; without, steps of at most one cell cross faces, and the
// accuracy is the host's (an embedded pair's estimate does not see the
// slope jump at a face).
std::unique_ptr<Case> MapCase(bool faces) {
  auto c = std::make_unique<Case>();
  c->name = faces ? "TrilinearMapFaces" : "TrilinearMap";
  c->description =
      faces ? "mu+ 1 GeV/c at 45 deg through a 100 mm trilinear map of the "
              "solenoid, steps of at most one cell ended at the cell faces, 2 m"
            : "the same map, steps of at most one cell not ended at the faces";
  const NkDELPHIMagField solenoid;
  const double first[3] = {-1600.0, -1600.0, -2000.0};
  const double spacing[3] = {100.0, 100.0, 100.0};
  const int count[3] = {33, 33, 41};
  NkFieldMapAxis axes[3];
  for (int a = 0; a < 3; ++a) {
    axes[a].count = count[a];
    axes[a].first = first[a];
    axes[a].spacing = spacing[a];
  }
  NkFieldMapReport report;
  NkFieldMap* map = NkFieldMap::Sample(solenoid, NkFieldMapGeometry::kCartesian,
                                       axes, false, report);
  c->field = std::make_unique<NkMappedMagField>(map, NkFieldMapPlacement(),
                                                true);
  c->largestStep = spacing[0];  // no step passes over a cell
  if (faces) {
    for (int a = 0; a < 3; ++a) {
      for (int i = 0; i < count[a]; ++i) {
        c->faces[a].push_back(first[a] + i * spacing[a]);
      }
    }
  } else {
    c->accuracyOwed = false;
  }
  c->mass = kMuonMass;
  c->momentum = Hep3Vector(1.0, 0.0, 1.0).unit() * (1.0 * CLHEP::GeV);
  c->length = 2.0 * CLHEP::m;
  c->ownedReferenceField =
      std::make_unique<TrilinearReferenceField>(solenoid, first, spacing, count);
  c->IntegrateThrough(c->ownedReferenceField.get());
  return c;
}

// ---- Host loops ---------------------------------------------------------

// One host call: advances the track by at most stepMax; returns the length
// advanced (0: nothing moved).  Sets stopped on a 0 or false return.
using Advance = std::function<double(NkFieldTrack&, double, bool&)>;

// The next face ahead of a point on one axis, moving in direction `sign`
// (+1 or -1): the first plane more than the surface tolerance ahead (a
// point within it of a plane is on that plane).  False when none is.
bool FaceAhead(const std::vector<double>& planes, double coordinate,
               double sign, double& face) {
  if (sign > 0.0) {
    const auto next = std::upper_bound(planes.begin(), planes.end(),
                                       coordinate + kOnEdge);
    if (next == planes.end()) return false;
    face = *next;
  } else {
    const auto next = std::lower_bound(planes.begin(), planes.end(),
                                       coordinate - kOnEdge);
    if (next == planes.begin()) return false;
    face = *(next - 1);
  }
  return true;
}

// Of a step from x0 to x1, the first face it went past by more than the
// surface tolerance allows, as the fraction of the step (along the chord) to
// a point just beyond it, where the step should have ended.  A step aimed
// just beyond a face that curved and ended short of it, within the
// tolerance, would leave the next step to start on the near side, in the
// last element's field: then the fraction (above 1) that reaches just
// beyond it.  False when the step crossed none and stopped short of none.
bool FirstFaceMissed(const std::vector<double> (&faces)[3],
                     const Hep3Vector& x0, const Hep3Vector& x1,
                     double& fraction) {
  const double q0[3] = {x0.x(), x0.y(), x0.z()};
  const double q1[3] = {x1.x(), x1.y(), x1.z()};
  return FirstFaceMissedAlong(
      3, q0, q1,
      [&faces](int a, double q, double sign, double& face) {
        return FaceAhead(faces[a], q, sign, face);
      },
      kOnEdge, fraction);
}

// Advances to the track's length, as a host does: one call after another,
// each at most the largest step and, when faces are given, ended at the
// next face crossed along any axis.  As a geometry does, a step limited by
// a face ends on it, within the surface tolerance on the far side, so that
// the next step starts in the next element's or cell's field: stepMax is
// first the straight line's length to just beyond the nearest face ahead,
// and a step that goes past a face, or ends just short of one (the track
// curves), is taken again from its start, shorter or longer (a secant on
// the coordinate of that face).
void HostLoop(const Advance& advance, NkFieldTrack& track, double length,
              const std::vector<double> (&faces)[3], double largestStep,
              ZooCell& cell) {
  const bool limited =
      !faces[0].empty() || !faces[1].empty() || !faces[2].empty();
  while (track.GetCurveLength() < length - kArrived) {
    if (cell.calls >= kMaxCalls) {
      cell.bounded = true;
      return;
    }
    const double s = track.GetCurveLength();
    double stepMax = std::min(length - s, largestStep);
    const Hep3Vector x = track.GetPosition();
    const Hep3Vector u = track.GetMomentumDirection();
    for (int a = 0; limited && a < 3; ++a) {
      double face = 0.0;
      if (u[a] == 0.0) continue;
      const double sign = u[a] > 0.0 ? 1.0 : -1.0;
      if (!FaceAhead(faces[a], x[a], sign, face)) continue;
      stepMax = std::min(stepMax, (face + sign * kOnEdge - x[a]) / u[a]);
    }
    const NkFieldTrack start = track;
    double advanced = advance(track, stepMax, cell.stopped);
    ++cell.calls;
    double fraction = 0.0;
    for (int retry = 0;
         limited && retry < kEdgeRetries && advanced > 0.0 && !cell.stopped &&
         FirstFaceMissed(faces, start.GetPosition(), track.GetPosition(),
                         fraction);
         ++retry) {
      const double again = std::min(advanced * fraction, length - s);
      track = start;
      advanced = advance(track, again, cell.stopped);
      ++cell.calls;
    }
    if (advanced <= 0.0 || cell.stopped) {
      cell.stopped = true;
      return;
    }
  }
}

void RunCell(Case& c, const StepperEntry& entry, double accuracy, ZooPath path,
             ZooRecorder& recorder, ZooCell& cell) {
  cell.accuracyOwed = c.accuracyOwed;
  DiscardBuffer discard;
  std::streambuf* savedOut = Nkcout.rdbuf(&discard);
  std::streambuf* savedErr = Nkcerr.rdbuf(&discard);
  {
    std::unique_ptr<NkEquationOfMotion> equation;
    std::unique_ptr<NkMagIntegratorStepper> stepper;
    if (c.electric) {
      auto* em = static_cast<NkElectroMagneticField*>(c.field.get());
      equation = std::make_unique<NkEqMagElectricField>(em);
      for (const EquationStepper& s : kEquationSteppers) {
        if (std::string(s.name) == entry.name && s.make) {
          stepper.reset(s.make(equation.get()));
        }
      }
    } else {
      auto* magnetic = static_cast<NkMagneticField*>(c.field.get());
      auto usual = std::make_unique<NkMag_UsualEqRhs>(magnetic);
      stepper.reset(entry.make(usual.get()));
      equation = std::move(usual);
    }
    equation->SetChargeMomentumMass(c.charge, c.momentum.mag(), c.mass);
    if (!stepper || recorder.fatal > 0) {
      cell.refused = true;
    } else {
      // The chord finder owns the driver; the stepper stays ours.
      auto* driver = new NkMagInt_Driver(kMinimumStep, stepper.get(),
                                         kIntegratedVariables, kNoStatistics);
      NkChordFinder chordFinder(driver);
      chordFinder.SetDeltaChord(kDeltaChord);
      if (recorder.fatal > 0) {
        cell.refused = true;
      } else {
        const int before = recorder.reports;
        recorder.first.clear();
        NkFieldTrack track = NkFieldTrack::FromMomentum(
            c.position, 0.0, c.momentum, c.mass, c.charge);
        Advance advance;
        if (path == ZooPath::kChordLoop) {
          advance = [&](NkFieldTrack& t, double stepMax, bool&) {
            return chordFinder.AdvanceChordLimited(t, stepMax, accuracy,
                                                   Hep3Vector(), 0.0);
          };
        } else {
          advance = [&](NkFieldTrack& t, double stepMax, bool& stopped) {
            const double s0 = t.GetCurveLength();
            if (!driver->AccurateAdvance(t, stepMax, accuracy)) stopped = true;
            return t.GetCurveLength() - s0;
          };
        }
        HostLoop(advance, track, c.length, c.faces, c.largestStep, cell);
        cell.reports = recorder.reports - before;
        cell.firstReport = recorder.first;
        // A track that stopped short is compared where it stopped.
        const double reached = track.GetCurveLength();
        const bool arrived = reached >= c.length - kArrived;
        if (arrived || reached > 0.0) {
          const ReferenceEnd end = arrived ? c.End() : c.reference(reached);
          cell.ratio = (track.GetPosition() - end.position).mag() /
                       (accuracy * (arrived ? c.length : reached));
        }
      }
    }
  }
  Nkcout.rdbuf(savedOut);
  Nkcerr.rdbuf(savedErr);
}

}  // namespace

bool ZooBuildsStepper(const char* name) {
  for (const EquationStepper& s : kEquationSteppers) {
    if (std::string(s.name) == name) return true;
  }
  return false;
}

// ---- Cells --------------------------------------------------------------

bool ZooCell::Passes() const {
  if (refused || Reported()) return true;
  return !bounded && (!accuracyOwed || ratio <= FieldZoo::kRatioBound);
}

std::string ZooCell::Text() const {
  if (refused) return "refused";
  char number[32];
  std::snprintf(number, sizeof number, "%.2g", ratio);
  std::string text = number;
  if (bounded) text += " B";
  if (stopped) text += " S";
  if (reports > 0) text += " W";
  if (!accuracyOwed && ratio > FieldZoo::kRatioBound) text += " h";
  if (!Passes()) text += " !";
  return text;
}

const char* ZooLegend() {
  return "ratio = position error / (accuracy x path length) at the track's "
         "end; W: warnings came; S: a 0 or false return stopped the host "
         "loop; B: the loop hit its call bound; h: above 10 where steps cross hard edges "
         "or cell faces without ending at them (the host's to secure); "
         "refused: not built "
         "(the stepper does not take the equation); !: fails (above 10, or "
         "bounded, with no report)";
}

// ---- The zoo ------------------------------------------------------------

const std::vector<double>& FieldZoo::Accuracies() {
  static const std::vector<double> accuracies = {1e-4, 1e-6, 1e-8};
  return accuracies;
}

const char* FieldZoo::PathName(ZooPath path) {
  return path == ZooPath::kChordLoop ? "ChordLoop" : "AccurateAdvance";
}

FieldZoo::FieldZoo() {
  fCases.push_back(UniformCase());
  fCases.push_back(SolenoidCase());
  fCases.push_back(LooperCase());
  fCases.push_back(GradientCase());
  fCases.push_back(BottleCase());
  fCases.push_back(CrossedFieldsCase());
  fCases.push_back(FodoCase(true));
  fCases.push_back(FodoCase(false));
  fCases.push_back(SoftFodoCase());
  fCases.push_back(DriftCase());
  fCases.push_back(MapCase(true));
  fCases.push_back(MapCase(false));
  for (int c = 0; c < CaseCount(); ++c) {
    if (CaseNames()[c] != fCases[c]->name) std::abort();  // one list of names
  }
}

FieldZoo::~FieldZoo() = default;

const std::vector<std::string>& FieldZoo::CaseNames() {
  static const std::vector<std::string> names = {
      "UniformB", "Solenoid45", "Looper",    "Gradient",       "Bottle",
      "ExB",      "FodoEdges",  "FodoFree",  "FodoSoft",       "DriftAfterEdge",
      "TrilinearMapFaces", "TrilinearMap"};
  return names;
}

int FieldZoo::CaseCount() const { return int(fCases.size()); }
const char* FieldZoo::CaseName(int c) const { return fCases[c]->name; }
const char* FieldZoo::CaseDescription(int c) const {
  return fCases[c]->description;
}
int FieldZoo::CaseIndex(const std::string& name) const {
  for (int c = 0; c < CaseCount(); ++c) {
    if (name == fCases[c]->name) return c;
  }
  return -1;
}

ZooCell FieldZoo::Run(const StepperEntry& stepper, int c, double accuracy,
                      ZooPath path) {
  Case& zooCase = *fCases[c];
  zooCase.End();  // integrated here, outside the recorded cell
  ZooRecorder recorder;
  NkExceptionHandler* previous = NkSetExceptionHandler(&recorder);
  ZooCell cell;
  std::thread worker(
      [&]() { RunCell(zooCase, stepper, accuracy, path, recorder, cell); });
  worker.join();
  NkSetExceptionHandler(previous);
  return cell;
}

}  // namespace nktest
