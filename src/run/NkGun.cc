/*
 * Tracks many randomly drawn particles through one field on several threads, and optionally
 * several ranks, then prints a summary and writes a CSV. Run checks the options, draws all
 * particles up front from one seed, and starts workers that each build a private chain of
 * equation, stepper and chord finder. Workers take particle numbers from a shared atomic counter
 * and write each result into the row of that number, so the rows do not depend on which thread did
 * the work. The leader gathers the rows of all ranks before it reports.
 */
#include "run/NkGun.hh"
#include "run/NkGunRows.hh"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <system_error>
#include <thread>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "fields/NkCountingField.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkMappedMagField.hh"
#include "host/NkAvailableMemory.hh"
#include "host/NkErrorPropagatorData.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"
#include "run/NkOutputFileStream.hh"
#include "run/NkRunInput.hh"
#include "run/NkRunOutput.hh"
#include "track/NkFieldTrack.hh"

namespace {

// Upper limits given to the parsers of --particles and --threads; the lower limit of both is 1.
constexpr double kMostParticles = 1e8;
constexpr double kMostThreads = 1024;
// Seeds up to 2^53 are read exactly from the command line.
constexpr double kLargestSeed = 9007199254740992.0;
// A half-angle of 180 degrees covers the whole sphere: the lowest cosine is then -1.
constexpr double kWidestSpreadDegrees = 180.0;
const double kHighestMomentum = 1e9 * CLHEP::MeV;
// Mode set on the error propagator data when the run goes backward; forward runs set 0.
constexpr int kBackwardMode = 2;
// Library warnings shown on the error stream in one gun run; the rest are
// counted.
constexpr long kShownWarnings = 3;
// Trials one particle may make: kTrialsPerStep for each step the step
// budget (--max-steps) allows, and at least kLeastTrialBudget (a finite
// state needs one or two per step on average, a few dozen at most).
constexpr long kTrialsPerStep = 20;
// The floor decides up to a --max-steps of 1000000, since 20 * 1000000 = 20000000; above that the
// budget grows with the step limit.
constexpr long kLeastTrialBudget = 20000000;
// 53 random bits make a double in [0, 1): the same numbers on every
// platform, unlike the standard distributions.
constexpr int kDiscardedBits = 11;
// The largest draw is (2^53 - 1) * 2^-53, which is still below 1.
constexpr double kUnitScale = 1.0 / 9007199254740992.0;  // 2^-53
constexpr int kProgressWidth = 40;  // characters of the bar
// Also the interval at which Run looks whether the workers have finished, so on a terminal the end
// may be noticed up to about this much late.
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);
// Quantiles of the per-particle distributions.
constexpr double kLowQuantile = 0.1;
constexpr double kMedian = 0.5;
constexpr double kHighQuantile = 0.9;
// Round-trip digits of the CSV, so that equal files mean equal bits.
constexpr int kExactDigits = 17;

// One particle of the gun, drawn before the tracking.
struct GunParticle {
  // Index into the run's list of settings, one entry per particle type.
  int type;
  double momentum;       // |p|, MeV
  Hep3Vector direction;  // unit vector
};

// Shifting the 64-bit output right by 11 leaves 53 bits, which a double holds exactly, so neither
// the conversion nor the scaling by a power of two rounds.
double Uniform(std::mt19937_64& engine) {
  return static_cast<double>(engine() >> kDiscardedBits) * kUnitScale;
}

// Directions uniform over the cone of half-angle `spread` around `axis`.
std::vector<GunParticle> DrawParticles(long count, std::uint64_t seed,
                                       int types, double momentumLow,
                                       double momentumHigh,
                                       const Hep3Vector& axis, double spread) {
  // One engine serves all particles and each takes exactly four numbers: type, momentum, cosine,
  // azimuth. Particle i therefore depends on the seed and the ranges but not on the count; a
  // longer run begins with the same particles as a shorter one. Changing the order or number of
  // draws changes every result for a given seed.
  std::mt19937_64 engine(seed);
  // Together with the axis these two vectors form an orthonormal frame. This needs a unit axis:
  // the cross product would otherwise not have length 1 and the cone would be distorted.
  const Hep3Vector across = axis.orthogonal().unit();
  const Hep3Vector third = axis.cross(across);
  const double lowestCosine = std::cos(spread);
  std::vector<GunParticle> particles(static_cast<std::size_t>(count));
  for (GunParticle& particle : particles) {
    // The remainder is in [0, types), so types must be at least 1. With three types, an engine
    // output of 10 selects type 1.
    particle.type = static_cast<int>(engine() % static_cast<std::uint64_t>(types));
    // When both limits are equal the result is exactly that momentum, but the number is still
    // drawn, which keeps the later draws in place.
    particle.momentum =
        momentumLow + (momentumHigh - momentumLow) * Uniform(engine);
    // Equal steps in the cosine cover equal solid angles, which a uniform angle would not. For a
    // spread of 60 degrees the lowest cosine is 0.5, and a draw of 0.5 gives 1 - 0.5 * 0.5 = 0.75.
    // A spread of 0 gives 1 and hence the axis itself.
    const double cosine = 1.0 - (1.0 - lowestCosine) * Uniform(engine);
    // The max keeps rounding from handing the square root a negative number, which would give NaN.
    const double sine = std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
    const double azimuth = CLHEP::twopi * Uniform(engine);
    particle.direction = (cosine * axis + sine * std::cos(azimuth) * across +
                          sine * std::sin(azimuth) * third)
                             .unit();
  }
  return particles;
}

// A fatal report of the library, which ends the particle.
class GunLibraryFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reports may span several lines; joined by spaces, each stays one line on the error stream and in
// a particle's failure text.
std::string OneLine(const std::string& text) {
  std::string line = text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

// The event-abort report of the particle the calling thread tracks.
thread_local std::string tAbort;

// Receives the reports of every thread: warnings counted (the first few
// shown), an event abort kept for the thread's particle, a fatal report
// thrown to end the particle.  Installed once, before the threads start.
class GunReports : public NkExceptionHandler {
 public:
  // Runs on the thread that raised the report, which is what lets tAbort find the right particle.
  // A warning or an event abort returns to the library, which carries on; TrackOne looks at tAbort
  // after the step. Other severities leave by exception, caught in TrackOne or, while the chain is
  // being built, in GunThread.
  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string&) override {
    const std::string text =
        std::string(origin) + " (" + code + "): " + OneLine(message);
    if (severity == kNkWarning) {
      // The atomic increment gives every warning its own number, so exactly those numbered 1 to 3
      // are shown even when threads warn at once. The lock keeps their lines from mixing.
      if (++fWarnings <= kShownWarnings) {
        std::lock_guard<std::mutex> guard(fShowLock);
        std::cerr << "nktrack: library warning: " << text << '\n';
      }
      return;
    }
    if (severity == kNkEventAbort) {
      // The first report is kept, as later ones in the same step may only follow from it.
      if (tAbort.empty()) tAbort = text;
      return;
    }
    throw GunLibraryFailure(text);
  }
  long Warnings() const { return fWarnings; }

 private:
  std::atomic<long> fWarnings{0};
  std::mutex fShowLock;
};

// Swallows the library's own output when it is not asked for.
class NullBuffer : public std::streambuf {
 protected:
  // The buffer has no put area, so each character arrives here. Returning it signals success; an
  // end-of-file value would set the stream's error state. Nothing is stored, so several threads
  // can write to the one object.
  int overflow(int c) override { return c; }
};

// Everything the threads share; read only while they run.
struct GunRun {
  const std::vector<NkRunSettings>* types;
  const NkEquationEntry* equation;
  const NkStepperEntry* stepper;
  const NkField* field;  // immutable: every thread's chain evaluates it
  bool checksFitRegion;  // the field is the solenoid fit
  const std::vector<GunParticle>* particles;
  std::vector<NkGunOutcome>* outcomes;  // row i written by one thread only
  long end = 0;  // one past the last particle of this process's share
  // The next particle number to hand out. It runs past end, because each worker takes one number
  // too many before it stops.
  std::atomic<long> next{0};
  // Finished particles, counted for the progress bar, whether they completed or not.
  std::atomic<long> done{0};
  // Workers that have not yet finished; the progress loop ends when it reaches 0.
  std::atomic<int> running{0};
};

// One thread's chain, deleted in the reverse order of its building: the
// field manager, the chord finder (with the driver it owns), the stepper,
// the equation and the counting field.
struct ThreadChain {
  // The counting field holds the address of this counter, so the chain must stay where it was
  // built, and the counter is declared first to outlive the field.
  long fieldEvaluations = 0;
  std::unique_ptr<NkCountingField> countingField;
  std::unique_ptr<NkEquationOfMotion> equation;
  std::unique_ptr<NkMagIntegratorStepper> stepper;
  std::unique_ptr<NkChordFinder> chordFinder;
  std::unique_ptr<NkFieldManager> fieldManager;
};

// Minimum step, chord distance, accuracy and holding of |p| are read from the first particle type
// and apply to all. What differs by type, such as charge, mass and spin, is set by TrackOne for
// each particle.
void BuildChain(const GunRun& run, ThreadChain& chain) {
  const NkRunSettings& first = run.types->front();
  chain.countingField.reset(
      new NkCountingField(run.field, &chain.fieldEvaluations));
  chain.equation.reset(run.equation->make(chain.countingField.get()));
  // The cast gives null when the equation is not an NkMag_EqRhs; the stepper's maker gets both
  // pointers to the one equation.
  const NkStepperArguments arguments = {
      chain.equation.get(), dynamic_cast<NkMag_EqRhs*>(chain.equation.get()),
      run.equation->variables};
  chain.stepper.reset(run.stepper->make(arguments));
  // The raw pointer passes to the chord finder, which owns the driver from the next line on.
  auto* driver = new NkMagInt_Driver(first.minimumStep, chain.stepper.get(),
                                     chain.stepper->GetNumberOfVariables(), 0);
  chain.chordFinder.reset(new NkChordFinder(driver));
  chain.chordFinder->SetDeltaChord(first.deltaChord);
  // This constructor does not take over the chord finder, so the chain remains its single owner.
  // It also enters the manager in the registry of the calling thread, which is why each worker
  // builds its own chain.
  chain.fieldManager.reset(new NkFieldManager(
      chain.countingField.get(), chain.chordFinder.get(),
      run.field->DoesFieldChangeEnergy()));
  // Equal limits pin the relative accuracy: clamping to [EpsilonMin, EpsilonMax] can give only
  // this value.
  chain.fieldManager->SetEpsilonMin(first.accuracy);
  chain.fieldManager->SetEpsilonMax(first.accuracy);
  // Needs the chord finder in place, since the field manager passes the setting on at once, and as
  // false if the field changes the energy.
  chain.fieldManager->SetHoldMomentumMagnitude(first.holdMomentum);
}

// Tracks one particle until its path reaches the requested length or a check stops it. The chain
// is reused from particle to particle, so everything it carries over is reset or overwritten
// before the first step. The outcome is filled in for stopped particles too, with the state they
// had reached.
void TrackOne(const GunRun& run, ThreadChain& chain,
              const GunParticle& particle, NkGunOutcome& outcome) {
  const NkRunSettings& s =
      (*run.types)[static_cast<std::size_t>(particle.type)];
  const double mass = s.mass;
  const double momentum = particle.momentum;
  NkEquationOfMotion* equation = chain.equation.get();
  // The equation takes one charge: the magnetic one if it is not zero, otherwise the electric one.
  // The chain still holds the previous particle's values, so this must come before any step.
  equation->SetChargeMomentumMass(
      s.magneticCharge != 0.0 ? s.magneticCharge : s.charge, momentum, mass);
  // The setter is null for equations that offer none; the same holds for the next one.
  if (run.equation->setAnomaly != nullptr) {
    run.equation->setAnomaly(equation, s.anomaly);
  }
  if (run.equation->setEdm != nullptr) run.equation->setEdm(equation, s.edmCoupling);
  NkChordFinder* chordFinder = chain.chordFinder.get();
  // A new particle: nothing of the last one's step estimate is kept.
  chordFinder->ResetStepEstimate();
  chain.fieldEvaluations = 0;
  // The chord finder's trial count runs on over all particles of the thread, so this particle's
  // share is the difference from here.
  const long trialsBefore = chordFinder->GetTotalNoTrials();

  // Equal to E - m, but without subtracting two nearly equal numbers when the particle is slow.
  // For p = 3 and m = 4, E is 5 and the result 9 / (5 + 4) = 1. For zero mass it gives p.
  const double kineticEnergy =
      momentum * momentum / (std::sqrt(momentum * momentum + mass * mass) + mass);
  NkFieldTrack track(s.position, 0.0, particle.direction, kineticEnergy, mass,
                     s.charge, s.spin);
  // kNkNotSet leaves the two moments as they are; only the charges are set.
  track.SetChargeAndMoments(s.charge, kNkNotSet, kNkNotSet, s.magneticCharge);
  // Notify stores a report only while this is empty, so text left by the previous particle would
  // both hide a new report and stop this particle at its first step.
  tAbort.clear();
  outcome.tracked = true;
  NkMappedMagField::ResetOutsideLookups();
  // With --max-steps 100000 the product is 2000000 and the floor of 20000000 holds; with 5000000
  // the budget is 100000000.
  const long trialBudget =
      std::max(kLeastTrialBudget, kTrialsPerStep * s.maximumSteps);
  try {
    // The length is tested before the limits, so a particle that arrives on its last permitted
    // step counts as completed.
    while (track.GetCurveLength() < s.length) {
      // Trials are compared between steps only, so a single advance may overshoot the budget. If
      // both limits are reached, the message names the step limit.
      const bool stepLimit = outcome.steps >= s.maximumSteps;
      if (stepLimit ||
          chordFinder->GetTotalNoTrials() - trialsBefore >= trialBudget) {
        outcome.failure =
            "stopped after " + std::to_string(outcome.steps) + " steps: " +
            (stepLimit
                 ? "the step limit (--max-steps " +
                       std::to_string(s.maximumSteps) +
                       ") was reached (raise --max-steps or --delta-chord)"
                 : "the trial limit of " + std::to_string(trialBudget) +
                       " trials (" + std::to_string(kTrialsPerStep) +
                       " per step of --max-steps, at least " +
                       std::to_string(kLeastTrialBudget) +
                       ") was reached (raise --max-steps; a particle that "
                       "needs this many trials per step is probably stuck)");
        break;
      }
      const double before = track.GetCurveLength();
      // Shortens the last request so that the path does not run past the length: with a length of
      // 1000 mm and a maximum step of 300 mm, at 900 mm only 100 mm are asked for. The chord
      // finder may advance less than requested.
      const double request = std::min(s.maximumStep, s.length - before);
      chordFinder->AdvanceChordLimited(track, request, s.accuracy, Hep3Vector(),
                                       0.0);
      ++outcome.steps;
      // Looks at the ends of steps only, and the flag stays set if the particle comes back.
      if (run.checksFitRegion && !NkDELPHIMagField::Describes(track.GetPosition())) {
        outcome.leftFitRegion = true;
      }
      // Tested first, because the library's own report says more than the non-finite state or
      // missing progress that can come with it.
      if (!tAbort.empty()) {
        outcome.failure = tAbort;
        break;
      }
      if (!NkRunCatalogue::Finite(track.GetPosition()) ||
          !NkRunCatalogue::Finite(track.GetMomentum())) {
        outcome.failure = "the track state became non-finite";
        break;
      }
      // Without this check a step of length zero would repeat until a limit is reached. The
      // negated form also catches a curve length that is NaN.
      if (!(track.GetCurveLength() > before)) {
        outcome.failure =
            "no progress at s = " + NkRunOutput::Number(before) + " mm";
        break;
      }
    }
  } catch (const GunLibraryFailure& failure) {
    outcome.failure = failure.what();
  }
  // An empty failure text is the one sign of success, so each early exit from the loop has to set
  // it.
  outcome.completed = outcome.failure.empty();
  outcome.fieldEvaluations = chain.fieldEvaluations;
  outcome.outsideLookups = NkMappedMagField::OutsideLookups();
  outcome.s = track.GetCurveLength();
  outcome.position = track.GetPosition();
  outcome.momentum = track.GetMomentum();
  outcome.kineticEnergy = track.GetKineticEnergy();
  // Without a time slot in the equation the time of flight is s / v, exact
  // in a magnetic field, where the speed does not change.
  const double inverseSpeed =
      std::sqrt(momentum * momentum + mass * mass) / (momentum * CLHEP::c_light);
  // The inverse speed is E / (p c), from the starting momentum. For p = 3 and m = 4 that is 5 / 3
  // of the inverse speed of light, so 299.792458 mm take about 1.67 ns.
  outcome.time = run.equation->integratesTime ? track.GetLabTime()
                                              : outcome.s * inverseSpeed;
}

// The thread body: builds the thread's chain, takes particle after
// particle, and deletes the chain at the end.
void GunThread(GunRun* run, bool backward) {
  // Each worker sets the mode itself, before it builds its chain and takes a particle.
  NkErrorPropagatorData::GetErrorPropagatorData()->SetMode(
      backward ? kBackwardMode : 0);
  ThreadChain chain;
  std::string chainFailure;
  try {
    BuildChain(*run, chain);
  } catch (const GunLibraryFailure& failure) {
    // Kept as text because an exception leaving a thread's function would end the whole process.
    chainFailure = std::string("the chain could not be built: ") + failure.what();
  }
  const long count = run->end;
  // The increment returns the old value in one atomic step, so no two threads get the same number,
  // and a thread with quick particles simply takes more of them.
  for (long i = run->next++; i < count; i = run->next++) {
    NkGunOutcome& outcome = (*run->outcomes)[static_cast<std::size_t>(i)];
    if (chainFailure.empty()) {
      TrackOne(*run, chain, (*run->particles)[static_cast<std::size_t>(i)],
               outcome);
    } else {
      // A thread without a chain still takes its turn, so that every row it draws carries a reason
      // instead of staying empty.
      outcome.failure = chainFailure;
    }
    ++run->done;
  }
  // Takes the manager out of this thread's registry while the thread still runs. The rest of the
  // chain goes when the function returns, which is before the registry's own clean-up at the
  // thread's end.
  chain.fieldManager.reset();
  // Last shared write of the worker; Run still joins the thread before it reads the rows.
  --run->running;
}

// min, 10 %, median, 90 %, max and mean of one quantity over the particles.
std::string Distribution(std::vector<long> values) {
  // The values are passed by copy because sorting them must not disturb the caller's table;
  // front() and the quantiles below need at least one.
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  // The position is rounded down and nothing is interpolated, so each figure is a value that
  // occurred. With 10 values the positions are 0.9, 4.5 and 8.1, which select entries 0, 4 and 8.
  auto at = [&values](double quantile) {
    return values[static_cast<std::size_t>(quantile * (values.size() - 1))];
  };
  // Summed as double, so that very large counts cannot overflow a long.
  double sum = 0;
  for (long value : values) sum += static_cast<double>(value);
  std::ostringstream text;
  text << "min " << values.front() << ", 10% " << at(kLowQuantile)
       << ", median " << at(kMedian) << ", 90% " << at(kHighQuantile)
       << ", max " << values.back() << ", mean "
       << NkRunOutput::Number(sum / static_cast<double>(values.size()));
  return text.str();
}

// A label longer than the 34 columns is not cut; its value follows directly.
void Line(const std::string& label, const std::string& value) {
  std::cout << std::left << std::setw(34) << (label + ":") << value << '\n';
}

std::string Vector(const Hep3Vector& v) {
  return NkRunOutput::Number(v.x()) + " " + NkRunOutput::Number(v.y()) + " " +
         NkRunOutput::Number(v.z());
}

// The longest result, with sign, point, 17 digits and a three-digit exponent, takes 24 characters,
// well inside the buffer.
std::string Exact(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.*g", kExactDigits, value);
  return buffer;
}

// Row i of particles and outcomes belong together, so both must have the same length and order.
// Stopped particles are written as well, with the state they had reached. The header and the row
// below list the same 18 columns and must be changed together.
void WriteGunCsv(std::ostream& out, const std::vector<NkRunSettings>& types,
                 const std::vector<GunParticle>& particles,
                 const std::vector<NkGunOutcome>& outcomes) {
  out << "particle,type,p0_MeV,dir_x,dir_y,dir_z,status,steps,field_evaluations,"
         "s_mm,x_mm,y_mm,z_mm,px_MeV,py_MeV,pz_MeV,ekin_MeV,t_ns\n";
  for (std::size_t i = 0; i < particles.size(); ++i) {
    const GunParticle& p = particles[i];
    const NkGunOutcome& o = outcomes[i];
    out << i << ',' << types[static_cast<std::size_t>(p.type)].particleName
        << ',' << Exact(p.momentum) << ',' << Exact(p.direction.x()) << ','
        << Exact(p.direction.y()) << ',' << Exact(p.direction.z()) << ','
        << (o.completed ? "done" : "stopped") << ',' << o.steps << ','
        << o.fieldEvaluations << ',' << Exact(o.s) << ','
        << Exact(o.position.x()) << ',' << Exact(o.position.y()) << ','
        << Exact(o.position.z()) << ',' << Exact(o.momentum.x()) << ','
        << Exact(o.momentum.y()) << ',' << Exact(o.momentum.z()) << ','
        << Exact(o.kineticEnergy) << ',' << Exact(o.time) << '\n';
  }
}

// The carriage return makes each call overwrite the previous line, and the flush shows it without
// a line break. Both figures round down: 250 of 1000 gives 10 of 40 characters and 25 %, and 999
// of 1000 still shows 39 and 99 %.
void DrawProgress(long done, long total) {
  const int filled =
      static_cast<int>(kProgressWidth * static_cast<double>(done) / total);
  std::cout << "\r  [" << std::string(filled, '#')
            << std::string(kProgressWidth - filled, '.') << "] " << std::setw(3)
            << (100 * done) / total << " %  " << done << "/" << total
            << " particles" << std::flush;
}

}  // namespace

// Splits at commas and keeps order and repetitions; spaces stay part of a name. Two commas in a
// row are refused, while one comma at the very end adds nothing because getline finds no further
// text. An empty list reaches the second error.
std::vector<std::string> NkGun::ParticleNames(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) {
    if (name.empty()) {
      throw NkUsageError("--particle: an empty name in the list '" + list +
                         "'");
    }
    names.push_back(name);
  }
  if (names.empty()) throw NkUsageError("--particle: no particle given");
  return names;
}

namespace {

// The gun's settings checked and read: one equation for every particle
// type, a stepper that integrates it, and the counts, seed and spreads.
struct GunPlan {
  long count = 0;
  long threads = 0;
  // Never 0, since it is printed and divided to get the default thread count.
  unsigned cores = 1;
  std::uint64_t seed = 0;
  // Upper end of the momentum range in MeV; the lower end is the first type's momentum.
  double momentumMax = 0;
  double spreadDegrees = 0;
};

// Turns the option texts into numbers and refuses combinations that one chain per thread cannot
// track. Run calls it before it opens a file, draws a particle or starts a thread, so a usage
// error costs nothing.
GunPlan PlanGun(const std::vector<NkRunSettings>& types,
                const NkStepperEntry& stepper, const NkGunOptions& options,
                const NkGunLayout& ranks) {
  const NkRunSettings& first = types.front();
  const NkEquationEntry& equation = NkTracker::EquationFor(first);
  for (const NkRunSettings& type : types) {
    // Equations are told apart by address, which works as long as EquationFor returns a reference
    // to one shared entry for each equation.
    if (&NkTracker::EquationFor(type) != &equation) {
      throw NkUsageError("--particle: " + first.particleName + " and " +
                         type.particleName +
                         " need different equations of motion; one gun run "
                         "tracks with one chain per thread");
    }
  }
  // An empty text means that the stepper and the equation fit together.
  const std::string incompatible =
      NkRunCatalogue::StepperIncompatibility(stepper, equation);
  if (!incompatible.empty()) throw NkUsageError("--stepper: " + incompatible);
  if (first.fieldCache > 0.0) {
    throw NkUsageError(
        "--field-cache: the cache keeps field values from one "
        "particle to the next, so the gun does not use it");
  }
  GunPlan plan;
  const long count = NkRunInput::ParseWholeNumber(
      "--particles", options.particles, 1, kMostParticles);
  // The standard lets hardware_concurrency return 0 when the number is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // By default the ranks on one machine share its cores: 16 cores and 4 ranks give 4 threads each.
  // With 2 cores and 4 ranks the division gives 0, which the max raises to 1.
  const long threads =
      options.threads.empty()
          ? std::max(1L, static_cast<long>(cores) / ranks.RanksOnThisMachine())
          : NkRunInput::ParseWholeNumber("--threads", options.threads, 1,
                                         kMostThreads);
  const auto seed = static_cast<std::uint64_t>(
      NkRunInput::ParseWholeNumber("--seed", options.seed, 0, kLargestSeed));
  // Without --momentum-max the range has zero width and all particles get the same momentum.
  double momentumMax = first.momentum;
  if (!options.momentumMax.empty()) {
    momentumMax =
        NkRunInput::ParseQuantity("--momentum-max", options.momentumMax,
                                  NkRunInput::MomentumUnits(), CLHEP::MeV);
    // The lower bound is --momentum itself, so the range handed to DrawParticles cannot be
    // reversed.
    NkRunInput::RequireInRange("--momentum-max [MeV/c] (at least --momentum)",
                               momentumMax, first.momentum, kHighestMomentum,
                               "'" + options.momentumMax + "'");
  }
  const double spreadDegrees =
      NkRunInput::ParseNumber("--spread", options.spread);
  NkRunInput::RequireInRange("--spread [degrees]", spreadDegrees, 0,
                             kWidestSpreadDegrees, "'" + options.spread + "'");

  plan.count = count;
  plan.threads = threads;
  plan.cores = cores;
  plan.seed = seed;
  plan.momentumMax = momentumMax;
  plan.spreadDegrees = spreadDegrees;
  return plan;
}

// The gun's first line: what is tracked, through what, on how many threads.
void PrintGunHeader(const std::vector<NkRunSettings>& types,
                    const NkEquationEntry& equation,
                    const NkStepperEntry& stepper, const GunPlan& plan,
                    int rankCount) {
  const NkRunSettings& first = types.front();
  const long count = plan.count;
  const long threads = plan.threads;
  const unsigned cores = plan.cores;
  const std::uint64_t seed = plan.seed;
  const double momentumMax = plan.momentumMax;
  const double spreadDegrees = plan.spreadDegrees;
  std::string typeNames;
  for (const NkRunSettings& type : types) {
    typeNames += (typeNames.empty() ? "" : ", ") + type.particleName;
  }
  std::cout << "nktrack gun: " << count << " particles (" << typeNames
            << "), |p| " << NkRunOutput::Number(first.momentum) << " to "
            << NkRunOutput::Number(momentumMax) << " MeV/c, within "
            << NkRunOutput::Number(spreadDegrees) << " degrees of "
            << Vector(first.direction) << ", from " << Vector(first.position)
            << " mm, seed " << seed << '\n'
            << "  field " << first.field->name << ", equation " << equation.name
            << ", stepper " << stepper.name << ", length "
            << NkRunOutput::Number(first.length) << " mm, accuracy "
            << NkRunOutput::Number(first.accuracy) << "; " << threads
            << " threads on " << cores << " cores";
  if (rankCount > 1) std::cout << ", on each of " << rankCount << " ranks";
  std::cout << '\n';
}

// Prints the job's summary and its warnings; returns the particles that
// completed, and in firstFailure why the first that did not stopped.
long PrintGunSummary(const std::vector<NkGunOutcome>& outcomes, long count,
                     std::size_t threadsRun, double seconds, bool terminal,
                     const std::vector<NkRankFigures>& figures, long warnings,
                     bool rankFigures, const NkRunSettings& first,
                     std::string& firstFailure) {
  long completed = 0, steps = 0, outsideLookups = 0, leftFitRegion = 0;
  std::vector<long> stepCounts, evaluationCounts;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const NkGunOutcome& o = outcomes[i];
    steps += o.steps;
    outsideLookups += o.outsideLookups;
    leftFitRegion += o.leftFitRegion ? 1 : 0;
    stepCounts.push_back(o.steps);
    evaluationCounts.push_back(o.fieldEvaluations);
    if (o.completed) {
      ++completed;
    } else if (firstFailure.empty()) {
      // Rows are visited by particle number, so this names the lowest-numbered failure, not the
      // one that happened first in time.
      firstFailure = "particle " + std::to_string(i) + ": " + o.failure;
    }
  }
  // A terminal already shows the finished progress bar; other output gets this line instead.
  if (!terminal) {
    std::cout << "tracked " << completed << " of " << count << " particles on "
              << threadsRun << " threads in "
              << NkRunOutput::Number(seconds) << " s\n";
  }
  Line("particles completed", std::to_string(completed) + " of " +
                                  std::to_string(count));
  Line("wall time [s]", NkRunOutput::Number(seconds));
  // A time of zero would make the rate infinite, so n/a is printed.
  Line("particles per second",
       seconds > 0 ? NkRunOutput::Number(count / seconds) : std::string("n/a"));
  Line("steps per second",
       seconds > 0 ? NkRunOutput::Number(steps / seconds) : std::string("n/a"));
  Line("steps per particle", Distribution(stepCounts));
  Line("field evaluations per particle", Distribution(evaluationCounts));
  if (warnings > 0) Line("library warnings", std::to_string(warnings));
  if (rankFigures) {
    for (int r = 0; r < static_cast<int>(figures.size()); ++r) {
      const NkRankFigures& f = figures[static_cast<std::size_t>(r)];
      Line("rank " + std::to_string(r),
           std::to_string(f.particles) + " particles on " +
               std::to_string(f.threads) + " threads in " +
               NkRunOutput::Number(f.seconds) + " s, " +
               NkRunOutput::Number(f.particles / f.seconds) + " particles/s, " +
               NkRunOutput::Number(f.steps / f.seconds) + " steps/s");
    }
  }
  if (std::string(first.field->name) == "map") {
    long evaluations = 0;
    // The share is taken of all field evaluations, since each lookup outside the map was counted
    // as an evaluation too.
    for (long e : evaluationCounts) evaluations += e;
    Line("lookups outside the map",
         std::to_string(outsideLookups) + " of " + std::to_string(evaluations));
    if (outsideLookups > 0) {
      std::cerr << "nktrack: warning: " << outsideLookups
                << " field lookups fell outside the map, where the field is "
                   "taken as zero\n";
    }
  }
  // Counts particles, not steps: one that was outside at the end of any step adds 1.
  if (leftFitRegion > 0) {
    std::cerr
        << "nktrack: warning: " << leftFitRegion << " of " << count
        << " particles left the region where the solenoid fit describes the "
           "magnet (r <= "
        << NkRunOutput::Number(NkDELPHIMagField::kFitRadius) << " mm, |z| <= "
        << NkRunOutput::Number(NkDELPHIMagField::kFitHalfLength) << " mm)\n";
  }
  return completed;
}

}  // namespace

// Returns 0 when all particles completed and 1 when some stopped early; bad options and failed
// starts leave as NkUsageError. The types must not be empty, as the first one supplies the field,
// length, start and chain settings for the whole run.
int NkGun::Run(const std::vector<NkRunSettings>& types,
               const NkStepperEntry& stepper, const NkGunOptions& options,
               bool libraryOutput, NkGunLayout* layout) {
  NkGunLayout oneProcess;
  NkGunLayout& ranks = layout != nullptr ? *layout : oneProcess;
  const NkRunSettings& first = types.front();
  const NkEquationEntry& equation = NkTracker::EquationFor(first);
  const GunPlan plan = PlanGun(types, stepper, options, ranks);
  const long count = plan.count;
  const long threads = plan.threads;

  // Opened (under a temporary name) before any tracking, so that a bad path
  // costs nothing and a failed run leaves no partial file.
  std::unique_ptr<NkOutputFileStream> csv;
  if (!options.csv.empty() && ranks.Leader()) {
    csv = std::make_unique<NkOutputFileStream>("--csv", options.csv,
                                               options.inputs);
    // Over several ranks the launcher kills the leader when another rank
    // dies: the path is checked now, the file made once every row is in.
    if (ranks.Ranks() > 1) csv.reset();
  }
  // The particles, their outcomes and the two per-particle tables of the
  // summary, held at once.
  const std::uint64_t perParticle =
      sizeof(GunParticle) + sizeof(NkGunOutcome) + 2 * sizeof(long);
  std::string refusal;
  // Asked before the tables are allocated, so that too large a count ends in a clear message and
  // not in a failure halfway through the run.
  if (!NkAvailableMemory::Enough(static_cast<std::uint64_t>(count) * perParticle, refusal)) {
    throw NkUsageError("--particles: tracking " + std::to_string(count) +
                       " particles " + refusal);
  }

  // Each rank draws the full list from the same seed and tracks only its share, so no particle has
  // to be sent between ranks.
  const std::vector<GunParticle> particles = DrawParticles(
      count, plan.seed, static_cast<int>(types.size()), first.momentum,
      plan.momentumMax, first.direction, plan.spreadDegrees * CLHEP::deg);
  // Sized in full before the threads start: workers write rows in place, and a vector that grew
  // would move them.
  std::vector<NkGunOutcome> outcomes(particles.size());
  std::unique_ptr<NkField> field(first.field->make(first.fieldParameters));

  PrintGunHeader(types, equation, stepper, plan, ranks.Ranks());

  // The library's own output from every thread: shown on stderr or
  // swallowed.  The handler is installed before the threads start.
  NullBuffer discard;
  // The sink and the handler below point to local objects, so both must be put back before this
  // function is left.
  std::streambuf* previousSink =
      NkSetCoutSink(libraryOutput ? std::cerr.rdbuf() : &discard);
  GunReports reports;
  NkExceptionHandler* previousHandler = NkSetExceptionHandler(&reports);

  GunRun run;
  run.types = &types;
  run.equation = &equation;
  run.stepper = &stepper;
  run.field = field.get();
  run.checksFitRegion = dynamic_cast<const NkDELPHIMagField*>(field.get()) != nullptr;
  run.particles = &particles;
  run.outcomes = &outcomes;
  run.next = ranks.ShareBegin(count);
  run.end = ranks.ShareEnd(count);
  // Set to the full number before any thread starts; counting up instead could show 0 to the
  // progress loop while threads were still being created.
  run.running = static_cast<int>(threads);
  const bool terminal = ranks.Leader() && isatty(STDOUT_FILENO) != 0;
  // Taken before the threads start, so the times include building the chains.
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  workers.reserve(static_cast<std::size_t>(threads));
  std::string threadFailure;
  for (long t = 0; t < threads; ++t) {
    try {
      workers.emplace_back(GunThread, &run, first.backward);
    } catch (const std::system_error& e) {
      // A memory or process limit: the threads that started share the
      // particles; their rows are the same for any count.
      threadFailure = e.what();
      // Takes off the threads that will never run. If 8 were asked for and the start at t = 5
      // fails, 3 are taken off and the 5 running ones remain.
      run.running -= static_cast<int>(threads - t);
      break;
    }
  }
  if (workers.empty()) {
    // Both are restored before the throw, because reports and discard end with this function.
    NkSetExceptionHandler(previousHandler);
    NkSetCoutSink(previousSink);
    throw NkUsageError("--threads: no tracking thread could be started (" +
                       threadFailure + ")");
  }
  if (!threadFailure.empty()) {
    std::cerr << "nktrack: warning: " << workers.size() << " of " << threads
              << " threads could be started (" << threadFailure << "); tracking on "
              << workers.size() << '\n';
  }
  const long share = run.end - ranks.ShareBegin(count);
  if (terminal) {
    while (run.running > 0) {
      DrawProgress(run.done, share);
      std::this_thread::sleep_for(kProgressPeriod);
    }
    DrawProgress(run.done, share);
    std::cout << '\n';
  }
  // Only after the joins are all rows written and visible here, and no thread can still call the
  // handler or the sink that are replaced next.
  for (std::thread& worker : workers) worker.join();
  NkSetExceptionHandler(previousHandler);
  NkSetCoutSink(previousSink);

  // Every rank's rows to the leader, which prints and writes for the job.
  NkRankFigures mine;
  mine.threads = static_cast<long>(workers.size());
  mine.particles = share;
  mine.warnings = reports.Warnings();
  // Only this rank's rows are summed; the others are still blank here.
  for (long i = ranks.ShareBegin(count); i < run.end; ++i) {
    mine.steps += outcomes[static_cast<std::size_t>(i)].steps;
  }
  mine.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  // Every rank gets to this call, the leader included, before the other ranks return.
  const std::vector<std::string> blocks =
      ranks.Gather(NkGunRows::Pack(mine, outcomes, ranks.ShareBegin(count), run.end));
  // The other ranks return 0 even if some of their particles stopped; the leader judges the whole
  // job from the gathered rows.
  if (!ranks.Leader()) return 0;
  if (!options.csv.empty() && !csv) {
    csv = std::make_unique<NkOutputFileStream>("--csv", options.csv,
                                               options.inputs);
  }
  std::vector<NkRankFigures> figures;
  long warnings = 0;
  // Rank r fills the rows from its own start up to the start of rank r + 1, so the shares join
  // without gaps. Afterwards the leader's table is complete and in particle order.
  for (int r = 0; r < ranks.Ranks(); ++r) {
    figures.push_back(NkGunRows::Unpack(blocks[static_cast<std::size_t>(r)], outcomes,
                                 ranks.ShareStart(count, r),
                                 ranks.ShareStart(count, r + 1)));
    warnings += figures.back().warnings;
  }
  // The whole job's time: from the leader's start to the last rank's rows.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();

  std::string firstFailure;
  const long completed = PrintGunSummary(
      outcomes, count, workers.size(), seconds, terminal, figures, warnings,
      options.rankFigures, first, firstFailure);
  // Written even when particles stopped early, so their rows can be examined; the return value
  // below still reports the failure.
  if (csv) {
    WriteGunCsv(csv->Stream(), types, particles, outcomes);
    csv->Commit("CSV");
  }
  if (completed < count) {
    std::cerr << "nktrack: error: " << (count - completed)
              << " particles stopped early; " << firstFailure << '\n';
    return 1;
  }
  return 0;
}
