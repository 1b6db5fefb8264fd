/*
 * Estimates the turning a step misses by holding its field constant, and turns any excess into
 * rate-limited warnings. StepStarts stores a step's field and StepEnds its end state and length;
 * the comparison waits until the next StepStarts, or TrackEnds after the last step, supplies the
 * field found there. CompareEnds needs none of that stored state. These paths meet in Check, which
 * updates counts shared by the thread's watches and picks a full report, a short one or silence.
 */
#include "steppers/NkFieldChangeWatch.hh"

#include <cmath>
#include <cstdio>

#include "host/NkException.hh"

namespace {
// What every watch of a thread shares for the rate limit.
struct ThreadCounts {
  long missed = 0;      // steps that missed
  long nextCount = 10;  // the count at which the next short report comes
  double worst = 0.0;   // worst ratio to the allowed share since a report
};
thread_local ThreadCounts tCounts;

constexpr double kHalf = 0.5;
// Short reports come at counts growing by this factor.
constexpr long kCountFactor = 10;
constexpr const char* kAdvice =
    "Use a Runge-Kutta stepper (or a mixed helix stepper) where the field "
    "varies; keep this stepper to uniform fields.";
}  // namespace

NkFieldChangeWatch::NkFieldChangeWatch(const char* origin)
    : fOrigin(origin),
      fLastField{},
      fLastEnd{},
      fLastStep(0.0),
      fHasLastStep(false),
      fLastStepEnded(false),
      fReported(false) {
  // Check and Report format into arrays of this size, terminator included, so assigning their text
  // later fits the reserved capacity.
  fText.reserve(kMessageLength);
}

void NkFieldChangeWatch::Send() {
  NkException(fOrigin, "GeomField1002", kNkWarning, fText);
}

long NkFieldChangeWatch::MissedStepsOfThread() { return tCounts.missed; }

void NkFieldChangeWatch::StepStarts(const double y[], const double B[3],
                                    double coefficient, double eps) {
  bool follows = fHasLastStep && fLastStepEnded;
  // Exact equality of position and momentum is required, so a step retried from its old start is
  // not compared with the abandoned trial's end.
  for (int v = 0; v < 6 && follows; ++v) follows = (y[v] == fLastEnd[v]);
  if (follows && !(B[0] == fLastField[0] && B[1] == fLastField[1] &&
                   B[2] == fLastField[2])) {
    const double momentum = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
    Check(fLastField, B, fLastStep, coefficient / momentum, eps);
  }
  for (int c = 0; c < 3; ++c) fLastField[c] = B[c];
  fHasLastStep = true;
  fLastStepEnded = false;
}

void NkFieldChangeWatch::StepEnds(const double yOut[], double h) {
  for (int v = 0; v < 6; ++v) fLastEnd[v] = yOut[v];
  fLastStep = h;
  fLastStepEnded = true;
}

void NkFieldChangeWatch::TrackEnds(const double y[], const double B[3],
                                   double coefficient, double eps) {
  if (!(fHasLastStep && fLastStepEnded)) return;
  bool atEnd = true;
  // Only the position is compared, because a rescaled momentum would fail the six-slot test in
  // StepStarts.
  for (int v = 0; v < 3 && atEnd; ++v) atEnd = (y[v] == fLastEnd[v]);
  if (!atEnd) return;
  // Clearing this keeps the next StepStarts from counting the same step twice.
  fLastStepEnded = false;
  const double momentum = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
  Check(fLastField, B, fLastStep, coefficient / momentum, eps);
}

void NkFieldChangeWatch::CompareEnds(const double B0[3], const double B1[3],
                                     double h, double k, double eps) {
  Check(B0, B1, h, k, eps);
}

void NkFieldChangeWatch::Check(const double B0[3], const double B1[3],
                               double h, double k, double eps) {
  if (B0[0] == B1[0] && B0[1] == B1[1] && B0[2] == B1[2]) return;
  const double d0 = B1[0] - B0[0], d1 = B1[1] - B0[1], d2 = B1[2] - B0[2];
  const double change = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
  const double missed = std::fabs(h) * k * change;
  const double accuracy = eps > 0.0 ? eps : kAccuracyWhenNotTold;
  const double allowed = kStepShare * accuracy;
  // Half the missed turning is the direction error. With eps 0 the accuracy is 5e-5 and the share
  // 5e-7, so a missed turning above 1e-6 rad counts.
  const double ratio = kHalf * missed / allowed;
  // A NaN field or step counts as missed.
  if (ratio <= 1.0) return;
  ThreadCounts& counts = tCounts;
  ++counts.missed;
  if (!(ratio <= counts.worst)) counts.worst = ratio;
  if (counts.missed <= kFullReports) {
    const double size =
        std::sqrt(B0[0] * B0[0] + B0[1] * B0[1] + B0[2] * B0[2]);
    // A zero start field has no size to divide by, so the change is given as 1.
    Report(missed, size > 0.0 ? change / size : 1.0, h, accuracy);
    counts.worst = 0.0;
    fReported = true;
  } else if (!fReported || counts.missed >= counts.nextCount) {
    char message[kMessageLength];
    std::snprintf(message, sizeof message,
                  "%ld steps of this thread took a varying field as constant "
                  "beyond the accuracy asked; the worst since the last report "
                  "missed %.3g times its share (%g of the accuracy %g).",
                  counts.missed, counts.worst, kStepShare, accuracy);
    fText.assign(message);
    Send();
    while (counts.nextCount <= counts.missed) counts.nextCount *= kCountFactor;
    counts.worst = 0.0;
    fReported = true;
  }
}

void NkFieldChangeWatch::Report(double missed, double relative, double h,
                                double eps) {
  char message[kMessageLength];
  std::snprintf(
      message, sizeof message,
      "The field changed by %.3g of its value over a step of %.6g mm that "
      "takes it as constant: a missed turning of %.3g rad, against %g of the "
      "accuracy asked (%g) for one step.\nThe step's error is not controlled "
      "here (reports of this thread after the first %d only count).\n"
      "  advice: %s",
      relative, h, missed, kStepShare, eps, kFullReports, kAdvice);
  fText.assign(message);
  Send();
}
