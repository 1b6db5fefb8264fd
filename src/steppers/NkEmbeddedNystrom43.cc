#include "steppers/NkEmbeddedNystrom43.hh"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fields/NkField.hh"
#include "steppers/NkStageVector.hh"

using namespace nk_stage;

namespace {
constexpr int kTimeSlot = 7;
constexpr double kHalf = 0.5;
constexpr double kQuarter = 0.25;
// The doubles nearest to 1/3, 1/12 and 1/24.
constexpr double kThird = 1.0 / 3.0;
constexpr double kTwelfth = 1.0 / 12.0;
constexpr double kTwentyFourth = 1.0 / 24.0;
// Slope at the end of the parabola through three equidistant values.
constexpr double kThree = 3.0;
// Its second derivative, times the squared spacing.
constexpr double kFour = 4.0;
// The middle position's term in the force rate's derivative: h^4/384 A''
// = (h^3/48) (h/8) A''.
constexpr double kEighth = 0.125;
// Consecutive steps' force curvatures that differ by at most this fraction
// of the latest one describe a field smooth on the steps' scale.
constexpr double kCurvatureAgreement = 0.25;
// A record's force coefficient when it keeps no motion of its own: equal to
// none.
constexpr double kNothingKept = std::numeric_limits<double>::quiet_NaN();
// A retry this much shorter than the probed step probes again.
constexpr double kReprobeFraction = 0.5;
// A step whose middle or end field differs from its start field by more
// than this fraction of the largest of the three crossed an edge (or a
// field far from smooth on the step's scale): the parabola through its
// forces says nothing about the slope beyond its end, and the next step
// probes instead.  Across a hard edge the kept slope, of the order of the
// jump over the step, would put the next step's middle back across the
// edge, and its own slope from there grows as its step shrinks.
constexpr double kAbruptFieldChange = 0.5;
// A start at the last step's end point whose momentum differs from the
// end's by at most this fraction of |p| is that end with |p| held (the
// driver's rescaling moves it by rounding, as the step keeps |p|): the
// end's field, direction, force and force rate serve it.
constexpr double kRescaleTolerance = 1e-12;
}  // namespace

NkEmbeddedNystrom43::NkEmbeddedNystrom43(NkMag_EqRhs* magEquation)
    : NkMagIntegratorStepper(magEquation, 6, kStateArrayLength),
      fMagEquation(magEquation),
      fChordDistance(0.0),
      fMidForce{},
      fEndForce{},
      fRecords{},
      fStart(&fRecords[0]),
      fEnd(&fRecords[1]) {
  // The step forms its start derivative itself, from the kept field.
  SetNeedsStartDerivatives(false);
  RefuseSpinEquation("NkEmbeddedNystrom43::NkEmbeddedNystrom43()");
  fStepFields.scheme = NkStepFieldRecord::kNystrom;
  fStepFields.stages = 4;
  fStepFields.a = NkStepFieldRecord::kNystromA;
  fStepFields.b = NkStepFieldRecord::kNystromB;
  fStepFields.aBar = NkStepFieldRecord::kNystrom43ABar;
  fStepFields.bBar = NkStepFieldRecord::kNystromBBar;
}

NkEmbeddedNystrom43::~NkEmbeddedNystrom43() = default;

bool NkEmbeddedNystrom43::Holds(const FieldRecord& record, const double y[]) {
  // Position and momentum only: the time is carried on by the driver, and a
  // step looks its fields up at its start time anyway.  The bits are
  // compared all at once, without a branch per slot.
  std::uint64_t difference = 0;
  for (int v = 0; v < 6; ++v) {
    std::uint64_t given, kept;
    std::memcpy(&given, &y[v], sizeof given);
    std::memcpy(&kept, &record.state[v], sizeof kept);
    difference |= given ^ kept;
  }
  return difference == 0 && record.valid;
}

void NkEmbeddedNystrom43::LookUp(const double point[4], double field[]) const {
  Store(FieldAt(fMagEquation, Load(point), point[3]), field);
}

double NkEmbeddedNystrom43::EquationMomentum(const double p[3]) {
  // Summed as the equation sums it, so that 1/|p| is the equation's.
  return std::sqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
}

void NkEmbeddedNystrom43::SetMomentum(FieldRecord& record, const double p[3]) {
  record.momentum = EquationMomentum(p);
  record.invMomentum = 1.0 / record.momentum;
}

void NkEmbeddedNystrom43::TakeEnd() {
  FieldRecord* const last = fStart;
  fStart = fEnd;
  fEnd = last;
}

bool NkEmbeddedNystrom43::TakeRescaledEnd(const double y[]) {
  const FieldRecord& end = *fEnd;
  if (!end.valid || !(y[0] == end.state[0] && y[1] == end.state[1] &&
                      y[2] == end.state[2])) {
    return false;
  }
  double changeSq = 0.0;
  for (int c = 3; c < 6; ++c) {
    const double change = y[c] - end.state[c];
    changeSq += change * change;
  }
  if (!(changeSq <= kRescaleTolerance * kRescaleTolerance *
                        (end.momentum * end.momentum))) {
    return false;
  }
  TakeEnd();
  // The |p| the end holds stays: y's differs from it by rounding.
  FieldRecord& start = *fStart;
  for (int v = 3; v < 6; ++v) start.state[v] = y[v];
  return true;
}

void NkEmbeddedNystrom43::Refresh(const double y[]) {
  FieldRecord& start = *fStart;
  for (int v = 0; v < 6; ++v) start.state[v] = y[v];
  const double point[4] = {y[0], y[1], y[2], y[kTimeSlot]};
  double field[kMaxFieldComponents];
  LookUp(point, field);
  for (int c = 0; c < 3; ++c) start.field[c] = field[c];
  SetMomentum(start, y + 3);
  start.forceCoefficient = kNothingKept;
  start.valid = true;
}

void NkEmbeddedNystrom43::ComputeRightHandSide(const double y[],
                                               double dydx[]) {
  // At a chord step's start the state is the last step's end.
  if (Holds(*fEnd, y)) {
    TakeEnd();
  } else if (!Holds(*fStart, y) && !TakeRescaledEnd(y)) {
    Refresh(y);
  }
  // The record's |p| may be carried on from an earlier state: 1/|p| is
  // formed from y, as the equation forms it.
  StartDerivatives(y, fMagEquation->GetForceCoefficient(),
                   1.0 / EquationMomentum(y + 3), dydx);
}

void NkEmbeddedNystrom43::StartDerivatives(const double y[],
                                           double coefficient,
                                           double invMomentum,
                                           double dydx[]) const {
  // Same operations as NkMag_UsualEqRhs.
  const double* B = fStart->field;
  const double cof = coefficient * invMomentum;
  dydx[0] = y[3] * invMomentum;
  dydx[1] = y[4] * invMomentum;
  dydx[2] = y[5] * invMomentum;
  dydx[3] = cof * (y[4] * B[2] - y[5] * B[1]);
  dydx[4] = cof * (y[5] * B[0] - y[3] * B[2]);
  dydx[5] = cof * (y[3] * B[1] - y[4] * B[0]);
}

void NkEmbeddedNystrom43::ProbeForceRate(const double y[], double h,
                                         double coefficient) {
  FieldRecord& start = *fStart;
  const double hHalf = kHalf * h;
  // Half a step ahead on the tangent: the field's slope along the path to
  // first order, which is all the middle position needs.
  const double* u0 = start.direction;
  const double ahead[4] = {y[0] + hHalf * u0[0], y[1] + hHalf * u0[1],
                           y[2] + hHalf * u0[2], y[kTimeSlot]};
  double Bahead[kMaxFieldComponents];
  LookUp(ahead, Bahead);
  double invHHalf = 1.0 / hHalf;
  double probed = std::fabs(h);
  if (!std::isfinite(invHHalf)) {
    // Too short a step to probe with (it moves by nothing): no slope, and
    // the next step from here probes again.
    invHHalf = 0.0;
    probed = std::numeric_limits<double>::infinity();
  }
  double slope[3], turn[3], drift[3];
  for (int c = 0; c < 3; ++c)
    slope[c] = (Bahead[c] - start.field[c]) * invHHalf;
  // A1' = k (A1 x B0 + u0 x dB/ds).
  Cross(start.force, start.field, turn);
  Cross(u0, slope, drift);
  const double k = coefficient * start.invMomentum;
  for (int c = 0; c < 3; ++c) {
    start.forceRate[c] = k * (turn[c] + drift[c]);
    start.forceCurvature[c] = 0.0;
    start.curvatureSeen[c] = 0.0;
  }
  start.probeStep = probed;
}

void NkEmbeddedNystrom43::Stepper(const double y[], const double /*dydx*/[],
                                  double h, double yOut[], double yErr[]) {
  // At a chord step's start the state is the last step's end.
  if (!Holds(*fStart, y)) {
    if (Holds(*fEnd, y)) {
      TakeEnd();
    } else if (!TakeRescaledEnd(y)) {
      Refresh(y);
    }
  }
  FieldRecord& start = *fStart;
  const double coefficient = fMagEquation->GetForceCoefficient();
  if (!(coefficient == start.forceCoefficient)) {
    // A new start, or another particle: |p|, u0 and A1 from the state.
    SetMomentum(start, y + 3);
    double dydx[6];
    StartDerivatives(y, coefficient, start.invMomentum, dydx);
    for (int c = 0; c < 3; ++c) {
      start.direction[c] = dydx[c];
      start.force[c] = dydx[3 + c] * start.invMomentum;
    }
    start.forceCoefficient = coefficient;
    ProbeForceRate(y, h, coefficient);
  } else if (std::fabs(h) < kReprobeFraction * start.probeStep) {
    ProbeForceRate(y, h, coefficient);
  }
  // From the last step's end, u0 and A1 are its own u1 and A5 (the given
  // derivatives to rounding): the step need not wait for them.
  const Vec3 u0 = LoadEach(start.direction);
  const Vec3 force0 = LoadEach(start.force);
  const Vec3 x0 = Load(y);
  const double hHalf = kHalf * h;
  // The stages are kept as half-step changes of the direction, a = (h/2) A,
  // and the fields times kh, so that a = v x (kh B).
  const double kh = coefficient * start.invMomentum * hHalf;

  // q = (h^2/12) A1'.
  const double qScale = kTwelfth * (h * h);
  const double curvatureScale = kEighth * h;
  const Vec3 a1 = force0 * hHalf;
  const Vec3 q =
      (LoadEach(start.forceRate) +
       LoadEach(start.forceCurvature) * curvatureScale) *
      qScale;
  const Vec3 middle = x0 + (u0 + (a1 + q) * kHalf) * hHalf;
  const Vec3 Bm = FieldAt(fMagEquation, middle, y[kTimeSlot]);
  fStepFields.step = h;
  fStepFields.SetStart(y, start.field);
  Store(Bm, fStepFields.field[1]);
  Store(Bm, fStepFields.field[2]);

  // Each stage's velocity is scaled by kh before its field arrives, and
  // the end position prepared but for the middle stages: only the cross
  // products wait on the lookups.
  const Vec3 a2 = Cross((u0 + a1) * kh, Bm);
  const Vec3 a3 = Cross(u0 + a2, Bm * kh);
  const Vec3 sum23 = a2 + a3;
  const Vec3 x1 = (x0 + (u0 + a1 * kThird) * h) + sum23 * (kThird * h);
  const Vec3 B1 = FieldAt(fMagEquation, x1, y[kTimeSlot]);
  Store(B1, fStepFields.field[3]);

  const Vec3 a4 = Cross((u0 + (a3 + a3)) * kh, B1);
  // u1 = u0 + change/3.
  const Vec3 change = (a1 + a4) + (sum23 + sum23);
  const Vec3 u1Raw = u0 + change * kThird;
  // The chord distance and the next step's length wait on u1 and A5 (the
  // chord finder's next trial follows from them): they are taken before
  // u1 is brought to unit length, which moves them by far less than the
  // step's error.  A5 proper is the same cross product scaled.
  const Vec3 turn1 = Cross(u1Raw, B1 * kh);
  // The Hermite middle's offset from the chord's middle, (h/8)(u0 - u1) =
  // -(h/24) change: across the chord to the order of the method (exactly
  // for a helix, whose end directions differ by a vector perpendicular to
  // the chord), hence its length.  Formed here, as soon as change is, for
  // the caller that waits on it.
  fChordDistance = std::fabs(kTwentyFourth * h) * std::sqrt(Dot(change, change));
  Store(turn1, fEndForce);
  const double normExcess = Dot(u1Raw, u1Raw) - 1.0;
  const double invNorm = nk_stage::InverseUnitNorm(normExcess);
  const Vec3 u1 = u1Raw * invNorm;
  const Vec3 a5 = turn1 * invNorm;

  // Everything is formed before anything is stored: the outputs may share
  // memory with the inputs, as far as the compiler knows.
  const double momentum = start.momentum;
  const double invHHalfH = 1.0 / (hHalf * h);
  const double invHHalf = h * invHHalfH;
  // 8/h^3, without a division.
  const double curvatureFactor = kFour * invHHalfH * (invHHalf * kHalf);
  // The embedded third-order solution's differences.
  const Vec3 positionError = (sum23 - (a1 + a5)) * (kThird * h);
  const Vec3 momentumError = (a4 - a5) * (kThird * momentum);
  const Vec3 p1 = u1 * momentum;
  // The slope at the end of the parabola through the forces at the start,
  // (a2 + a3)/2 in the middle and at the end, and its second derivative.
  const Vec3 rate1 = ((a1 - (sum23 + sum23)) + a5 * kThree) * invHHalfH;
  const Vec3 curvature1 = ((a1 - sum23) + a5) * curvatureFactor;
  const double carried[6] = {y[6], y[7], y[8], y[9], y[10], y[11]};

  // The state is stored slot after slot, so that the stores pair as the
  // loads of a caller's copy will (a load that spans two stores waits for
  // both to complete).
  StoreSix(positionError, momentumError, yErr);
  // yOut may be y: the carried slots stay, the integrated ones are set.
  StoreSix(x1, p1, yOut);
  for (int slot = 6; slot < kStateArrayLength; ++slot)
    yOut[slot] = carried[slot - 6];
  FieldRecord& endRecord = *fEnd;
  StoreSix(x1, p1, endRecord.state);
  Store(B1, endRecord.field);
  Store(u1, endRecord.direction);
  Store(a5 * invHHalf, endRecord.force);
  Store(rate1, endRecord.forceRate);
  Store(curvature1, endRecord.curvatureSeen);
  Store(sum23, fMidForce);
  // The curvature serves the next step only when the last step's agrees
  // with it: a kinked field (cell faces of a map) gives curvatures that
  // jump from step to step, and extrapolated they would mislead.
  const Vec3 curvatureChange = curvature1 - LoadEach(start.curvatureSeen);
  const bool smooth = Dot(curvatureChange, curvatureChange) <=
                      kCurvatureAgreement * kCurvatureAgreement *
                          Dot(curvature1, curvature1);
  Store(smooth ? curvature1 : Vec3{0.0, 0.0, 0.0}, endRecord.forceCurvature);
  // |p| held through the step: the start's, not formed again from p1.
  endRecord.momentum = momentum;
  endRecord.invMomentum = start.invMomentum;
  // A step too short for 1/h^2 keeps no motion: the next one starts from
  // its derivatives and probes.
  endRecord.forceCoefficient =
      std::isfinite(invHHalfH) ? coefficient : kNothingKept;
  endRecord.valid = true;
  // An infinite probed step makes the next step probe.
  const double BmArray[3] = {Bm.x, Bm.y, Bm.z};
  const double B1Array[3] = {B1.x, B1.y, B1.z};
  endRecord.probeStep = AbruptChange(start.field, BmArray, B1Array)
                            ? std::numeric_limits<double>::infinity()
                            : 0.0;
}

bool NkEmbeddedNystrom43::AbruptChange(const double B0[3], const double Bm[3],
                                       const double B1[3]) {
  const double B0Sq = Dot(B0, B0), BmSq = Dot(Bm, Bm), B1Sq = Dot(B1, B1);
  const double largerSq = BmSq > B1Sq ? BmSq : B1Sq;
  const double largestSq = B0Sq > largerSq ? B0Sq : largerSq;
  const double allowedSq = kAbruptFieldChange * kAbruptFieldChange * largestSq;
  // A NaN in any of the fields makes a change NaN: abrupt.
  return !(DistanceSq(Bm, B0) <= allowedSq && DistanceSq(B1, B0) <= allowedSq);
}

double NkEmbeddedNystrom43::NextChordStepScale() const {
  // The forces of the last step's middle, (a2 + a3)/2, and end, a5, in the
  // same scale: only their ratio counts.
  const double middleSq = kQuarter * Dot(fMidForce, fMidForce);
  const double endSq = Dot(fEndForce, fEndForce);
  // Linear in the path length (in the square, to spare square roots): the
  // next step's middle is as far beyond the end as the end is beyond this
  // step's middle.
  return ChordStepScaleFor(middleSq, endSq + (endSq - middleSq));
}

double NkEmbeddedNystrom43::DistChord() const { return fChordDistance; }
