#include "steppers/NkEmbeddedNystrom53.hh"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "fields/NkField.hh"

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

inline double DistanceSq(const double a[3], const double b[3]) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}
inline void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
inline double Dot(const double a[3], const double b[3]) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
// The velocities of the stages of one position, each from all forces
// before it, and their forces A_i = k u_i x B.
// The bounds are constants, so that the loops unroll over the tableau.
template <int kFirst, int kLast>
inline void PositionStages(const double u0[3], double h, double k,
                           const double B[3], double force[][3]) {
#pragma GCC unroll 16
  for (int i = kFirst; i < kLast; ++i) {
    double v[3] = {0.0, 0.0, 0.0};
#pragma GCC unroll 16
    for (int j = 0; j < i; ++j) {
      const double a = kA[i][j];
      for (int c = 0; c < 3; ++c) v[c] += a * force[j][c];
    }
    for (int c = 0; c < 3; ++c) v[c] = k * (u0[c] + h * v[c]);
    Cross(v, B, force[i]);
  }
}
}  // namespace

NkEmbeddedNystrom53::NkEmbeddedNystrom53(NkMag_EqRhs* magEquation)
    : NkMagIntegratorStepper(magEquation, 6, kStateArrayLength),
      fMagEquation(magEquation),
      fBulge{},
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
  // A field writes only the slots of its kind.
  double value[kMaxFieldComponents];
  value[0] = value[1] = value[2] = 0.0;
  fMagEquation->GetFieldValue(point, value);
  for (int c = 0; c < 3; ++c) field[c] = value[c];
}

void NkEmbeddedNystrom53::SetMomentum(FieldRecord& record, const double p[3]) {
  // Summed as the equation sums it, so that 1/|p| is the equation's.
  record.momentum = std::sqrt((p[0] * p[0] + p[1] * p[1]) + p[2] * p[2]);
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
  FieldRecord& start = *fStart;
  for (int v = 3; v < 6; ++v) start.state[v] = y[v];
  SetMomentum(start, y + 3);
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
  StartDerivatives(y, fMagEquation->GetForceCoefficient(), dydx);
}

void NkEmbeddedNystrom53::StartDerivatives(const double y[],
                                           double coefficient,
                                           double dydx[]) const {
  const FieldRecord& start = *fStart;
  // Same operations as NkMag_UsualEqRhs.
  const double invMomentum = start.invMomentum;
  const double* B = start.field;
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
    // A new start, or another particle: u0 and A0 from the derivatives.
    double dydx[6];
    StartDerivatives(y, coefficient, dydx);
    for (int c = 0; c < 3; ++c) {
      start.direction[c] = dydx[c];
      start.force[c] = dydx[3 + c] * start.invMomentum;
    }
    start.forceCoefficient = coefficient;
    ProbeForceRate(y, h, coefficient);
  } else if (std::fabs(h) < kReprobeFraction * start.rateStep) {
    ProbeForceRate(y, h, coefficient);
  }
  const double k = coefficient * start.invMomentum;
  const double* u0 = start.direction;
  const double hSq = h * h;
  const double hCube = hSq * h;

  double force[kStages + 1][3];
  for (int c = 0; c < 3; ++c) force[0][c] = start.force[c];
  PositionStages<1, kFirstStage[1]>(u0, h, k, start.field, force);
  double Bp[2][kMaxFieldComponents];
  // The interior positions, each from the forces before it.
  auto interior = [&](int g, double B[]) {
    const int first = kFirstStage[g];
    double point[4];
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
#pragma GCC unroll 16
      for (int j = 0; j < first; ++j) sum += kABar[g - 1][j] * force[j][c];
      point[c] = y[c] + kC[g - 1] * h * u0[c] + hSq * sum +
                 hCube * kRateWeight[g - 1] * start.forceRate[c];
    }
    point[3] = y[kTimeSlot];
    LookUp(point, B);
  };
  interior(1, Bp[0]);
  PositionStages<kFirstStage[1], kFirstStage[2]>(u0, h, k, Bp[0], force);
  interior(2, Bp[1]);
  PositionStages<kFirstStage[2], kFirstStage[3]>(u0, h, k, Bp[1], force);
  double end[4];
  {
    const int first = kFirstStage[kPositions - 1];
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
#pragma GCC unroll 16
      for (int j = 0; j < first; ++j) sum += kBBar[j] * force[j][c];
      end[c] = y[c] + h * u0[c] + hSq * sum;
    }
    end[3] = y[kTimeSlot];
  }
  double B1[kMaxFieldComponents];
  LookUp(end, B1);
  PositionStages<kFirstStage[kPositions - 1], kStages>(u0, h, k, B1, force);

  double u1[3];
  for (int c = 0; c < 3; ++c) {
    double sum = 0.0;
#pragma GCC unroll 16
    for (int j = 0; j < kStages; ++j) sum += kB[j] * force[j][c];
    u1[c] = u0[c] + h * sum;
  }
  // |u| = 1 held: the change is of the order of the step's error.
  const double invNorm = 1.0 / std::sqrt(Dot(u1, u1));
  double kB1[3];
  for (int c = 0; c < 3; ++c) {
    u1[c] *= invNorm;
    kB1[c] = k * B1[c];
  }
  Cross(u1, kB1, force[kStages]);
  const double* A1 = force[kStages];

  const double momentum = start.momentum;
  const double invH = 1.0 / h;
  double err[6], p1[3], rate1[3];
  for (int c = 0; c < 3; ++c) {
    double position = 0.0, direction = 0.0, rate = 0.0;
#pragma GCC unroll 16
    for (int j = 0; j <= kStages; ++j) {
      position += kBBarError[j] * force[j][c];
      direction += kBError[j] * force[j][c];
      rate += kRateFromForces[j] * force[j][c];
    }
    err[c] = hSq * position;
    err[3 + c] = momentum * h * direction;
    p1[c] = u1[c] * momentum;
    rate1[c] = rate * invH;
    fBulge[c] = kBulgeSlope * h * (u0[c] - u1[c]) +
                kBulgeForce * hSq * (start.force[c] + A1[c]);
    fStartForce[c] = start.force[c];
    fEndForce[c] = A1[c];
  }
  const double carried[6] = {y[6], y[7], y[8], y[9], y[10], y[11]};

  for (int c = 0; c < 6; ++c) yErr[c] = err[c];
  // yOut may be y: the carried slots stay, the integrated ones are set.
  for (int c = 0; c < 3; ++c) {
    yOut[c] = end[c];
    yOut[3 + c] = p1[c];
  }
  for (int slot = 6; slot < kStateArrayLength; ++slot)
    yOut[slot] = carried[slot - 6];
  FieldRecord& endRecord = *fEnd;
  for (int c = 0; c < 3; ++c) {
    endRecord.state[c] = end[c];
    endRecord.state[3 + c] = p1[c];
    endRecord.field[c] = B1[c];
    endRecord.direction[c] = u1[c];
    endRecord.force[c] = A1[c];
    endRecord.forceRate[c] = rate1[c];
  }
  SetMomentum(endRecord, p1);
  // A step too short for 1/h keeps no motion: the next one starts from its
  // derivatives and probes.
  endRecord.forceCoefficient = std::isfinite(invH) ? coefficient : kNothingKept;
  endRecord.valid = true;
  endRecord.rateStep = AbruptChange(start.field, Bp[0], Bp[1], B1)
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

double NkEmbeddedNystrom53::DistChord() const {
  return std::sqrt(Dot(fBulge, fBulge));
}
