/*
 * Carries out one Nystrom step in terms of the unit direction, then scales the new direction back
 * to the start momentum. ComputeRightHandSide brings the field cache to the start point and
 * records that field. Stepper takes the first stage from those derivatives and moves the same
 * cache on to the middle and the end of the step. The record therefore describes one step only
 * when ComputeRightHandSide at y comes before Stepper. DistChord works from the three points the
 * last Stepper call left behind.
 */
#include "steppers/NkNystromRK4.hh"

#include <cmath>

#include "fields/NkField.hh"

namespace {
// A cache point this far away makes the first use look the field up.
constexpr double kFarAway = 9.9999999e99;
// The double nearest to 1/6.
constexpr double kOneSixth = 0.16666666666666666;
}  // namespace

// The distance is squared once, so the cache test needs no square root. The far-away point gives a
// squared distance near 3e200, still finite in a double.
NkNystromRK4::NkNystromRK4(NkMag_EqRhs* magEquation, double cacheDistance)
    : NkMagIntegratorStepper(magEquation, 6, kStateArrayLength),
      fMagEquation(magEquation),
      fCachedField{0.0, 0.0, 0.0},
      fCachedPoint{kFarAway, kFarAway, kFarAway, -kFarAway},
      fCacheDistanceSq(cacheDistance * cacheDistance),
      fFieldFactor(0.0),
      fMomentum(0.0),
      fInvMomentum(0.0),
      fStartPoint(kFarAway, kFarAway, kFarAway),
      fMidPoint(kFarAway, kFarAway, kFarAway),
      fEndPoint(kFarAway, kFarAway, kFarAway) {
  RefuseSpinEquation("NkNystromRK4::NkNystromRK4()");
  // The scheme and its coefficients are set once; later calls change only the start, the step
  // length and the stage fields.
  fStepFields.scheme = NkStepFieldRecord::kNystrom;
  fStepFields.stages = 4;
  fStepFields.a = NkStepFieldRecord::kNystromA;
  fStepFields.b = NkStepFieldRecord::kNystromB;
  fStepFields.aBar = NkStepFieldRecord::kNystromRK4ABar;
  fStepFields.bBar = NkStepFieldRecord::kNystromBBar;
}

NkNystromRK4::~NkNystromRK4() = default;

void NkNystromRK4::UpdateFieldCache(const double q[3], double time) {
  const double dx = q[0] - fCachedPoint[0];
  const double dy = q[1] - fCachedPoint[1];
  const double dz = q[2] - fCachedPoint[2];
  // The distance is measured from the last lookup, not the last query, so small moves add up until
  // they force a new one. With a cache distance of 3, a point exactly 3 away gives 9 > 9, which is
  // false, and keeps the cached field.
  if (dx * dx + dy * dy + dz * dz > fCacheDistanceSq) {
    fCachedPoint[0] = q[0];
    fCachedPoint[1] = q[1];
    fCachedPoint[2] = q[2];
    fCachedPoint[3] = time;
    // Full-size buffer: the equation's field may write more than B.
    double value[kMaxFieldComponents];
    fMagEquation->GetFieldValue(fCachedPoint, value);
    fCachedField[0] = value[0];
    fCachedField[1] = value[1];
    fCachedField[2] = value[2];
  }
}

// Slots 3-5 must not all be zero, or the inverse is infinite.
void NkNystromRK4::SetMomentumFrom(const double y[]) {
  fMomentum = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
  fInvMomentum = 1.0 / fMomentum;
  fFieldFactor = fInvMomentum * fMagEquation->GetForceCoefficient();
}

void NkNystromRK4::ComputeRightHandSide(const double y[], double dydx[]) {
  UpdateFieldCache(y, y[7]);
  fStepFields.SetStart(y, fCachedField);
  SetMomentumFrom(y);

  dydx[0] = y[3] * fInvMomentum;
  dydx[1] = y[4] * fInvMomentum;
  dydx[2] = y[5] * fInvMomentum;

  const double* B = fCachedField;
  const double f = fFieldFactor;
  // The derivative is perpendicular to the momentum. For p = (3, 0, 4), B = (0, 2, 0) and
  // coefficient k, f is k/5 and the result (-8k/5, 0, 6k/5).
  dydx[3] = (y[4] * B[2] - y[5] * B[1]) * f;
  dydx[4] = (y[5] * B[0] - y[3] * B[2]) * f;
  dydx[5] = (y[3] * B[1] - y[4] * B[0]) * f;
}

void NkNystromRK4::Stepper(const double y[], const double dydx[], double h,
                           double yOut[], double yErr[]) {
  SetMomentumFrom(y);

  const double hHalf = h * 0.5;
  const double hQuarter = h * 0.25;
  const double hSixth = h * kOneSixth;
  const double f = fFieldFactor;
  // B points into the cache, so force sees whatever field the latest UpdateFieldCache left; moving
  // a lookup across a force call changes that stage.
  const double* B = fCachedField;
  // Per component, F(v) = (v x B) f in the field cached at the time of use.
  auto force = [&](const double v[3], double out[3]) {
    out[0] = (v[1] * B[2] - v[2] * B[1]) * f;
    out[1] = (v[2] * B[0] - v[0] * B[2]) * f;
    out[2] = (v[0] * B[1] - v[1] * B[0]) * f;
  };

  const double u0[3] = {dydx[0], dydx[1], dydx[2]};
  // Dividing the momentum derivative by the magnitude gives the derivative of the unit direction.
  const double A[3] = {fInvMomentum * dydx[3], fInvMomentum * dydx[4],
                       fInvMomentum * dydx[5]};

  fStartPoint.set(y[0], y[1], y[2]);

  // Middle of the step: the field there serves the second and third stages.
  double point[3];
  // This is y + u0 h/2 + A h^2/8. With h = 8, u0 = (1, 0, 0) and A = (0, 0.01, 0) the point lies
  // (4, 0.08, 0) from the start.
  for (int c = 0; c < 3; ++c)
    point[c] = (A[c] * hQuarter + u0[c]) * hHalf + y[c];
  UpdateFieldCache(point, y[7]);
  fStepFields.step = h;
  fStepFields.SetStage(1, fCachedField);
  fStepFields.SetStage(2, fCachedField);
  fMidPoint.set(point[0], point[1], point[2]);

  double u[3];
  double B2[3];
  for (int c = 0; c < 3; ++c) u[c] = A[c] * hHalf + u0[c];
  force(u, B2);

  double B3[3];
  for (int c = 0; c < 3; ++c) u[c] = hHalf * B2[c] + u0[c];
  force(u, B3);

  // End of the step: the field there serves the last stage.
  for (int c = 0; c < 3; ++c) point[c] = (hHalf * B3[c] + u0[c]) * h + y[c];
  UpdateFieldCache(point, y[7]);
  fStepFields.SetStage(3, fCachedField);

  double B4[3];
  for (int c = 0; c < 3; ++c) u[c] = h * B3[c] + u0[c];
  force(u, B4);

  // The last stage B4 enters the direction but not the position.
  for (int c = 0; c < 3; ++c)
    yOut[c] = (((A[c] + B2[c]) + B3[c]) * hSixth + u0[c]) * h + y[c];
  fEndPoint.set(yOut[0], yOut[1], yOut[2]);

  double dir[3];
  for (int c = 0; c < 3; ++c) {
    const double middle = B2[c] + B3[c];
    dir[c] = ((A[c] + B4[c]) + (middle + middle)) * hSixth + u0[c];
  }

  for (int c = 0; c < 3; ++c) {
    // This combination of stages cancels when they agree. A value of 1e-6 with h = 10 and momentum
    // 1000 gives errors of 1e-4 in position and 1e-2 in momentum.
    const double dirErr = std::fabs(((A[c] - B2[c]) - B3[c]) + B4[c]) * h;
    yErr[c] = h * dirErr;
    yErr[3 + c] = dirErr * fMomentum;
  }

  // The momentum keeps its magnitude and takes the new direction.
  const double scale = fMomentum / std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] +
                                             dir[2] * dir[2]);
  for (int c = 0; c < 3; ++c) yOut[3 + c] = dir[c] * scale;

  yOut[6] = y[6];
  yOut[7] = y[7];
}

double NkNystromRK4::DistChord() const {
  const Hep3Vector chord = fEndPoint - fStartPoint;
  Hep3Vector toMid = fMidPoint - fStartPoint;
  const double chordSq =
      chord.x() * chord.x() + chord.y() * chord.y() + chord.z() * chord.z();
  // With coinciding start and end there is no line to project on, and the result is the plain
  // distance from start to mid point.
  if (chordSq != 0.0) {
    const double along = (chord.x() * toMid.x() + chord.y() * toMid.y() +
                          chord.z() * toMid.z()) /
                         chordSq;
    toMid.set(toMid.x() - chord.x() * along, toMid.y() - chord.y() * along,
              toMid.z() - chord.z() * along);
  }
  return std::sqrt(toMid.x() * toMid.x() + toMid.y() * toMid.y() +
                   toMid.z() * toMid.z());
}
