/*
 * Supplies the shared tables of fields, problems, steppers and peers, and follows one problem's
 * track either with this library or with a peer integrator. A Rig stacks equation, stepper, chord
 * finder and field manager on one field, and its loops advance a fresh track until the problem's
 * length is covered. A PeerRun puts the same equation behind GSL or hands it to OdeintRun;
 * ReferenceEnd runs one at a tight tolerance where no closed-form helix applies. The tables are
 * function-local statics holding addresses of objects that last for the whole run, so callers may
 * keep references into them.
 */
#include "NkBenchSupport.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "driver/NkMagInt_Driver.hh"
#include "fields/NkCachedMagneticField.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkHarmonicPolMagField.hh"
#include "fields/NkLineCurrentMagField.hh"
#include "fields/NkQuadrupoleMagField.hh"
#include "fields/NkUniformMagField.hh"
#if __has_include("fields/NkMappedMagField.hh")
// Set only when the mapped field's header is found. It guards SolenoidMap, the map entries of both
// field tables and the map problem, so these must stay under the same condition.
#define NK_BENCH_FIELD_MAP 1
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#endif
#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "helix/NkHelixHeum.hh"
#include "helix/NkHelixImplicitEuler.hh"
#include "helix/NkHelixMixedStepper.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkConstRK4.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkNystromRK4.hh"
#include "steppers/NkRKG3_Stepper.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"
// The embedded pairs, where the library has them (the suite also builds
// against earlier versions for before/after figures).
#if __has_include("steppers/NkEmbeddedRK54.hh")
#define NK_BENCH_EMBEDDED_PAIRS 1
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#endif

namespace nkbench {
namespace {

// The detector solenoid field, and the further fields whose evaluation the
// micro benchmarks time.
NkDELPHIMagField gSolenoid;
NkHarmonicPolMagField gHarmonicPol;
NkQuadrupoleMagField gQuadrupole(10.0 * CLHEP::tesla / CLHEP::m);
NkLineCurrentMagField gLineCurrent(1.0 * CLHEP::tesla * CLHEP::m);
// Repeated evaluations at one point: every call after the first hits.
NkCachedMagneticField gCachedSolenoid(&gSolenoid, 1.0 * CLHEP::mm);
// Problems copies the vector of each uniform field through GetConstantFieldValue, so the
// closed-form reference and the integrated field share one value.
const NkUniformMagField gUniform2T(Hep3Vector(0.0, 0.0, 2.0 * CLHEP::tesla));
const NkUniformMagField gUniform1T(Hep3Vector(0.0, 0.0, 1.0 * CLHEP::tesla));

// Polar angle of the solenoid track: cos(theta) = 0.25.
const double kSolenoidCosTheta = 0.25;
// About 0.968. The start directions in Problems are unit vectors because the transverse components
// contribute 0.9375 to the squared length and the axial one 0.0625.
const double kSolenoidSinTheta =
    std::sqrt(1.0 - kSolenoidCosTheta * kSolenoidCosTheta);

const double kMuonMass = 105.6583755 * CLHEP::MeV;
const double kProtonMass = 938.27208816 * CLHEP::MeV;

// Exact end point on the helix of a uniform field (long double, so that the
// reference is far below every error measured against it).
Hep3Vector HelixEnd(const Problem& p) {
  using LD = long double;
  // The split below into parts along and across the field needs unit vectors. Field and charge
  // must both be non-zero, since k is a divisor further down.
  const Hep3Vector b = p.uniformField.unit();
  const Hep3Vector u = p.direction.unit();
  // Signed turning angle per unit of path length, whatever the angle to the field. For the 1 GeV/c
  // mu- in 2 T it is about -0.0006 per mm, a radius of about 1668 mm, so 5 m turns it by about -3
  // rad.
  const LD k = static_cast<LD>(p.charge) * CLHEP::eplus * CLHEP::c_light *
               p.uniformField.mag() / p.momentum;
  const Hep3Vector uPar = b * (b.dot(u));
  const Hep3Vector uPerp = u - uPar;
  // Third axis of the helix frame. The direction turns as uPerp cos(ks) - bCrossPerp sin(ks);
  // integrating that over s gives the two terms below, and the part along the field just grows
  // with length.
  const Hep3Vector bCrossPerp = b.cross(uPerp);
  const LD ks = k * p.length;
  const LD sinTerm = std::sin(ks) / k;
  // Zero at s = 0, like sinTerm, so a track of no length ends at its start position.
  const LD cosTerm = (std::cos(ks) - 1.0L) / k;
  LD x[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = static_cast<LD>(p.position[i]) +
           static_cast<LD>(uPar[i]) * p.length +
           static_cast<LD>(uPerp[i]) * sinTerm +
           static_cast<LD>(bCrossPerp[i]) * cosTerm;
  }
  return Hep3Vector(static_cast<double>(x[0]), static_cast<double>(x[1]),
                    static_cast<double>(x[2]));
}

// Starting state as the library would hold it: momentum from the kinetic
// energy, so that the references start from exactly the same numbers.
void StartArray(const Problem& p, double y[kStateArrayLength]) {
  // Total energy less rest energy: the 1 GeV/c muon has about 1005.57 - 105.66 = 899.91 MeV.
  // Rig::StartTrack uses the same formula, so peers and library begin with equal rounding.
  const double kinetic =
      std::sqrt(p.momentum * p.momentum + p.mass * p.mass) - p.mass;
  NkFieldTrack track(p.position, 0.0, p.direction, kinetic, p.mass, p.charge,
                     Hep3Vector());
  track.StoreToArray(y);
}

// The right-hand side in the form GSL calls. The path length is unused because the equation does
// not depend on it here, and params must be the equation address that the PeerRun constructor
// stored in the system.
int GslLorentz(double /*s*/, const double y[], double dyds[], void* params) {
  LorentzRhs(*static_cast<const NkMag_UsualEqRhs*>(params), y, dyds);
  return GSL_SUCCESS;
}

// The null result is meaningful: it tells the PeerRun constructor to set up no GSL state, and Run
// then goes to OdeintRun. A new GSL peer therefore needs a case here as well as an entry in Peers.
const gsl_odeiv2_step_type* GslType(Peer kind) {
  switch (kind) {
    case Peer::kGslRkck:
      return gsl_odeiv2_step_rkck;
    case Peer::kGslRkf45:
      return gsl_odeiv2_step_rkf45;
    case Peer::kGslRk8pd:
      return gsl_odeiv2_step_rk8pd;
    default:
      return nullptr;
  }
}

// Tolerance of the rk8pd reference for non-uniform fields.
constexpr double kReferenceTolerance = 1e-13;

// Accuracy loop guards: a track needing more advances than this is broken.
constexpr long kMaxAdvances = 1000000;

}  // namespace

// Adapts the peers' six variables to the library's full-length arrays. The initialiser zeroes the
// slots after the sixth, and only the first six derivatives are copied back.
void LorentzRhs(const NkMag_UsualEqRhs& equation, const double y[6],
                double dyds[6]) {
  double state[kStateArrayLength] = {y[0], y[1], y[2], y[3], y[4], y[5]};
  double derivative[kStateArrayLength];
  equation.RightHandSide(state, derivative);
  for (int i = 0; i < 6; ++i) dyds[i] = derivative[i];
}

#ifdef NK_BENCH_FIELD_MAP
// The detector solenoid sampled on a 10 mm (r, z) grid over r < 2.5 m,
// |z| < 1 m, and interpolated bilinearly: a measured map's cost and
// smoothness.  Built once; the field owns the map.
const NkMagneticField* SolenoidMap() {
  // The sampling cost falls on the first call. If the initialiser throws, the static stays unset
  // and the next call tries again.
  static const NkMagneticField* field = [] {
    NkFieldMapAxis axes[2];
    // Node counts are one more than the intervals: 250 steps of 10 mm from 0 end at 2500 mm, and
    // 200 steps from -1000 mm end at +1000 mm.
    axes[0] = {251, 0.0, 10.0 * CLHEP::mm};
    axes[1] = {201, -1000.0 * CLHEP::mm, 10.0 * CLHEP::mm};
    NkFieldMapReport report;
    NkFieldMap* map = NkFieldMap::Sample(
        gSolenoid, NkFieldMapGeometry::kCylindrical, axes, false, report);
    if (!map) throw std::runtime_error("solenoid map: " + report.Text());
    return new NkMappedMagField(map, NkFieldMapPlacement(), true);
  }();
  return field;
}
#endif

// Where the map is compiled in, the first call also samples it, so that cost arises when the table
// is built and not at a later lookup.
const std::vector<FieldEntry>& Fields() {
  static const std::vector<FieldEntry> fields = {
      {"solenoid", &gSolenoid},
      {"uniform2T", &gUniform2T},
#ifdef NK_BENCH_FIELD_MAP
      {"solenoid_map", SolenoidMap()},
#endif
  };
  return fields;
}

// Holds the entries of Fields and further ones that are only evaluated singly; an entry added to
// Fields has to be repeated here to be timed on its own.
const std::vector<FieldEntry>& AllFields() {
  static const std::vector<FieldEntry> fields = {
      {"solenoid", &gSolenoid},
      {"uniform2T", &gUniform2T},
      {"harmonic_pol", &gHarmonicPol},
      {"quadrupole", &gQuadrupole},
      {"line_current", &gLineCurrent},
      {"cached_solenoid_hit", &gCachedSolenoid},
#ifdef NK_BENCH_FIELD_MAP
      {"solenoid_map", SolenoidMap()},
#endif
  };
  return fields;
}

// The uniform flag and vector select the closed-form reference, so they must describe the same
// field as the pointer. Names must be unique, since FindProblem and the cache in ReferenceEnd go
// by name alone. The solenoid arc covers about 0.25 x 5000 = 1250 mm in z, from -625 mm to around
// +625 mm.
const std::vector<Problem>& Problems() {
  static const std::vector<Problem> problems = {
      // An arc that stays where the solenoid's fit holds (r < 2.1 m,
      // |z| < 1 m, |B| from 0.96 to 1.9 T).
      {"solenoid_mu_1GeV_5m",
       "1 GeV/c mu- across the detector solenoid, 5 m",
       &gSolenoid, false, Hep3Vector(),
       Hep3Vector(-2075.0 * CLHEP::mm, 500.0 * CLHEP::mm, -625.0 * CLHEP::mm),
       Hep3Vector(std::cos(-0.9) * kSolenoidSinTheta,
                  std::sin(-0.9) * kSolenoidSinTheta, kSolenoidCosTheta),
       1.0 * CLHEP::GeV, kMuonMass, -1.0, 5.0 * CLHEP::m},
#ifdef NK_BENCH_FIELD_MAP
      // The same arc through the sampled map of the solenoid.
      {"solenoidmap_mu_1GeV_5m",
       "1 GeV/c mu- across the sampled map of the detector solenoid, 5 m",
       SolenoidMap(), false, Hep3Vector(),
       Hep3Vector(-2075.0 * CLHEP::mm, 500.0 * CLHEP::mm, -625.0 * CLHEP::mm),
       Hep3Vector(std::cos(-0.9) * kSolenoidSinTheta,
                  std::sin(-0.9) * kSolenoidSinTheta, kSolenoidCosTheta),
       1.0 * CLHEP::GeV, kMuonMass, -1.0, 5.0 * CLHEP::m},
#endif
      {"uniform1T_p_100MeV_45deg_10m",
       "100 MeV/c proton at 45 degrees to a uniform 1 T field, 10 m",
       &gUniform1T, true, gUniform1T.GetConstantFieldValue(), Hep3Vector(),
       Hep3Vector(1.0, 0.0, 1.0).unit(), 100.0 * CLHEP::MeV, kProtonMass, 1.0,
       10.0 * CLHEP::m},
      {"uniform2T_mu_1GeV_perp_5m",
       "reference case: 1 GeV/c mu- perpendicular to a uniform 2 T field, 5 m",
       &gUniform2T, true, gUniform2T.GetConstantFieldValue(), Hep3Vector(),
       Hep3Vector(1.0, 0.0, 0.0), 1.0 * CLHEP::GeV, kMuonMass, -1.0,
       5.0 * CLHEP::m},
  };
  return problems;
}

const Problem& FindProblem(const std::string& name) {
  for (const Problem& p : Problems())
    if (p.name == name) return p;
  throw std::invalid_argument("no benchmark problem " + name);
}

// Results are kept by problem name only. A copy of a problem with another start or field needs its
// own name, or it receives the end point of whichever track was computed first. The map has no
// lock, so calls must not overlap between threads.
Hep3Vector ReferenceEnd(const Problem& problem) {
  static std::map<std::string, Hep3Vector> cache;
  auto found = cache.find(problem.name);
  if (found != cache.end()) return found->second;

  Hep3Vector end;
  if (problem.uniform) {
    end = HelixEnd(problem);
  } else {
    // Uses the problem's bare field, so a reference run never adds to a rig's evaluation count.
    PeerRun reference(Peer::kGslRk8pd, problem, problem.field,
                      kReferenceTolerance);
    end = reference.Run().position;
  }
  cache[problem.name] = end;
  return end;
}

// Each make function returns a new stepper that the caller must delete. The lambdas capture
// nothing, which lets them convert to plain function pointers, and they name the base pointer as
// return type because that conversion needs an exact match.
const std::vector<StepperEntry>& Steppers() {
  using E = NkMag_UsualEqRhs*;
  using S = NkMagIntegratorStepper*;
  static const std::vector<StepperEntry> steppers = {
      {"ExplicitEuler", [](E e) -> S { return new NkExplicitEuler(e, 6); }},
      {"ImplicitEuler", [](E e) -> S { return new NkImplicitEuler(e, 6); }},
      {"SimpleRunge", [](E e) -> S { return new NkSimpleRunge(e, 6); }},
      {"SimpleHeum", [](E e) -> S { return new NkSimpleHeum(e, 6); }},
      {"ClassicalRK4", [](E e) -> S { return new NkClassicalRK4(e, 6); }},
      {"CashKarpRKF45",
       [](E e) -> S { return new NkCashKarpRKF45(e, 6, true); }},
      {"RKG3", [](E e) -> S { return new NkRKG3_Stepper(e); }},
      {"NystromRK4", [](E e) -> S { return new NkNystromRK4(e, 0.0); }},
      {"ConstRK4",
       [](E e) -> S { return new NkConstRK4(e, kStateArrayLength); }},
      {"HelixExplicitEuler",
       [](E e) -> S { return new NkHelixExplicitEuler(e); }},
      {"HelixImplicitEuler",
       [](E e) -> S { return new NkHelixImplicitEuler(e); }},
      {"HelixSimpleRunge", [](E e) -> S { return new NkHelixSimpleRunge(e); }},
      {"HelixHeum", [](E e) -> S { return new NkHelixHeum(e); }},
      {"ExactHelix", [](E e) -> S { return new NkExactHelixStepper(e); }},
      {"CheckedHelix", [](E e) -> S { return new NkCheckedHelixStepper(e); }},
      {"HelixMixed", [](E e) -> S { return new NkHelixMixedStepper(e, 4); }},
#ifdef NK_BENCH_EMBEDDED_PAIRS
      {"EmbeddedRK32", [](E e) -> S { return new NkEmbeddedRK32(e, 6); }},
      {"EmbeddedRK54", [](E e) -> S { return new NkEmbeddedRK54(e, 6); }},
      {"EmbeddedRK78", [](E e) -> S { return new NkEmbeddedRK78(e, 6); }},
      {"EmbeddedNystrom43",
       [](E e) -> S { return new NkEmbeddedNystrom43(e); }},
      {"EmbeddedNystrom53",
       [](E e) -> S { return new NkEmbeddedNystrom53(e); }},
#endif
  };
  return steppers;
}

// ---------------------------------------------------------------- Rig

namespace {
// Minimum step of the chord finder, as the field manager builds it (mm).
const double kMinimumStep = 0.01 * CLHEP::mm;
}  // namespace

// Builds from the bottom up, each part taking the ones before it. The problem is held by reference
// and must outlive the rig.
Rig::Rig(const Problem& problem, const StepperEntry& stepper, bool counting)
    : fProblem(problem) {
  const NkMagneticField* field = problem.field;
  // The counter must be in place before anything else is built: equation, chord finder and manager
  // then all see the same field, and no lookup goes round the count.
  if (counting) {
    fCounter = new NkCountingField(problem.field);
    field = fCounter;
  }
  // The library's interfaces take non-const fields; nothing writes to them.
  fEquation = new NkMag_UsualEqRhs(const_cast<NkMagneticField*>(field));
  fEquation->SetChargeMomentumMass(problem.charge, problem.momentum,
                                   problem.mass);
  fStepper = stepper.make(fEquation);
  fChordFinder = new NkChordFinder(const_cast<NkMagneticField*>(field),
                                   kMinimumStep, fStepper);
  fManager = new NkFieldManager(const_cast<NkMagneticField*>(field),
                                fChordFinder, false);
}

// Deletes in the reverse of the building order, so no part outlives something it points to. The
// driver goes with the chord finder, and the counter may be null.
Rig::~Rig() {
  delete fManager;
  delete fChordFinder;
  delete fStepper;
  delete fEquation;
  delete fCounter;
}

// The curve length starts at 0, which the tracking loops rely on when they compare it with the
// problem's length. The 100 MeV/c proton gets about 943.59 - 938.27 = 5.3 MeV of kinetic energy.
NkFieldTrack Rig::StartTrack() const {
  const double kinetic = std::sqrt(fProblem.momentum * fProblem.momentum +
                                   fProblem.mass * fProblem.mass) -
                         fProblem.mass;
  return NkFieldTrack(fProblem.position, 0.0, fProblem.direction, kinetic,
                      fProblem.mass, fProblem.charge, Hep3Vector());
}

RunResult Rig::TrackChordLimited() {
  // Every track starts afresh, as a new particle would.
  fChordFinder->ResetStepEstimate();
  NkFieldTrack track = StartTrack();
  const double length = fProblem.length;
  const double deltaOneStep = fManager->GetDeltaOneStep();
  const double epsMin = fManager->GetEpsilonMin();
  const double epsMax = fManager->GetEpsilonMax();
  RunResult result;
  // The advance limit ends a track that makes no headway; the result then has completed false and
  // holds the point reached.
  while (track.GetCurveLength() < length && result.steps < kMaxAdvances) {
    const double proposed = length - track.GetCurveLength();
    // The loop condition keeps proposed above zero, so the division is defined. A delta of 0.01 mm
    // with 5000 mm left would give 2e-6 before the bounds; the ratio grows as the remaining length
    // shrinks, until epsMax caps it.
    const double eps = std::clamp(deltaOneStep / proposed, epsMin, epsMax);
    fChordFinder->AdvanceChordLimited(track, proposed, eps, Hep3Vector(), 0.0);
    ++result.steps;
  }
  result.completed = track.GetCurveLength() >= length;
  result.position = track.GetPosition();
  result.momentum = track.GetMomentum();
  return result;
}

// Unlike TrackChordLimited, it passes eps on as given, without the manager's bounds, so a sweep
// gets exactly the accuracy it asks for.
RunResult Rig::TrackChordLimitedAt(double eps) {
  // Without this a repeated run would begin with the step estimate left by the previous one, and
  // timings would depend on their order.
  fChordFinder->ResetStepEstimate();
  NkFieldTrack track = StartTrack();
  const double length = fProblem.length;
  RunResult result;
  while (track.GetCurveLength() < length && result.steps < kMaxAdvances) {
    fChordFinder->AdvanceChordLimited(track, length - track.GetCurveLength(),
                                      eps, Hep3Vector(), 0.0);
    ++result.steps;
  }
  result.completed = track.GetCurveLength() >= length;
  result.position = track.GetPosition();
  result.momentum = track.GetMomentum();
  return result;
}

// Goes straight to the driver, so no chord limit shortens the steps and the error reflects the
// integration alone.
RunResult Rig::IntegrateAccurate(double eps) {
  NkFieldTrack track = StartTrack();
  const double length = fProblem.length;
  NkMagInt_Driver* driver = fChordFinder->GetDriver();
  RunResult result;
  while (track.GetCurveLength() < length && result.steps < kMaxAdvances) {
    const double before = track.GetCurveLength();
    driver->AccurateAdvance(track, length - before, eps, 0.0);
    ++result.steps;
    // Written as a negation so that a curve length that is not a number also leaves the loop. The
    // check below then reports the run as not completed.
    if (!(track.GetCurveLength() > before)) break;  // no progress
  }
  result.completed = track.GetCurveLength() >= length;
  result.position = track.GetPosition();
  result.momentum = track.GetMomentum();
  return result;
}

// ---------------------------------------------------------------- peers

const std::vector<PeerEntry>& Peers() {
  static const std::vector<PeerEntry> peers = {
      {"odeint_cash_karp54", Peer::kOdeintCashKarp54},
      {"odeint_dopri5", Peer::kOdeintDopri5},
      {"odeint_fehlberg78", Peer::kOdeintFehlberg78},
      {"gsl_rkck", Peer::kGslRkck},
      {"gsl_rkf45", Peer::kGslRkf45},
      {"gsl_rk8pd", Peer::kGslRk8pd},
  };
  return peers;
}

// Defined here so that the header needs no GSL includes. It lives on the heap because the GSL
// driver keeps the address of system, which must not move.
struct PeerRun::GslState {
  gsl_odeiv2_system system;
  gsl_odeiv2_driver* driver = nullptr;
};

// The field is passed apart from the problem so that the same track can run on another one, such
// as a counting field. The problem and the field must both outlive this object.
PeerRun::PeerRun(Peer kind, const Problem& problem,
                 const NkMagneticField* field, double tol)
    : fKind(kind),
      fProblem(problem),
      fTolerance(tol),
      fEquation(const_cast<NkMagneticField*>(field)) {
  fEquation.SetChargeMomentumMass(problem.charge, problem.momentum,
                                  problem.mass);
  if (const gsl_odeiv2_step_type* type = GslType(kind)) {
    fGsl = std::make_unique<GslState>();
    // No Jacobian is given, since the explicit methods chosen by GslType do not use one. The
    // equation's address is stored, which is one reason PeerRun cannot be copied.
    fGsl->system = {GslLorentz, nullptr, 6, &fEquation};
    fGsl->driver = gsl_odeiv2_driver_alloc_y_new(
        &fGsl->system, type, kPeerInitialStep, fTolerance, fTolerance);
  }
}

// The driver must be freed by GSL's own call while the system it points to still exists; the
// members are destroyed only after this body.
PeerRun::~PeerRun() {
  if (fGsl && fGsl->driver) gsl_odeiv2_driver_free(fGsl->driver);
}

RunResult PeerRun::Run() {
  double start[kStateArrayLength];
  StartArray(fProblem, start);
  RunResult result;

  if (fGsl) {
    // Clears what the last run left in the driver and restores the initial step, so repeated timed
    // runs do the same work.
    gsl_odeiv2_driver_reset_hstart(fGsl->driver, kPeerInitialStep);
    double y[6] = {start[0], start[1], start[2], start[3], start[4], start[5]};
    double s = 0.0;
    // Advances s and y in place towards the full length. On failure y is still copied into the
    // result, and only completed tells the two outcomes apart.
    const int status = gsl_odeiv2_driver_apply(fGsl->driver, &s,
                                               fProblem.length, y);
    result.completed = (status == GSL_SUCCESS);
    result.steps = static_cast<long>(fGsl->driver->n);
    result.position.set(y[0], y[1], y[2]);
    result.momentum.set(y[3], y[4], y[5]);
    return result;
  }

  return OdeintRun(fKind, fEquation, start, fProblem.length, fTolerance);
}

}  // namespace nkbench
