#ifndef NK_CHORDFINDER_HH
#define NK_CHORDFINDER_HH

#include <cmath>
#include <limits>

#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEquationOfMotion.hh"
#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"
#include "steppers/NkMagIntegratorStepper.hh"
#include "track/NkFieldTrack.hh"

// GCC's straight-line vectorizer would read the end of a chord step's
// trial, which the stepper has just stored slot by slot, in pairs; a load
// that spans two such stores waits for both to complete (no store
// forwarding), on the path from one step to the next: about ten
// nanoseconds a step.  (On the first declaration: GCC takes it only there.)
#if defined(__GNUC__) && !defined(__clang__)
#define NK_LOADS_SLOT_BY_SLOT __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define NK_LOADS_SLOT_BY_SLOT
#endif

// Advances a track by the longest step whose straight chord stays within
// the delta chord (a miss distance, mm) of the curved path.  Each trial is
// one quick stepper step that reports its chord distance; a step that is
// accepted for its chord but not accurate enough is integrated again by the
// adaptive driver.  It remembers the step the chord limit allowed last time,
// so that a call following a similar one usually needs a single trial.
//
// Without a driver, or with a driver that has no stepper (both reported
// fatal at construction), an advance moves nothing and returns 0.
//
// Ownership: the chord finder always owns its driver (also one given by the
// caller).  Built from a field it creates and owns the equation of motion
// (NkMag_UsualEqRhs) and, when no stepper is given, a NkClassicalRK4; a
// stepper given by the caller stays the caller's.
//
// The particle lives in the equation of motion: the force reads the charge,
// |p| and mass given to its SetChargeMomentumMass, never the charge of the
// track being advanced.  Give it the particle before each one, most simply
// with NkFieldManager::PrepareForParticle(track).
class NkChordFinder {
 public:
  explicit NkChordFinder(NkMagInt_Driver* pIntegrationDriver);
  // The equation it builds has no particle yet (charge 0: straight lines)
  // until SetChargeMomentumMass or NkFieldManager::PrepareForParticle.
  explicit NkChordFinder(NkMagneticField* theMagField,
                         double stepMinimum = 1.0e-2,  // mm
                         NkMagIntegratorStepper* pItsStepper = nullptr);
  virtual ~NkChordFinder();

  NkChordFinder(const NkChordFinder&) = delete;
  NkChordFinder& operator=(const NkChordFinder&) = delete;

  virtual void PrintStatistics();

  // Chooses and takes one chord-limited step of at most stepMax from
  // yStart into yEnd; dyErr receives the position error of the step.  When
  // pStepForAccuracy is given it receives the first sub-step the driver
  // should use to reach epsStep (0 when the step is accurate enough).
  // The safety sphere is not used here.
  virtual double FindNextChord(const NkFieldTrack& yStart, double stepMax,
                               NkFieldTrack& yEnd, double& dyErr,
                               double epsStep, double* pStepForAccuracy,
                               const Hep3Vector latestSafetyOrigin,
                               double latestSafetyRadius);

  // The host's step: advances yCurrent in place by the longest step of at
  // most stepMax (mm) whose chord stays within the delta chord, and returns
  // the length advanced.  epsStep_Relative is the accuracy relative to the
  // step length: the position error stays below epsStep_Relative x step (a
  // 1e-5 over a 100 mm step is 1 um); a quick step that misses it is
  // integrated again with the driver's AccurateAdvance.
  //
  // A return below the step taken by the chord means the driver stopped
  // short; the track holds where it stopped (compare its curve length).
  // A return of 0 means nothing moved: no driver or stepper, or a state the
  // driver refused; the track is then unchanged, and a loop `while (s < L)`
  // must stop on it.  Reports pass through the exception handler: warnings
  // from the driver (too many or too small sub-steps, sub-steps that missed
  // the accuracy) and event aborts for states that cannot be integrated.
  //
  // The safety sphere (origin, radius: no boundary lies inside) is not used
  // by this class; it is passed on to FindNextChord, where NkChordFinderSaf
  // accepts a trial that ends strictly inside it without the chord limit.
  // Give Hep3Vector() and 0 when there is none.
  //
  // Refused before any step is accepted, with a report "GeomField0003"
  // (event abort) naming the cause, 0 returned and the track untouched: an
  // accuracy outside (0, 1), a position, momentum, curve length or field at
  // the start that is not finite, a NaN charge (on the track or in the
  // equation's force), a zero momentum, a NaN stepMax, a step too small to
  // change the curve length, and a trial that met a field that is not
  // finite ahead of the track (the report names where and the value).  A
  // re-integration that missed the accuracy is taken and reported
  // ("GeomField1002", warning, rate-limited per thread) after the driver's
  // own report.
  double AdvanceChordLimited(NkFieldTrack& yCurrent, double stepMax,
                             double epsStep_Relative,
                             const Hep3Vector latestSafetyOrigin,
                             double latestSafetyRadius);

  // Curve points for a host's search of a surface crossing, integrated
  // with the driver's AccurateAdvance to relative accuracy `accuracy`.
  // Neither touches the chord finder's state; a driver that stops short
  // leaves the point where it stopped (see its curve length).
  //
  // The point from A along the curve by the fraction of the curve length
  // B.s - A.s that E's position on the chord AB suggests (half of it when E
  // lies off the chord's span or A and B coincide).  Note: it leaves the
  // precision of Nkcout at 14 and does not restore it.
  NkFieldTrack ApproxCurvePointV(const NkFieldTrack& curveAPointVelocity,
                                 const NkFieldTrack& curveBPointVelocity,
                                 const Hep3Vector& currentEPoint,
                                 double accuracy);
  // A refined point from inverse parabolic interpolation through three
  // distances to the surface along chords: A, F and B at distances 0, |a-F|
  // and |a-b| from a.  first: V lies beyond the surface, F is its position,
  // G the crossing of the chord from a to F and E that of the chord AB; the
  // point is advanced from A.  Otherwise V lies before the surface, F is its
  // position, G the crossing of the chord from F to B; the point is
  // advanced from V (and equals ApproxCurvePointV when F is at A).
  NkFieldTrack ApproxCurvePointS(const NkFieldTrack& curveAPointVelocity,
                                 const NkFieldTrack& curveBPointVelocity,
                                 const NkFieldTrack& approxCurveV,
                                 const Hep3Vector& currentEPoint,
                                 const Hep3Vector& currentFPoint,
                                 const Hep3Vector& pointG, bool first,
                                 double accuracy);

  // Next trial after a trial of stepTrialOld produced chord distance
  // dChordStep; stepEstimate_Unconstrained receives the step whose chord
  // would be the delta chord (only for a positive chord distance).
  double NewStep(double stepTrialOld, double dChordStep,
                 double& stepEstimate_Unconstrained);

  // -1 selects the default of either fraction.
  void SetFractions_Last_Next(double fractLast = 1.0, double fractNext = 0.98);

  void TestChordPrint(int noTrials, int lastStepTrial, double dChordStep,
                      double nextStepTrial);

  double GetDeltaChord() const { return fDeltaChord; }
  // Refuses a value that is not positive and finite, with a message on
  // Nkcerr; the old value stays.
  void SetDeltaChord(double newDeltaChord);

  void ResetStepEstimate() { fUnconstrainedStepEstimate = kNkNotSet; }
  void SetVerbose(int newVerbose) { fStatsVerbose = newVerbose; }

  // Holding |p| after each accepted step, passed to the driver (see
  // NkMagInt_Driver: only a purely magnetic equation takes it).  Off unless
  // set; NkFieldManager::SetHoldMomentumMagnitude is the usual way in.
  void SetHoldMomentumMagnitude(bool hold) {
    if (fDriver) fDriver->SetHoldMomentumMagnitude(hold);
  }
  bool DoesHoldMomentumMagnitude() const {
    return fDriver && fDriver->DoesHoldMomentumMagnitude();
  }

  NkMagInt_Driver* GetDriver() const { return fDriver; }
  double GetUnconstrainedStepEstimate() const {
    return fUnconstrainedStepEstimate;
  }
  double GetFirstFraction() const { return fFirstFraction; }
  double GetFractionLast() const { return fFractionLast; }
  double GetFractionNextEstimate() const { return fFractionNextEstimate; }
  double GetMultiple() const { return fMultiple; }
  int GetNoCalls() const { return static_cast<int>(fNoCalls); }
  long GetTotalNoTrials() const { return fNoCalls + fTrialsAfterFirst; }
  int GetMaxTrials() const { return fMaxTrials; }
  int GetVerbose() const { return fStatsVerbose; }

  // Trials one FindNextChord may make.  Finite states need a few dozen at
  // the very most (each failed trial shortens the step at least twofold
  // once the chord is far off); the bound stops a non-finite state from
  // shrinking the step for ever.
  static constexpr int kMaxTrialsPerCall = 1000;

 protected:
  // The trial loop of every chord finder: from firstTrial, shortens the
  // step until its chord lies within the delta chord or, when safetyOrigin
  // is given, the trial ends strictly inside the safety sphere; at most
  // kMaxTrialsPerCall trials (then the warning, named after origin).
  // Counts the call, fills yEnd, dyErrPos and the step for accuracy, and
  // returns the accepted step.
  double SearchChord(const NkFieldTrack& yStart, double firstTrial,
                     double stepMax, NkFieldTrack& yEnd, double& dyErrPos,
                     double epsStep, double* pStepForAccuracy,
                     const Hep3Vector* safetyOrigin, double safetyRadius,
                     const char* origin);

  double fDeltaChord = 0.25;  // mm
  double fFirstFraction = 0.999;
  double fFractionLast = 1.0;
  double fFractionNextEstimate = 0.98;
  double fMultiple = 15.0;  // only reported in the fraction trace
  int fStatsVerbose = 0;

 private:
  // False for a chord finder without a driver or stepper: nothing to step.
  bool CanIntegrate() const;
  // What makes the start of a search unusable, or nullptr: the state, or a
  // NaN maximum step.  The second evaluates the field and the force at the
  // start once, after a trial ended in a state that is not finite.
  const char* UnusableStart(const NkFieldTrack& yStart, double stepMax) const;
  const char* UnusableStartField(const NkFieldTrack& yStart) const;
  // Reports the refusal of a search and gives back the start: 0 returned.
  double RefusedSearch(const NkFieldTrack& yStart, const char* what,
                       const char* origin, NkFieldTrack& yEnd,
                       double& dyErrPos, double* pStepForAccuracy);
  void RefuseStart(const NkFieldTrack& yStart, const char* what,
                   const char* origin) const;
  void RefuseUnrepresentableStep(double step, double curveLength) const;
  // A positive step that cannot change the curve length (a finite one:
  // the rest is refused with the state).
  static bool LeavesCurveLength(double step, double curveLength) {
    return step > 0.0 && curveLength + step == curveLength;
  }
  // The first trial of a search: the last unconstrained estimate, at most
  // stepMax.
  double FirstTrial(double stepMax) const {
    const double firstTrial = fFirstFraction * fUnconstrainedStepEstimate;
    return (stepMax > firstTrial) ? firstTrial : stepMax;
  }
  // AdvanceChordLimited of this class itself (no subclass's FindNextChord
  // to call): the search runs on track, which is loaded only when a trial
  // is taken as it stands, and no track is copied.
  double ChordStepInPlace(NkFieldTrack& track, double stepMax, double epsStep,
                          double startCurveLength);
  // The rest of that search after its first trial (of firstTrial, its end
  // in yTrialEnd): the later trials, the refusals, the load of the end or
  // the accurate re-integration; returns the length advanced.
  double ChordStepAfterFirstTrial(NkFieldTrack& track, double stepMax,
                                  double epsStep, double startCurveLength,
                                  const double dydx[kStateArrayLength],
                                  double firstTrial,
                                  double yTrialEnd[kStateArrayLength],
                                  double dChordStep, double dyErr,
                                  bool finiteEnd);
  // The rest of the quick step after its first trial, as for
  // ChordStepAfterFirstTrial from the quick step's work arrays, once the
  // trial's end is rescaled by heldScale (see
  // NkMagInt_Driver::QuickChordTrial).
  double QuickStepAfterFirstTrial(NkFieldTrack& track, double stepMax,
                                  double epsStep, double startCurveLength,
                                  double firstTrial, double dChordStep,
                                  double dyErr, bool finiteEnd,
                                  double heldScale);
  // AdvanceChordLimited in its usual case (see there): one trial from the
  // track, taken straight when it is within the delta chord and accurate.
  // One for each setting of the driver's |p| hold.
  template <bool kHoldsMomentum>
  NK_LOADS_SLOT_BY_SLOT double QuickChordStep(NkFieldTrack& track,
                                              double stepMax, double epsStep);
  // AdvanceChordLimited where its quick case does not apply: every check,
  // then the search on the track itself or through FindNextChord.
  double GeneralChordStep(NkFieldTrack& yCurrent, double stepMax,
                          double epsStep, const Hep3Vector& latestSafetyOrigin,
                          double latestSafetyRadius);
  // The first trial of a search from the start's arrays: its chord
  // distance, error and whether its end is finite.
  void TakeFirstTrial(const NkFieldTrack& yStart,
                      const double yStartArray[kStateArrayLength],
                      double dydx[kStateArrayLength], double stepTrial,
                      double yTrialEnd[kStateArrayLength], double& dChordStep,
                      double& dyErrPos, bool& finiteEnd);
  // The trials of one search, from the first one's step, chord distance
  // and finiteness (its end in yTrialEnd, its error in dyErrPos): the step
  // of the trial it ended with (end in yTrialEnd, error in dyErrPos),
  // counted; or, with refusal set to the reason (not yet reported), 0.
  double RunTrials(const NkFieldTrack& yStart,
                   const double yStartArray[kStateArrayLength],
                   const double dydx[kStateArrayLength], double stepTrial,
                   double dChordStep, bool finiteEnd, double stepMax,
                   double yTrialEnd[kStateArrayLength], double& dyErrPos,
                   const Hep3Vector* safetyOrigin, double safetyRadius,
                   const char* origin, const char*& refusal);
  // The estimate kept after a trial of stepTrial was accepted with chord
  // distance dChordStep: the step whose chord would be the delta chord;
  // free again (kNkNotSet) after a straight trial, which bounds no step (a
  // track running on into a field-free region would otherwise keep, call
  // after call, the short estimate of where the field ended); else the
  // estimate of the trials before.
  double AcceptedStepEstimate(double stepTrial, double dChordStep,
                              double earlierEstimate) const {
    if (dChordStep > 0.0) {
      return stepTrial * std::sqrt(fDeltaChord / dChordStep);
    }
    return (dChordStep == 0.0) ? kNkNotSet : earlierEstimate;
  }
  // What follows the search of a chord step: the refusals, the trial taken
  // as it stands (copied from yEnd) or the accurate re-integration; returns
  // the length advanced.
  double FinishChordStep(NkFieldTrack& yCurrent, const NkFieldTrack& yEnd,
                         double stepPossible, double dyErr, double epsStep,
                         double stepForAccuracy, double startCurveLength);
  // The chord step through the driver from yCurrent, whose curve length was
  // startCurveLength: the step possible, or the part of it advanced.
  double AdvanceAccurately(NkFieldTrack& yCurrent, double stepPossible,
                           double epsStep, double stepForAccuracy,
                           double startCurveLength);
  void ReportInaccurateStep(double advanced, double startCurveLength,
                            double epsStep) const;
  // Counts one FindNextChord call of noTrials trials and keeps a positive
  // estimate for the next call.
  void AccumulateStatistics(int noTrials, double newStepEstimate);
  // The trial after a failed one: the shorter of the chord proposal and
  // the last fraction of the failed trial, never beyond a non-negative stepMax.
  double NextTrialAfterFailure(double stepTrial, double stepForChord,
                               double stepMax) const;
  // The warning for a call that used up kMaxTrialsPerCall; origin names
  // the FindNextChord that gave up.
  void WarnTrialBound(const NkFieldTrack& yStart,
                      const NkFieldTrack& lastTrial, double stepTrial,
                      double dChordStep, const char* origin) const;
  // The derivatives at the start of a call, shared by all its trials; left
  // unset for a stepper that does not read them.
  void StartDerivatives(const double yStart[kStateArrayLength],
                        double dydx[kStateArrayLength]) const;
  // The first sub-step the driver should take for accuracy (0 if none).
  double StepForAccuracy(double dyErr, double epsStep, double stepTrial) const;

  NkMagInt_Driver* fDriver = nullptr;
  NkMagIntegratorStepper* fDefaultStepper = nullptr;
  bool fAllocatedStepper = false;
  NkEquationOfMotion* fOwnedEquation = nullptr;
  // The last search refused its start (see AdvanceChordLimited).
  bool fLastSearchRefused = false;
  // Whether AdvanceChordLimited may take its quick case: this class's own
  // search with a stepper and six integrated variables (settled by the
  // first call, when the dynamic type is known).
  enum class SearchInPlace : char { kNotYetKnown, kQuick, kGeneral };
  SearchInPlace fSearchInPlace = SearchInPlace::kNotYetKnown;
  // The accuracy the quick step takes: the last one the general step found
  // usable once the quick step applies (NaN before, which no accuracy
  // equals); another accuracy goes through the general step once.
  double fQuickAccuracy = std::numeric_limits<double>::quiet_NaN();
  // The work arrays of QuickChordStep: the end of its trial and the
  // derivatives at its start (members, so that the step keeps no pointers
  // to arrays of its own across the stepper's calls).
  double fQuickTrialEnd[kStateArrayLength] = {};
  double fQuickStartDerivatives[kStateArrayLength] = {};

 protected:
  double fUnconstrainedStepEstimate = kNkNotSet;
  // Calls counted, and their trials beyond the first of each (so that a
  // call of one trial counts once).
  long fNoCalls = 0;
  long fTrialsAfterFirst = 0;
  int fMaxTrials = 0;
};

#undef NK_LOADS_SLOT_BY_SLOT

#endif
