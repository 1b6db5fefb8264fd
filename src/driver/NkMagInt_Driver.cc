/*
 * Advances a track through a field over a requested length in sub-steps sized from the stepper's
 * error estimate. AccurateAdvance lets RefusesAdvance check the request, then loops: sub-steps
 * longer than fMinimumStep go to OneGoodStep, which retries with shorter lengths, the others to
 * QuickSubStep, which makes one trial. RefusesEnd checks the end state before the caller's track
 * is overwritten. Sub-step results pass through members such as fLastErrorRatioSq and
 * fMetNonFiniteField, so one driver cannot run two advances at once.
 */
#include "driver/NkMagInt_Driver.hh"
#include "driver/NkMagInt_DriverDiagnostics.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <sstream>

#include <CLHEP/Units/PhysicalConstants.h>

#include "equations/NkMag_EqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"

// These two limit how far one sub-step may differ from the last: after an error OneGoodStep cuts
// the length to no less than a tenth, and after a very small error it proposes five times the
// length.
const double NkMagInt_Driver::max_stepping_increase = 5.0;
const double NkMagInt_Driver::max_stepping_decrease = 0.1;
// Divided by the stepper's order in the constructor, so a higher-order stepper gets fewer
// sub-steps: order 4 gives 250 / 4 = 62.
const int NkMagInt_Driver::fMaxStepBase = 250;

namespace {
// Aims a little below the length the error estimate allows, so that the next trial is less likely
// to be rejected.
constexpr double kSafetyFactor = 0.9;  // of the step-size control
constexpr double kSmallestFraction = 1e-12;
constexpr int kMinStateVariables = kStateArrayLength;
constexpr int kMaxTrialsPerSubStep = 100;  // retries in OneGoodStep
// Shortest accepted first sub-step, relative to the requested length.
constexpr double kMinInitialFraction = 1e-6;
// A sub-step whose end points lie this much farther apart than its length
// counts as bad.
constexpr double kEndPointExcess = 1e-6;
constexpr double kSmallestFractionLow = 1e-16;
constexpr double kSmallestFractionHigh = 1e-8;

// Where a step that ended in a state that is not finite is probed for a
// field that is not, as fractions of its length along its start direction:
// the end, and the middle, where the stages of a step also look.
constexpr double kFieldProbeFractions[] = {1.0, 0.5};

// Counters stop at the largest int instead of overflowing.
void CountUp(int& counter) {
  if (counter < INT_MAX) ++counter;
}
}  // namespace

NkMagInt_Driver::NkMagInt_Driver(double hminimum,
                                 NkMagIntegratorStepper* pStepper,
                                 int numberOfComponents,
                                 int statisticsVerbosity)
    : fMinimumStep(hminimum),
      fSmallestFraction(kSmallestFraction),
      fNumberOfVariables(numberOfComponents),
      fMinStateVariables(kMinStateVariables),
      fNumberOfStateVariables(std::max(numberOfComponents, fMinStateVariables)),
      fSafety(kSafetyFactor),
      fStatisticsVerbosity(statisticsVerbosity),
      fStepper(pStepper) {
  // The state arrays have kStateArrayLength places. Should the report return, the count is clamped
  // to that range so that loops over the variables stay inside them.
  if (numberOfComponents < 0 || numberOfComponents > kStateArrayLength) {
    std::ostringstream message;
    message << "Number of integrated variables " << numberOfComponents
            << " is outside 0.." << kStateArrayLength << ".";
    NkException("NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002", kNkFatal,
                message);
    fNumberOfVariables = std::clamp(numberOfComponents, 0, kStateArrayLength);
    fNumberOfStateVariables = kStateArrayLength;
  }
  const int order = CheckedOrder();
  // Fixed here from the equation's type. It decides whether SetHoldMomentumMagnitude can take
  // effect and rules out the proper time quadrature below.
  fEnergyConserving =
      fStepper && dynamic_cast<const NkMag_EqRhs*>(
                      fStepper->GetEquationOfMotion()) != nullptr;
  // Only where the energy can change: a field that changes it, or a
  // monopole, which a magnetic field accelerates.  Elsewhere the rates are
  // constant and the mean of the two ends is exact.
  const NkEquationOfMotion* equation =
      fStepper ? fStepper->GetEquationOfMotion() : nullptr;
  const bool energyCanChange =
      equation && ((equation->GetField() &&
                    equation->GetField()->DoesFieldChangeEnergy()) ||
                   dynamic_cast<const NkMonopoleEq*>(equation) != nullptr);
  // The count must equal the index of the proper time slot: the integrated variables then end just
  // before it, and CarryProperTime fills the slot instead of the stepper.
  fProperTimeByQuadrature = !fEnergyConserving && energyCanChange &&
                            fNumberOfVariables == kProperTimeSlot;
  // CheckedOrder returns at least 1, so these divisions are defined. For order 4 the shrink
  // exponent is -0.25 and the growth exponent -0.2.
  fMaxNumberOfSteps = fMaxStepBase / order;
  fPshrnk = -1.0 / order;
  fPgrow = -1.0 / (1.0 + order);
  // The error ratio at which the growth formula reaches the factor 5. For order 4 it is (5 /
  // 0.9)^-5, about 1.9e-4; below it the growth is held at 5.
  fErrcon = std::pow(max_stepping_increase / fSafety, 1.0 / fPgrow);

  if (fStatisticsVerbosity > 1) {
    Nkcout << "MagIntDriver version: Accur-Adv: "
           << "invE_nS, QuickAdv-2sqrt with Statistics "
           << " enabled " << std::endl;
  }
}

// Returns 1 after a report, so that the constructor can still form its exponents if the host
// carries on.
int NkMagInt_Driver::CheckedOrder() const {
  if (!fStepper) {
    NkException("NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002", kNkFatal,
                "No stepper given to the driver.");
    return 1;
  }
  const int order = fStepper->IntegratorOrder();
  if (order < 1) {
    std::ostringstream message;
    message << "Stepper order " << order << " is below 1.";
    NkException("NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002", kNkFatal,
                message);
    return 1;
  }
  return order;
}

NkMagInt_Driver::~NkMagInt_Driver() {
  if (fStatisticsVerbosity > 1) PrintStatisticsReport();
}

// Returns true when the advance must not start, and verdict is then what AccurateAdvance returns.
// Only a zero step sets verdict to true: nothing has to be done, and the track already stands at
// its end.
bool NkMagInt_Driver::RefusesAdvance(const NkFieldTrack& y_current,
                                     double hstep, double eps,
                                     bool& verdict) const {
  verdict = false;
  if (hstep == 0.0) {
    std::ostringstream message;
    message << "Proposed step is zero; hstep = " << hstep << " !";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField1001",
                kNkWarning, message);
    verdict = true;
    return true;
  }
  // A NaN step is neither equal to zero nor below it, so it passes both tests and is caught by
  // isfinite further down.
  if (hstep < 0.0) {
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "Proposed step is negative; hstep = " << hstep << "."
            << std::endl
            << "Requested step cannot be negative! Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return true;
  }
  if (!std::isfinite(hstep) || !fStepper) {
    // A NaN or infinite length cannot be integrated; the track is left as
    // it was rather than filled with non-numbers.
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << (fStepper ? "Proposed step is not finite; hstep = "
                         : "No stepper; hstep = ")
            << hstep << "." << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return true;
  }
  if (!IsUsableAccuracy(eps)) {
    RefuseAccuracy("NkMagInt_Driver::AccurateAdvance()", eps);
    return true;
  }
  if (const char* unusable = UnusableStatePart(y_current)) {
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "The track's " << unusable << ": " << y_current << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return true;
  }
  // Near 1e17 mm neighbouring doubles are 16 mm apart, so adding a step of 1 mm gives x1 back and
  // the loop over x could not progress.
  const double x1 = y_current.GetCurveLength();
  if (x1 + hstep == x1) {
    // The curve length could not record the advance.
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "Proposed step " << hstep
            << " mm is below the representable increment of the curve "
               "length "
            << x1 << " mm." << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return true;
  }
  return false;
}

// Returns true when the whole of hstep was covered within the step budget and the accuracy was
// met. On false the track may still have moved: a refusal leaves it unchanged, but a short stop or
// a missed accuracy stores the state reached, with its curve length.
bool NkMagInt_Driver::AccurateAdvance(NkFieldTrack& y_current, double hstep,
                                      double eps, double hinitial) {
  // Cleared before the request is checked, so that a refused call does not leave the figures of
  // the advance before it.
  fInaccurateSubSteps = 0;
  fWorstErrorRatio = 0.0;
  fMissedAccuracy = false;
  fMetNonFiniteField = false;
  bool verdict = false;
  if (RefusesAdvance(y_current, hstep, eps, verdict)) return verdict;

  double ystart[kStateArrayLength], y[kStateArrayLength];
  // Zeroed because the derivatives are computed only for a stepper that asks for them, while the
  // array is passed on in either case.
  double dydx[kStateArrayLength] = {};
  y_current.StoreToArray(ystart);

  const double x1 = y_current.GetCurveLength();
  const double x2 = x1 + hstep;
  // The |p| the track keeps (formed from its momentum, or held over the
  // steps before): a held |p| stays that value to the last bit.
  const double startMomentum = y_current.GetMomentumMagnitude();
  fStepper->SetAccuracyInUse(eps);

  double h = hstep;
  // A suggested first length is used only if it lies strictly between a millionth of the request
  // and the request itself. For 100 mm that is above 0.0001 mm and below 100 mm; otherwise the
  // first trial covers the whole length.
  if (hinitial > 0.0 && hinitial < hstep &&
      hinitial > kMinInitialFraction * hstep) {
    h = hinitial;
  }

  double x = x1;
  for (int i = 0; i < fNumberOfStateVariables; ++i) y[i] = ystart[i];

  double hdid = 0.0, hnext = 0.0;
  bool lastStep = false;
  ShortStop why = ShortStop::kNone;
  // Sums over the sub-steps of the error relative to its tolerance times
  // the length the tolerance is taken over, and of those lengths.
  double weightedErrorSum = 0.0, toleranceLengthSum = 0.0;
  int nstp = 1;
  do {
    const Hep3Vector startPosition(y[0], y[1], y[2]);

    // Computed once per sub-step: the retries in OneGoodStep start from the same state and reuse
    // these derivatives.
    if (fStepper->NeedsStartDerivatives()) {
      fStepper->ComputeRightHandSide(y, dydx);
    }
    ++fNumTotalSteps;

    if (h > fMinimumStep) {
      OneGoodStep(y, dydx, x, h, eps, hdid, hnext);
      // OneGoodStep has left y and x as they were. The loop ends here and RefusesEnd reports the
      // field, before any division by the zero length sum.
      if (fMetNonFiniteField) break;
      // The tolerance of the trial kept, which may be longer than hdid.
      const double toleranceLength =
          std::max(fLastIntegratedLength, fMinimumStep);
      weightedErrorSum += std::sqrt(fLastErrorRatioSq) * toleranceLength;
      toleranceLengthSum += toleranceLength;
    } else {
      // Too short for error control: one quick step.
      const double dyerr = QuickSubStep(y, dydx, h, eps, nstp <= 1, x,
                                        weightedErrorSum, toleranceLengthSum);
      hdid = h;
      hnext = ComputeNewStepSize((dyerr / h) / eps, h);
    }
    if (fHoldMomentumMagnitude) RescaleMomentum(y, startMomentum);

    const Hep3Vector endPosition(y[0], y[1], y[2]);
    // A chord cannot be longer than the path it spans, so an excess shows integration error. For
    // hdid = 10 mm, a distance of 10.00001 mm or more is counted; the count is a statistic and
    // does not reject the sub-step.
    if ((endPosition - startPosition).mag() >= (1.0 + kEndPointExcess) * hdid) {
      ++fNumBadSteps;
    }

    // h is still the length attempted in this pass.
    if (h < eps * hstep || h < fSmallestFraction * x1) {
      lastStep = true;
      why = (h < eps * hstep) ? ShortStop::kTinySubStep
                              : ShortStop::kSmallestFraction;
    } else {
      // Raised to the minimum first and cut to the remaining length second, so the last sub-step
      // may be shorter than the minimum but does not overshoot x2. Landing exactly on x2 gives h =
      // 0 and ends the loop.
      h = (std::fabs(hnext) <= fMinimumStep) ? fMinimumStep : hnext;
      if (x + h > x2) h = x2 - x;
      if (h == 0.0) lastStep = true;
    }
  } while ((nstp++ <= fMaxNumberOfSteps) && (x < x2) && !lastStep);
  // Called ahead of the checks on the end state, so the stepper is told of the end of a refused
  // advance too.
  fStepper->AdvanceEnds(y);

  // Must come before LoadStepEnd, which writes to the caller's track: a state that is not finite
  // is thus not stored there.
  if (RefusesEnd(y_current, y, x, x2)) return false;

  bool succeeded = (nstp <= fMaxNumberOfSteps) && (x >= x2);

  LoadStepEnd(y_current, ystart, y, x - x1, false, 0.0, &y_current);
  y_current.SetCurveLength(x);

  // A NaN sum counts as missed.
  const double errorRatio = weightedErrorSum / toleranceLengthSum;
  // The ratio is a mean weighted by length, so one short inaccurate sub-step need not fail the
  // advance. Ratios of 0.5 over 6 mm and 2 over 4 mm give (3 + 8) / 10 = 1.1.
  fMissedAccuracy = !(errorRatio <= kMissedAccuracyFactor);
  if (fMissedAccuracy) {
    NkMagInt_DriverDiagnostics(*this).ReportMissedAccuracy(hstep, x1, x, eps,
                                                           errorRatio);
    succeeded = false;
  } else if (!(x >= x2) && fReportsStoppedShort) {
    // Reached only if the accuracy was met, so one advance gives at most one of the two reports.
    // With no reason recorded by the loop, the step budget is what ended it.
    NkMagInt_DriverDiagnostics(*this).ReportStoppedShort(
        hstep, x1, x, eps, why == ShortStop::kNone ? ShortStop::kBudget : why,
        h);
  }
  return succeeded;
}

// Takes one step without retrying and returns its error as a length, from which the caller sizes
// the next sub-step. An error above tolerance is recorded in fInaccurateSubSteps and
// fWorstErrorRatio and enters the two sums, where it weighs on the verdict for the whole advance.
double NkMagInt_Driver::QuickSubStep(double y[], const double dydx[], double h,
                                     double eps, bool initial, double& x,
                                     double& weightedErrorSum,
                                     double& toleranceLengthSum) {
  NkFieldTrack yFldTrk(Hep3Vector(0, 0, 0), Hep3Vector(0, 0, 0), 0.0, 0.0, 0.0,
                       0.0, 0.0, 0.0, nullptr);
  double dchord_step = 0.0, dyerr_pos_sq = 0.0, dyerr_mom_rel_sq = 0.0;
  // With the proper time carried step by step, it passes through too.
  yFldTrk.LoadFromArray(
      y, fProperTimeByQuadrature ? kProperTimeSlot + 1 : fNumberOfVariables);
  double yarrin[kStateArrayLength], yarrout[kStateArrayLength] = {};
  yFldTrk.StoreToArray(yarrin);
  if (QuickStep(yarrin, dydx, h, yarrout, dchord_step, dyerr_pos_sq,
                dyerr_mom_rel_sq)) {
    LoadStepEnd(yFldTrk, yarrin, yarrout, h);
  }
  yFldTrk.StoreToArray(y);
  const double dyerr = ErrorLength(dyerr_pos_sq, dyerr_mom_rel_sq, h);

  // The error against the tolerances of a controlled sub-step.
  const double eps_pos = eps * std::max(h, fMinimumStep);
  const double errmax_sq = std::max(dyerr_pos_sq / (eps_pos * eps_pos),
                                    dyerr_mom_rel_sq / (eps * eps));
  // The negated comparison also counts an error that is NaN.
  if (!(errmax_sq <= 1.0)) {
    CountUp(fInaccurateSubSteps);
    fWorstErrorRatio = std::fmax(fWorstErrorRatio, std::sqrt(errmax_sq));
  }
  const double toleranceLength = std::max(h, fMinimumStep);
  weightedErrorSum += std::sqrt(errmax_sq) * toleranceLength;
  toleranceLengthSum += toleranceLength;

  ++fNumSmallSteps;
  fDyerrMax = std::max(fDyerrMax, dyerr);
  fDyerrPosSmallSum += dyerr;
  fSumHSmall += h;
  if (initial) ++fNumInitialSmallSteps;

  if (h == 0.0) {
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003", kNkFatal,
                "Integration Step became Zero!");
  }
  x += h;
  return dyerr;
}

// Returns true when the end state must not reach the track. The field is tested first because that
// case has a precise description in fFieldPhrase, while the second can only name probable causes.
bool NkMagInt_Driver::RefusesEnd(const NkFieldTrack& y_current,
                                 const double y[], double x, double x2) const {
  if (fMetNonFiniteField) {
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "The " << fFieldPhrase << "." << std::endl
            << "The integration from " << y_current << " reached curve length "
            << x << " mm of " << x2 << " mm." << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message);
    return true;
  }
  if (!IsFinitePhaseState(y)) {
    std::ostringstream message;
    message << "Invalid run condition." << std::endl
            << "The integration from " << y_current
            << " ended in a state that is not finite." << std::endl
            << "Aborting event.";
    NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField0003",
                kNkEventAbort, message,
                "The field or the equation's charge, momentum or mass is "
                "probably not finite.");
    return true;
  }
  return false;
}

namespace {
// Room for one report of the advance path, formatted on the stack.
constexpr int kReportLength = 1024;
// The per-thread counts of the advance path's warnings.
thread_local long tWarningCounts[NkMagInt_Driver::kNumberOfWarningKinds] = {};
// Each tenfold count after the full ones is issued, naming it.
constexpr long kCountReportBase = 10;

// Strips factors of ten while they divide the count: 1000 comes down to 1 and passes, 1200 stops
// at 12 and does not.
bool IsTenfoldCount(long count) {
  while (count >= kCountReportBase && count % kCountReportBase == 0) {
    count /= kCountReportBase;
  }
  return count == 1;
}
}  // namespace

// Appends at offset used and returns the new offset, so calls can be chained without checking
// each. When 4 characters are to go into 8 places from offset 5, the text is cut and 7 is
// returned; a further call then writes just the terminating zero there.
int NkMagInt_Driver::AppendFormatted(char* buffer, int length, int used,
                                     const char* format, ...) {
  if (used < 0 || used >= length) return used < 0 ? 0 : used;
  std::va_list arguments;
  va_start(arguments, format);
  const int written =
      std::vsnprintf(buffer + used, static_cast<std::size_t>(length - used),
                     format, arguments);
  va_end(arguments);
  if (written < 0) return used;
  // Truncated text keeps its terminating zero in the last place.
  return (used + written < length) ? used + written : length - 1;
}

// Counts the warning even when it is to stay quiet, and returns how much of it to print: the full
// text up to kFullWarnings, then only the count at powers of ten.
NkMagInt_Driver::WarningForm NkMagInt_Driver::CountWarning(WarningKind kind,
                                                           long& count) {
  long& tally = tWarningCounts[kind];
  if (tally < LONG_MAX) ++tally;
  count = tally;
  if (tally <= kFullWarnings) return WarningForm::kFull;
  return IsTenfoldCount(tally) ? WarningForm::kCount : WarningForm::kQuiet;
}

// The tallies are thread-local and shared by the drivers of a thread: a call sees, and
// ResetWarningCounts clears, those of the calling thread alone.
long NkMagInt_Driver::GetWarningCount(WarningKind kind) {
  return tWarningCounts[kind];
}

void NkMagInt_Driver::ResetWarningCounts() {
  for (long& count : tWarningCounts) count = 0;
}

void NkMagInt_Driver::RefuseAccuracy(const char* origin, double eps) {
  char message[kReportLength];
  std::snprintf(message, sizeof message,
                "Invalid run condition.\n"
                "The accuracy asked, %g, is outside its valid range: above 0 "
                "and below 1 (relative to the step length; 1e-5 over a 100 mm "
                "step is 1 um).\n"
                "Aborting event.",
                eps);
  NkException(origin, "GeomField0003", kNkEventAbort, message,
              "Give the accuracy relative to the step, for instance 1e-5.");
}

// Returns null for a usable state, otherwise a phrase for the first fault found. The phrases are
// string literals, so the caller may keep the pointer and must not free it.
const char* NkMagInt_Driver::DescribeUnusableState(const NkFieldTrack& track) {
  const Hep3Vector position = track.GetPosition();
  const Hep3Vector momentum = track.GetMomentum();
  if (!(std::isfinite(position.x()) && std::isfinite(position.y()) &&
        std::isfinite(position.z()))) {
    return "position is not finite";
  }
  if (!(std::isfinite(momentum.x()) && std::isfinite(momentum.y()) &&
        std::isfinite(momentum.z()))) {
    return "momentum is not finite";
  }
  // Also a momentum too small to square: nothing to take a direction from.
  if (!(momentum.mag2() > 0.0)) return "momentum is zero";
  if (std::isnan(track.GetCharge())) return "charge is not a number";
  if (!std::isfinite(track.GetCurveLength())) {
    return "curve length is not finite";
  }
  return nullptr;
}

// A request to hold is dropped without a message when the equation is not an NkMag_EqRhs, since
// |p| may then really change along the path.
void NkMagInt_Driver::SetHoldMomentumMagnitude(bool hold) {
  fHoldMomentumMagnitude = hold && fEnergyConserving;
}

// Tries lengths from htry downwards until the largest of the squared error ratios is at most 1,
// then moves y and x to the trial's end. If the trials run out or the length underflows, the last
// trial is kept with its error above 1, which fLastErrorRatioSq passes to AccurateAdvance. A field
// that is not finite leaves y and x untouched, with hdid 0.
void NkMagInt_Driver::OneGoodStep(double y[], const double dydx[], double& x,
                                  double htry, double eps_rel_max, double& hdid,
                                  double& hnext) {
  if (!fStepper) {  // reported at construction; nothing moves
    hdid = 0.0;
    hnext = 0.0;
    return;
  }
  double yerr[kStateArrayLength] = {};
  double ytemp[kStateArrayLength] = {};

  const double inv_eps_vel_sq = 1.0 / (eps_rel_max * eps_rel_max);
  const double spin_mag2 = y[9] * y[9] + y[10] * y[10] + y[11] * y[11];
  const bool hasSpin = spin_mag2 > 0.0;

  double h = htry;
  // Length over which the state in ytemp was integrated: x and hdid advance
  // by it, so that position and curve length always agree.
  double hIntegrated = h;
  double errpos_sq = 0.0, errvel_sq = 0.0, errmax_sq = 0.0;
  bool fieldProbed = false;

  for (int trial = 0; trial < kMaxTrialsPerSubStep; ++trial) {
    // Each trial writes to ytemp and starts again from y, so a rejected one leaves no trace in the
    // state.
    fStepper->Stepper(y, dydx, h, ytemp, yerr);
    hIntegrated = h;

    // The position may err by a fraction of the length: eps 1e-5 over 10 mm allows 1e-4 mm. Below
    // the minimum step the tolerance no longer shrinks.
    const double eps_pos = eps_rel_max * std::max(h, fMinimumStep);
    errpos_sq = (yerr[0] * yerr[0] + yerr[1] * yerr[1] + yerr[2] * yerr[2]) /
                (eps_pos * eps_pos);
    // The momentum error is taken relative to |p|, and its tolerance does not depend on the
    // length.
    errvel_sq = (yerr[3] * yerr[3] + yerr[4] * yerr[4] + yerr[5] * yerr[5]) /
                (y[3] * y[3] + y[4] * y[4] + y[5] * y[5]) * inv_eps_vel_sq;
    // The position error wins ties and failed comparisons (NaN).
    errmax_sq = (errvel_sq > errpos_sq) ? errvel_sq : errpos_sq;
    if (fProperTimeByQuadrature) {
      // Has to follow Stepper, whose lab time at the end it reads, and is repeated for each trial
      // because the proper time it puts in ytemp belongs to this length.
      const double errtime_sq = CarryProperTime(y, ytemp, h) * inv_eps_vel_sq;
      errmax_sq = (errtime_sq > errmax_sq) ? errtime_sq : errmax_sq;
    }
    // Without spin the relative error would divide by zero.
    if (hasSpin) {
      const double errspin_sq =
          (yerr[9] * yerr[9] + yerr[10] * yerr[10] + yerr[11] * yerr[11]) /
          spin_mag2 * inv_eps_vel_sq;
      errmax_sq = (errspin_sq > errmax_sq) ? errspin_sq : errmax_sq;
    }

    if (errmax_sq <= 1.0) break;  // a NaN error fails here
    if (!fieldProbed && !IsFinitePhaseState(ytemp)) {
      // Once per sub-step: where the field itself is not finite no shorter
      // trial gets past it, and the sub-step is not taken.
      fieldProbed = true;
      if (DescribeNonFiniteFieldAhead(y, h)) {
        fMetNonFiniteField = true;
        hdid = 0.0;
        hnext = 0.0;
        return;
      }
    }

    // The ratio is squared, hence half the exponent. With order 4 and an error 16 times the
    // tolerance, 256^-0.125 = 0.5 and the next trial is 0.45 h.
    const double htemp = fSafety * h * std::pow(errmax_sq, 0.5 * fPshrnk);
    const double hlimit = max_stepping_decrease * h;
    // Cuts to a tenth at most. A NaN error gives no usable length, so it takes the full cut and
    // the search goes on.
    h = (hlimit > htemp || std::isnan(htemp)) ? hlimit : htemp;

    if (x + h == x) {
      // Through the rate limit of the advance path's warnings.
      long count = 0;
      const WarningForm form = CountWarning(kStepUnderflowWarning, count);
      if (form == WarningForm::kFull) {
        Nkcerr << "NkMagIntegratorDriver::OneGoodStep:" << std::endl
               << "  Stepsize underflow in Stepper " << std::endl;
        Nkcerr << "  Step's start x=" << x << " and end x= " << x + h
               << " are equal !! " << std::endl
               << "  Due to step-size= " << h << " . Note that input step was "
               << htry << std::endl;
      } else if (form == WarningForm::kCount) {
        Nkcerr << "NkMagIntegratorDriver::OneGoodStep: " << count
               << " step-size underflows on this thread (the last at x=" << x
               << ")" << std::endl;
      }
      // h has shrunk by now, but ytemp still holds the trial over hIntegrated, and it is that
      // length which is added to x below.
      break;
    }
  }

  fSumHLarge += hIntegrated;
  fDyerrPosLargeSqSum += errpos_sq;
  fDyerrVelLargeSqSum += hIntegrated * errvel_sq * hIntegrated;

  // Compares squares, as errmax_sq is one. At or below the threshold the factor is fixed at 5,
  // which also keeps a zero error out of a negative power. For order 4 and a ratio of 0.5 the
  // factor is 0.9 * 0.5^-0.2, about 1.03.
  if (errmax_sq > fErrcon * fErrcon) {
    hnext = fSafety * h * std::pow(errmax_sq, 0.5 * fPgrow);
  } else {
    hnext = max_stepping_increase * h;
  }

  hdid = hIntegrated;
  x += hIntegrated;
  fLastErrorRatioSq = errmax_sq;
  fLastIntegratedLength = hIntegrated;
  // Only the integrated variables are taken over; the others keep their values in y, except the
  // proper time when it is carried by quadrature.
  for (int k = 0; k < fNumberOfVariables; ++k) y[k] = ytemp[k];
  if (fProperTimeByQuadrature) y[kProperTimeSlot] = ytemp[kProperTimeSlot];
}

// Looks for a field value that is not finite along the straight line from the start of the step.
// Returns null if none is found, otherwise a pointer to the member fFieldPhrase, which the next
// finding overwrites.
const char* NkMagInt_Driver::DescribeNonFiniteFieldAhead(
    const double y[kStateArrayLength], double step) {
  if (!fStepper || !(step > 0.0)) return nullptr;
  double probe[kStateArrayLength];
  for (int i = 0; i < kStateArrayLength; ++i) probe[i] = y[i];
  const double invMomentum = 1.0 / std::sqrt(MomentumSquared(y));
  const NkEquationOfMotion* equation = fStepper->GetEquationOfMotion();
  for (const double fraction : kFieldProbeFractions) {
    // Divides by |p| so that multiplying by the momentum moves the probe by a length. For p = (0,
    // 0, 2000), a 10 mm step and fraction 0.5, length is 0.0025 and the probe moves 5 mm in z.
    const double length = fraction * step * invMomentum;
    for (int i = 0; i < 3; ++i) probe[i] = y[i] + length * y[i + 3];
    // Skips a probe that has itself overflowed: the field there would say nothing about the one
    // ahead.
    if (!IsFinitePhaseState(probe)) continue;
    double dydx[kStateArrayLength] = {};
    // Zeroed so that components the field does not fill count as finite.
    double field[kMaxFieldComponents] = {};
    equation->EvaluateRhsReturnB(probe, dydx, field);
    bool finite = true;
    for (int i = 0; i < kMaxFieldComponents; ++i) {
      finite = finite && std::isfinite(field[i]);
    }
    if (finite) continue;
    std::snprintf(fFieldPhrase, sizeof fFieldPhrase,
                  "field ahead of the track is not finite: at (%g, %g, %g) "
                  "mm, %g mm along the direction of the step's start, it is "
                  "(%g, %g, %g; %g, %g, %g)",
                  probe[0], probe[1], probe[2], fraction * step, field[0],
                  field[1], field[2], field[3], field[4], field[5]);
    return fFieldPhrase;
  }
  return nullptr;
}

// Writes the proper time at the end of the step into yEnd and returns a squared relative error for
// it. yEnd must already hold the stepper's result, since the rates there and the lab time are read
// from it.
double NkMagInt_Driver::CarryProperTime(const double yStart[], double yEnd[],
                                        double h) const {
  // The rates dt/ds = E/(c P) and dtau/ds = m/(c P) at both ends, from the
  // equation (which knows the mass), and their derivatives along the path:
  // with P'/P = p.p'/P^2, d(m/(cP))/ds = -(m/(cP)) P'/P and
  // d(E/(cP))/ds = -(m^2/(c E P^2)) P' = -((m/(cP))^2 / (E/(cP))) P'/P.
  const NkEquationOfMotion* equation = fStepper->GetEquationOfMotion();
  double startRates[kStateArrayLength] = {};
  double endRates[kStateArrayLength] = {};
  equation->RightHandSide(yStart, startRates);
  equation->RightHandSide(yEnd, endRates);
  auto relativeMomentumRate = [](const double y[], const double dydx[]) {
    return (y[3] * dydx[3] + y[4] * dydx[4] + y[5] * dydx[5]) /
           MomentumSquared(y);
  };
  const double q0 = relativeMomentumRate(yStart, startRates);
  const double q1 = relativeMomentumRate(yEnd, endRates);
  const double f0 = startRates[kLabTimeSlot], f1 = endRates[kLabTimeSlot];
  const double g0 = startRates[kProperTimeSlot];
  const double g1 = endRates[kProperTimeSlot];
  const double df0 = -(g0 * g0 / f0) * q0, df1 = -(g1 * g1 / f1) * q1;
  const double dg0 = -g0 * q0, dg1 = -g1 * q1;
  // Two-point Hermite: h/2 (r0 + r1) + h^2/12 (r0' - r1').
  const double hermiteWeight = h * h * kHermiteDerivativeWeight;
  // If the momentum is constant, both derivative terms vanish and the proper time grows by h * g0.
  yEnd[kProperTimeSlot] = yStart[kProperTimeSlot] + kHalf * h * (g0 + g1) +
                          hermiteWeight * (dg0 - dg1);
  // The lab time is known from the stepper as well, so integrating it by the same formula shows
  // how well the formula does on this step. Results of 1.0001 and 1 for h * f0 = 1 return 1e-8;
  // with eps 1e-5 that is ten times the tolerance, and the step is retried.
  const double labHermite = kHalf * h * (f0 + f1) + hermiteWeight * (df0 - df1);
  const double labStepper = yEnd[kLabTimeSlot] - yStart[kLabTimeSlot];
  const double relative = (labHermite - labStepper) / (h * f0);
  return relative * relative;
}

// Makes one trial step without error control; the caller judges it by dchord_step and dyerr. If
// the trial fails, the track is left as it was.
bool NkMagInt_Driver::QuickAdvance(NkFieldTrack& y_posvel, const double dydx[],
                                   double hstep, double& dchord_step,
                                   double& dyerr) {
  double yarrin[kStateArrayLength];
  double yarrout[kStateArrayLength] = {};
  y_posvel.StoreToArray(yarrin);
  if (!QuickTrial(yarrin, dydx, hstep, yarrout, dchord_step, dyerr)) {
    return false;
  }
  LoadTrialEnd(y_posvel, yarrin, yarrout, hstep, y_posvel.GetCurveLength());
  return true;
}

bool NkMagInt_Driver::QuickAdvance(NkFieldTrack& /*y_posvel*/,
                                   const double* /*dydx*/, double /*hstep*/,
                                   double& /*dchord_step*/,
                                   double& /*dyerr_pos_sq*/,
                                   double& /*dyerr_mom_rel_sq*/) {
  NkException("NkMagInt_Driver::QuickAdvance()", "GeomField0001", kNkFatal,
              "Not yet implemented.");
  return true;
}

// Takes the error ratio itself, not its square, and sets no limit on the change while the ratio is
// positive. For order 4 a ratio of 16 gives 0.9 * 0.5 = 0.45 of the current length. A zero ratio
// is treated apart, as its negative power would be infinite.
double NkMagInt_Driver::ComputeNewStepSize(double errMaxNorm,
                                           double hstepCurrent) const {
  if (errMaxNorm > 1.0) {
    return fSafety * hstepCurrent * std::pow(errMaxNorm, fPshrnk);
  }
  if (errMaxNorm > 0.0) {
    return fSafety * hstepCurrent * std::pow(errMaxNorm, fPgrow);
  }
  return max_stepping_increase * hstepCurrent;
}

// The same formulas held between a tenth and five times the current length. For order 4 a ratio of
// 1e8 would give 0.009 of it and is raised to 0.1.
double NkMagInt_Driver::ComputeNewStepSize_WithinLimits(
    double errMaxNorm, double hstepCurrent) const {
  if (errMaxNorm > 1.0) {
    const double hnew = fSafety * hstepCurrent * std::pow(errMaxNorm, fPshrnk);
    const double hlimit = max_stepping_decrease * hstepCurrent;
    return (hlimit > hnew) ? hlimit : hnew;
  }
  // A step that met its tolerance can still be followed by a shorter one: at a ratio of 1 the
  // factor is 0.9.
  if (errMaxNorm > fErrcon) {
    return fSafety * hstepCurrent * std::pow(errMaxNorm, fPgrow);
  }
  return max_stepping_increase * hstepCurrent;
}

void NkMagInt_Driver::SetSmallestFraction(double newFraction) {
  // Both bounds are exclusive, and a NaN fails the comparisons, so it too leaves the old value in
  // place.
  if (newFraction > kSmallestFractionLow &&
      newFraction < kSmallestFractionHigh) {
    fSmallestFraction = newFraction;
  } else {
    Nkcerr << "Warning: SmallestFraction not changed. " << std::endl
           << "  Proposed value was " << newFraction << std::endl
           << "  Value must be between 1.e-8 and 1.e-16" << std::endl;
  }
}

void NkMagInt_Driver::PrintStatisticsReport() const {
  // Saved and put back at the end, because the stream is shared with the rest of the program.
  const std::streamsize oldPrecision = Nkcout.precision(6);
  Nkcout << "NkMagInt_Driver Statistics of steps undertaken. " << std::endl;
  Nkcout << "NkMagInt_Driver: Number of Steps: "
         << " Total= " << fNumTotalSteps << " Bad= " << fNumBadSteps
         << " Small= " << fNumSmallSteps
         << " Non-initial small= " << (fNumSmallSteps - fNumInitialSmallSteps)
         << std::endl;
  Nkcout << "MID dyerr: "
         << " maximum= " << fDyerrMax << " Sum small= " << fDyerrPosSmallSum
         << " std::sqrt(Sum large^2): pos= " << std::sqrt(fDyerrPosLargeSqSum)
         << " vel= " << std::sqrt(fDyerrVelLargeSqSum)
         << " Total h-distance: small= " << fSumHSmall
         << " large= " << fSumHLarge << std::endl;
  Nkcout.precision(oldPrecision);
}

// This and the reports below pass their arguments to an NkMagInt_DriverDiagnostics made for the
// one call, which reads what else it needs from this driver.
void NkMagInt_Driver::PrintStatus(const NkFieldTrack& StartFT,
                                  const NkFieldTrack& CurrentFT,
                                  double requestStep, int subStepNo) const {
  NkMagInt_DriverDiagnostics(*this).PrintStatus(StartFT, CurrentFT, requestStep,
                                                subStepNo);
}

void NkMagInt_Driver::PrintStatus(const double* StartArr, double xstart,
                                  const double* CurrentArr, double xcurrent,
                                  double requestStep, int subStepNo) const {
  NkMagInt_DriverDiagnostics(*this).PrintStatus(
      StartArr, xstart, CurrentArr, xcurrent, requestStep, subStepNo);
}

void NkMagInt_Driver::PrintStat_Aux(const NkFieldTrack& aFieldTrack,
                                    double requestStep, double step_len,
                                    int subStepNo, double subStepSize,
                                    double dotVeloc_StartCurr) const {
  NkMagInt_DriverDiagnostics(*this).PrintStat_Aux(
      aFieldTrack, requestStep, step_len, subStepNo, subStepSize,
      dotVeloc_StartCurr);
}

void NkMagInt_Driver::WarnSmallStepSize(double hnext, double hstep, double h,
                                        double xDone, int noSteps) const {
  NkMagInt_DriverDiagnostics(*this).WarnSmallStepSize(hnext, hstep, h, xDone,
                                                      noSteps);
}

// Being const, the warning calls leave the driver's step statistics as they are.
void NkMagInt_Driver::WarnTooManyStep(double x1start, double x2end,
                                      double xCurrent) const {
  NkMagInt_DriverDiagnostics(*this).WarnTooManyStep(x1start, x2end, xCurrent);
}

void NkMagInt_Driver::WarnEndPointTooFar(double endPointDist, double hStepSize,
                                         double epsilonRelative,
                                         int debugFlag) const {
  NkMagInt_DriverDiagnostics(*this).WarnEndPointTooFar(
      endPointDist, hStepSize, epsilonRelative, debugFlag);
}
