#include "run/NkTracker.hh"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <CLHEP/Units/PhysicalConstants.h>

#include "run/NkRunInput.hh"
#include "run/NkRunOutput.hh"
#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "fields/NkCountingField.hh"
#include "fields/NkCachedMagneticField.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkMappedMagField.hh"
#include "host/NkErrorPropagatorData.hh"
#include "host/NkException.hh"
#include "management/NkFieldManager.hh"
#include "steppers/NkJacobianStepper.hh"
#include "track/NkFieldTrack.hh"
#include "track/NkSurfaceFrame.hh"

namespace {

// Library reports shown on the error stream per run; the rest are counted.
constexpr long kShownWarnings = 3;
// Trials one run may make in all: kTrialsPerStep for each step the step
// budget (--max-steps) allows, and at least kLeastTrialBudget.  A chord step
// of a finite state needs one or two trials on average and a few dozen at
// the very most, so a run that uses them up is stuck rather than long.
constexpr long kTrialsPerStep = 20;
constexpr long kLeastTrialBudget = 20000000;
long TrialBudget(long maximumSteps) {
  return std::max(kLeastTrialBudget, kTrialsPerStep * maximumSteps);
}
// Accuracy of the reference track that `compare` measures errors against
// where there is no exact solution.
constexpr double kReferenceAccuracy = 1e-10;

// A fatal report of the library, which ends the run.
class LibraryFailure : public std::runtime_error {
 public:
  LibraryFailure(const std::string& what, const char* origin, const char* code)
      : std::runtime_error(what), fOrigin(origin), fCode(code) {}
  const std::string& Origin() const { return fOrigin; }
  const std::string& Code() const { return fCode; }

 private:
  std::string fOrigin;
  std::string fCode;
};

std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Receives the library's reports during a run of the calling thread:
// warnings are counted (the first few kept, and shown unless the run says
// not), an event abort is remembered so the run stops after the step, and a
// fatal report ends the run at once.
class RunReports {
 public:
  explicit RunReports(bool print);
  ~RunReports();
  RunReports(const RunReports&) = delete;
  RunReports& operator=(const RunReports&) = delete;

  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message) {
    const std::string text =
        std::string(origin) + " (" + code + "): " + OneLine(message);
    if (severity == kNkWarning) {
      if (++fWarnings <= kShownWarnings) {
        fShown.push_back(text);
        if (fPrint) std::cerr << "nktrack: library warning: " << text << '\n';
      }
      return;
    }
    if (severity == kNkEventAbort) {
      if (fAbort.empty()) fAbort = text;
      return;
    }
    throw LibraryFailure(text, origin, code);
  }

  long Warnings() const { return fWarnings; }
  const std::vector<std::string>& Shown() const { return fShown; }
  const std::string& Abort() const { return fAbort; }

 private:
  bool fPrint;
  RunReports* fEnclosing;
  long fWarnings = 0;
  std::vector<std::string> fShown;
  std::string fAbort;
};

// The run each thread is in, if any.
thread_local RunReports* tCurrentRun = nullptr;

// The one handler of the process while runs are possible: a report goes to
// the run of the thread that raised it, or, outside a run, to the handler
// installed before (the library's default when there was none).
class ReportRouter : public NkExceptionHandler {
 public:
  ReportRouter() : fOutside(NkSetExceptionHandler(this)) {}

  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string& advice) override {
    if (tCurrentRun != nullptr) {
      tCurrentRun->Notify(origin, code, severity, message);
      return;
    }
    if (fOutside != nullptr) {
      fOutside->Notify(origin, code, severity, message, advice);
      return;
    }
    // Without a handler of the host's: the report on the error stream, and
    // a fatal one thrown as the library's default handler does.
    std::cerr << "nktrack: library report: " << origin << " (" << code
              << "): " << OneLine(message) << '\n';
    if (severity == kNkFatal) throw NkFatalException(origin, code, message);
  }

 private:
  NkExceptionHandler* fOutside;
};

RunReports::RunReports(bool print) : fPrint(print), fEnclosing(tCurrentRun) {
  NkTracker::PrepareReports();
  tCurrentRun = this;
}

RunReports::~RunReports() { tCurrentRun = fEnclosing; }

// A chord finder that remembers the error and length of the step it chose
// last, to tell whether AdvanceChordLimited integrated it again with the
// driver (it does when the error is not below accuracy x step).
class ObservingChordFinder : public NkChordFinder {
 public:
  explicit ObservingChordFinder(NkMagInt_Driver* driver)
      : NkChordFinder(driver) {}

  double FindNextChord(const NkFieldTrack& yStart, double stepMax,
                       NkFieldTrack& yEnd, double& dyErr, double epsStep,
                       double* pStepForAccuracy,
                       const Hep3Vector latestSafetyOrigin,
                       double latestSafetyRadius) override {
    const double step = NkChordFinder::FindNextChord(
        yStart, stepMax, yEnd, dyErr, epsStep, pStepForAccuracy,
        latestSafetyOrigin, latestSafetyRadius);
    fLastError = dyErr;
    fLastBound = epsStep * step;
    return step;
  }

  bool LastStepWasIntegratedAgain() const {
    return !(fLastError < fLastBound);
  }

 private:
  double fLastError = 0;
  double fLastBound = 0;
};

// The objects of one run, deleted in the reverse order of their building:
// the field manager first, then the chord finder (with the driver it owns),
// the stepper, the equation, the counting field and the field.
struct Chain {
  long fieldEvaluations = 0;
  std::unique_ptr<NkField> field;
  std::unique_ptr<NkCountingField> countingField;
  std::unique_ptr<NkCachedMagneticField> cache;  // in front of the counter
  std::unique_ptr<NkEquationOfMotion> equation;
  std::unique_ptr<NkMagIntegratorStepper> stepper;
  std::unique_ptr<NkJacobianStepper> carrier;  // steps with stepper
  std::unique_ptr<NkChordFinder> chordFinder;
  // The chord finder when it observes its steps (countReintegrations):
  // an override of its search, which costs the plain chord finder's step
  // in place.
  ObservingChordFinder* observer = nullptr;
  std::unique_ptr<NkFieldManager> fieldManager;
};

NkCoupling CouplingOf(const NkRunSettings& settings) {
  if (settings.magneticCharge != 0.0) return NkCoupling::kMagneticCharge;
  if (settings.spin.mag2() > 0.0) {
    return settings.edmCoupling != 0.0 ? NkCoupling::kChargeWithSpinAndEdm
                                       : NkCoupling::kChargeWithSpin;
  }
  if (settings.backward) return NkCoupling::kChargeBackward;
  return NkCoupling::kCharge;
}

// Puts the host's error propagation into backward mode for one run.
class BackwardMode {
 public:
  explicit BackwardMode(bool backward)
      : fData(NkErrorPropagatorData::GetErrorPropagatorData()),
        fPrevious(fData->GetMode()) {
    if (backward) fData->SetMode(kBackwardMode);
  }
  ~BackwardMode() { fData->SetMode(fPrevious); }
  BackwardMode(const BackwardMode&) = delete;
  BackwardMode& operator=(const BackwardMode&) = delete;

 private:
  static constexpr int kBackwardMode = 2;
  NkErrorPropagatorData* fData;
  int fPrevious;
};

// Position and momentum finite (slots 0-5 of the state), inline: the
// tracking loop asks after every step.
inline bool FinitePositionAndMomentum(const NkFieldTrack& track) {
  const double* y = track.GetStateArray();
  bool finite = true;
  for (int v = 0; v < 6; ++v) finite = finite && std::isfinite(y[v]);
  return finite;
}

NkStepPoint PointOf(const NkFieldTrack& track, double time) {
  return {track.GetCurveLength(), track.GetPosition(), track.GetMomentum(),
          track.GetKineticEnergy(), time, track.GetSpinVector()};
}

// Builds the run's chain: the field (the caller's or the catalogue's)
// behind the counting field and an optional cache, the equation, the
// stepper (carried by the Jacobian stepper when asked), the driver, the
// chord finder and the field manager.  Returns the field the run tracks in.
const NkField* BuildChain(const NkRunSettings& settings,
                          const NkStepperEntry& stepperEntry,
                          const NkEquationEntry& equationEntry, Chain& chain) {
  const NkField* field = settings.callerField;
  if (field == nullptr) {
    chain.field.reset(settings.field->make(settings.fieldParameters));
    field = chain.field.get();
  }
  chain.countingField.reset(
      new NkCountingField(field, &chain.fieldEvaluations));
  NkField* equationField = chain.countingField.get();
  if (settings.fieldCache > 0.0) {
    if (settings.field->kind != NkFieldKind::kMagnetic) {
      throw NkUsageError("--field-cache: only magnetic fields are cached");
    }
    chain.cache.reset(new NkCachedMagneticField(
        static_cast<NkMagneticField*>(equationField), settings.fieldCache));
    equationField = chain.cache.get();
  }
  chain.equation.reset(equationEntry.make(equationField));
  const NkCoupling coupling = CouplingOf(settings);
  chain.equation->SetChargeMomentumMass(
      coupling == NkCoupling::kMagneticCharge ? settings.magneticCharge
                                              : settings.charge,
      settings.momentum, settings.mass);
  if (equationEntry.setAnomaly != nullptr) {
    equationEntry.setAnomaly(chain.equation.get(), settings.anomaly);
  }
  if (equationEntry.setEdm != nullptr) {
    equationEntry.setEdm(chain.equation.get(), settings.edmCoupling);
  }
  const NkStepperArguments arguments = {
      chain.equation.get(), dynamic_cast<NkMag_EqRhs*>(chain.equation.get()),
      equationEntry.variables};
  chain.stepper.reset(stepperEntry.make(arguments));
  NkMagIntegratorStepper* stepping = chain.stepper.get();
  if (settings.carryJacobian) {
    const NkStepFieldRecord* fields =
        NkJacobianStepper::FieldsOf(chain.stepper.get());
    if (fields == nullptr || arguments.magneticEquation == nullptr) {
      throw NkUsageError(
          "--covariance: the stepper " + std::string(stepperEntry.name) +
          " carries no Jacobian with the equation " + equationEntry.name);
    }
    chain.carrier.reset(new NkJacobianStepper(chain.stepper.get(), *fields));
    stepping = chain.carrier.get();
  }
  auto* driver = new NkMagInt_Driver(settings.minimumStep, stepping,
                                     stepping->GetNumberOfVariables(), 0);
  if (settings.countReintegrations) {
    chain.observer = new ObservingChordFinder(driver);
    chain.chordFinder.reset(chain.observer);
  } else {
    chain.chordFinder.reset(new NkChordFinder(driver));
  }
  chain.chordFinder->SetDeltaChord(settings.deltaChord);
  chain.fieldManager.reset(new NkFieldManager(
      chain.countingField.get(), chain.chordFinder.get(),
      field->DoesFieldChangeEnergy()));
  chain.fieldManager->SetEpsilonMin(settings.accuracy);
  chain.fieldManager->SetEpsilonMax(settings.accuracy);
  chain.fieldManager->SetHoldMomentumMagnitude(settings.holdMomentum &&
                                               !settings.carryJacobian);
  return field;
}

// Why a run stops at its step or trial budget.
std::string BudgetStop(const NkRunSettings& settings, long steps, long trials,
                       long trialBudget, double s) {
  const bool stepLimit = steps >= settings.maximumSteps;
  std::ostringstream why;
  why << "stopped after " << steps << " steps and " << trials
      << " trials at s = " << s << " mm of " << settings.length << " mm: ";
  if (stepLimit) {
    why << "the step limit (" << settings.maximumSteps
        << " steps) was reached (" << settings.budgetAdvice << ")";
  } else {
    why << "the trial limit of " << trialBudget << " trials ("
        << kTrialsPerStep << " per step of the step limit, at least "
        << kLeastTrialBudget << ") was reached (" << settings.budgetAdvice
        << "; a run that needs this many trials per step is probably "
           "stuck)";
  }
  return why.str();
}

// The bound Jacobian of a completed run that carried one, from the
// curvilinear frame at its start to that at its end.
void TakeBoundJacobian(const Chain& chain, const NkFieldTrack& start,
                       const NkFieldTrack& end, NkRunResult& result) {
  NkSurfaceFrame::BoundMatrix T;
  result.hasJacobian = chain.carrier->GetBoundJacobian(
      NkSurfaceFrame::Curvilinear(start.GetPosition(),
                                  start.GetMomentumDirection()),
      NkSurfaceFrame::Curvilinear(end.GetPosition(),
                                  end.GetMomentumDirection()),
      end, T);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) result.boundJacobian[i][j] = T.m[i][j];
}

}  // namespace

const NkEquationEntry& NkTracker::EquationFor(const NkRunSettings& settings) {
  return NkRunCatalogue::FindEquation(*settings.field, CouplingOf(settings));
}

bool NkTracker::HasExactHelix(const NkRunSettings& settings) {
  return std::string(settings.field->name) == "uniform" &&
         CouplingOf(settings) != NkCoupling::kMagneticCharge;
}

double HelixCharge(const NkRunSettings& settings) {
  return settings.backward ? -settings.charge : settings.charge;
}

Hep3Vector NkTracker::HelixPosition(const Hep3Vector& x0, const Hep3Vector& u0,
                                    double charge, double momentum,
                                    const Hep3Vector& field, double s) {
  const double fieldMagnitude = field.mag();
  // Turning rate per path length: dp/ds = (q c / |p|) p x B.
  const double kappa = charge * CLHEP::c_light * fieldMagnitude / momentum;
  if (kappa == 0.0) return x0 + s * u0;
  const Hep3Vector b = field / fieldMagnitude;
  const Hep3Vector along = u0.dot(b) * b;
  const Hep3Vector across = u0 - along;
  const double phase = kappa * s;
  const double halfSine = std::sin(0.5 * phase);
  // 1 - cos written as 2 sin^2 keeps the small-angle limit accurate.
  return x0 + s * along + (std::sin(phase) / kappa) * across +
         (2.0 * halfSine * halfSine / kappa) * across.cross(b);
}

Hep3Vector NkTracker::ExactHelixPosition(const NkRunSettings& settings,
                                         double s) {
  return NkTracker::HelixPosition(settings.position, settings.direction,
                                  HelixCharge(settings), settings.momentum,
                                  settings.fieldParameters.magnetic, s);
}

void NkTracker::PrepareReports() { static ReportRouter router; }

NkRunResult NkTracker::Track(const NkRunSettings& settings,
                             const NkStepperEntry& stepperEntry) {
  const NkEquationEntry& equationEntry = NkTracker::EquationFor(settings);
  const std::string incompatible =
      NkRunCatalogue::StepperIncompatibility(stepperEntry, equationEntry);
  if (!incompatible.empty()) throw NkUsageError(incompatible);

  NkRunResult result;
  result.equation = equationEntry.name;
  RunReports reports(settings.printWarnings);
  const BackwardMode mode(settings.backward);
  Chain chain;
  bool checksFitRegion = false;
  try {
    const NkField* field =
        BuildChain(settings, stepperEntry, equationEntry, chain);
    checksFitRegion = settings.checksAlongPath &&
                      dynamic_cast<const NkDELPHIMagField*>(field) != nullptr;
  } catch (const LibraryFailure& failure) {
    result.failure = failure.what();
    result.failureOrigin = failure.Origin();
    result.failureCode = failure.Code();
    return result;
  }
  chain.fieldEvaluations = 0;  // count the stepping only
  NkMappedMagField::ResetOutsideLookups();

  const double mass = settings.mass;
  const double momentum = settings.momentum;
  const double kineticEnergy =
      momentum * momentum / (std::sqrt(momentum * momentum + mass * mass) + mass);
  NkFieldTrack track(settings.position, 0.0, settings.direction, kineticEnergy,
                     mass, settings.charge, settings.spin);
  track.SetChargeAndMoments(settings.charge, kNkNotSet, kNkNotSet,
                            settings.magneticCharge);
  // Without a time slot in the equation the time of flight is s / v, exact
  // in a magnetic field, where the speed does not change.
  const double inverseSpeed =
      std::sqrt(momentum * momentum + mass * mass) / (momentum * CLHEP::c_light);
  auto timeOf = [&](const NkFieldTrack& t) {
    return equationEntry.integratesTime ? t.GetLabTime()
                                        : t.GetCurveLength() * inverseSpeed;
  };
  // Each point goes to the caller's observer and into the helix distances
  // as it is made; the list keeps all of them only when asked to.
  const bool hasHelix =
      settings.checksAlongPath && NkTracker::HasExactHelix(settings);
  auto record = [&](const NkFieldTrack& t) {
    const NkStepPoint point = PointOf(t, timeOf(t));
    if (settings.onPoint) settings.onPoint(point);
    if (hasHelix) {
      const double distance =
          (point.position - NkTracker::ExactHelixPosition(settings, point.s))
              .mag();
      result.helixMaxDistance = std::max(result.helixMaxDistance, distance);
      result.helixEndDistance = distance;
    }
    if (checksFitRegion && !result.leftFitRegion &&
        !NkDELPHIMagField::Describes(point.position)) {
      result.leftFitRegion = true;
      result.firstOutsideFit = point;
    }
    if (settings.keepPoints || result.points.size() < 2) {
      result.points.push_back(point);
    } else {
      result.points.back() = point;
    }
  };
  record(track);
  const NkFieldTrack start = track;
  if (chain.carrier) chain.carrier->Reset(track);

  NkChordFinder* chordFinder = chain.fieldManager->GetChordFinder();
  NkFieldTrack stepStart = track;  // the state before each step, for onStep
  // Without an observer, helix distances, fit-region check or kept points
  // only the last point counts: the loop keeps the track after each step
  // (a plain copy) and makes its point once, when the loop ends.
  const bool everyPoint = settings.onPoint || hasHelix || checksFitRegion ||
                          settings.keepPoints;
  NkFieldTrack lastTrack = track;
  bool pointOwed = false;
  auto settle = [&]() {
    if (pointOwed) record(lastTrack);
    pointOwed = false;
  };
  const auto started = std::chrono::steady_clock::now();
  const long trialBudget = TrialBudget(settings.maximumSteps);
  try {
    while (track.GetCurveLength() < settings.length) {
      if (result.steps >= settings.maximumSteps ||
          chordFinder->GetTotalNoTrials() >= trialBudget) {
        result.failure =
            BudgetStop(settings, result.steps, chordFinder->GetTotalNoTrials(),
                       trialBudget, track.GetCurveLength());
        break;
      }
      const double before = track.GetCurveLength();
      const double request =
          std::min(settings.maximumStep, settings.length - before);
      if (settings.onStep) stepStart = track;
      chordFinder->AdvanceChordLimited(track, request, settings.accuracy,
                                       Hep3Vector(), 0.0);
      ++result.steps;
      const bool finite = FinitePositionAndMomentum(track);
      if (settings.onStep && reports.Abort().empty() && finite) {
        settings.onStep(stepStart, track, *chordFinder);
      }
      if (chain.observer && chain.observer->LastStepWasIntegratedAgain()) {
        ++result.accurateAdvances;
      }
      if (everyPoint) {
        record(track);
      } else {
        lastTrack = track;
        pointOwed = true;
      }
      if (!reports.Abort().empty()) {
        result.failure = reports.Abort();
        break;
      }
      if (!finite) {
        result.failure = "the track state became non-finite";
        break;
      }
      if (!(track.GetCurveLength() > before)) {
        std::ostringstream why;
        why << "no progress at s = " << before << " mm";
        result.failure = why.str();
        break;
      }
    }
  } catch (const LibraryFailure& failure) {
    result.failure = failure.what();
    result.failureOrigin = failure.Origin();
    result.failureCode = failure.Code();
  }
  settle();
  result.seconds = std::chrono::duration<double>(
                       std::chrono::steady_clock::now() - started)
                       .count();
  result.completed = result.failure.empty();
  result.trials = chordFinder->GetTotalNoTrials();
  result.fieldEvaluations = chain.fieldEvaluations;
  result.fieldCalls = chain.cache ? chain.cache->GetCallCount()
                                  : chain.fieldEvaluations;
  result.warnings = reports.Warnings();
  result.shownWarnings = reports.Shown();
  result.outsideLookups = NkMappedMagField::OutsideLookups();

  result.hasHelix = hasHelix;
  if (chain.carrier && result.completed) {
    TakeBoundJacobian(chain, start, track, result);
  }
  return result;
}

NkComparisonReference NkTracker::ReferenceFor(const NkRunSettings& settings) {
  NkComparisonReference reference;
  if (NkTracker::HasExactHelix(settings)) {
    reference.description = "the exact helix";
    reference.end = NkTracker::ExactHelixPosition(settings, settings.length);
    return reference;
  }
  NkRunSettings precise = settings;
  precise.accuracy = kReferenceAccuracy;
  // Only the end point counts.
  precise.keepPoints = false;
  precise.countReintegrations = false;
  precise.checksAlongPath = false;
  const NkStepperEntry* stepper =
      &NkRunCatalogue::FindStepper("NkClassicalRK4");
  for (const NkStepperEntry& entry : NkRunCatalogue::Steppers()) {
    if (std::string(entry.name) == "NkCashKarpRKF45") stepper = &entry;
  }
  const NkRunResult r = NkTracker::Track(precise, *stepper);
  if (!r.completed) {
    reference.failure = r.failure;
    return reference;
  }
  reference.end = r.points.back().position;
  reference.description = std::string("a reference track (") + stepper->name +
                          ", accuracy " +
                          NkRunOutput::Number(kReferenceAccuracy) + ")";
  return reference;
}

NkComparisonRow NkTracker::CompareStepper(
    const NkRunSettings& settings, const NkStepperEntry& stepper,
    const NkComparisonReference& reference) {
  NkComparisonRow row;
  row.stepper = stepper.name;
  row.accuracy = settings.accuracy;
  const std::string incompatible = NkRunCatalogue::StepperIncompatibility(
      stepper, NkTracker::EquationFor(settings));
  if (!incompatible.empty()) {
    row.applicable = false;
    row.status = "not applicable: " + incompatible;
    return row;
  }
  // The row needs the end point and the counts only: no points kept, no
  // re-integrations counted (the chord finder steps in place), no helix
  // distances or fit-region check along the path.
  NkRunSettings measured = settings;
  measured.keepPoints = false;
  measured.countReintegrations = false;
  measured.checksAlongPath = false;
  const NkRunResult r = NkTracker::Track(measured, stepper);
  if (!r.completed) {
    row.status = "stopped: " + r.failure;
    return row;
  }
  row.ran = true;
  row.status = "ok";
  row.steps = r.steps;
  row.trials = r.trials;
  row.fieldEvaluations = r.fieldEvaluations;
  row.endError = (r.points.back().position - reference.end).mag();
  row.seconds = r.seconds;
  return row;
}
