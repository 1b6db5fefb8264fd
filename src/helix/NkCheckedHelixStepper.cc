#include "helix/NkCheckedHelixStepper.hh"

#include <cmath>

#include "fields/NkField.hh"

namespace {
constexpr int kTimeSlot = 7;
constexpr double kHalf = 0.5;
constexpr double kTwo = 2.0;
constexpr double kSixth = 1.0 / 6.0;
// Below these the step is a straight line [1/mm, CLHEP field units], as
// for the other helical steppers.
constexpr double kStraightCurvature = 1e-10;
constexpr double kStraightField = 1e-12;
// The leading terms of the departure bound the error where the field
// changes linearly along the step; this margin covers the curvature of
// the field over a step.
constexpr double kEstimateSafety = 2.0;
// Turning angle [rad] up to which the end of a step samples the field of
// its path.
constexpr double kRepresentativeTurn = 1.0;
}  // namespace

NkCheckedHelixStepper::NkCheckedHelixStepper(NkMag_EqRhs* magEquation)
    : NkMagIntegratorStepper(magEquation, 6, kStateArrayLength),
      fMagEquation(magEquation),
      fRecords{},
      fStartIndex(0),
      fFrameValid(false),
      fFieldUsed{},
      fCoefficientUsed(0.0),
      fFieldUnit{},
      fMomentum(0.0),
      fInvMomentum(0.0),
      fAlong{},
      fCurvature(0.0),
      fRadius(0.0),
      fProjectedRadius(0.0),
      fAngle(0.0),
      fHalfCos(1.0),
      fHalfSinSq(0.0),
      fWatch("NkCheckedHelixStepper::Stepper()") {
  // The step takes the field at its own points, never the derivative.
  SetNeedsStartDerivatives(false);
  RefuseSpinEquation("NkCheckedHelixStepper::NkCheckedHelixStepper()");
}

NkCheckedHelixStepper::~NkCheckedHelixStepper() = default;

bool NkCheckedHelixStepper::Matches(const FieldRecord& record,
                                    const double y[]) {
  // Position and momentum only: the time is carried on by the driver, and a
  // step looks its fields up at its start time anyway.
  if (!record.valid) return false;
  for (int v = 0; v < 6; ++v) {
    if (!(y[v] == record.state[v])) return false;
  }
  return true;
}

void NkCheckedHelixStepper::FieldAt(const double x[3], double time,
                                    double field[3]) const {
  const double point[4] = {x[0], x[1], x[2], time};
  // Full-size buffer: the field may write more than B.
  double value[kMaxFieldComponents];
  value[0] = value[1] = value[2] = 0.0;
  fMagEquation->GetFieldValue(point, value);
  field[0] = value[0];
  field[1] = value[1];
  field[2] = value[2];
}

void NkCheckedHelixStepper::PrepareStart(const double y[]) {
  if (Matches(Start(), y)) return;
  if (Matches(End(), y)) {
    fStartIndex = 1 - fStartIndex;
    // The step turned the frame; it still holds in the same field.
    const double* B = Start().field;
    fFrameValid = fFrameValid && B[0] == fFieldUsed[0] &&
                  B[1] == fFieldUsed[1] && B[2] == fFieldUsed[2];
    return;
  }
  FieldRecord& start = Start();
  const FieldRecord& end = End();
  for (int v = 0; v < 6; ++v) start.state[v] = y[v];
  if (end.valid && y[0] == end.state[0] && y[1] == end.state[1] &&
      y[2] == end.state[2]) {
    // The last end with another momentum (|p| held after the step): its
    // field serves, the frame is made again.
    for (int c = 0; c < 3; ++c) start.field[c] = end.field[c];
  } else {
    FieldAt(y, y[kTimeSlot], start.field);
  }
  start.valid = true;
  start.fromStep = false;
  fFrameValid = false;
}

void NkCheckedHelixStepper::SetFrame(double coefficient) {
  FieldRecord& start = Start();
  Frame& frame = start.frame;
  // A start made by a step keeps |p| (and so 1/|p|) of the step before.
  const bool sameMomentum =
      start.fromStep && start.momentum == fMomentum && fMomentum > 0.0;
  if (!sameMomentum) {
    const double* p = start.state + 3;
    fMomentum = std::sqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
    fInvMomentum = 1.0 / fMomentum;
    for (int c = 0; c < 3; ++c) frame.tangent[c] = p[c] * fInvMomentum;
  }
  const double* B = start.field;
  const bool sameField = sameMomentum && coefficient == fCoefficientUsed &&
                         B[0] == fFieldUsed[0] && B[1] == fFieldUsed[1] &&
                         B[2] == fFieldUsed[2];
  if (!sameField) {
    const double fieldMag =
        std::sqrt((B[0] * B[0] + B[1] * B[1]) + B[2] * B[2]);
    fCurvature = -(coefficient / CLHEP::eplus) * fInvMomentum * fieldMag;
    if (std::fabs(fCurvature) < kStraightCurvature ||
        fieldMag < kStraightField) {
      fCurvature = 0.0;
      fRadius = 0.0;
      for (int c = 0; c < 3; ++c) fFieldUnit[c] = 0.0;
    } else {
      const double invFieldMag = 1.0 / fieldMag;
      for (int c = 0; c < 3; ++c) fFieldUnit[c] = B[c] * invFieldMag;
      fRadius = 1.0 / fCurvature;
    }
    for (int c = 0; c < 3; ++c) fFieldUsed[c] = B[c];
    fCoefficientUsed = coefficient;
  }

  const double* b = fFieldUnit;
  const double* t = frame.tangent;
  const double along = (b[0] * t[0] + b[1] * t[1]) + b[2] * t[2];
  for (int c = 0; c < 3; ++c) {
    fAlong[c] = along * b[c];
    frame.across[c] = t[c] - fAlong[c];
  }
  frame.binormal[0] = b[1] * t[2] - b[2] * t[1];
  frame.binormal[1] = b[2] * t[0] - b[0] * t[2];
  frame.binormal[2] = b[0] * t[1] - b[1] * t[0];
  // With the direction along the field the cosine can round above 1.
  const double sinSq = 1.0 - along * along;
  fProjectedRadius = (fCurvature != 0.0 && sinSq > 0.0)
                         ? std::sqrt(sinSq) * std::fabs(fRadius)
                         : 0.0;
  fFrameValid = true;
}

void NkCheckedHelixStepper::Stepper(const double y[], const double /*dydx*/[],
                                    double h, double yOut[], double yErr[]) {
  const double time = y[kTimeSlot];
  const double x0[3] = {y[0], y[1], y[2]};
  PrepareStart(y);
  // A new charge, or the backward mode, turns the helix the other way.
  const double coefficient = fMagEquation->GetForceCoefficient();
  if (!fFrameValid || coefficient != fCoefficientUsed) SetFrame(coefficient);

  const FieldRecord& start = Start();
  const Frame& frame = start.frame;
  FieldRecord& end = End();
  Frame& endFrame = end.frame;
  if (fCurvature == 0.0) {
    // A straight line keeps the momentum as it was.
    endFrame = frame;
    for (int c = 0; c < 3; ++c) {
      yOut[c] = x0[c] + h * frame.tangent[c];
      yOut[3 + c] = start.state[3 + c];
    }
    fAngle = 0.0;
    fHalfCos = 1.0;
    fHalfSinSq = 0.0;
  } else {
    // sin and cos of the whole turn from those of its half: 1 - cos without
    // cancellation, and the half's cosine is the chord's.
    const double theta = fCurvature * h;
    const double halfSin = std::sin(kHalf * theta);
    const double halfCos = std::cos(kHalf * theta);
    const double halfSinSq = halfSin * halfSin;
    const double sinTheta = kTwo * halfSin * halfCos;
    const double oneMinusCos = kTwo * halfSinSq;
    const double cosTheta = 1.0 - oneMinusCos;
    for (int c = 0; c < 3; ++c) {
      const double across = frame.across[c], binormal = frame.binormal[c];
      yOut[c] = x0[c] + (fRadius * (sinTheta * across +
                                    oneMinusCos * binormal) +
                         h * fAlong[c]);
      // The frame turned with the step: the end's own, in the same field.
      endFrame.across[c] = cosTheta * across + sinTheta * binormal;
      endFrame.binormal[c] = cosTheta * binormal - sinTheta * across;
      endFrame.tangent[c] = endFrame.across[c] + fAlong[c];
      yOut[3 + c] = fMomentum * endFrame.tangent[c];
    }
    fAngle = std::fabs(theta);
    fHalfCos = halfCos;
    fHalfSinSq = halfSinSq;
  }
  for (int slot = 0; slot < 6; ++slot) end.state[slot] = yOut[slot];
  end.momentum = fMomentum;
  end.valid = true;
  end.fromStep = true;
  FieldAt(yOut, time, end.field);

  // The departure from the helix that the change of field makes: none
  // where the field is the same.
  const double* B0 = start.field;
  const double* B1 = end.field;
  if (B1[0] == B0[0] && B1[1] == B0[1] && B1[2] == B0[2]) {
    for (int v = 0; v < 6; ++v) yErr[v] = 0.0;
    return;
  }
  const double k = -(fCoefficientUsed / CLHEP::eplus) * fInvMomentum;
  fWatch.CompareEnds(B0, B1, h, std::fabs(k), GetAccuracyInUse());
  const double dK[3] = {k * (B1[0] - B0[0]), k * (B1[1] - B0[1]),
                        k * (B1[2] - B0[2])};
  // The change dK itself, not its part across the start direction t: the
  // direction turns away from t over the step, and a field that changes
  // along the motion (dK along t) bends it all the same.  Beyond
  // kRepresentativeTurn the end is one sample of a path that winds about
  // the field: the estimate grows with the turning squared, so that the
  // driver shortens such a step until its end tells about its path.
  const double turnRatio = fAngle / kRepresentativeTurn;
  const double scale =
      kEstimateSafety * (turnRatio > 1.0 ? turnRatio * turnRatio : 1.0);
  const double positionFactor = scale * kSixth * h * h;
  const double momentumFactor = scale * kHalf * h * fMomentum;
  for (int c = 0; c < 3; ++c) {
    yErr[c] = positionFactor * dK[c];
    yErr[3 + c] = momentumFactor * dK[c];
  }
}

double NkCheckedHelixStepper::DistChord() const {
  const double radius = fProjectedRadius;
  if (!(fAngle < CLHEP::twopi)) {
    // A full turn or more, or not a number: the projected circle's diameter.
    return kTwo * radius;
  }
  // R (1 - cos(angle/2)); for half angles below pi/2 as R sin^2 / (1 + cos).
  if (fHalfCos > 0.0) return radius * (fHalfSinSq / (1.0 + fHalfCos));
  return radius * (1.0 - fHalfCos);
}
