// Loopers and long tracks, with |p| free and with |p| held after each step
// (NkFieldManager::SetHoldMomentumMagnitude).
//
// Looper/<field>/<particle>/<stepper>/<free|held>: a 100 MeV/c electron or
// a 200 MeV/c pion at 80 degrees to the axis, 100 turns of the helix of the
// field at the start, in the detector solenoid (NkDELPHIMagField) or a
// uniform 4 T field, through AdvanceChordLimited at accuracy 1e-5 with the
// default delta chord and a budget of a million steps.  Counters: end-point
// error against the reference (the exact helix, or an rk8pd integration at
// 1e-13), relative |p| drift, steps, field evaluations, turns, completed.
//
// Growth/<path>/<stepper>/<eps>/<free|held>: 1 GeV/c mu- perpendicular to a
// uniform 2 T field, end-point error after 1, 5, 25 and 125 m of one track
// (the host loop stops at each), through AccurateAdvance or
// AdvanceChordLimited.  Timed: the whole 125 m.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "NkBenchRegistry.hh"
#include "NkBenchSupport.hh"
#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkException.hh"

namespace nkbench {
namespace {

const double kMinimumStep = 0.01 * CLHEP::mm;
constexpr double kLooperAccuracy = 1e-5;
// Sets the track length through HundredTurns and is reported as the "turns" counter, so that
// counter is a nominal figure and not a count taken from the track.
constexpr int kTurns = 100;
constexpr long kStepBudget = 1000000;
const double kLooperAngle = 80.0 * CLHEP::deg;

// The cases keep pointers to these field objects, so LooperCases must first run after the globals
// here are built; a registration call made from main meets that.
NkDELPHIMagField gLooperSolenoid;
const NkUniformMagField gUniform4T(Hep3Vector(0.0, 0.0, 4.0 * CLHEP::tesla));
const NkUniformMagField gGrowthField(Hep3Vector(0.0, 0.0, 2.0 * CLHEP::tesla));

// Reports are counted, not printed: a stepper that cannot reach the
// accuracy would otherwise fill the output.
class CountingHandler : public NkExceptionHandler {
 public:
  // Returns normally whatever the severity, so this handler does not itself end a run.
  void Notify(const char*, const char*, NkExceptionSeverity,
              const std::string&, const std::string&) override {
    ++reports;
  }
  long reports = 0;
};

// One chain: equation, stepper and chord finder (which owns the driver).
struct Chain {
  // The equation gets its particle before the stepper is made on it, and the driver and chord
  // finder are then stacked on that stepper by raw pointer. The field is borrowed and must outlive
  // the chain.
  Chain(const NkMagneticField* field, const StepperEntry& stepper,
        const Problem& problem, bool hold)
      : equation(const_cast<NkMagneticField*>(field)) {
    equation.SetChargeMomentumMass(problem.charge, problem.momentum,
                                   problem.mass);
    fStepper = stepper.make(&equation);
    // The driver's variable count is read from the stepper, so the two agree for whichever
    // StepperEntry is passed in.
    chordFinder = new NkChordFinder(new NkMagInt_Driver(
        kMinimumStep, fStepper, fStepper->GetNumberOfVariables(), 0));
    chordFinder->SetHoldMomentumMagnitude(hold);
  }
  ~Chain() {
    // Teardown runs against the build order: the chord finder with its driver, then the stepper
    // that driver was given, and last the equation, a member destroyed after this body.
    delete chordFinder;
    delete fStepper;
  }
  // A copy would hold the same raw pointers, and both destructors would delete them.
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  NkMag_UsualEqRhs equation;
  NkMagIntegratorStepper* fStepper;
  NkChordFinder* chordFinder;
};

// problem.direction must be a unit vector: the momentum handed over is magnitude times direction,
// and p_drift later compares its length with problem.momentum.
NkFieldTrack StartOf(const Problem& problem) {
  return NkFieldTrack::FromMomentum(problem.position, 0.0,
                                    problem.momentum * problem.direction,
                                    problem.mass, problem.charge);
}

// Steps through the chord finder until the curve length reaches length or
// the budget is spent.
long ChordLimitedTo(Chain& chain, NkFieldTrack& track, double length,
                    double eps, long budget) {
  long steps = 0;
  // length is a total from the start of the track, not an increment, so a later call with a larger
  // length carries on where the last one stopped. A track already at length takes no step and
  // returns 0.
  while (track.GetCurveLength() < length && steps < budget) {
    // Asking for the remainder keeps the request from going past length. Progress is read back
    // from the track, not from the return value.
    chain.chordFinder->AdvanceChordLimited(
        track, length - track.GetCurveLength(), eps, Hep3Vector(), 0.0);
    ++steps;
  }
  return steps;
}

// Same loop as ChordLimitedTo but straight on the driver. A call asks for the whole remainder; if
// it stops short, the loop asks again for what is left, and the budget bounds the retries.
long AccurateTo(Chain& chain, NkFieldTrack& track, double length, double eps,
                long budget) {
  long advances = 0;
  while (track.GetCurveLength() < length && advances < budget) {
    chain.chordFinder->GetDriver()->AccurateAdvance(
        track, length - track.GetCurveLength(), eps);
    ++advances;
  }
  return advances;
}

// ------------------------------------------------------------- loopers

struct LooperCase {
  std::string field;
  std::string particle;
  Problem problem;
};

// 100 turns of the helix in the field at the start point.
double HundredTurns(const NkMagneticField* field, double momentum) {
  // The origin at time zero, which must stay the same point as problem.position in LooperCases.
  double point[4] = {0, 0, 0, 0}, b[3] = {0, 0, 0};
  field->GetFieldValue(point, b);
  // Just the z component counts, so the field at the origin must lie along z and not vanish. The
  // absolute value keeps the length positive for either sign.
  const double bz = std::fabs(b[2]);
  // p sin(angle) / (c B) for a unit charge. At 100 MeV/c in 4 T: 98.48 / (0.29979 * 4) = 82.1 mm.
  const double radius =
      momentum * std::sin(kLooperAngle) / (CLHEP::c_light * bz);
  // The circumference over sin(angle) is the path along one turn, so the angle cancels out. At 100
  // MeV/c in 4 T a turn is 524 mm and the track 52.4 m; at 200 MeV/c it is 104.8 m.
  return kTurns * 2.0 * CLHEP::pi * radius / std::sin(kLooperAngle);
}

const std::vector<LooperCase>& LooperCases() {
  // Built once and kept for the life of the program, because registered benchmarks hold pointers
  // to these elements and run later.
  static const std::vector<LooperCase> cases = [] {
    std::vector<LooperCase> all;
    struct Particle {
      const char* name;
      double momentum, mass, charge;
    };
    const Particle particles[] = {
        {"e-_100MeV", 100.0 * CLHEP::MeV, 0.51099895 * CLHEP::MeV, -1.0},
        {"pi-_200MeV", 200.0 * CLHEP::MeV, 139.57039 * CLHEP::MeV, -1.0}};
    struct Field {
      const char* name;
      const NkMagneticField* field;
      bool uniform;
    };
    const Field fields[] = {{"solenoid", &gLooperSolenoid, false},
                            {"uniform4T", &gUniform4T, true}};
    const Hep3Vector direction(std::sin(kLooperAngle), 0.0,
                               std::cos(kLooperAngle));
    for (const Field& f : fields) {
      for (const Particle& p : particles) {
        Problem problem;
        problem.name = std::string("looper_") + f.name + "_" + p.name;
        problem.description = "100 turns at 80 degrees";
        problem.field = f.field;
        problem.uniform = f.uniform;
        // Filled in for the solenoid as well, where uniform is false. For the uniform case it
        // repeats the value of gUniform4T; change both together, or the exact helix would belong
        // to another field.
        problem.uniformField = Hep3Vector(0.0, 0.0, 4.0 * CLHEP::tesla);
        problem.position = Hep3Vector();
        problem.direction = direction;
        problem.momentum = p.momentum;
        problem.mass = p.mass;
        problem.charge = p.charge;
        problem.length = HundredTurns(f.field, p.momentum);
        all.push_back({f.name, p.name, problem});
      }
    }
    return all;
  }();
  return cases;
}

// Tracks once through a counting field for steps and evals, then repeatedly on the bare field in
// the timed loop, so the cost of counting stays out of the time.
void LooperCall(benchmark::State& state, const LooperCase* looper,
                const StepperEntry* stepper, bool hold) {
  const Problem& problem = looper->problem;
  const Hep3Vector reference = ReferenceEnd(problem);
  CountingHandler handler;
  // The handler is a local, so the previous one has to be put back before returning. The reference
  // is computed before this point, so nothing it reports enters the tally.
  NkExceptionHandler* previous = NkSetExceptionHandler(&handler);

  NkCountingField counter(problem.field);
  long steps = 0;
  NkFieldTrack counted = StartOf(problem);
  {
    Chain chain(&counter, *stepper, problem, hold);
    steps = ChordLimitedTo(chain, counted, problem.length, kLooperAccuracy,
                           kStepBudget);
  }
  Chain chain(problem.field, *stepper, problem, hold);
  // Declared outside the loop so that the last iteration's end point is still there for error_mm,
  // p_drift and completed.
  NkFieldTrack track = StartOf(problem);
  for (auto _ : state) {
    // Without a fresh start the curve length would already be at problem.length, and later
    // iterations would take no step.
    track = StartOf(problem);
    ChordLimitedTo(chain, track, problem.length, kLooperAccuracy, kStepBudget);
    benchmark::DoNotOptimize(track);
  }
  NkSetExceptionHandler(previous);

  state.counters["turns"] = kTurns;
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["evals"] = static_cast<double>(counter.GetEvaluationCount());
  state.counters["error_mm"] = (track.GetPosition() - reference).mag();
  state.counters["p_drift"] =
      std::fabs(track.GetMomentum().mag() / problem.momentum - 1.0);
  // Zero means the step budget ran out first; error_mm then compares a track that stopped early
  // with the full-length reference.
  state.counters["completed"] =
      (track.GetCurveLength() >= problem.length) ? 1.0 : 0.0;
  state.counters["reports"] = static_cast<double>(handler.reports);
}

// ------------------------------------------------------------ growth

const double kCheckpoints[] = {1.0 * CLHEP::m, 5.0 * CLHEP::m,
                               25.0 * CLHEP::m, 125.0 * CLHEP::m};

// In 2 T the radius is 1000 / (0.29979 * 2) = 1668 mm and the circle 10.48 m, so 125 m is about
// 11.9 turns. uniformField repeats the value of gGrowthField and must match it.
const Problem& GrowthProblem() {
  static const Problem problem = [] {
    Problem p;
    p.name = "growth_uniform2T_mu_1GeV_perp";
    p.description = "1 GeV/c mu- perpendicular to 2 T";
    p.field = &gGrowthField;
    p.uniform = true;
    p.uniformField = Hep3Vector(0.0, 0.0, 2.0 * CLHEP::tesla);
    p.position = Hep3Vector();
    p.direction = Hep3Vector(1.0, 0.0, 0.0);
    p.momentum = 1.0 * CLHEP::GeV;
    p.mass = 105.6583755 * CLHEP::MeV;
    p.charge = -1.0;
    p.length = 125.0 * CLHEP::m;
    return p;
  }();
  return problem;
}

// End position of the exact helix after length s.
Hep3Vector HelixAt(const Problem& problem, double s) {
  Problem shorter = problem;
  shorter.length = s;
  // Gives each length its own name, such as the problem name followed by "_5000.000000" for 5 m.
  shorter.name = problem.name + "_" + std::to_string(s);
  return ReferenceEnd(shorter);
}

void GrowthCall(benchmark::State& state, bool accurate,
                const StepperEntry* stepper, double eps, bool hold) {
  const Problem& problem = GrowthProblem();
  CountingHandler handler;
  NkExceptionHandler* previous = NkSetExceptionHandler(&handler);
  // Both paths take the same total length and return their number of calls, so the code below need
  // not know which one runs. The step budget starts afresh at each checkpoint.
  auto advance = [&](Chain& chain, NkFieldTrack& track, double length) {
    return accurate ? AccurateTo(chain, track, length, eps, kStepBudget)
                    : ChordLimitedTo(chain, track, length, eps, kStepBudget);
  };

  NkCountingField counter(problem.field);
  double errors[4] = {0, 0, 0, 0};
  long calls = 0;
  NkFieldTrack counted = StartOf(problem);
  {
    Chain chain(&counter, *stepper, problem, hold);
    // The literal 4 ties together kCheckpoints, errors and the err_ counters; a new checkpoint
    // needs all of them changed.
    for (int i = 0; i < 4; ++i) {
      // One track is carried through the checkpoints, with legs of 1, 4, 20 and 100 m, so each
      // error includes what built up before it.
      calls += advance(chain, counted, kCheckpoints[i]);
      errors[i] =
          (counted.GetPosition() - HelixAt(problem, kCheckpoints[i])).mag();
    }
  }
  Chain chain(problem.field, *stepper, problem, hold);
  for (auto _ : state) {
    NkFieldTrack track = StartOf(problem);
    // Stops at the same checkpoints as the counted run, so that the timed work is split into the
    // same legs.
    for (double checkpoint : kCheckpoints) advance(chain, track, checkpoint);
    benchmark::DoNotOptimize(track);
  }
  NkSetExceptionHandler(previous);

  state.counters["err_1m"] = errors[0];
  state.counters["err_5m"] = errors[1];
  state.counters["err_25m"] = errors[2];
  state.counters["err_125m"] = errors[3];
  state.counters["p_drift"] =
      std::fabs(counted.GetMomentum().mag() / problem.momentum - 1.0);
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["evals"] = static_cast<double>(counter.GetEvaluationCount());
  state.counters["reports"] = static_cast<double>(handler.reports);
}

// Returns a pointer into the list from Steppers(), which must therefore outlive the benchmarks, or
// null when no entry has that name.
const StepperEntry* FindStepper(const std::string& name) {
  for (const StepperEntry& s : Steppers()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace

void RegisterLooperBenchmarks() {
  for (const LooperCase& looper : LooperCases()) {
    for (const StepperEntry& stepper : Steppers()) {
      for (bool hold : {false, true}) {
        benchmark::RegisterBenchmark(
            ("Looper/" + looper.field + "/" + looper.particle + "/" +
             stepper.name + "/" + (hold ? "held" : "free"))
                .c_str(),
            LooperCall, &looper, &stepper, hold)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  // The steppers that track a field gradient best, and the exact helix.
  for (const char* name :
       {"ClassicalRK4", "CashKarpRKF45", "NystromRK4", "RKG3", "EmbeddedRK54",
        "EmbeddedRK78", "EmbeddedNystrom43", "ExactHelix"}) {
    const StepperEntry* stepper = FindStepper(name);
    // A name absent from Steppers() is skipped without a message, so its Growth entries are simply
    // not there.
    if (!stepper) continue;
    for (bool accurate : {true, false}) {
      for (double eps : {1e-5, 1e-8}) {
        for (bool hold : {false, true}) {
          char epsName[16];
          // Prints 1e-5 as "1e-05", which gives names like
          // Growth/AccurateAdvance/CashKarpRKF45/1e-05/held.
          std::snprintf(epsName, sizeof epsName, "%.0e", eps);
          benchmark::RegisterBenchmark(
              (std::string("Growth/") +
               (accurate ? "AccurateAdvance/" : "AdvanceChordLimited/") +
               name + "/" + epsName + "/" + (hold ? "held" : "free"))
                  .c_str(),
              GrowthCall, accurate, stepper, eps, hold)
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
}

}  // namespace nkbench
