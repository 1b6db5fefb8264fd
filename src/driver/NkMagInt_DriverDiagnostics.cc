/*
 * Turns the state of a field integration into text: warnings raised through NkException with
 * severity kNkWarning, and status tables on Nkcout. The two reports on an advance ask
 * NkMagInt_Driver::CountWarning how much to say and may stay silent; the small-step and end-point
 * warnings keep counters of their own, which only shorten the text. For status output, the array
 * overload builds two tracks for the track overload, which prints the header when due and leaves
 * each row to PrintStat_Aux. What these methods themselves remember between calls is thread_local,
 * so all objects used on one thread share it.
 */
#include "driver/NkMagInt_DriverDiagnostics.hh"

#include <climits>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "host/NkException.hh"
#include "host/NkGeometryTolerance.hh"
#include "host/NkIos.hh"

namespace {
// Room for one report of the advance path, formatted on the stack.
constexpr int kReportLength = 1024;
constexpr double kPercent = 100.0;
constexpr int kStatusPrecision = 5;        // of a status line
constexpr int kNormPrecision = 3;          // of |N|^2 - 1
// More digits than the norm column, because this cosine stays close to 1: a turn of 0.01 rad gives
// 0.99995, which three digits would show as 1.
constexpr int kDotPrecision = 6;           // of N(0).N
// Compared exactly, so a caller has to pass precisely -1.0 to get the text instead of a number.
constexpr double kInitialStepMark = -1.0;  // requestStep of the initial step
// Above this verbose level a status prints the header and the start track
// every time, and no current track.
constexpr int kVerboseStartOnly = 3;
constexpr int kLongWarnings = 10;       // long forms per thread
// The bound itself is excluded: level 10 still gets the short form after the first ten warnings,
// level 11 does not.
constexpr int kVerboseAlwaysLong = 10;  // above it: always the long form
// With the limit below this grades the debug flag: 0 is silent, 1 warns on a new maximum or an
// excess beyond the accuracy, 2 warns whatever the excess, 3 also keeps the long form.
constexpr int kDebugAlwaysWarn = 1;     // above it: always warn
constexpr int kDebugAlwaysLong = 2;     // above it: always the long form
// A new largest end-point excess is worth a warning only when it beats
// the last one by more than this factor.
constexpr double kNewMaximumMargin = 1.05;

// Counters of the diagnostics stop at the largest int instead of
// overflowing.
void CountUp(int& counter) {
  // A count that wrapped to a negative value would fall below kLongWarnings again and bring the
  // long forms back.
  if (counter < INT_MAX) ++counter;
}
}  // namespace

// Builds one message in up to three pieces: a count preface, the cause, and the totals of the
// advance. The sub-step count and the worst error are read from the driver at the time of the
// call, so they must still describe the advance being reported.
void NkMagInt_DriverDiagnostics::ReportMissedAccuracy(double hstep, double x1,
                                                      double x, double eps,
                                                      double errorRatio) const {
  long count = 0;
  // Counts the event as well as choosing the form, so it runs exactly once per report and before
  // the quiet exit; count receives the number printed in the preface.
  const NkMagInt_Driver::WarningForm form = NkMagInt_Driver::CountWarning(
      NkMagInt_Driver::kMissedAccuracyWarning, count);
  if (form == NkMagInt_Driver::WarningForm::kQuiet) return;
  char message[kReportLength];
  // Length of the text so far. Each AppendFormatted call takes it as the place to continue, and it
  // stays 0 when there is no preface.
  int used = 0;
  if (form == NkMagInt_Driver::WarningForm::kCount) {
    used = NkMagInt_Driver::AppendFormatted(
        message, sizeof message, 0,
        "%ld advances on this thread missed the accuracy "
        "asked (after the first %ld only each tenfold count "
        "is reported).  The last: ",
        count, NkMagInt_Driver::kFullWarnings);
  }
  // Both branches end in "and" because the closing piece continues the sentence. The first applies
  // when the driver counted inaccurate sub-steps at or below its minimum step, the second when it
  // counted none.
  if (fDriver.GetInaccurateSubSteps() > 0) {
    used = NkMagInt_Driver::AppendFormatted(
        message, sizeof message, used,
        "%d sub-step(s) at or below the minimum step of %g "
        "mm missed the accuracy asked (%g): the worst error "
        "was %g times the accuracy asked, and",
        fDriver.GetInaccurateSubSteps(), fDriver.GetMinimumStep(), eps,
        fDriver.GetWorstErrorRatio());
  } else {
    used = NkMagInt_Driver::AppendFormatted(
        message, sizeof message, used,
        "Error control gave up on sub-steps above the "
        "minimum step of %g mm that missed the accuracy "
        "asked (%g), and",
        fDriver.GetMinimumStep(), eps);
  }
  // The wording depends on whether the end was reached: from 10 mm with hstep 5, x = 12 reads
  // "stopped at 12 mm", while x = 15 reads "to 15 mm".
  NkMagInt_Driver::AppendFormatted(
      message, sizeof message, used,
      " over the advance the errors came to %g times what it "
      "allows.\n"
      "Advance of %g mm from curve length %g mm%s%g mm.",
      errorRatio, hstep, x1, (x < x1 + hstep) ? ", stopped at " : ", to ", x);
  NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField1002", kNkWarning,
              message,
              "Lower the minimum step, or use a helical stepper where the "
              "radius of curvature lies below it.");
}

// The cause is formatted first into a buffer of its own, then set into the sentence on the
// advance. hstep must not be zero, since the share done is divided by it.
void NkMagInt_DriverDiagnostics::ReportStoppedShort(
    double hstep, double x1, double x, double eps,
    NkMagInt_Driver::ShortStop why, double hLast) const {
  long count = 0;
  const NkMagInt_Driver::WarningForm form = NkMagInt_Driver::CountWarning(
      NkMagInt_Driver::kStoppedShortWarning, count);
  if (form == NkMagInt_Driver::WarningForm::kQuiet) return;
  // A quarter of the message buffer, which leaves room for the sentence around it.
  char reason[kReportLength / 4];
  switch (why) {
    case NkMagInt_Driver::ShortStop::kTinySubStep:
      // The limit shown is a length: an accuracy of 1e-5 over 200 mm gives 0.002 mm.
      std::snprintf(reason, sizeof reason,
                    "its sub-step of %g mm fell below the accuracy times the "
                    "length asked (%g mm)",
                    hLast, eps * hstep);
      break;
    case NkMagInt_Driver::ShortStop::kSmallestFraction:
      std::snprintf(reason, sizeof reason,
                    "its sub-step of %g mm fell below %g of the curve length",
                    hLast, fDriver.GetSmallestFraction());
      break;
    // hLast plays no part here; the text shows the step budget with the base and the stepper order
    // it comes from.
    case NkMagInt_Driver::ShortStop::kBudget:
    case NkMagInt_Driver::ShortStop::kNone:
      std::snprintf(reason, sizeof reason,
                    "its budget of %d sub-steps (%d / stepper order %d) ran "
                    "out",
                    fDriver.GetMaxNumberOfSteps(),
                    NkMagInt_Driver::fMaxStepBase,
                    fDriver.GetStepper()->IntegratorOrder());
      break;
  }
  char message[kReportLength];
  int used = 0;
  if (form == NkMagInt_Driver::WarningForm::kCount) {
    used = NkMagInt_Driver::AppendFormatted(
        message, sizeof message, 0,
        "%ld advances on this thread stopped short (after "
        "the first %ld only each tenfold count is "
        "reported).  The last: ",
        count, NkMagInt_Driver::kFullWarnings);
  }
  // Share done, by example: x1 = 10, hstep = 200 and x = 60 give 100 * 50 / 200 = 25 %.
  NkMagInt_Driver::AppendFormatted(
      message, sizeof message, used,
      "The advance of %g mm from curve length %g mm stopped at %g "
      "mm (%.4g %% of it done): %s.  The track holds the state "
      "reached, integrated to the accuracy asked (%g).",
      hstep, x1, x, kPercent * (x - x1) / hstep, reason, eps);
  NkException("NkMagInt_Driver::AccurateAdvance()", "GeomField1001", kNkWarning,
              message,
              "Advance again from where it stopped (AdvanceChordLimited "
              "returns the length advanced), or use a stepper of higher "
              "order or a looser accuracy.");
}

// Prints one step as table rows. The step length is the difference of the two curve lengths, so
// both tracks must measure from the same origin.
void NkMagInt_DriverDiagnostics::PrintStatus(const NkFieldTrack& StartFT,
                                             const NkFieldTrack& CurrentFT,
                                             double requestStep,
                                             int subStepNo) const {
  // Precision sticks to the stream, unlike setw, so the old value is kept and put back at the end
  // for other users of Nkcout.
  const std::streamsize oldPrecision = Nkcout.precision(kStatusPrecision);
  const double step_len = CurrentFT.GetCurveLength() - StartFT.GetCurveLength();
  const double dot =
      StartFT.GetMomentumDirection().dot(CurrentFT.GetMomentumDirection());

  int subStep = subStepNo;
  // Printing the header also flips the sign of the number, which is what lets the start row
  // through below: 1 becomes -1, and 7 at verbose level 4 becomes -7. At level 3 or lower, 7 stays
  // positive and gives only the current row.
  if (subStep <= 1 || fDriver.GetVerboseLevel() > kVerboseStartOnly) {
    Nkcout << std::setw(6) << " " << std::setw(25)
           << " NkMagInt_Driver: Current Position  and  Direction"
           << " " << std::endl;
    Nkcout << std::setw(5) << "Step#"
           << " " << std::setw(7) << "s-curve"
           << " " << std::setw(9) << "X(mm)"
           << " " << std::setw(9) << "Y(mm)"
           << " " << std::setw(9) << "Z(mm)"
           << " " << std::setw(8) << " N_x "
           << " " << std::setw(8) << " N_y "
           << " " << std::setw(8) << " N_z "
           << " " << std::setw(8) << " N^2-1 "
           << " " << std::setw(10) << " N(0).N "
           << " " << std::setw(7) << "KinEner "
           << " " << std::setw(12) << "Track-l"
           << " " << std::setw(12) << "Step-len"
           << " " << std::setw(12) << "Step-len"
           << " " << std::setw(9) << "ReqStep"
           << " " << std::endl;
    // The lowest int has no positive counterpart.
    subStep = (subStep == INT_MIN) ? INT_MAX : -subStep;
  }
  if (subStep <= 0) {
    // The start row has zero lengths, and a cosine of 1 because the direction is compared with
    // itself.
    PrintStat_Aux(StartFT, requestStep, 0.0, 0, 0.0, 1.0);
  }
  if (fDriver.GetVerboseLevel() <= kVerboseStartOnly) {
    Nkcout.precision(kStatusPrecision);
    PrintStat_Aux(CurrentFT, requestStep, step_len, subStep, step_len, dot);
  }
  Nkcout.precision(oldPrecision);
}

// Wraps raw integration arrays in temporary tracks so that both overloads print the same table.
void NkMagInt_DriverDiagnostics::PrintStatus(
    const double* StartArr, double xstart, const double* CurrentArr,
    double xcurrent, double requestStep, int subStepNo) const {
  NkFieldTrack startTrack(Hep3Vector(0, 0, 0), Hep3Vector(0, 0, 0), 0.0, 0.0,
                          0.0, 0.0, 0.0, 0.0, nullptr);
  // The copy only provides a valid object; its contents are loaded from CurrentArr next.
  NkFieldTrack currentTrack(startTrack);
  startTrack.LoadFromArray(StartArr, fDriver.GetNumberOfVariables());
  currentTrack.LoadFromArray(CurrentArr, fDriver.GetNumberOfVariables());
  // The curve lengths come from the arguments, and the other overload needs both to work out the
  // step length.
  startTrack.SetCurveLength(xstart);
  currentTrack.SetCurveLength(xcurrent);
  PrintStatus(startTrack, currentTrack, requestStep, subStepNo);
}

// Writes one row in the column order of the header, so a change of width or order here has to be
// matched there.
void NkMagInt_DriverDiagnostics::PrintStat_Aux(
    const NkFieldTrack& aFieldTrack, double requestStep, double step_len,
    int subStepNo, double subStepSize, double dotVeloc_StartCurr) const {
  // Per thread: the lines one thread prints follow each other.
  thread_local double oldCurveLength = 0.0;
  thread_local double oldSubStepLength = 0.0;

  // The precision set by the caller; it returns after the two direction checks, so the columns
  // that follow use it again.
  const std::streamsize p0 = Nkcout.precision();
  const double curveLength = aFieldTrack.GetCurveLength();
  const Hep3Vector position = aFieldTrack.GetPosition();
  const Hep3Vector direction = aFieldTrack.GetMomentumDirection();

  if (subStepNo >= 0) {
    Nkcout << std::setw(5) << subStepNo << " ";
  } else {
    Nkcout << std::setw(5) << "Start"
           << " ";
  }
  Nkcout << std::setw(7) << curveLength;
  Nkcout << std::setw(9) << position.x() << " " << std::setw(9) << position.y()
         << " " << std::setw(9) << position.z() << " " << std::setw(8)
         << direction.x() << " " << std::setw(8) << direction.y() << " "
         << std::setw(8) << direction.z() << " ";
  Nkcout.precision(kNormPrecision);
  Nkcout << std::setw(8) << direction.mag2() - 1.0 << " ";
  Nkcout.precision(kDotPrecision);
  Nkcout << std::setw(10) << dotVeloc_StartCurr << " ";
  Nkcout.precision(p0);
  Nkcout << std::setw(7) << aFieldTrack.GetKineticEnergy();
  Nkcout << std::setw(12) << step_len << " ";

  // The length since the track printed last; a repeated start line
  // (subStepNo -1) carries the previous one.
  double subStepLength = 0.0;
  // Rows at 10 and then 12.5 mm give 2.5. A following row at 10 mm gives 0, unless its number is
  // -1, in which case 2.5 is repeated.
  if (curveLength > oldCurveLength) {
    subStepLength = curveLength - oldCurveLength;
  } else if (subStepNo == -1) {
    subStepLength = oldSubStepLength;
  }
  // Updated on every row, also when the curve length went back, so the next difference starts from
  // the row just printed.
  oldCurveLength = curveLength;
  oldSubStepLength = subStepLength;

  Nkcout << std::setw(12) << subStepLength << " ";
  Nkcout << std::setw(12) << subStepSize << " ";
  if (requestStep != kInitialStepMark) {
    Nkcout << std::setw(9) << requestStep << " ";
  } else {
    Nkcout << std::setw(9) << " InitialStep "
           << " ";
  }
  Nkcout << std::endl;
}

// Issues a warning on every call; the counter only decides between the long and the short text,
// and both carry the same six values.
void NkMagInt_DriverDiagnostics::WarnSmallStepSize(double hnext, double hstep,
                                                   double h, double xDone,
                                                   int noSteps) const {
  thread_local int noWarningsIssued = 0;  // of the calling thread

  std::ostringstream message;
  if (noWarningsIssued < kLongWarnings ||
      fDriver.GetVerboseLevel() > kVerboseAlwaysLong) {
    message << "The stepsize for the next iteration, " << hnext
            << ", is too small - in Step number " << noSteps << "." << std::endl
            << "The minimum for the driver is " << fDriver.GetMinimumStep()
            << std::endl
            << "Requested integr. length was " << hstep << " ." << std::endl
            << "The size of this sub-step was " << h << " ." << std::endl
            << "The integrations has already gone " << xDone;
  } else {
    message << "Too small 'next' step " << hnext << ", step-no: " << noSteps
            << std::endl
            << ", this sub-step: " << h << ",  req_tot_len: " << hstep
            << ", done: " << xDone << ", min: " << fDriver.GetMinimumStep();
  }
  NkException("NkMagInt_Driver::WarnSmallStepSize()", "GeomField1001",
              kNkWarning, message);
  // Raised after the choice of form, so counts 0 to 9 give exactly ten long warnings per thread.
  CountUp(noWarningsIssued);
}

// The share done is relative to the interval, so x2end must differ from x1start: from 10 to 110
// with xCurrent at 35 it prints 25.
void NkMagInt_DriverDiagnostics::WarnTooManyStep(double x1start, double x2end,
                                                 double xCurrent) const {
  std::ostringstream message;
  message << "The number of steps used in the Integration driver"
          << " (Runge-Kutta) is too many." << std::endl
          << "Integration of the interval was not completed !" << std::endl
          << "Only a " << ((xCurrent - x1start) * kPercent) / (x2end - x1start)
          << " % fraction of it was done.";
  NkException("NkMagInt_Driver::WarnTooManyStep()", "GeomField1001", kNkWarning,
              message);
}

// Compares the straight distance between the end points with the curve length, which it should not
// exceed. The largest relative excess is recorded first and the decision to warn comes after, so
// silent calls still raise the maximum.
void NkMagInt_DriverDiagnostics::WarnEndPointTooFar(double endPointDist,
                                                    double hStepSize,
                                                    double epsilonRelative,
                                                    int debugFlag) const {
  // Of the calling thread, so that threads neither race on them nor quiet
  // each other's warnings.
  thread_local int noWarnings = 0;
  thread_local double maxRelError = 0.0;

  // Taken before the update: measured against a maximum that already includes this step, no step
  // could count as a new maximum.
  const double prevMaxRelError = maxRelError;
  // A relative excess needs a positive curve length: a zero or negative one
  // would make the thread's maximum infinite or lower it.
  if (hStepSize > 0.0 && endPointDist > (1.0 + prevMaxRelError) * hStepSize) {
    // A distance of 102 mm over a curve of 100 mm is stored as 0.02.
    maxRelError = endPointDist / hStepSize - 1.0;
  }
  if (debugFlag == 0) return;

  const double surfaceTolerance =
      NkGeometryTolerance::GetInstance()->GetSurfaceTolerance();
  // Steps no longer than the surface tolerance never warn. Written as a negation so that a NaN
  // length also leaves here.
  if (!(hStepSize > surfaceTolerance)) return;

  // With a previous maximum of 0.02 and a curve of 100 mm, the distance has to pass 102.1 mm;
  // 102.05 raises the stored maximum without counting as new here.
  const bool isNewMax =
      endPointDist > (1.0 + kNewMaximumMargin * prevMaxRelError) * hStepSize;
  const bool beyondAccuracy =
      endPointDist >= (1.0 + epsilonRelative) * hStepSize;
  if (!(debugFlag > kDebugAlwaysWarn || isNewMax || beyondAccuracy)) return;

  // The count before this warning, so that the first ten get the introduction; the figures below
  // are printed each time.
  const int issuedBefore = noWarnings;
  CountUp(noWarnings);
  std::ostringstream message;
  if (issuedBefore < kLongWarnings || debugFlag > kDebugAlwaysLong) {
    message << "The integration produced an end-point which " << std::endl
            << "is further from the start-point than the curve length."
            << std::endl;
  }
  // The difference is curve length minus distance, so an end point too far away shows as negative:
  // 100 and 102 mm give -2 and -0.02.
  message << "  Distance of endpoints = " << endPointDist
          << ", curve length = " << hStepSize << std::endl
          << "  Difference (curveLen-endpDist)= " << (hStepSize - endPointDist)
          << ", relative = " << (hStepSize - endPointDist) / hStepSize
          << ", epsilon =  " << epsilonRelative;
  NkException("NkMagInt_Driver::WarnEndPointTooFar()", "GeomField1001",
              kNkWarning, message);
}
