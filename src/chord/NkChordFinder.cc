#include "chord/NkChordFinder.hh"

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>
#include <typeinfo>

#include "chord/NkChordFinderSaf.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "steppers/NkClassicalRK4.hh"

namespace {
// Position and momentum: the slots every stepper writes.
constexpr int kPhaseSlots = 6;
constexpr double kDefaultFractionLast = 1.0;
constexpr double kDefaultFractionNext = 0.98;
constexpr double kSelectDefault = -1.0;
// NewStep: never more than this growth per trial ...
constexpr double kMaxGrowthPerTrial = 1000.0;
// ... and, when the chord proposal collapses below kCollapseFraction of the
// last step, these fixed shrinks depending on how far off the chord was.
constexpr double kCollapseFraction = 0.001;
constexpr double kFarOffChord = 1000.0, kFarOffShrink = 0.03;
constexpr double kWellOffChord = 100.0, kWellOffShrink = 0.1;
constexpr double kNearChordShrink = 0.5;
constexpr double kSmallestTrial = 1e-6;  // mm, replaces a zero trial
// Shrink after a failed trial whose chord distance was not a number.
constexpr double kNonNumberShrink = 0.1;

// Curve points.  A point E this little beyond B still counts as on the
// chord (rounding); one farther off is replaced by the midpoint.
constexpr double kChordFractionSlack = 1e-6;
constexpr double kMidpointFraction = 0.5;
constexpr int kCurvePointPrecision = 14;  // left on Nkcout
// Distances to the surface at most this small (mm) mean the point is on it.
constexpr double kOnSurfaceDistance = 1e-12;
// Limits of the interpolated step: a step that is not positive becomes a
// tenth of the distance to F (or B); one that reaches F (or B), or the
// curve length available, becomes half of it.
constexpr double kBackOffFraction = 0.1;
constexpr double kHalfway = 0.5;
// Room for one warning of the advance path, formatted on the stack.
constexpr int kReportLength = 1024;
// Where the reports of a search on the track itself come from.
constexpr const char* kInPlaceOrigin = "NkChordFinder::FindNextChord()";
}  // namespace

NkChordFinder::NkChordFinder(NkMagInt_Driver* pIntegrationDriver)
    : fDriver(pIntegrationDriver) {
  if (!fDriver) {
    NkException("NkChordFinder::NkChordFinder()", "GeomField0002", kNkFatal,
                "No integration driver given to the chord finder.");
  }
  SetFractions_Last_Next(fFractionLast, fFractionNextEstimate);
}

NkChordFinder::NkChordFinder(NkMagneticField* theMagField, double stepMinimum,
                             NkMagIntegratorStepper* pItsStepper) {
  fOwnedEquation = new NkMag_UsualEqRhs(theMagField);
  fUnconstrainedStepEstimate = kNkNotSet;
  SetFractions_Last_Next(fFractionLast, fFractionNextEstimate);

  NkMagIntegratorStepper* stepper = pItsStepper;
  if (stepper == nullptr) {
    fDefaultStepper = new NkClassicalRK4(fOwnedEquation, 6);
    fAllocatedStepper = true;
    stepper = fDefaultStepper;
  }
  fDriver = new NkMagInt_Driver(stepMinimum, stepper,
                                stepper->GetNumberOfVariables(), 1);
}

NkChordFinder::~NkChordFinder() {
  delete fOwnedEquation;
  if (fAllocatedStepper) delete fDefaultStepper;
  delete fDriver;
  if (fStatsVerbose) NkChordFinder::PrintStatistics();
}

void NkChordFinder::SetDeltaChord(double newDeltaChord) {
  if (newDeltaChord > 0.0 && std::isfinite(newDeltaChord)) {
    fDeltaChord = newDeltaChord;
  } else {
    Nkcerr << "NkChordFinder::SetDeltaChord: Invalid delta chord "
           << newDeltaChord << " must be positive and finite; it stays "
           << fDeltaChord << std::endl;
  }
}

void NkChordFinder::SetFractions_Last_Next(double fractLast,
                                           double fractNext) {
  if (fractLast == kSelectDefault) fractLast = kDefaultFractionLast;
  if (fractNext == kSelectDefault) fractNext = kDefaultFractionNext;

  if (fStatsVerbose) {
    Nkcout << " ChordFnd> Trying to set fractions: "
           << " first " << fFirstFraction << " last " << fractLast
           << " next " << fractNext << " and multiple " << fMultiple
           << std::endl;
  }

  if (fractLast > 0.0 && fractLast <= 1.0) {
    fFractionLast = fractLast;
  } else {
    Nkcerr << "NkChordFinder::SetFractions_Last_Next: Invalid "
           << " fraction Last = " << fractLast
           << " must be  0 <  fractionLast <= 1 " << std::endl;
  }
  if (fractNext > 0.0 && fractNext < 1.0) {
    fFractionNextEstimate = fractNext;
  } else {
    Nkcerr << "NkChordFinder:: SetFractions_Last_Next: Invalid "
           << " fraction Next = " << fractNext
           << " must be  0 <  fractionNext < 1 " << std::endl;
  }
}

double NkChordFinder::FinishChordStep(NkFieldTrack& yCurrent,
                                      const NkFieldTrack& yEnd,
                                      double stepPossible, double dyErr,
                                      double epsStep, double stepForAccuracy,
                                      double startCurveLength) {
  if (fLastSearchRefused) return 0.0;
  if (LeavesCurveLength(stepPossible, startCurveLength)) {
    RefuseUnrepresentableStep(stepPossible, startCurveLength);
    return 0.0;
  }
  // A NaN error fails this test and takes the accurate path.  The end
  // state is finite: the search refuses any other.
  if (dyErr < epsStep * stepPossible) {
    yCurrent = yEnd;
    return stepPossible;
  }
  return AdvanceAccurately(yCurrent, stepPossible, epsStep, stepForAccuracy,
                           startCurveLength);
}

double NkChordFinder::AdvanceAccurately(NkFieldTrack& yCurrent,
                                        double stepPossible, double epsStep,
                                        double stepForAccuracy,
                                        double startCurveLength) {
  // A driver that stops short says so through the length returned here.
  const bool reportsStoppedShort = fDriver->ReportsStoppedShort();
  fDriver->SetReportsStoppedShort(false);
  const bool fullStepDone = fDriver->AccurateAdvance(yCurrent, stepPossible,
                                                     epsStep, stepForAccuracy);
  fDriver->SetReportsStoppedShort(reportsStoppedShort);
  if (fullStepDone) return stepPossible;
  const double advanced = yCurrent.GetCurveLength() - startCurveLength;
  if (fDriver->MissedAccuracy()) {
    ReportInaccurateStep(advanced, startCurveLength, epsStep);
  }
  return advanced;
}

void NkChordFinder::ReportInaccurateStep(double advanced,
                                         double startCurveLength,
                                         double epsStep) const {
  long count = 0;
  const NkMagInt_Driver::WarningForm form = NkMagInt_Driver::CountWarning(
      NkMagInt_Driver::kChordMissedAccuracyWarning, count);
  if (form == NkMagInt_Driver::WarningForm::kQuiet) return;
  // Formatted on the stack: a warning on the advance path allocates nothing.
  char message[kReportLength];
  int used = 0;
  if (form == NkMagInt_Driver::WarningForm::kCount) {
    used = NkMagInt_Driver::AppendFormatted(message, sizeof message, 0,
                         "%ld chord steps on this thread missed the accuracy "
                         "asked (after the first %ld only each tenfold count "
                         "is reported).  The last: ",
                         count, NkMagInt_Driver::kFullWarnings);
  }
  NkMagInt_Driver::AppendFormatted(message, sizeof message, used,
                "The step of %g mm from curve length %g mm did not meet the "
                "accuracy asked (%g): %d sub-step(s) at or below the minimum "
                "step of %g mm, worst error %g times the accuracy asked.",
                advanced, startCurveLength, epsStep,
                fDriver->GetInaccurateSubSteps(), fDriver->GetMinimumStep(),
                fDriver->GetWorstErrorRatio());
  NkException("NkChordFinder::AdvanceChordLimited()", "GeomField1002",
              kNkWarning, message,
              "Lower the minimum step, or use a helical stepper where the "
              "radius of curvature lies below it.");
}

void NkChordFinder::RefuseUnrepresentableStep(double step,
                                              double curveLength) const {
  std::ostringstream message;
  message << "Invalid run condition." << std::endl
          << "The step of " << step
          << " mm is below the representable increment of the curve length "
          << curveLength << " mm: the track would not advance." << std::endl
          << "Aborting event.";
  NkException("NkChordFinder::AdvanceChordLimited()", "GeomField0003",
              kNkEventAbort, message,
              "Start the curve length of each track near zero.");
}

void NkChordFinder::RefuseStart(const NkFieldTrack& yStart, const char* what,
                                const char* origin) const {
  std::ostringstream message;
  message << "Invalid run condition." << std::endl
          << "No step is taken: the " << what << "." << std::endl
          << "  Start " << yStart << std::endl
          << "Aborting event.";
  NkException(origin, "GeomField0003", kNkEventAbort, message);
}

const char* NkChordFinder::UnusableStart(const NkFieldTrack& yStart,
                                         double stepMax) const {
  if (const char* part = NkMagInt_Driver::UnusableStatePart(yStart)) {
    return part;
  }
  if (std::isnan(stepMax)) return "maximum step is not a number";
  return nullptr;
}

const char* NkChordFinder::UnusableStartField(
    const NkFieldTrack& yStart) const {
  double y[kStateArrayLength];
  double dydx[kStateArrayLength] = {};
  double field[kMaxFieldComponents] = {};
  yStart.StoreToArray(y);
  NkEquationOfMotion* equation = fDriver->GetStepper()->GetEquationOfMotion();
  equation->EvaluateRhsReturnB(y, dydx, field);
  for (int i = 0; i < kMaxFieldComponents; ++i) {
    if (!std::isfinite(field[i])) {
      return "field at the start point is not finite";
    }
  }
  for (int i = 0; i < kPhaseSlots; ++i) {
    if (!std::isfinite(dydx[i])) {
      return "force at the start point is not finite (see the charge, "
             "momentum and mass given to the equation of motion)";
    }
  }
  return nullptr;
}

double NkChordFinder::FindNextChord(const NkFieldTrack& yStart,
                                    double stepMax, NkFieldTrack& yEnd,
                                    double& dyErrPos, double epsStep,
                                    double* pStepForAccuracy,
                                    const Hep3Vector /*latestSafetyOrigin*/,
                                    double /*latestSafetyRadius*/) {
  return SearchChord(yStart, FirstTrial(stepMax), stepMax, yEnd, dyErrPos, epsStep,
                     pStepForAccuracy, nullptr, 0.0,
                     "NkChordFinder::FindNextChord()");
}

// Forced inline: its two callers are each one chord step's whole work, and
// the call and its spills would cost a tenth of a step.
[[gnu::always_inline]] inline void NkChordFinder::TakeFirstTrial(
    const NkFieldTrack& yStart, const double yStartArray[kStateArrayLength],
    double dydx[kStateArrayLength], double stepTrial,
    double yTrialEnd[kStateArrayLength], double& dChordStep, double& dyErrPos,
    bool& finiteEnd) {
  // Every stepper writes the position and momentum slots of a trial's end;
  // the load reads some of the others, which a helical step leaves.
  for (int i = kPhaseSlots; i < kStateArrayLength; ++i) yTrialEnd[i] = 0.0;
  // Filled only for a stepper that reads it.
  StartDerivatives(yStartArray, dydx);
  // yStartArray holds yStart's own state: the trial starts from yStart's
  // kept |p| values.
  fDriver->QuickTrialFrom(yStart, dydx, stepTrial, yTrialEnd, dChordStep,
                          dyErrPos, finiteEnd);
}

// Forced inline into its two callers (see TakeFirstTrial).
[[gnu::always_inline]] inline double NkChordFinder::RunTrials(
    const NkFieldTrack& yStart, const double yStartArray[kStateArrayLength],
    const double dydx[kStateArrayLength], double stepTrial, double dChordStep,
    bool finiteEnd, double stepMax, double yTrialEnd[kStateArrayLength],
    double& dyErrPos, const Hep3Vector* safetyOrigin, double safetyRadius,
    const char* origin, const char*& refusal) {
  double newStepEstimate = 0.0;
  bool startFieldChecked = false;
  int noTrials = 1;
  for (;; ++noTrials) {
    if (noTrials > 1) {
      fDriver->QuickTrialFrom(yStart, dydx, stepTrial, yTrialEnd, dChordStep,
                              dyErrPos, finiteEnd);
    }
    if (!finiteEnd && !startFieldChecked) {
      // Either the trial was too long for the arithmetic, or the field or
      // the force is not finite where the step starts, or the field is not
      // finite where the trial went: then no trial that reaches it helps,
      // and shorter ones would creep up to it by ever smaller steps.
      startFieldChecked = true;
      if (const char* what = UnusableStartField(yStart)) {
        refusal = what;
        return 0.0;
      }
      if (const char* what =
              fDriver->DescribeNonFiniteFieldAhead(yStartArray, stepTrial)) {
        refusal = what;
        return 0.0;
      }
    }
    const bool validEndPoint =
        finiteEnd &&
        ((dChordStep <= fDeltaChord) ||
         (safetyOrigin &&
          CalculatePointInside(
              *safetyOrigin, safetyRadius,
              Hep3Vector(yTrialEnd[0], yTrialEnd[1], yTrialEnd[2]))));
    if (validEndPoint) {
      // NewStep's estimate alone: its next trial is not needed.
      newStepEstimate =
          AcceptedStepEstimate(stepTrial, dChordStep, newStepEstimate);
      break;
    }
    const double stepForChord =
        NewStep(stepTrial, dChordStep, newStepEstimate);
    if (noTrials >= kMaxTrialsPerCall) {
      NkFieldTrack lastTrial = yStart;
      fDriver->LoadTrialEnd(lastTrial, yStartArray, yTrialEnd, stepTrial,
                            yStart.GetCurveLength());
      WarnTrialBound(yStart, lastTrial, stepTrial, dChordStep, origin);
      if (!finiteEnd) {
        refusal = "state after the last trial is not finite";
        return 0.0;
      }
      // A straight trial bounds no step (see AcceptedStepEstimate).
      if (dChordStep == 0.0) newStepEstimate = kNkNotSet;
      break;
    }
    stepTrial = NextTrialAfterFailure(stepTrial, stepForChord, stepMax);
  }
  AccumulateStatistics(
      noTrials, newStepEstimate * fDriver->GetStepper()->NextChordStepScale());
  return stepTrial;
}

double NkChordFinder::SearchChord(const NkFieldTrack& yStart,
                                  double firstTrial, double stepMax,
                                  NkFieldTrack& yEnd, double& dyErrPos,
                                  double epsStep, double* pStepForAccuracy,
                                  const Hep3Vector* safetyOrigin,
                                  double safetyRadius, const char* origin) {
  if (!CanIntegrate()) {
    yEnd = yStart;
    dyErrPos = 0.0;
    if (pStepForAccuracy) *pStepForAccuracy = 0.0;
    return 0.0;
  }
  fLastSearchRefused = false;
  if (const char* what = UnusableStart(yStart, stepMax)) {
    return RefusedSearch(yStart, what, origin, yEnd, dyErrPos,
                         pStepForAccuracy);
  }
  double yStartArray[kStateArrayLength];
  double yTrialEnd[kStateArrayLength];
  double dydx[kStateArrayLength];
  yStart.StoreToArray(yStartArray);
  double dChordStep = 0.0;
  bool finiteEnd = false;
  TakeFirstTrial(yStart, yStartArray, dydx, firstTrial, yTrialEnd, dChordStep,
                 dyErrPos, finiteEnd);
  const char* refusal = nullptr;
  const double stepTrial =
      RunTrials(yStart, yStartArray, dydx, firstTrial, dChordStep, finiteEnd,
                stepMax, yTrialEnd, dyErrPos, safetyOrigin, safetyRadius,
                origin, refusal);
  if (refusal) {
    return RefusedSearch(yStart, refusal, origin, yEnd, dyErrPos,
                         pStepForAccuracy);
  }
  if (pStepForAccuracy) {
    *pStepForAccuracy = StepForAccuracy(dyErrPos, epsStep, stepTrial);
  }
  // Loaded with the start's rest mass into yEnd, which keeps its own in an
  // assignment: directly when the two agree, else through a copy.
  if (yEnd.GetRestMass() == yStart.GetRestMass()) {
    // The load sets every member but these (and the rest mass).
    yEnd.CopyChargeAndMoments(yStart);
    fDriver->LoadTrialEnd(yEnd, yStartArray, yTrialEnd, stepTrial,
                          yStart.GetCurveLength(), &yStart);
  } else {
    NkFieldTrack yCurrent = yStart;
    fDriver->LoadTrialEnd(yCurrent, yStartArray, yTrialEnd, stepTrial,
                          yStart.GetCurveLength(), &yStart);
    yEnd = yCurrent;
  }
  return stepTrial;
}

double NkChordFinder::ChordStepInPlace(NkFieldTrack& track, double stepMax,
                                       double epsStep,
                                       double startCurveLength) {
  if (const char* what = UnusableStart(track, stepMax)) {
    RefuseStart(track, what, kInPlaceOrigin);
    return 0.0;
  }
  // The trials start from the track's own state array; the track changes
  // only with the load of the end taken.
  const double* yStartArray = track.GetStateArray();
  const double stepTrial = FirstTrial(stepMax);
  double yTrialEnd[kStateArrayLength];
  double dydx[kStateArrayLength];
  double dChordStep = 0.0, dyErr = 0.0;
  bool finiteEnd = false;
  TakeFirstTrial(track, yStartArray, dydx, stepTrial, yTrialEnd, dChordStep,
                 dyErr, finiteEnd);
  return ChordStepAfterFirstTrial(track, stepMax, epsStep, startCurveLength,
                                  dydx, stepTrial, yTrialEnd, dChordStep,
                                  dyErr, finiteEnd);
}

double NkChordFinder::ChordStepAfterFirstTrial(
    NkFieldTrack& track, double stepMax, double epsStep,
    double startCurveLength, const double dydx[kStateArrayLength],
    double firstTrial, double yTrialEnd[kStateArrayLength], double dChordStep,
    double dyErr, bool finiteEnd) {
  const char* refusal = nullptr;
  const double stepTrial =
      RunTrials(track, track.GetStateArray(), dydx, firstTrial, dChordStep,
                finiteEnd, stepMax, yTrialEnd, dyErr, nullptr, 0.0,
                kInPlaceOrigin, refusal);
  if (refusal) {
    RefuseStart(track, refusal, kInPlaceOrigin);
    return 0.0;
  }
  if (LeavesCurveLength(stepTrial, startCurveLength)) {
    RefuseUnrepresentableStep(stepTrial, startCurveLength);
    return 0.0;
  }
  // A NaN error fails this test and takes the accurate path.  The end
  // state is finite: the trials refuse any other.
  if (dyErr < epsStep * stepTrial) {
    fDriver->LoadChordStepEnd(track, yTrialEnd, stepTrial);
    return stepTrial;
  }
  return AdvanceAccurately(track, stepTrial, epsStep,
                           StepForAccuracy(dyErr, epsStep, stepTrial),
                           startCurveLength);
}

double NkChordFinder::AdvanceChordLimited(NkFieldTrack& yCurrent,
                                          double stepMax, double epsStep,
                                          const Hep3Vector latestSafetyOrigin,
                                          double latestSafetyRadius) {
  // The usual chord step first: this class's own search, a track that
  // knows itself usable (the end of the last chord step), the accuracy the
  // general step last found usable for it (see fQuickAccuracy) and a
  // longest step that is positive and changes the curve length (from
  // a finite length, one comparison tells both; a NaN fails it).
  const double startCurveLength = yCurrent.GetCurveLength();
  if (yCurrent.IsKnownUsable() && epsStep == fQuickAccuracy &&
      startCurveLength + stepMax > startCurveLength) {
    return fDriver->DoesHoldMomentumMagnitude()
               ? QuickChordStep<true>(yCurrent, stepMax, epsStep)
               : QuickChordStep<false>(yCurrent, stepMax, epsStep);
  }
  return GeneralChordStep(yCurrent, stepMax, epsStep, latestSafetyOrigin,
                          latestSafetyRadius);
}

template <bool kHoldsMomentum>
double NkChordFinder::QuickChordStep(NkFieldTrack& track, double stepMax,
                                     double epsStep) {
  // The stepper is read once: the calls below cannot replace the driver's.
  NkMagIntegratorStepper* const stepper = fDriver->GetStepper();
  stepper->SetAccuracyInUse(epsStep);
  // Positive: the estimate is kept only when positive, and so is stepMax.
  const double stepTrial = FirstTrial(stepMax);
  double dChordStep = 0.0, dyErr = 0.0, endMomentumSq = 0.0, heldScale = 1.0;
  if (stepper->NeedsStartDerivatives()) {
    StartDerivatives(track.GetStateArray(), fQuickStartDerivatives);
  }
  const bool finiteEnd = fDriver->QuickChordTrial(
      stepper, track, fQuickStartDerivatives, stepTrial, fQuickTrialEnd,
      dChordStep, dyErr, endMomentumSq, heldScale, kHoldsMomentum);
  // Its first trial is taken straight when it is within the delta chord
  // and accurate; any other outcome goes on from that trial as the general
  // step does.
  const double startCurveLength = track.GetCurveLength();
  if (finiteEnd && dChordStep <= fDeltaChord && dyErr < epsStep * stepTrial &&
      startCurveLength + stepTrial > startCurveLength) {
    // One trial: the largest count is at least that already (the quick
    // step starts only after a counted search).
    const double estimate = AcceptedStepEstimate(stepTrial, dChordStep, 0.0) *
                            stepper->NextChordStepScale();
    if (estimate > 0.0) fUnconstrainedStepEstimate = estimate;
    ++fNoCalls;
    fDriver->LoadPlainChordStepEnd(track, fQuickTrialEnd, stepTrial,
                                   kHoldsMomentum, endMomentumSq, heldScale);
    return stepTrial;
  }
  return QuickStepAfterFirstTrial(track, stepMax, epsStep, startCurveLength,
                                  stepTrial, dChordStep, dyErr, finiteEnd,
                                  heldScale);
}

// Out of line: the quick step's rare case.
[[gnu::noinline]] double NkChordFinder::QuickStepAfterFirstTrial(NkFieldTrack& track,
                                               double stepMax, double epsStep,
                                               double startCurveLength,
                                               double firstTrial,
                                               double dChordStep, double dyErr,
                                               bool finiteEnd,
                                               double heldScale) {
  // The quick trial leaves the held rescale of its end (a factor 1 when
  // |p| is free) to whoever takes the end.
  for (int i = 3; i < 6; ++i) fQuickTrialEnd[i] *= heldScale;
  return ChordStepAfterFirstTrial(track, stepMax, epsStep, startCurveLength,
                                  fQuickStartDerivatives, firstTrial,
                                  fQuickTrialEnd, dChordStep, dyErr,
                                  finiteEnd);
}

// Out of line, so that AdvanceChordLimited needs no frame of its own.
[[gnu::noinline]] double NkChordFinder::GeneralChordStep(NkFieldTrack& yCurrent, double stepMax,
                                       double epsStep,
                                       const Hep3Vector& latestSafetyOrigin,
                                       double latestSafetyRadius) {
  if (!CanIntegrate()) return 0.0;
  const bool ownSearch = typeid(*this) == typeid(NkChordFinder);
  // The quick step loads the end of six integrated variables only, with
  // the rates of the times at the start (energy conserved), and leaves the
  // largest trial count alone: it starts once a search was counted (see
  // the search in place below).
  if (fSearchInPlace == SearchInPlace::kNotYetKnown &&
      !(ownSearch && fDriver->GetNumberOfVariables() == kPhaseSlots)) {
    fSearchInPlace = SearchInPlace::kGeneral;
  }
  if (!NkMagInt_Driver::IsUsableAccuracy(epsStep)) {
    NkMagInt_Driver::RefuseAccuracy("NkChordFinder::AdvanceChordLimited()",
                                    epsStep);
    return 0.0;
  }
  if (fSearchInPlace == SearchInPlace::kQuick) fQuickAccuracy = epsStep;
  fDriver->GetStepper()->SetAccuracyInUse(epsStep);
  const double startCurveLength = yCurrent.GetCurveLength();
  // No trial can help when even the longest step leaves the curve length
  // as it is (a finite length: the rest is refused with the state).
  if (LeavesCurveLength(stepMax, startCurveLength)) {
    RefuseUnrepresentableStep(stepMax, startCurveLength);
    return 0.0;
  }
  // FindNextChord is this class's own: search straight on yCurrent.
  if (ownSearch) {
    const double advanced =
        ChordStepInPlace(yCurrent, stepMax, epsStep, startCurveLength);
    if (fSearchInPlace == SearchInPlace::kNotYetKnown && fMaxTrials > 0 &&
        fDriver->IsEnergyConserving()) {
      fSearchInPlace = SearchInPlace::kQuick;
      fQuickAccuracy = epsStep;
    }
    return advanced;
  }
  double dyErr = 0.0;
  double stepForAccuracy = 0.0;
  NkFieldTrack yEnd = yCurrent;
  const double stepPossible =
      FindNextChord(yCurrent, stepMax, yEnd, dyErr, epsStep, &stepForAccuracy,
                    latestSafetyOrigin, latestSafetyRadius);
  return FinishChordStep(yCurrent, yEnd, stepPossible, dyErr, epsStep,
                         stepForAccuracy, startCurveLength);
}

double NkChordFinder::RefusedSearch(const NkFieldTrack& yStart,
                                    const char* what, const char* origin,
                                    NkFieldTrack& yEnd, double& dyErrPos,
                                    double* pStepForAccuracy) {
  RefuseStart(yStart, what, origin);
  fLastSearchRefused = true;
  yEnd = yStart;
  dyErrPos = 0.0;
  if (pStepForAccuracy) *pStepForAccuracy = 0.0;
  return 0.0;
}

bool NkChordFinder::CanIntegrate() const {
  return fDriver && fDriver->GetStepper();
}

void NkChordFinder::StartDerivatives(const double yStart[kStateArrayLength],
                                     double dydx[kStateArrayLength]) const {
  NkMagIntegratorStepper* stepper = fDriver->GetStepper();
  if (!stepper->NeedsStartDerivatives()) return;
  // The slots an equation leaves are zero.
  for (int i = 0; i < kStateArrayLength; ++i) dydx[i] = 0.0;
  stepper->ComputeRightHandSide(yStart, dydx);
}

double NkChordFinder::NextTrialAfterFailure(double stepTrial,
                                            double stepForChord,
                                            double stepMax) const {
  double next;
  if (stepTrial <= 0.0) {
    next = stepForChord;
  } else if (stepForChord <= stepTrial) {
    next = std::fmin(stepForChord, fFractionLast * stepTrial);
  } else {
    // Only a chord distance that is not a number proposes a longer step.
    next = kNonNumberShrink * stepTrial;
  }
  // A zero trial is replaced by a fixed short one, and a non-positive one
  // by the chord proposal; neither may take the step beyond its maximum.
  if (stepMax >= 0.0 && next > stepMax) next = stepMax;
  return next;
}

void NkChordFinder::AccumulateStatistics(int noTrials,
                                         double newStepEstimate) {
  if (newStepEstimate > 0.0) fUnconstrainedStepEstimate = newStepEstimate;
  fTrialsAfterFirst += noTrials - 1;
  ++fNoCalls;
  if (noTrials > fMaxTrials) fMaxTrials = noTrials;
}

double NkChordFinder::StepForAccuracy(double dyErr, double epsStep,
                                      double stepTrial) const {
  const double relativeError = dyErr / (epsStep * stepTrial);
  if (relativeError > 1.0) {
    return fDriver->ComputeNewStepSize(relativeError, stepTrial);
  }
  return 0.0;
}

void NkChordFinder::WarnTrialBound(const NkFieldTrack& yStart,
                                   const NkFieldTrack& lastTrial,
                                   double stepTrial, double dChordStep,
                                   const char* origin) const {
  long count = 0;
  const NkMagInt_Driver::WarningForm form = NkMagInt_Driver::CountWarning(
      NkMagInt_Driver::kTrialBoundWarning, count);
  if (form == NkMagInt_Driver::WarningForm::kQuiet) return;
  char message[kReportLength];
  int used = 0;
  if (form == NkMagInt_Driver::WarningForm::kCount) {
    used = NkMagInt_Driver::AppendFormatted(message, sizeof message, 0,
                         "%ld chord searches on this thread used up their "
                         "trials (after the first %ld only each tenfold count "
                         "is reported).  The last: ",
                         count, NkMagInt_Driver::kFullWarnings);
  }
  const Hep3Vector x0 = yStart.GetPosition(), p0 = yStart.GetMomentum();
  const Hep3Vector x1 = lastTrial.GetPosition();
  NkMagInt_Driver::AppendFormatted(message, sizeof message, used,
                "No chord within the delta chord %g mm after %d trials.\n"
                "  Start position (%g,%g,%g) momentum (%g,%g,%g)\n"
                "  Last trial step %g mm, chord distance %g mm, end position "
                "(%g,%g,%g)",
                fDeltaChord, kMaxTrialsPerCall, x0.x(), x0.y(), x0.z(),
                p0.x(), p0.y(), p0.z(), stepTrial, dChordStep, x1.x(), x1.y(),
                x1.z());
  NkException(origin, "GeomField1001", kNkWarning, message,
              "The state or the field is probably not finite.");
}

double NkChordFinder::NewStep(double stepTrialOld, double dChordStep,
                              double& stepEstimate_Unconstrained) {
  double stepTrial;
  if (dChordStep > 0.0) {
    stepEstimate_Unconstrained =
        stepTrialOld * std::sqrt(fDeltaChord / dChordStep);
    stepTrial = fFractionNextEstimate * stepEstimate_Unconstrained;
  } else {
    stepTrial = stepTrialOld * 2.0;
  }

  if (stepTrial <= kCollapseFraction * stepTrialOld) {
    if (dChordStep > kFarOffChord * fDeltaChord) {
      stepTrial = stepTrialOld * kFarOffShrink;
    } else if (dChordStep > kWellOffChord * fDeltaChord) {
      stepTrial = stepTrialOld * kWellOffShrink;
    } else {
      stepTrial = stepTrialOld * kNearChordShrink;
    }
  } else if (stepTrial > kMaxGrowthPerTrial * stepTrialOld) {
    stepTrial = kMaxGrowthPerTrial * stepTrialOld;
  }

  if (stepTrial == 0.0) stepTrial = kSmallestTrial;
  return stepTrial;
}

void NkChordFinder::TestChordPrint(int noTrials, int lastStepTrial,
                                   double dChordStep, double nextStepTrial) {
  const std::streamsize oldPrecision = Nkcout.precision(5);
  Nkcout << " ChF/fnc: notrial " << std::setw(3) << noTrials
         << " this_step= " << std::setw(10) << lastStepTrial;
  if (std::fabs((dChordStep / fDeltaChord) - 1.0) < 0.001) {
    Nkcout.precision(8);
  } else {
    Nkcout.precision(6);
  }
  Nkcout << " dChordStep=  " << std::setw(12) << dChordStep;
  Nkcout << ((dChordStep > fDeltaChord) ? " d+" : " d-");
  Nkcout.precision(5);
  Nkcout << " new_step= " << std::setw(10) << fUnconstrainedStepEstimate
         << " new_step_constr= " << std::setw(10) << lastStepTrial
         << std::endl;
  Nkcout << " nextStepTrial = " << std::setw(10) << nextStepTrial
         << std::endl;
  Nkcout.precision(oldPrecision);
}

void NkChordFinder::PrintStatistics() {
  Nkcout << "NkChordFinder statistics report: " << std::endl;
  Nkcout << "  No trials: " << GetTotalNoTrials() << "  No Calls: " << fNoCalls
         << "  Max-trial: " << fMaxTrials << std::endl;
  Nkcout << "  Parameters: "
         << "  fFirstFraction " << fFirstFraction << "  fFractionLast "
         << fFractionLast << "  fFractionNextEstimate "
         << fFractionNextEstimate << std::endl;
}

NkFieldTrack NkChordFinder::ApproxCurvePointV(
    const NkFieldTrack& curveAPointVelocity,
    const NkFieldTrack& curveBPointVelocity, const Hep3Vector& currentEPoint,
    double accuracy) {
  NkFieldTrack curvePoint(curveAPointVelocity);
  const double curveLength = curveBPointVelocity.GetCurveLength() -
                             curveAPointVelocity.GetCurveLength();
  const Hep3Vector startPosition = curveAPointVelocity.GetPosition();
  const double chordLength =
      (curveBPointVelocity.GetPosition() - startPosition).mag();

  double fraction = kMidpointFraction;
  if (chordLength > 0.0) {
    fraction = (currentEPoint - startPosition).mag() / chordLength;
    if (fraction > 1.0 + kChordFractionSlack || fraction < 0.0) {
      fraction = kMidpointFraction;
    }
  }
  if (fraction > 0.0) {
    fDriver->AccurateAdvance(curvePoint, fraction * curveLength, accuracy,
                             0.0);
  }
  Nkcout.precision(kCurvePointPrecision);
  return curvePoint;
}

NkFieldTrack NkChordFinder::ApproxCurvePointS(
    const NkFieldTrack& curveAPointVelocity,
    const NkFieldTrack& curveBPointVelocity, const NkFieldTrack& approxCurveV,
    const Hep3Vector& currentEPoint, const Hep3Vector& currentFPoint,
    const Hep3Vector& pointG, bool first, double accuracy) {
  NkFieldTrack curvePoint(curveAPointVelocity);
  if (!first) curvePoint = approxCurveV;

  const Hep3Vector pointA = curveAPointVelocity.GetPosition();
  const Hep3Vector pointB = curveBPointVelocity.GetPosition();

  // Distances along the chord from a (x), and the signed distance to the
  // surface seen from there (y): positive before it, negative beyond.
  const double xa = 0.0;
  double xb = (pointA - currentFPoint).mag();
  const double xc = (pointA - pointB).mag();
  double ya, yb, yc;
  if (first) {
    ya = (pointG - pointA).mag();
    yb = -(pointG - currentFPoint).mag();
    yc = -(currentEPoint - pointB).mag();
  } else {
    ya = (pointA - currentEPoint).mag();
    yb = (pointG - currentFPoint).mag();
    yc = -(pointB - pointG).mag();
    if (xb == 0.0) {
      return ApproxCurvePointV(curveAPointVelocity, curveBPointVelocity,
                               currentEPoint, accuracy);
    }
  }
  if (std::fabs(ya) <= kOnSurfaceDistance ||
      std::fabs(yc) <= kOnSurfaceDistance) {
    return curvePoint;
  }

  // Inverse parabolic interpolation: the x at which y vanishes.
  const double R = yb / yc;
  const double S = yb / ya;
  const double T = ya / yc;
  const double Q = (T - 1.0) * (R - 1.0) * (S - 1.0);
  double estimate = kNkNotSet;
  if (std::fabs(Q) >= std::numeric_limits<double>::min()) {
    const double P =
        S * (T * (R - T) * (xc - xb) - (1.0 - R) * (xb - xa));
    estimate = xb + P / Q;
  }

  double step, curve;
  if (first) {
    step = estimate;
    curve = std::fabs(curvePoint.GetCurveLength() -
                      approxCurveV.GetCurveLength());
  } else {
    step = estimate - xb;
    xb = (currentFPoint - pointB).mag();
    curve = std::fabs(curvePoint.GetCurveLength() -
                      curveBPointVelocity.GetCurveLength());
  }

  if (step <= 0.0) step = kBackOffFraction * xb;
  if (step >= xb) step = kHalfway * xb;
  if (step >= curve) step = kHalfway * curve;
  if (curve * (1.0 + accuracy) < xb) step = kHalfway * curve;

  fDriver->AccurateAdvance(curvePoint, step, accuracy, 0.0);
  return curvePoint;
}
