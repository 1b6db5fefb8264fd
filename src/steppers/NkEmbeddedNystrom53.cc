#include "steppers/NkEmbeddedNystrom53.hh"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fields/NkField.hh"
#include "steppers/NkStageVector.hh"

using namespace nk_stage;

namespace {
constexpr int kTimeSlot = 7;
constexpr int kStages = NkEmbeddedNystrom53::kStages;
// The positions of a step: the start, two interior ones and the end; the
// stages of position g are kFirstStage[g] .. kFirstStage[g + 1] - 1.
constexpr int kPositions = 4;
constexpr int kFirstStage[kPositions + 1] = {0, 1, 4, 8, 9};
// c of the interior positions.
constexpr double kC[2] = {0.27639320225002101, 0.72360679774997894};
// abar of the interior positions, over the stages before them.
constexpr double kABar[2][kStages] = {{0.038196601125010513, 0, 0, 0, 0, 0, 0, 0, 0},
  {-0.043633899812498163, 0.52523229366450652, -0.41242276359759578, 0.19262776862057682, 0, 0, 0, 0, 0}};
// The interior positions' weights of h^3 A0'.
constexpr double kRateWeight[2] = {0.0035190936333361349, -0.021273220037500304};
constexpr double kA[kStages][kStages] = {
  {0, 0, 0, 0, 0, 0, 0, 0, 0},
  {0.27639320225002084, 0, 0, 0, 0, 0, 0, 0, 0},
  {0.34933624867963065, -0.07294304642960997, 0, 0, 0, 0, 0, 0, 0},
  {0.21343746212735154, 0.28902480830517208, -0.22606906818250286, 0, 0, 0, 0, 0, 0},
  {-0.10176727248064382, -0.18210138298421577, -0.51062929143234281, 1.5181047446471803, 0, 0, 0, 0, 0},
  {0.2781744984344548, -0.23047711941977886, 0.49142792920408629, -0.43741517233639288, 0.62189666186761361, 0, 0, 0, 0},
  {0.38345660639084717, 0.36211744808318086, -0.044502696604742167, -0.47666446406149882, 0.23413126075511292, 0.26506864318708162, 0, 0, 0},
  {0.65283985769164909, -0.51912226453713428, 0.29061821622156331, 0.046332901873959151, -0.59174781326196735, 0.84661358272442688, -0.0019276829625188752, 0, 0},
  {0.3090169943749424, 0.0011023508101812526, 0.45168695288648092, -0.45278930369665421, 0.53172186030678614, 0.18193290726270214, -0.08854641073333866, 0.065874648788899731, 0}};
constexpr double kB[kStages] = {0.083333333333333232, 0.78998765511509161, -0.59665445383004201, 0.22333346538161702, 0.31022781991879089, -0.15132040447996817, 0.35121335767377532, -0.093454106445931523, 0.08333333333333344};
constexpr double kBBar[kStages] = {0.083333333333333495, 0.5187092618672583, -0.4072226073347065, 0.19001617786327255, 0.086085462159109755, -0.029684135263163918, 0.079234528229590581, -0.020472020854694271, 0};
// b - bhat and bbar - bbarhat of the embedded solution, the last
// weight that of the end force.
constexpr double kBError[kStages + 1] = {-0.049999999999999892, 0.037386734384340661, 0.034780787373309183, 0.039635877117339471, -0.033340636833480097, -0.010965290975341074, -0.021819126162115517, -0.045678344904052606, 0.024999999999999998, 0.024999999999999908};
constexpr double kBBarError[kStages + 1] = {0.0070383540915880359, -0.0018125572397799175, -0.0018125572397799253, -0.0018125572397799296, -0.0028072487368316669, -0.0028072487368317744, -0.0028072487368317476, -0.0028072487368316695, 0.0048141562875392962, 0.0048141562875392875};
// h A1' = sum_j w_j A_j, the end force last.
constexpr double kRateFromForces[kStages + 1] = {-1.0000000000000056, 0.78234757251997511, -2.0733100333022416, 4.3811324045317512, -5.7929202172787146, -1.9671941091510525, 0.19822661791933616, -0.5282822352390526, -1.4083918797785886, 7.408391879778593};
// The quintic Hermite middle's offset from the chord's middle:
// (5/32) h (u0 - u1) + (h^2/64) (A0 + A1).
constexpr double kBulgeSlope = 5.0 / 32.0;
constexpr double kBulgeForce = 1.0 / 64.0;
constexpr double kHalf = 0.5;
constexpr double kQuarter = 0.25;
// The probes lie this fraction of the step before and after the start:
// close enough for the rate's error, O(span^2), to stay well below the
// step's own on a retry of half the step, far enough for rounding.
constexpr double kProbeFraction = 1.0 / 16.0;
// A retry this much shorter than the step the rate was taken over probes
// again.
constexpr double kReprobeFraction = 0.5;
// A step whose interior or end field differs from its start field by more
// than this fraction of the largest of them crossed an edge (or a field far
// from smooth on the step's scale): its forces say nothing about the slope
// beyond its end, and the next step probes instead.  The same bound tells
// a probe across an edge, whose slope would be the jump over the probe
// span: the rate is then the uniform field's, k A0 x B0.
constexpr double kAbruptFieldChange = 0.5;
// A record's force coefficient when it keeps no motion of its own: equal to
// none.
constexpr double kNothingKept = std::numeric_limits<double>::quiet_NaN();
// A start at the last step's end point whose momentum differs from the
// end's by at most this fraction of |p| is that end with |p| held (the
// driver's rescaling moves it by rounding, as the step keeps |p|): the
// end's field, direction, force and force rate serve it.
constexpr double kRescaleTolerance = 1e-12;

// start + sum_{j < terms} scale w[j] a[j], added from the first stage on,
// so that the latest stage's term, the last to be known, is added last.
// Every caller's bound is a constant, so that the loop unrolls over the
// tableau.
inline Vec3 WeightedSum(Vec3 start, const double w[], double scale,
                        const Vec3 a[], int terms) {
#pragma GCC unroll 16
  for (int j = 0; j < terms; ++j) start = start + a[j] * (scale * w[j]);
  return start;
}
// The stages kFirst .. kLast - 1, all at one position: a_i = h A_i =
// u_i x (k h B), u_i = u0 + sum_j a_ij a_j.  The first one's velocity is
// scaled before the field arrives, the others take the scaled field.
template <int kFirst, int kLast>
inline void PositionStages(const Vec3& u0, double kh, const Vec3& B,
                           Vec3 a[]) {
  a[kFirst] = Cross(WeightedSum(u0, kA[kFirst], 1.0, a, kFirst) * kh, B);
  const Vec3 khB = B * kh;
#pragma GCC unroll 16
  for (int i = kFirst + 1; i < kLast; ++i)
    a[i] = Cross(WeightedSum(u0, kA[i], 1.0, a, i), khB);
}
}  // namespace

NkEmbeddedNystrom53::NkEmbeddedNystrom53(NkMag_EqRhs* magEquation)
    : NkMagIntegratorStepper(magEquation, 6, kStateArrayLength),
      fMagEquation(magEquation),
      fChordDistance(0.0),
      fStartForce{},
      fEndForce{},
      fRecords{},
      fStart(&fRecords[0]),
      fEnd(&fRecords[1]) {
  // The step forms its start derivative itself, from the kept field.
  SetNeedsStartDerivatives(false);
  RefuseSpinEquation("NkEmbeddedNystrom53::NkEmbeddedNystrom53()");
}

NkEmbeddedNystrom53::~NkEmbeddedNystrom53() = default;

bool NkEmbeddedNystrom53::Holds(const FieldRecord& record, const double y[]) {
  // Position and momentum only: the time is carried on by the driver, and a
  // step looks its fields up at its start time anyway.
  std::uint64_t difference = 0;
  for (int v = 0; v < 6; ++v) {
    std::uint64_t given, kept;
    std::memcpy(&given, &y[v], sizeof given);
    std::memcpy(&kept, &record.state[v], sizeof kept);
    difference |= given ^ kept;
  }
  return difference == 0 && record.valid;
}

void NkEmbeddedNystrom53::LookUp(const double point[4], double field[]) const {
  Store(FieldAt(fMagEquation, Load(point), point[3]), field);
}

double NkEmbeddedNystrom53::EquationMomentum(const double p[3]) {
  // Summed as the equation sums it, so that 1/|p| is the equation's.
  return std::sqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
}

void NkEmbeddedNystrom53::SetMomentum(FieldRecord& record, const double p[3]) {
  record.momentum = EquationMomentum(p);
  record.invMomentum = 1.0 / record.momentum;
}

void NkEmbeddedNystrom53::TakeEnd() {
  FieldRecord* const last = fStart;
  fStart = fEnd;
  fEnd = last;
}

bool NkEmbeddedNystrom53::TakeRescaledEnd(const double y[]) {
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

void NkEmbeddedNystrom53::Refresh(const double y[]) {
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

void NkEmbeddedNystrom53::ComputeRightHandSide(const double y[],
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

void NkEmbeddedNystrom53::StartDerivatives(const double y[],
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

void NkEmbeddedNystrom53::ProbeForceRate(const double y[], double h,
                                         double coefficient) {
  FieldRecord& start = *fStart;
  const double k = coefficient * start.invMomentum;
  const double* u0 = start.direction;
  const double* A0 = start.force;
  const double tau = kProbeFraction * h;
  // On the tangent parabola x0 + t u0 + t^2/2 A0, with the direction after
  // a Heun step in the probe's own field: the force there is that of the
  // path to O(t^3), so that the central difference of the two is the rate
  // to O(t^2).
  double probeForce[2][3], probeField[2][kMaxFieldComponents];
  for (int side = 0; side < 2; ++side) {
    const double t = side == 0 ? tau : -tau;
    const double halfTSq = kHalf * t * t;
    const double point[4] = {y[0] + t * u0[0] + halfTSq * A0[0],
                             y[1] + t * u0[1] + halfTSq * A0[1],
                             y[2] + t * u0[2] + halfTSq * A0[2],
                             y[kTimeSlot]};
    double* B = probeField[side];
    LookUp(point, B);
    double v[3], trial[3];
    for (int c = 0; c < 3; ++c) v[c] = k * (u0[c] + t * A0[c]);
    Cross(v, B, trial);
    for (int c = 0; c < 3; ++c)
      v[c] = k * (u0[c] + kHalf * t * (A0[c] + trial[c]));
    Cross(v, B, probeForce[side]);
  }
  const double invSpan = 1.0 / (tau + tau);
  const bool abrupt =
      AbruptChange(start.field, probeField[0], probeField[1], start.field);
  if (!std::isfinite(invSpan) || abrupt) {
    // Too short a step to probe with (it moves by nothing), or a probe
    // across an edge: the rate of the start field alone, and the next step
    // from here probes again.
    double turn[3];
    Cross(A0, start.field, turn);
    for (int c = 0; c < 3; ++c) start.forceRate[c] = k * turn[c];
    start.rateStep = std::numeric_limits<double>::infinity();
    return;
  }
  for (int c = 0; c < 3; ++c)
    start.forceRate[c] = (probeForce[0][c] - probeForce[1][c]) * invSpan;
  start.rateStep = std::fabs(h);
}

void NkEmbeddedNystrom53::Stepper(const double y[], const double /*dydx*/[],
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
    // A new start, or another particle: |p|, u0 and A0 from the state.
    SetMomentum(start, y + 3);
    double dydx[6];
    StartDerivatives(y, coefficient, start.invMomentum, dydx);
    for (int c = 0; c < 3; ++c) {
      start.direction[c] = dydx[c];
      start.force[c] = dydx[3 + c] * start.invMomentum;
    }
    start.forceCoefficient = coefficient;
    ProbeForceRate(y, h, coefficient);
  } else if (std::fabs(h) < kReprobeFraction * start.rateStep) {
    ProbeForceRate(y, h, coefficient);
  }
  // From the last step's end, u0 and A0 are its own u1 and A1 (the given
  // derivatives to rounding): the step need not wait for them.
  const Vec3 u0 = LoadEach(start.direction);
  const Vec3 x0 = Load(y);
  const Vec3 B0 = LoadEach(start.field);
  const double t0 = y[kTimeSlot];
  const double hSq = h * h;
  // The stages are kept as changes of the direction over the step, a = h A,
  // and the fields times kh, so that a = u x (kh B).
  const double kh = coefficient * start.invMomentum * h;

  Vec3 a[kStages + 1];
  a[0] = LoadEach(start.force) * h;
  // The start's only stage is A0.  The interior positions and the end
  // without their stages' terms, formed before any stage is known.
  const Vec3 rateTerm = LoadEach(start.forceRate) * (hSq * h);
  const Vec3 base1 = (x0 + u0 * (kC[0] * h)) + rateTerm * kRateWeight[0];
  const Vec3 base2 = (x0 + u0 * (kC[1] * h)) + rateTerm * kRateWeight[1];
  const Vec3 base3 = x0 + u0 * h;

  const Vec3 Bp = FieldAt(
      fMagEquation, WeightedSum(base1, kABar[0], h, a, kFirstStage[1]), t0);
  PositionStages<kFirstStage[1], kFirstStage[2]>(u0, kh, Bp, a);
  const Vec3 Bq = FieldAt(
      fMagEquation, WeightedSum(base2, kABar[1], h, a, kFirstStage[2]), t0);
  PositionStages<kFirstStage[2], kFirstStage[3]>(u0, kh, Bq, a);
  const Vec3 x1 = WeightedSum(base3, kBBar, h, a, kFirstStage[3]);
  const Vec3 B1 = FieldAt(fMagEquation, x1, t0);
  PositionStages<kFirstStage[3], kStages>(u0, kh, B1, a);

  const Vec3 u1Raw = WeightedSum(u0, kB, 1.0, a, kStages);
  // The chord distance and the next step's length wait on u1 and A1 (the
  // chord finder's next trial follows from them): they are taken before
  // u1 is brought to unit length, which moves them by far less than the
  // step's error.  The end stage proper is the same cross product scaled.
  const Vec3 turn1 = Cross(u1Raw, B1 * kh);
  // The quintic Hermite middle's offset from the chord's middle,
  // (5/32) h (u0 - u1) + (h^2/64) (A0 + A1), formed here, as soon as u1
  // is, for the caller that waits on it.
  const Vec3 bulge =
      (u0 - u1Raw) * (kBulgeSlope * h) + (a[0] + turn1) * (kBulgeForce * h);
  fChordDistance = std::sqrt(Dot(bulge, bulge));
  // |u| = 1 held: the change is of the order of the step's error.
  const double normExcess = Dot(u1Raw, u1Raw) - 1.0;
  const double invNorm = nk_stage::InverseUnitNorm(normExcess);
  const Vec3 u1 = u1Raw * invNorm;
  a[kStages] = turn1 * invNorm;

  // Everything is formed before anything is stored: the outputs may share
  // memory with the inputs, as far as the compiler knows.
  const double momentum = start.momentum;
  const double invH = 1.0 / h;
  // Off the chain to the next step: the sums' common factors applied once.
  const Vec3 positionError =
      WeightedSum(a[0] * kBBarError[0], kBBarError + 1, 1.0, a + 1, kStages) *
      h;
  const Vec3 momentumError =
      WeightedSum(a[0] * kBError[0], kBError + 1, 1.0, a + 1, kStages) *
      momentum;
  const Vec3 p1 = u1 * momentum;
  const Vec3 A1 = a[kStages] * invH;
  const Vec3 rate1 = WeightedSum(a[0] * kRateFromForces[0],
                                 kRateFromForces + 1, 1.0, a + 1, kStages) *
                     (invH * invH);
  const double carried[6] = {y[6], y[7], y[8], y[9], y[10], y[11]};

  // The state is stored slot after slot, so that the stores pair as the
  // loads of a caller's copy will (a load that spans two stores waits for
  // both to complete).
  StoreSix(positionError, momentumError, yErr);
  // yOut may be y: the carried slots stay, the integrated ones are set.
  StoreSix(x1, p1, yOut);
  for (int slot = 6; slot < kStateArrayLength; ++slot)
    yOut[slot] = carried[slot - 6];
  Store(a[0], fStartForce);
  Store(turn1, fEndForce);
  FieldRecord& endRecord = *fEnd;
  StoreSix(x1, p1, endRecord.state);
  Store(B1, endRecord.field);
  Store(u1, endRecord.direction);
  Store(A1, endRecord.force);
  Store(rate1, endRecord.forceRate);
  // |p| held through the step: the start's, not formed again from p1.
  endRecord.momentum = momentum;
  endRecord.invMomentum = start.invMomentum;
  // A step too short for 1/h^2 keeps no motion: the next one starts from
  // its derivatives and probes.
  endRecord.forceCoefficient =
      std::isfinite(invH * invH) ? coefficient : kNothingKept;
  endRecord.valid = true;
  const double B0Array[3] = {B0.x, B0.y, B0.z};
  const double BpArray[3] = {Bp.x, Bp.y, Bp.z};
  const double BqArray[3] = {Bq.x, Bq.y, Bq.z};
  const double B1Array[3] = {B1.x, B1.y, B1.z};
  endRecord.rateStep = AbruptChange(B0Array, BpArray, BqArray, B1Array)
                           ? std::numeric_limits<double>::infinity()
                           : std::fabs(h);
}

bool NkEmbeddedNystrom53::AbruptChange(const double B0[3], const double Bp[3],
                                       const double Bq[3],
                                       const double B1[3]) {
  const double B0Sq = Dot(B0, B0), BpSq = Dot(Bp, Bp), BqSq = Dot(Bq, Bq),
               B1Sq = Dot(B1, B1);
  double largestSq = B0Sq;
  if (BpSq > largestSq) largestSq = BpSq;
  if (BqSq > largestSq) largestSq = BqSq;
  if (B1Sq > largestSq) largestSq = B1Sq;
  const double allowedSq = kAbruptFieldChange * kAbruptFieldChange * largestSq;
  // A NaN in any of the fields makes a change NaN: abrupt.
  return !(DistanceSq(Bp, B0) <= allowedSq && DistanceSq(Bq, B0) <= allowedSq &&
           DistanceSq(B1, B0) <= allowedSq);
}

double NkEmbeddedNystrom53::NextChordStepScale() const {
  // The curvature in the middle of the last step, from its two ends, and
  // at its end, in the same scale: only their ratio counts.
  double middle[3];
  for (int c = 0; c < 3; ++c) middle[c] = fStartForce[c] + fEndForce[c];
  const double middleSq = kQuarter * Dot(middle, middle);
  const double endSq = Dot(fEndForce, fEndForce);
  // Linear in the path length (in the square, to spare square roots): the
  // next step's middle is as far beyond the end as the end is beyond this
  // step's middle.
  return ChordStepScaleFor(middleSq, endSq + (endSq - middleSq));
}

double NkEmbeddedNystrom53::DistChord() const { return fChordDistance; }
