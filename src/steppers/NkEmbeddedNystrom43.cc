#include "steppers/NkEmbeddedNystrom43.hh"

#include <cmath>

#include "fields/NkField.hh"
#include "steppers/NkLineSection.hh"

namespace {
constexpr int kTimeSlot = 7;
constexpr double kHalf = 0.5;
constexpr double kQuarter = 0.25;
constexpr double kEighth = 0.125;
// The double nearest to 1/6.
constexpr double kSixth = 1.0 / 6.0;
// Slope at the end of the parabola through three equidistant values.
constexpr double kThree = 3.0;
constexpr double kFour = 4.0;
// A retry this much shorter than the probed step probes again.
constexpr double kReprobeFraction = 0.5;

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
      fMidForce{},
      fEndForce{},
      fRecords{},
      fStartIndex(0) {
  RefuseSpinEquation("NkEmbeddedNystrom43::NkEmbeddedNystrom43()");
}

NkEmbeddedNystrom43::~NkEmbeddedNystrom43() = default;

bool NkEmbeddedNystrom43::Matches(const FieldRecord& record,
                                  const double y[]) {
  // Position and momentum only: the time is carried on by the driver, and a
  // step looks its fields up at its start time anyway.
  if (!record.valid) return false;
  for (int v = 0; v < 6; ++v) {
    if (!(y[v] == record.state[v])) return false;
  }
  return true;
}

void NkEmbeddedNystrom43::FieldAt(const double x[3], double time,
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

void NkEmbeddedNystrom43::LorentzDerivatives(const double y[],
                                             const double B[3],
                                             double invMomentum,
                                             double dydx[]) const {
  // Same operations as NkMag_UsualEqRhs.
  const double cof = fMagEquation->GetForceCoefficient() * invMomentum;
  dydx[0] = y[3] * invMomentum;
  dydx[1] = y[4] * invMomentum;
  dydx[2] = y[5] * invMomentum;
  dydx[3] = cof * (y[4] * B[2] - y[5] * B[1]);
  dydx[4] = cof * (y[5] * B[0] - y[3] * B[2]);
  dydx[5] = cof * (y[3] * B[1] - y[4] * B[0]);
}

void NkEmbeddedNystrom43::SetStartMomentum(const double y[]) {
  FieldRecord& start = Start();
  if (start.momentum > 0.0) return;
  // Summed as the equation sums it, so that 1/|p| is the equation's.
  start.momentum = std::sqrt((y[3] * y[3] + y[4] * y[4]) + y[5] * y[5]);
  start.invMomentum = 1.0 / start.momentum;
}

void NkEmbeddedNystrom43::PrepareStart(const double y[]) {
  if (Matches(Start(), y)) return;
  if (Matches(End(), y)) {
    fStartIndex = 1 - fStartIndex;
    return;
  }
  FieldRecord& start = Start();
  for (int v = 0; v < 6; ++v) start.state[v] = y[v];
  FieldAt(y, y[kTimeSlot], start.field);
  start.valid = true;
  start.hasRate = false;
  start.momentum = 0.0;
  start.invMomentum = 0.0;
}

void NkEmbeddedNystrom43::ComputeRightHandSide(const double y[],
                                               double dydx[]) {
  PrepareStart(y);
  SetStartMomentum(y);
  LorentzDerivatives(y, Start().field, Start().invMomentum, dydx);
}

void NkEmbeddedNystrom43::Stepper(const double y[], const double dydx[],
                                  double h, double yOut[], double yErr[]) {
  const double time = y[kTimeSlot];
  PrepareStart(y);
  // |p| once per start: the start derivative and retries reuse it.
  SetStartMomentum(y);
  FieldRecord& start = Start();
  const double momentum = start.momentum;
  const double invMomentum = start.invMomentum;
  const double k = fMagEquation->GetForceCoefficient() * invMomentum;
  const double hHalf = kHalf * h;
  const double hSixth = kSixth * h;

  const double x0[3] = {y[0], y[1], y[2]};
  const double u0[3] = {dydx[0], dydx[1], dydx[2]};
  const double A1[3] = {dydx[3] * invMomentum, dydx[4] * invMomentum,
                        dydx[5] * invMomentum};

  const double* B0 = start.field;
  if (!start.hasRate || std::fabs(h) < kReprobeFraction * start.probeStep) {
    // Half a step ahead on the tangent: the field's slope along the path to
    // first order, which is all the middle position needs.
    double ahead[3], Bahead[3];
    for (int c = 0; c < 3; ++c) ahead[c] = x0[c] + hHalf * u0[c];
    FieldAt(ahead, time, Bahead);
    for (int c = 0; c < 3; ++c)
      start.rate[c] = (Bahead[c] - B0[c]) / hHalf;
    start.hasRate = true;
    start.probeStep = std::fabs(h);
  }

  // Rate of change of the force at the start.
  double turn[3], drift[3];
  Cross(A1, B0, k, turn);
  Cross(u0, start.rate, k, drift);

  double Bm[3], B1[3], v[3], A2[3], A3[3], A4[3], A5[3];
  for (int c = 0; c < 3; ++c) {
    const double rate = turn[c] + drift[c];
    fStart[c] = x0[c];
    fMid[c] = x0[c] +
              (u0[c] + (A1[c] + hSixth * rate) * (kQuarter * h)) * hHalf;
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
  const double invNorm = 1.0 / Norm(u1);
  for (int c = 0; c < 3; ++c) u1[c] *= invNorm;
  Cross(u1, B1, k, A5);

  for (int c = 0; c < 3; ++c) {
    const double posErr =
        ((A2[c] + A3[c]) - (A1[c] + A5[c])) * (hSixth * h);
    const double velErr = (A4[c] - A5[c]) * hSixth;
    yErr[c] = std::fabs(posErr);
    yErr[3 + c] = std::fabs(velErr) * momentum;
  }

  // The end's record: its field, and the slope there of the parabola
  // through the step's three fields.
  FieldRecord& end = End();
  const double invH = 1.0 / h;
  for (int c = 0; c < 3; ++c) {
    end.field[c] = B1[c];
    end.rate[c] = ((B0[c] - kFour * Bm[c]) + kThree * B1[c]) * invH;
    // Chord mid point: the Hermite interpolant of the ends.
    fMid[c] = kHalf * (x0[c] + fEnd[c]) + (kEighth * h) * (u0[c] - u1[c]);
    fMidForce[c] = kHalf * (A2[c] + A3[c]);
    fEndForce[c] = A5[c];
  }

  // yOut may be y: the carried slots stay, the integrated ones are set.
  if (yOut != y) {
    for (int slot = 6; slot < kStateArrayLength; ++slot) yOut[slot] = y[slot];
  }
  for (int c = 0; c < 3; ++c) {
    yOut[c] = fEnd[c];
    yOut[3 + c] = u1[c] * momentum;
  }
  for (int slot = 0; slot < 6; ++slot) end.state[slot] = yOut[slot];
  end.valid = true;
  end.hasRate = true;
  end.probeStep = 0.0;
  end.momentum = 0.0;
  end.invMomentum = 0.0;
}

double NkEmbeddedNystrom43::NextChordStepScale() const {
  const double middleSq = fMidForce[0] * fMidForce[0] +
                          fMidForce[1] * fMidForce[1] +
                          fMidForce[2] * fMidForce[2];
  const double endSq = fEndForce[0] * fEndForce[0] +
                       fEndForce[1] * fEndForce[1] +
                       fEndForce[2] * fEndForce[2];
  // Linear in the path length (in the square, to spare square roots): the
  // next step's middle is as far beyond the end as the end is beyond this
  // step's middle.
  return ChordStepScaleFor(middleSq, endSq + (endSq - middleSq));
}

double NkEmbeddedNystrom43::DistChord() const {
  return NkLineSection::DistanceFromLine(fStart, fMid, fEnd);
}
