#include "steppers/NkEmbeddedNystrom43.hh"

#include <cmath>

#include "fields/NkField.hh"

namespace {
constexpr int kTimeSlot = 7;
constexpr double kHalf = 0.5;
constexpr double kQuarter = 0.25;
constexpr double kEighth = 0.125;
// The double nearest to 1/6.
constexpr double kSixth = 1.0 / 6.0;
// Weight of the middle stages in the velocity (2/3) and in the position
// (1/3 h): the factors by which an error of the middle field enters.
constexpr double kMidVelocityWeight = 2.0 / 3.0;
constexpr double kMidPositionWeight = 1.0 / 3.0;

inline void Cross(const double a[3], const double b[3], double k,
                  double out[3]) {
  out[0] = (a[1] * b[2] - a[2] * b[1]) * k;
  out[1] = (a[2] * b[0] - a[0] * b[2]) * k;
  out[2] = (a[0] * b[1] - a[1] * b[0]) * k;
}
inline double Norm(const double a[3]) {
  return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}
}  // namespace

NkEmbeddedNystrom43::NkEmbeddedNystrom43(NkMag_EqRhs* magEquation)
    : NkMagIntegratorStepper(magEquation, 6, kStateArrayLength),
      fMagEquation(magEquation),
      fStart{},
      fMid{},
      fEnd{},
      fEndState{},
      fEndField{},
      fHasEndField(false) {}

NkEmbeddedNystrom43::~NkEmbeddedNystrom43() = default;

void NkEmbeddedNystrom43::FieldAt(const double x[3], double time,
                                  double field[3]) const {
  const double point[4] = {x[0], x[1], x[2], time};
  // Full-size buffer: the field may write more than B.
  double value[kMaxFieldComponents] = {};
  fMagEquation->GetFieldValue(point, value);
  field[0] = value[0];
  field[1] = value[1];
  field[2] = value[2];
}

void NkEmbeddedNystrom43::LorentzDerivatives(const double y[],
                                             const double B[3],
                                             double dydx[]) const {
  // Same operations as NkMag_UsualEqRhs.
  const double invMomentum =
      1.0 / std::sqrt((y[3] * y[3] + y[4] * y[4]) + y[5] * y[5]);
  const double cof = fMagEquation->GetCoefficient() * invMomentum;
  dydx[0] = y[3] * invMomentum;
  dydx[1] = y[4] * invMomentum;
  dydx[2] = y[5] * invMomentum;
  dydx[3] = cof * (y[4] * B[2] - y[5] * B[1]);
  dydx[4] = cof * (y[5] * B[0] - y[3] * B[2]);
  dydx[5] = cof * (y[3] * B[1] - y[4] * B[0]);
}

void NkEmbeddedNystrom43::ComputeRightHandSide(const double y[],
                                               double dydx[]) {
  bool kept = fHasEndField && y[kTimeSlot] == fEndState[kTimeSlot];
  for (int v = 0; kept && v < 6; ++v) kept = (y[v] == fEndState[v]);
  double B[3];
  if (kept) {
    B[0] = fEndField[0];
    B[1] = fEndField[1];
    B[2] = fEndField[2];
  } else {
    FieldAt(y, y[kTimeSlot], B);
  }
  LorentzDerivatives(y, B, dydx);
}

void NkEmbeddedNystrom43::Stepper(const double y[], const double dydx[],
                                  double h, double yOut[], double yErr[]) {
  const double time = y[kTimeSlot];
  const double momentum = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
  const double invMomentum = 1.0 / momentum;
  const double k = fMagEquation->GetCoefficient() * invMomentum;
  const double hHalf = kHalf * h;
  const double hSixth = kSixth * h;

  const double x0[3] = {y[0], y[1], y[2]};
  const double u0[3] = {dydx[0], dydx[1], dydx[2]};
  const double A1[3] = {dydx[3] * invMomentum, dydx[4] * invMomentum,
                        dydx[5] * invMomentum};

  double Bm[3], B1[3], v[3], A2[3], A3[3], A4[3], A5[3];
  for (int c = 0; c < 3; ++c) {
    fStart[c] = x0[c];
    fMid[c] = x0[c] + (u0[c] + (kQuarter * h) * A1[c]) * hHalf;
  }
  FieldAt(fMid, time, Bm);

  for (int c = 0; c < 3; ++c) v[c] = u0[c] + hHalf * A1[c];
  Cross(v, Bm, k, A2);
  for (int c = 0; c < 3; ++c) v[c] = u0[c] + hHalf * A2[c];
  Cross(v, Bm, k, A3);

  for (int c = 0; c < 3; ++c)
    fEnd[c] = x0[c] + (u0[c] + ((A1[c] + A2[c]) + A3[c]) * hSixth) * h;
  FieldAt(fEnd, time, B1);

  for (int c = 0; c < 3; ++c) v[c] = u0[c] + h * A3[c];
  Cross(v, B1, k, A4);

  double u1[3];
  for (int c = 0; c < 3; ++c) {
    const double middle = A2[c] + A3[c];
    u1[c] = u0[c] + ((A1[c] + A4[c]) + (middle + middle)) * hSixth;
  }
  const double uNorm = Norm(u1);
  for (int c = 0; c < 3; ++c) u1[c] /= uNorm;
  Cross(u1, B1, k, A5);

  // Gradient effect: the middle position's own error (its distance from
  // the Hermite interpolant of the ends) times the field's rate of change.
  double offset[3], fieldChange[3];
  for (int c = 0; c < 3; ++c) {
    const double hermite =
        kHalf * (x0[c] + fEnd[c]) + (kEighth * h) * (u0[c] - u1[c]);
    offset[c] = hermite - fMid[c];
    fieldChange[c] = B1[c] - Bm[c];
  }
  const double gradientTerm =
      std::fabs(k) * Norm(offset) * Norm(fieldChange) / hHalf;
  const double gradVelocity = kMidVelocityWeight * h * gradientTerm;
  const double gradPosition = kMidPositionWeight * h * h * gradientTerm;

  for (int c = 0; c < 3; ++c) {
    const double posErr =
        ((A2[c] + A3[c]) - (A1[c] + A5[c])) * (hSixth * h);
    const double velErr = (A4[c] - A5[c]) * hSixth;
    yErr[c] = std::fabs(posErr) + gradPosition;
    yErr[3 + c] = (std::fabs(velErr) + gradVelocity) * momentum;
  }

  for (int v2 = 0; v2 < kStateArrayLength; ++v2) yOut[v2] = y[v2];
  for (int c = 0; c < 3; ++c) {
    yOut[c] = fEnd[c];
    yOut[3 + c] = u1[c] * momentum;
  }

  for (int v2 = 0; v2 < kStateArrayLength; ++v2) fEndState[v2] = yOut[v2];
  fEndField[0] = B1[0];
  fEndField[1] = B1[1];
  fEndField[2] = B1[2];
  fHasEndField = true;
  // Chord mid point: the Hermite interpolant of the ends.
  for (int c = 0; c < 3; ++c)
    fMid[c] = kHalf * (x0[c] + fEnd[c]) + (kEighth * h) * (u0[c] - u1[c]);
}

double NkEmbeddedNystrom43::DistChord() const {
  double chord[3], toMid[3];
  for (int c = 0; c < 3; ++c) {
    chord[c] = fEnd[c] - fStart[c];
    toMid[c] = fMid[c] - fStart[c];
  }
  const double chordSq =
      chord[0] * chord[0] + chord[1] * chord[1] + chord[2] * chord[2];
  if (chordSq > 0.0) {
    const double along =
        (chord[0] * toMid[0] + chord[1] * toMid[1] + chord[2] * toMid[2]) /
        chordSq;
    for (int c = 0; c < 3; ++c) toMid[c] -= along * chord[c];
  }
  return Norm(toMid);
}
