#ifndef NK_MAGINT_DRIVER_HH
#define NK_MAGINT_DRIVER_HH

#include <cmath>
#include <limits>

#include <CLHEP/Units/PhysicalConstants.h>

#include "steppers/NkMagIntegratorStepper.hh"
#include "track/NkFieldTrack.hh"

// Adaptive integration of a track over a requested curve length to a
// requested relative accuracy, in error-controlled sub-steps of one stepper
// (quality-controlled Runge-Kutta: safety 0.9, shrink and grow exponents from
// the stepper's order, at most a factor 10 shrink per retry and 5 growth per
// sub-step).  Sub-steps at or below the minimum step are taken without error
// control by QuickAdvance; each of them whose error still exceeds the
// accuracy asked is counted, and an advance whose sub-steps' errors come to
// more than twice what the accuracy allows over its length is reported and
// fails.  Lengths in mm, accuracies relative.
//
// Times: when the laboratory time (slot 7) or the proper time (slot 8) is
// not among the integrated variables, an advance of length ds carries it
// forward as ds/v or ds/(gamma v): exactly, from the start |p|, when the
// equation is purely magnetic.  With any other equation, 8 variables (the
// laboratory time integrated, the proper time not) and a field that
// changes the energy (or a monopole, which a magnetic field accelerates),
// each step carries the proper time by the two-point Hermite rule on
// 1/(gamma v) and its derivative at both ends (fourth order; two
// evaluations of the equation a step), and the same rule on 1/v is checked
// against the laboratory time the stepper integrated: their relative
// difference counts as an error of the step, so that the proper time is as
// accurate as the laboratory time.
// With 6 variables and such an equation both times come from the mean of
// the start and end rates, an estimate: where the field changes the
// energy, integrate the times.  The spin, when not integrated, is 0 after
// an advance.
//
// Holding |p| (SetHoldMomentumMagnitude, off unless set): with a purely
// magnetic equation, every accepted sub-step and every quick step ends with
// its momentum rescaled to the |p| it started with, so that no drift of |p|
// accumulates over a long track; the direction is the stepper's.  It has no
// effect with any other equation.
//
// The stepper is not owned.  All state arrays of an advance are local arrays
// of kStateArrayLength doubles: an advance allocates nothing.
class NkMagInt_Driver {
 public:
  // numberOfComponents is the number of integrated state slots (at most
  // kStateArrayLength).  A null stepper, a stepper of order below 1 or more
  // than kStateArrayLength components is a fatal report "GeomField0002".
  NkMagInt_Driver(double hminimum, NkMagIntegratorStepper* pStepper,
                  int numberOfComponents = 6, int statisticsVerbosity = 1);
  // Prints the statistics report when the statistics verbosity exceeds 1.
  ~NkMagInt_Driver();

  NkMagInt_Driver(const NkMagInt_Driver&) = delete;
  NkMagInt_Driver& operator=(const NkMagInt_Driver&) = delete;

  // Advances y_current in place by hstep with relative accuracy eps, which
  // is relative to the length: the position error stays below eps x hstep;
  // hinitial (if in (1e-6 hstep, hstep)) is the first sub-step.  True when
  // the whole length was covered within the sub-step budget and the
  // accuracy was met.  Sub-steps whose errors over the advance come to more
  // than kMissedAccuracyFactor times what eps allows (sub-steps at or below
  // the minimum step, or error control that gave up) make a warning
  // "GeomField1002" (the number of inaccurate sub-steps at the minimum
  // step, the worst error relative to eps) and a false result, with the
  // track advanced.  An advance that stops short for another reason (its
  // sub-step budget ran out, or a sub-step shrank below eps x hstep or the
  // smallest fraction of the curve length) is a warning "GeomField1001"
  // naming the reason, with the track where it stopped (unless
  // SetReportsStoppedShort(false)).  Both warnings pass the per-thread rate
  // limit (see CountWarning).  An accuracy outside
  // (0, 1), a start state that is not finite (or has zero momentum), a
  // length that does not change the curve length, or an end state that is
  // not finite is refused ("GeomField0003", event abort): false, the track
  // untouched.
  bool AccurateAdvance(NkFieldTrack& y_current, double hstep, double eps,
                       double hinitial = 0.0);

  // One stepper step of length hstep without error control.  dchord_step is
  // the chord's miss distance, dyerr the larger of the position error and
  // hstep times the relative momentum error.  Times that are not integrated
  // are carried forward, and |p| is held when that is set.  Returns true,
  // except for a
  // driver built without a stepper: false, the track untouched and dyerr
  // infinite.
  bool QuickAdvance(NkFieldTrack& y_posvel, const double dydx[], double hstep,
                    double& dchord_step, double& dyerr);
  // QuickAdvance in two parts, for callers that try several lengths from
  // one start and keep only the last: the step from the state array yIn
  // into yOut (same chord distance and error as QuickAdvance; false and
  // nothing written without a stepper) ...
  bool QuickTrial(const double yIn[], const double dydx[], double hstep,
                  double yOut[], double& dchord_step, double& dyerr);
  // The same, telling in finiteEnd whether the position and momentum of
  // yOut are finite (false without a stepper): one test serves both that
  // and the error of a stepper that has no estimate.
  bool QuickTrial(const double yIn[], const double dydx[], double hstep,
                  double yOut[], double& dchord_step, double& dyerr,
                  bool& finiteEnd);
  // The same from the state array of track itself (yIn is
  // track.GetStateArray()): |p| held needs no square root for the start.
  bool QuickTrialFrom(const NkFieldTrack& track, const double dydx[],
                      double hstep, double yOut[], double& dchord_step,
                      double& dyerr, bool& finiteEnd);
  // QuickTrialFrom for the chord finder's quick step: six integrated
  // variables (so no proper time by quadrature) and stepper, this driver's
  // own, which it does not test again.  The same chord distance and error;
  // returns whether the end's position and momentum are finite (with |p|
  // held, those of the end rescaled).  endMomentumSq receives the |p|^2 of
  // yOut as the stepper left it.  With |p| held yOut's momentum is not
  // rescaled: heldScale receives the factor that rescales it (else 1), for
  // LoadPlainChordStepEnd or the caller.
  // holdsMomentum: DoesHoldMomentumMagnitude(), given by the caller so
  // that each of its cases is compiled apart.
  bool QuickChordTrial(NkMagIntegratorStepper* stepper,
                       const NkFieldTrack& track, const double dydx[],
                       double hstep, double yOut[], double& dchord_step,
                       double& dyerr, double& endMomentumSq,
                       double& heldScale, bool holdsMomentum);
  // ... and the track at its end: yOut loaded with the times carried
  // forward from yIn, at curve length startCurveLength + hstep.
  // start, when given, is the track whose state yIn is, of track's rest
  // mass (see LoadStepEnd).
  void LoadTrialEnd(NkFieldTrack& track, const double yIn[], double yOut[],
                    double hstep, double startCurveLength,
                    const NkFieldTrack* start = nullptr) {
    LoadStepEnd(track, yIn, yOut, hstep, false, 0.0, start);
    track.SetCurveLength(startCurveLength + hstep);
  }
  // The same for a trial end whose position and momentum the caller found
  // finite: the track then knows whether it is usable as the next start
  // (NkFieldTrack::LoadCheckedEnd).  yIn may be track's own state array.
  void LoadCheckedTrialEnd(NkFieldTrack& track, const double yIn[],
                           double yOut[], double hstep,
                           double startCurveLength) {
    LoadStepEnd(track, yIn, yOut, hstep, true, startCurveLength + hstep);
  }
  // The same for a trial that started from track's own state array (see
  // QuickTrialFrom): the start's |p| values are the track's, not formed
  // again.
  void LoadChordStepEnd(NkFieldTrack& track, double yOut[], double hstep) {
    LoadStepEnd(track, track.GetStateArray(), yOut, hstep, true,
                track.GetCurveLength() + hstep, &track);
  }
  // The same for the chord finder's quick step, with six integrated
  // variables and the energy conserved (the rates of the times are the
  // start's), from QuickChordTrial's end, its |p|^2 and held scale.  With
  // |p| held the end's momentum is yOut's times heldScale and its |p|
  // values are the start's, kept rather than formed again.
  void LoadPlainChordStepEnd(NkFieldTrack& track, const double yOut[],
                             double hstep, bool holdsMomentum,
                             double endMomentumSq, double heldScale);
  // Not available: a fatal report "GeomField0001".
  bool QuickAdvance(NkFieldTrack& y_posvel, const double dydx[], double hstep,
                    double& dchord_step, double& dyerr_pos_sq,
                    double& dyerr_mom_rel_sq);

  // One error-controlled sub-step from y at curve position x (without a
  // stepper: nothing moves, hdid and hnext are 0).
  void OneGoodStep(double y[], const double dydx[], double& x, double htry,
                   double eps_rel_max, double& hdid, double& hnext);

  // Step proposed after a step of hstepCurrent whose error over tolerance
  // is errMaxNorm; the second form keeps it within [0.1, 5] times the step.
  double ComputeNewStepSize(double errMaxNorm, double hstepCurrent) const;
  double ComputeNewStepSize_WithinLimits(double errMaxNorm,
                                         double hstepCurrent) const;

  // Taken only if 1e-16 < newFraction < 1e-8; otherwise a warning on Nkcerr.
  void SetSmallestFraction(double newFraction);

  void PrintStatisticsReport() const;

  // Holding |p| after each step; only a purely magnetic equation takes it
  // (see the class comment).  DoesHoldMomentumMagnitude tells whether it is
  // in effect.
  void SetHoldMomentumMagnitude(bool hold);
  bool DoesHoldMomentumMagnitude() const { return fHoldMomentumMagnitude; }
  // True when the stepper's equation is purely magnetic, so that |p| and the
  // energy cannot change.
  bool IsEnergyConserving() const { return fEnergyConserving; }

  // Of the last AccurateAdvance: the number of sub-steps at or below the
  // minimum step whose error exceeded the accuracy asked, and the largest
  // of their errors relative to it (0 when there were none).
  int GetInaccurateSubSteps() const { return fInaccurateSubSteps; }
  double GetWorstErrorRatio() const { return fWorstErrorRatio; }
  // Of the last AccurateAdvance: true when the errors of its sub-steps came
  // to more than kMissedAccuracyFactor times what the accuracy allows over
  // the length advanced (then reported, "GeomField1002", and false).
  bool MissedAccuracy() const { return fMissedAccuracy; }
  // The error estimates of sub-steps at the minimum step hover about their
  // tolerance; an advance whose errors add up to twice what its accuracy
  // allows has missed it, not rounded it.
  static constexpr double kMissedAccuracyFactor = 2.0;

  // An accuracy an advance can work to: above 0 and below 1 (a NaN is
  // neither).  AccurateAdvance and AdvanceChordLimited refuse any other
  // before a step, with RefuseAccuracy's report ("GeomField0003", event
  // abort, naming the value and the range).
  static bool IsUsableAccuracy(double eps) { return eps > 0.0 && eps < 1.0; }
  static void RefuseAccuracy(const char* origin, double eps);

  // The warnings of the advance path (an advance that missed its accuracy,
  // one that stopped short, the chord finder's note of the first, a chord
  // search that used up its trials, and OneGoodStep's step-size underflow
  // on Nkcerr) are counted per thread and kind: the first kFullWarnings of
  // a kind are issued in full, after them only the one at each tenfold
  // count (100, 1000, ...), naming the count; the rest are counted only.
  // A configuration stuck at the minimum step thus writes a few dozen
  // lines, not millions, and a warning not issued costs no formatting.
  enum WarningKind {
    kMissedAccuracyWarning,
    kStoppedShortWarning,
    kChordMissedAccuracyWarning,
    kTrialBoundWarning,
    kStepUnderflowWarning,
    kNumberOfWarningKinds
  };
  enum class WarningForm { kFull, kCount, kQuiet };
  static constexpr long kFullWarnings = 10;
  // Counts one warning of kind on the calling thread: how to issue it, and
  // the count so far (this one included) in count.
  static WarningForm CountWarning(WarningKind kind, long& count);
  static long GetWarningCount(WarningKind kind);
  // Whether AccurateAdvance reports an advance that stopped short
  // ("GeomField1001"; on unless set): a caller that goes on from where the
  // advance stopped, as the chord finder does (its return is the length
  // advanced), turns it off around its call.
  void SetReportsStoppedShort(bool report) { fReportsStoppedShort = report; }
  bool ReportsStoppedShort() const { return fReportsStoppedShort; }
  // Starts the calling thread's counts again (a host may do so per run).
  static void ResetWarningCounts();
  // Appends printf-formatted text to buffer (room for length characters,
  // used of them taken), truncating; returns the characters now taken.
  // The advance path's warnings are formatted with it on the stack.
  static int AppendFormatted(char* buffer, int length, int used,
                             const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  // After a step of length step from the state y ended in a state that is
  // not finite: a phrase naming where and the value ("field ahead of the
  // track is not finite: at (x, y, z) mm, ... it is (...)") when the field
  // is not finite along y's direction at the step's end or middle, where
  // the step's stages look; nullptr when it is finite there.  The phrase
  // lives in the driver until the next call.
  const char* DescribeNonFiniteFieldAhead(const double y[kStateArrayLength],
                                          double step);
  // True when the last AccurateAdvance was refused because a sub-step met
  // a field that is not finite.
  bool MetNonFiniteField() const { return fMetNonFiniteField; }

  // True when the position and momentum slots (0-5) of y are all finite:
  // v * 0 is 0 for a finite v and NaN otherwise, so one test, no branches.
  static bool IsFinitePhaseState(const double y[kStateArrayLength]) {
    return ((y[0] * 0.0 + y[1] * 0.0) + (y[2] * 0.0 + y[3] * 0.0)) +
               (y[4] * 0.0 + y[5] * 0.0) ==
           0.0;
  }

  // A quicker test for the usual case: true when the sum of slots 0-5 is
  // finite, which they then all are.  False says nothing (finite slots
  // whose sum overflows): IsFinitePhaseState decides.
  static bool HasFiniteSum(const double y[kStateArrayLength]) {
    const double sum = ((y[0] + y[1]) + (y[2] + y[3])) + (y[4] + y[5]);
    return sum - sum == 0.0;
  }
  // The slots 0-5 of y with the momentum times scale all finite.
  static bool IsFiniteScaledPhaseState(const double y[kStateArrayLength],
                                       double scale) {
    const double scaled[kStateArrayLength] = {
        y[0], y[1], y[2], y[3] * scale, y[4] * scale, y[5] * scale};
    return IsFinitePhaseState(scaled);
  }

  // What makes a track unusable as the start of a step: nullptr when its
  // position, momentum and curve length are finite, its charge a number and
  // its momentum not zero, else a phrase for a report ("momentum is zero").
  // A track that knows itself usable (the end of a chord step left as it
  // was) is not tested again.
  static const char* UnusableStatePart(const NkFieldTrack& track) {
    if (track.IsKnownUsable()) return nullptr;
    // The usual case in one test, inline: v * 0 is 0 for a finite v, else
    // NaN (the unset charge is the largest finite double).
    const Hep3Vector position = track.GetPosition();
    const Hep3Vector momentum = track.GetMomentum();
    const double zero =
        ((position.x() * 0.0 + position.y() * 0.0) +
         (position.z() * 0.0 + momentum.x() * 0.0)) +
        ((momentum.y() * 0.0 + momentum.z() * 0.0) +
         (track.GetCharge() * 0.0 + track.GetCurveLength() * 0.0));
    if (zero == 0.0 && momentum.mag2() > 0.0) return nullptr;
    return DescribeUnusableState(track);
  }

  // Tracing and warnings for code that follows or checks an integration;
  // AccurateAdvance calls none of them.  Their counters (the last curve
  // length and sub-step length printed, the warnings issued, the largest
  // end-point excess) belong to the calling thread: every driver of one
  // thread shares them, threads never do, and they are never reset.
  //
  // A header (for subStepNo <= 1 or a verbose level above 3), the start
  // track when the header was written, and the current track unless the
  // verbose level is above 3.  requestStep -1 marks the initial step.
  void PrintStatus(const NkFieldTrack& StartFT, const NkFieldTrack& CurrentFT,
                   double requestStep, int subStepNo) const;
  // The same from two state arrays at curve positions xstart and xcurrent;
  // the tracks are built with rest mass 0, so the kinetic energy printed is
  // the momentum.
  void PrintStatus(const double* StartArr, double xstart,
                   const double* CurrentArr, double xcurrent,
                   double requestStep, int subStepNo) const;
  // One status line for one track; a negative subStepNo prints "Start".
  void PrintStat_Aux(const NkFieldTrack& aFieldTrack, double requestStep,
                     double step_len, int subStepNo, double subStepSize,
                     double dotVeloc_StartCurr) const;
  // Warnings (severity 4).  The small-step warning and the end-point
  // warning take their long form for the first ten issued on the thread,
  // and afterwards only for a verbose level above 10 or a debug flag above
  // 2 respectively.
  void WarnSmallStepSize(double hnext, double hstep, double h, double xDone,
                         int noSteps) const;
  void WarnTooManyStep(double x1start, double x2end, double xCurrent) const;
  // Keeps the largest relative excess of endPointDist over hStepSize seen;
  // with a non-zero debugFlag warns about an excess beyond
  // epsilonRelative, about a new largest excess (by more than 5 %), or
  // always for a debugFlag above 1.  Curve lengths not above the surface
  // tolerance are not checked.
  void WarnEndPointTooFar(double endPointDist, double hStepSize,
                          double epsilonRelative, int debugFlag) const;

  NkMagIntegratorStepper* GetStepper() const { return fStepper; }
  int GetVerboseLevel() const { return fVerboseLevel; }
  void SetVerboseLevel(int level) { fVerboseLevel = level; }
  double GetMinimumStep() const { return fMinimumStep; }
  double GetSmallestFraction() const { return fSmallestFraction; }
  int GetMaxNumberOfSteps() const { return fMaxNumberOfSteps; }
  double GetSafety() const { return fSafety; }
  double GetPshrnk() const { return fPshrnk; }
  double GetPgrow() const { return fPgrow; }
  double GetErrcon() const { return fErrcon; }
  int GetStatisticsVerbosity() const { return fStatisticsVerbosity; }
  int GetNumberOfVariables() const { return fNumberOfVariables; }

  // Largest growth of the next step, and smallest shrink factor.
  static const double max_stepping_increase;
  static const double max_stepping_decrease;
  // Numerator of the sub-step budget (budget = fMaxStepBase / order).
  static const int fMaxStepBase;

 private:
  int CheckedOrder() const;
  // The stepper call of QuickAdvance with its two squared error measures,
  // on state arrays.
  // finiteEnd, when given, receives whether the end's position and momentum
  // are finite.
  bool QuickStep(const double yarrin[], const double dydx[], double hstep,
                 double yarrout[], double& dchord_step, double& dyerr_pos_sq,
                 double& dyerr_mom_rel_sq, bool* finiteEnd = nullptr,
                 const NkFieldTrack* start = nullptr);
  // The larger of the two error lengths, with one square root.
  static double ErrorLength(double dyerr_pos_sq, double dyerr_mom_rel_sq,
                            double hstep);
  // Its reports and traces (driver/NkMagInt_DriverDiagnostics.hh).
  friend class NkMagInt_DriverDiagnostics;
  // Why an advance stopped before the length asked.
  enum class ShortStop { kNone, kBudget, kTinySubStep, kSmallestFraction };
  // The phases of AccurateAdvance.  The checks before it: true when the
  // advance ends there (reported), with its result in verdict (true only
  // for a zero length, which leaves the track as it is).
  bool RefusesAdvance(const NkFieldTrack& y_current, double hstep, double eps,
                      bool& verdict) const;
  // One sub-step of h at or below the minimum step, without error control:
  // y and x advanced, its error against the tolerances of a controlled
  // sub-step counted into the sums; returns its error length.  initial: the
  // advance's first sub-step.
  double QuickSubStep(double y[], const double dydx[], double h, double eps,
                      bool initial, double& x, double& weightedErrorSum,
                      double& toleranceLengthSum);
  // The refusals of an advance that met a field that is not finite or
  // ended, at x of x2, in a state y that is not: true when refused
  // (reported).
  bool RefusesEnd(const NkFieldTrack& y_current, const double y[], double x,
                  double x2) const;
  // Loads track from the end state y of a step of length ds that started
  // from ystart, with the times not integrated carried forward from ystart
  // (see the class comment).  checked: y is an end found finite, loaded at
  // curve length endCurveLength (NkFieldTrack::LoadCheckedEnd).  ystart may
  // be track's own state array: it is read before the load.  start: the
  // track whose state ystart is (it may be track itself), of track's rest
  // mass: its |p| values serve for the start, and with |p| held for the end
  // too.
  void LoadStepEnd(NkFieldTrack& track, const double ystart[], double y[],
                   double ds, bool checked = false,
                   double endCurveLength = 0.0,
                   const NkFieldTrack* start = nullptr);
  // The phrase for a track that failed UnusableStatePart's quick test, or
  // nullptr (out of line: the rare path).
  static const char* DescribeUnusableState(const NkFieldTrack& track);
  // Rescales the momentum of y to magnitude momentum.
  static void RescaleMomentum(double y[], double momentum) {
    const double scale = momentum / std::sqrt(MomentumSquared(y));
    y[3] *= scale;
    y[4] *= scale;
    y[5] *= scale;
  }
  static double MomentumSquared(const double y[]) {
    return (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
  }
  // The proper time of yEnd, the end of a step of length h from yStart,
  // by the Hermite rule (see the class comment); returns the squared
  // relative difference of the same rule for the laboratory time from the
  // stepper's.  Only for fProperTimeByQuadrature.
  double CarryProperTime(const double yStart[], double yEnd[], double h) const;
  // Slots of the times in the state array; a time whose slot is not
  // integrated is carried forward by the driver.
  static constexpr int kLabTimeSlot = 7;
  static constexpr int kProperTimeSlot = 8;
  // Half of the sum of the start and end rates: the trapezoid rule for the
  // times in a field that can change the speed.
  static constexpr double kHalf = 0.5;
  // Weight of the end derivatives in the two-point Hermite rule.
  static constexpr double kHermiteDerivativeWeight = 1.0 / 12.0;
  // A load with the momentum formed here needs the six phase-space slots.
  static constexpr int kMinimumLoadCount = 6;
  // ... to the magnitude of the momentum of yStart (inline: holding |p| is
  // nktrack's and the Python module's default, a part of every chord step).
  static void RescaleToMomentumOf(double y[], const double yStart[]) {
    RescaleMomentum(y, std::sqrt(MomentumSquared(yStart)));
  }

  double fMinimumStep;
  double fSmallestFraction;
  int fNumberOfVariables;
  int fMinStateVariables;
  int fNumberOfStateVariables;
  int fMaxNumberOfSteps;
  double fSafety;
  double fPshrnk;
  double fPgrow;
  double fErrcon;
  int fStatisticsVerbosity;
  NkMagIntegratorStepper* fStepper;
  // |p|^2, rest mass, 1/|p| and sqrt(m^2 + |p|^2) of the last state loaded
  // by LoadStepEnd: the next step starts there, and its time rates then need
  // neither the square roots nor the division again.
  double fLoadedMomentumSq = -1.0;
  double fLoadedMass = 0.0;
  double fLoadedInvMomentum = 0.0;
  double fLoadedEnergy = 0.0;
  bool fEnergyConserving = false;
  bool fHoldMomentumMagnitude = false;
  // 8 integrated variables, and an equation and field that can change the
  // energy: the proper time is carried step by step by CarryProperTime.
  bool fProperTimeByQuadrature = false;

  // Of the last AccurateAdvance.
  int fInaccurateSubSteps = 0;
  double fWorstErrorRatio = 0.0;
  bool fMissedAccuracy = false;
  bool fReportsStoppedShort = true;
  bool fMetNonFiniteField = false;
  // Room for the phrase of DescribeNonFiniteFieldAhead.
  static constexpr int kFieldPhraseLength = 256;
  char fFieldPhrase[kFieldPhraseLength] = {};
  // Of the last OneGoodStep: the squared error of the trial it kept,
  // relative to that trial's tolerance (above 1 when no trial met it).
  double fLastErrorRatioSq = 0.0;
  double fLastIntegratedLength = 0.0;

  // Statistics, gathered always.
  int fNumTotalSteps = 0;
  int fNumBadSteps = 0;
  int fNumSmallSteps = 0;
  int fNumInitialSmallSteps = 0;
  double fDyerrMax = 0.0;
  double fDyerrPosSmallSum = 0.0;
  double fDyerrPosLargeSqSum = 0.0;
  double fDyerrVelLargeSqSum = 0.0;
  double fSumHSmall = 0.0;
  double fSumHLarge = 0.0;

  int fVerboseLevel = 0;
};

// The load of a step's end, inline: it runs once per chord step.
inline void NkMagInt_Driver::LoadStepEnd(NkFieldTrack& track,
                                         const double ystart[], double y[],
                                         double ds, bool checked,
                                         double endCurveLength,
                                         const NkFieldTrack* start) {
  int count = fNumberOfVariables;
  const double mass = track.GetRestMass();
  // A step from a track with |p| held was rescaled to that track's |p|: its
  // values are kept, as the chord finder's quick step keeps them, so that
  // every way of taking a chord step gives the same end.
  const bool keepsMomentum = start && fHoldMomentumMagnitude;
  const double endMomentumSq =
      keepsMomentum ? start->GetMomentumSquared() : MomentumSquared(y);
  const double endMomentum =
      keepsMomentum ? start->GetMomentumMagnitude() : std::sqrt(endMomentumSq);
  const double endInvMomentum =
      keepsMomentum ? start->GetInverseMomentum() : 1.0 / endMomentum;
  const double endEnergy = keepsMomentum
                               ? start->GetTotalEnergy()
                               : std::sqrt(endMomentumSq + mass * mass);
  if (fProperTimeByQuadrature) {
    // The step wrote the proper time.
    count = kProperTimeSlot + 1;
  } else if (count <= kProperTimeSlot) {
    // dt/ds = E / (c |p|) = 1/v and dtau/ds = m / (c |p|) = 1/(gamma v).
    double startInvMomentum, startEnergy;
    if (start) {
      startInvMomentum = start->GetInverseMomentum();
      startEnergy = start->GetTotalEnergy();
    } else if (const double startMomentumSq = MomentumSquared(ystart);
               startMomentumSq == fLoadedMomentumSq && mass == fLoadedMass) {
      startInvMomentum = fLoadedInvMomentum;
      startEnergy = fLoadedEnergy;
    } else {
      startInvMomentum = 1.0 / std::sqrt(startMomentumSq);
      startEnergy = std::sqrt(startMomentumSq + mass * mass);
    }
    double labRate = startEnergy * startInvMomentum;
    double properRate = mass * startInvMomentum;
    if (!fEnergyConserving) {
      labRate = kHalf * (labRate + endEnergy * endInvMomentum);
      properRate = kHalf * (properRate + mass * endInvMomentum);
    }
    const double dsOverC = ds / CLHEP::c_light;
    if (count <= kLabTimeSlot) {
      y[kLabTimeSlot] = ystart[kLabTimeSlot] + dsOverC * labRate;
    }
    y[kProperTimeSlot] = ystart[kProperTimeSlot] + dsOverC * properRate;
    count = kProperTimeSlot + 1;
  }
  if (count < kMinimumLoadCount) {
    track.LoadFromArray(y, count);
    if (checked) track.SetCurveLength(endCurveLength);
    return;
  }
  if (checked) {
    track.LoadCheckedEnd(y, count, endMomentumSq, endMomentum, endInvMomentum,
                         endEnergy, endCurveLength);
  } else {
    track.LoadFromArray(y, count, endMomentumSq, endMomentum, endInvMomentum,
                        endEnergy);
  }
  // The track keeps these itself for the next step from it.
  if (start) return;
  fLoadedMomentumSq = endMomentumSq;
  fLoadedMass = mass;
  fLoadedInvMomentum = endInvMomentum;
  fLoadedEnergy = endEnergy;
}

inline void NkMagInt_Driver::LoadPlainChordStepEnd(NkFieldTrack& track,
                                                   const double yOut[],
                                                   double hstep,
                                                   bool holdsMomentum,
                                                   double endMomentumSq,
                                                   double heldScale) {
  // dt/ds = E / (c |p|) = 1/v and dtau/ds = m / (c |p|) = 1/(gamma v), as
  // LoadStepEnd carries them.
  const double mass = track.GetRestMass();
  const double* yStart = track.GetStateArray();
  const double startInvMomentum = track.GetInverseMomentum();
  const double labRate = track.GetTotalEnergy() * startInvMomentum;
  const double properRate = mass * startInvMomentum;
  const double dsOverC = hstep / CLHEP::c_light;
  const double endCurveLength = track.GetCurveLength() + hstep;
  if (holdsMomentum) {
    // Purely magnetic (the hold takes no other): the rates of the start.
    track.LoadHeldChordEnd(yOut, heldScale,
                           yStart[kLabTimeSlot] + dsOverC * labRate,
                           yStart[kProperTimeSlot] + dsOverC * properRate,
                           endCurveLength);
    return;
  }
  const double endMomentum = std::sqrt(endMomentumSq);
  const double endInvMomentum = 1.0 / endMomentum;
  const double endEnergy = std::sqrt(endMomentumSq + mass * mass);
  track.LoadChordEnd(yOut, yStart[kLabTimeSlot] + dsOverC * labRate,
                     yStart[kProperTimeSlot] + dsOverC * properRate,
                     endCurveLength, endMomentumSq, endInvMomentum,
                     endEnergy);
}

// The trial step of the chord search, inline: it runs once per chord step.
inline bool NkMagInt_Driver::QuickTrial(const double yIn[],
                                        const double dydx[], double hstep,
                                        double yOut[], double& dchord_step,
                                        double& dyerr) {
  double dyerr_pos_sq = 0.0, dyerr_mom_rel_sq = 0.0;
  if (!QuickStep(yIn, dydx, hstep, yOut, dchord_step, dyerr_pos_sq,
                 dyerr_mom_rel_sq)) {
    // Reported at construction: nothing moves, and the error is infinite
    // so that no caller takes the step for an accurate one.
    dyerr = std::numeric_limits<double>::infinity();
    return false;
  }
  dyerr = ErrorLength(dyerr_pos_sq, dyerr_mom_rel_sq, hstep);
  return true;
}

inline bool NkMagInt_Driver::QuickTrial(const double yIn[],
                                        const double dydx[], double hstep,
                                        double yOut[], double& dchord_step,
                                        double& dyerr, bool& finiteEnd) {
  double dyerr_pos_sq = 0.0, dyerr_mom_rel_sq = 0.0;
  finiteEnd = false;
  if (!QuickStep(yIn, dydx, hstep, yOut, dchord_step, dyerr_pos_sq,
                 dyerr_mom_rel_sq, &finiteEnd)) {
    dyerr = std::numeric_limits<double>::infinity();
    return false;
  }
  dyerr = ErrorLength(dyerr_pos_sq, dyerr_mom_rel_sq, hstep);
  return true;
}

inline bool NkMagInt_Driver::QuickTrialFrom(const NkFieldTrack& track,
                                            const double dydx[], double hstep,
                                            double yOut[], double& dchord_step,
                                            double& dyerr, bool& finiteEnd) {
  double dyerr_pos_sq = 0.0, dyerr_mom_rel_sq = 0.0;
  finiteEnd = false;
  if (!QuickStep(track.GetStateArray(), dydx, hstep, yOut, dchord_step,
                 dyerr_pos_sq, dyerr_mom_rel_sq, &finiteEnd, &track)) {
    dyerr = std::numeric_limits<double>::infinity();
    return false;
  }
  // A stepper without an estimate left both squares 0 (or both not a
  // number), and ErrorLength would give hstep times their square root: the
  // same as hstep times the square itself.
  dyerr = (fStepper->ReportsNoError() && !fProperTimeByQuadrature)
              ? hstep * dyerr_mom_rel_sq
              : ErrorLength(dyerr_pos_sq, dyerr_mom_rel_sq, hstep);
  return true;
}

inline bool NkMagInt_Driver::QuickChordTrial(
    NkMagIntegratorStepper* stepper, const NkFieldTrack& track,
    const double dydx[], double hstep, double yOut[], double& dchord_step,
    double& dyerr, double& endMomentumSq, double& heldScale,
    bool holdsMomentum) {
  double yErr[kStateArrayLength];
  stepper->Stepper(track.GetStateArray(), dydx, hstep, yOut, yErr);
  dchord_step = stepper->DistChord();
  const bool noError = stepper->ReportsNoError();
  const double momentumSq = MomentumSquared(yOut);
  endMomentumSq = momentumSq;
  double dyerr_pos_sq = 0.0, dyerr_mom_rel_sq = 0.0;
  if (!noError) {
    dyerr_pos_sq = yErr[0] * yErr[0] + yErr[1] * yErr[1] + yErr[2] * yErr[2];
    dyerr_mom_rel_sq = (yErr[3] * yErr[3] + yErr[4] * yErr[4] +
                        yErr[5] * yErr[5]) *
                       (1.0 / momentumSq);
  }
  // A finite |p|^2 has finite components, so the position and |p|^2 tell
  // all six slots.  With |p| held, the momentum taken is this one times
  // heldScale: |p|^2 x heldScale is finite exactly when it is (0 x inf,
  // inf x 0 and NaN are not; a sum that overflows goes to the slot test).
  double probe = momentumSq;
  heldScale = 1.0;
  if (holdsMomentum) {
    heldScale = track.GetMomentumMagnitude() / std::sqrt(momentumSq);
    probe = momentumSq * heldScale;
  }
  const double sum = (yOut[0] + yOut[1]) + (yOut[2] + probe);
  const bool finite = sum - sum == 0.0 ||
                      IsFiniteScaledPhaseState(yOut, heldScale);
  // Nothing measured: zero at a finite end, not a number otherwise.
  dyerr = noError ? (finite ? 0.0 : std::numeric_limits<double>::quiet_NaN())
                  : ErrorLength(dyerr_pos_sq, dyerr_mom_rel_sq, hstep);
  return finite;
}

inline double NkMagInt_Driver::ErrorLength(double dyerr_pos_sq,
                                           double dyerr_mom_rel_sq,
                                           double hstep) {
  if (dyerr_pos_sq > hstep * hstep * dyerr_mom_rel_sq) {
    return std::sqrt(dyerr_pos_sq);
  }
  return hstep * std::sqrt(dyerr_mom_rel_sq);
}

inline bool NkMagInt_Driver::QuickStep(const double yarrin[],
                                       const double dydx[], double hstep,
                                       double yarrout[], double& dchord_step,
                                       double& dyerr_pos_sq,
                                       double& dyerr_mom_rel_sq,
                                       bool* finiteEnd,
                                       const NkFieldTrack* start) {
  if (!fStepper) {
    dchord_step = 0.0;
    return false;
  }
  // Only the position and momentum errors, which every stepper writes, are
  // read.
  double yerr_vec[kStateArrayLength];

  fStepper->Stepper(yarrin, dydx, hstep, yarrout, yerr_vec);
  dchord_step = fStepper->DistChord();

  const bool noError = fStepper->ReportsNoError();
  if (!noError) {
    dyerr_pos_sq = yerr_vec[0] * yerr_vec[0] + yerr_vec[1] * yerr_vec[1] +
                   yerr_vec[2] * yerr_vec[2];
    dyerr_mom_rel_sq =
        (yerr_vec[3] * yerr_vec[3] + yerr_vec[4] * yerr_vec[4] +
         yerr_vec[5] * yerr_vec[5]) *
        (1.0 / (yarrout[3] * yarrout[3] + yarrout[4] * yarrout[4] +
                yarrout[5] * yarrout[5]));
  }

  if (fHoldMomentumMagnitude) {
    if (start) {
      RescaleMomentum(yarrout, start->GetMomentumMagnitude());
    } else {
      RescaleToMomentumOf(yarrout, yarrin);
    }
  }
  // Tested once, after the rescale (which keeps a state that is not finite
  // so), for the error below and for the caller.
  if (noError || finiteEnd) {
    const bool finite = HasFiniteSum(yarrout) || IsFinitePhaseState(yarrout);
    if (finiteEnd) *finiteEnd = finite;
    if (noError) {
      // Nothing to measure: zero at a finite end, not a number otherwise
      // (as a measured error would be there).
      dyerr_pos_sq = finite ? 0.0 : std::numeric_limits<double>::quiet_NaN();
      dyerr_mom_rel_sq = dyerr_pos_sq;
    }
  }
  if (fProperTimeByQuadrature) {
    dyerr_mom_rel_sq =
        std::fmax(dyerr_mom_rel_sq, CarryProperTime(yarrin, yarrout, hstep));
  }
  return true;
}

#endif
