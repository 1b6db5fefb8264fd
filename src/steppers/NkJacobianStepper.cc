#include "steppers/NkJacobianStepper.hh"

#include <cmath>

#include "equations/NkMag_EqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkException.hh"

namespace {

constexpr int kN = NkFreeJacobian::kSize;
constexpr int kT = NkFreeJacobian::kTime;
constexpr int kD = NkFreeJacobian::kDirection;
constexpr int kL = NkFreeJacobian::kQOverP;

// Central differences for the field gradient over +- this step [mm]: the
// fields it serves vary over metres, so the truncation error is far below
// the rounding of the difference.
constexpr double kGradientStep = 0.1;
// A stage's field gradient is looked up this fraction of the way from the
// stage toward the middle of its step's chord.  Where a field's gradient
// jumps at a face (a map's cell faces) and the host ends steps there, a
// step's last stage lies on the face, within the host's surface tolerance
// beyond it, and the gradient found there is the next cell's: the Jacobian
// of the smooth piece the step integrates needs its own cell's.  1e-6 of
// half a 10 mm step is 5e-6 mm, far past a surface tolerance of 1e-9 mm; in
// a smooth field the shift changes no element measurably.
constexpr double kGradientInside = 1e-6;
// Below this helix turning angle the closed forms lose digits to
// cancellation; their series to the fourth power are exact to rounding.
constexpr double kSeriesAngle = 1e-3;
// The helix's turn is read off its end direction when the square of the
// start direction's part across the field exceeds this: its rounding is
// then amplified at most a hundredfold.
constexpr double kAcrossForEndTurn = 1e-2;

inline void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The chain's direction rows carried through the stages of one step
// without the gradient term.  Without it the stage fields are frozen, so
// the position columns of the chain stay those of the identity and only
// the direction and q/p columns move (four, fixed, so that the loops
// unroll and vectorise).  The chain's own columns are the seeds of the
// stages' derivatives, so that no step Jacobian is formed and no product
// taken: dir holds d(start direction of the step) / d(chain start) in
// those columns and becomes the same at the step's end; pos, the position
// rows in those columns, is added to.
constexpr int kCols = 4;  // u_x, u_y, u_z, q/p of the chain's start
constexpr int kColL = 3;  // the q/p column among them
// A derivative row over the four columns (u_x, u_y, u_z, q/p), side by
// side: each operation on a row is one vector instruction (two where the
// processor has only 128-bit vectors), and the stage accumulators stay in
// registers.
typedef double ColumnRow __attribute__((vector_size(kCols * sizeof(double))));

// kFixed, when not 0, is the number of stages known at compile time, so
// that the stage loops unroll whole.
template <int kFixed>
[[gnu::always_inline]] inline void FrozenStagesBody(
    const NkStepFieldRecord& record, bool nystrom, int runtimeStages,
    const double u0[3], double h, double factor, double kappa,
    double dir[3][kCols], double pos[3][kCols]) {
  const int stages = kFixed > 0 ? kFixed : runtimeStages;
  constexpr int kMax = NkStepFieldRecord::kMaxStages;
  double K[kMax][3];
  ColumnRow DK[kMax][3];
  ColumnRow seed[3], sumDir[3], sumPos[3];
  for (int r = 0; r < 3; ++r) {
    seed[r] = ColumnRow{dir[r][0], dir[r][1], dir[r][2], dir[r][3]};
    sumDir[r] = sumPos[r] = ColumnRow{0.0, 0.0, 0.0, 0.0};
  }
  for (int i = 0; i < stages; ++i) {
    const double* row = record.a + i * (i - 1) / 2;
    double U0 = u0[0], U1 = u0[1], U2 = u0[2];
    ColumnRow D0 = seed[0], D1 = seed[1], D2 = seed[2];
    for (int j = 0; j < i; ++j) {
      const double ha = h * row[j];
      if (ha == 0.0) continue;
      D0 += ha * DK[j][0];
      D1 += ha * DK[j][1];
      D2 += ha * DK[j][2];
      U0 += ha * K[j][0];
      U1 += ha * K[j][1];
      U2 += ha * K[j][2];
    }
    const double* B = record.field[i];
    const double B0 = B[0], B1 = B[1], B2 = B[2];
    const double F0 = factor * B0, F1 = factor * B1, F2 = factor * B2;
    const double turn0 = U1 * B2 - U2 * B1;
    const double turn1 = U2 * B0 - U0 * B2;
    const double turn2 = U0 * B1 - U1 * B0;
    K[i][0] = factor * turn0;
    K[i][1] = factor * turn1;
    K[i][2] = factor * turn2;
    // dA = factor (dU x B) + kappa (U x B) d(q/p).
    DK[i][0] = D1 * F2 - D2 * F1 + ColumnRow{0.0, 0.0, 0.0, kappa * turn0};
    DK[i][1] = D2 * F0 - D0 * F2 + ColumnRow{0.0, 0.0, 0.0, kappa * turn1};
    DK[i][2] = D0 * F1 - D1 * F0 + ColumnRow{0.0, 0.0, 0.0, kappa * turn2};
  }
  // The results as weighted sums of the stage derivatives alone, taken
  // after the stages so that their accumulators do not crowd the stages'
  // registers:  dir' = seed + h sum b_j dA_j,  pos' = pos + c0 seed +
  // sum w_j dA_j, with c0 = h, w_j = h^2 bbar_j (Nystrom) or, the stage
  // directions being seed + h sum_j a_ij dA_j, c0 = h sum b_i and
  // w_j = h^2 sum_i b_i a_ij (first-order form).
  double w[kMax];
  double c0 = h;
  if (nystrom) {
    for (int j = 0; j < stages; ++j) w[j] = h * h * record.bBar[j];
  } else {
    double sumB = 0.0;
    for (int j = 0; j < stages; ++j) {
      w[j] = 0.0;
      sumB += record.b[j];
    }
    for (int i = 1; i < stages; ++i) {
      const double* row = record.a + i * (i - 1) / 2;
      for (int j = 0; j < i; ++j) w[j] += record.b[i] * row[j];
    }
    for (int j = 0; j < stages; ++j) w[j] *= h * h;
    c0 = h * sumB;
  }
  for (int j = 0; j < stages; ++j) {
    const double hb = h * record.b[j];
    for (int r = 0; r < 3; ++r) {
      sumDir[r] += hb * DK[j][r];
      sumPos[r] += w[j] * DK[j][r];
    }
  }
  for (int r = 0; r < 3; ++r) {
    const ColumnRow p = c0 * seed[r] + sumPos[r];
    const ColumnRow d = seed[r] + sumDir[r];
    for (int k = 0; k < kCols; ++k) {
      pos[r][k] += p[k];
      dir[r][k] = d[k];
    }
  }
}

// The stage loops compiled twice where the compiler can: for processors
// with 256-bit vectors (a row in one register) and for any other, the
// choice made once when the library is loaded.  The results are the same
// to the bit: the same operations in the same order, no contraction.
// Sanitizer runtimes are not ready when the loader picks a clone, so
// sanitized builds keep one version.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define NK_SANITIZED 1
#endif
#endif
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(NK_SANITIZED)
#define NK_ROW_CLONES __attribute__((target_clones("avx", "default")))
#else
#define NK_ROW_CLONES
#endif

#define NK_FROZEN_STAGES(name, fixed)                                       \
  NK_ROW_CLONES void name(const NkStepFieldRecord& record, bool nystrom,   \
                          int stages, const double u0[3], double h,        \
                          double factor, double kappa,                     \
                          double dir[3][kCols], double pos[3][kCols]) {    \
    FrozenStagesBody<fixed>(record, nystrom, stages, u0, h, factor, kappa, \
                            dir, pos);                                     \
  }
NK_FROZEN_STAGES(FrozenStages4, 4)
NK_FROZEN_STAGES(FrozenStages6, 6)
NK_FROZEN_STAGES(FrozenStagesAny, 0)
#undef NK_FROZEN_STAGES

// What every step's Jacobian reads of its start: the unit direction, the
// force factor (du/ds = factor u x B, factor = kappa q/p), kappa, the step,
// and dt/d(q/p) = h m^2 / (q E c) (dt/ds = E / (p c)).
struct StepStart {
  double u0[3];
  double invMomentum;
  double factor;
  double kappa;
  double h;
  double timeByQOverP;
  // The momentum at the step's end (slots 3-5), when known.
  const double* endMomentum;
};

inline StepStart StartOf(const NkStepFieldRecord& record, const double y[],
                  double forceCoefficient, double charge, double mass,
                  bool withTime = true) {
  StepStart s{};
  const double momentum =
      std::sqrt((y[3] * y[3] + y[4] * y[4]) + y[5] * y[5]);
  const double inverse = 1.0 / momentum;
  s.invMomentum = inverse;
  for (int c = 0; c < 3; ++c) s.u0[c] = y[3 + c] * inverse;
  s.factor = forceCoefficient * inverse;
  s.kappa = forceCoefficient * charge < 0.0 ? -NkMag_EqRhs::fUnitConstant
                                            : NkMag_EqRhs::fUnitConstant;
  s.h = record.step;
  if (withTime && charge != 0.0) {
    const double energy = std::sqrt(momentum * momentum + mass * mass);
    s.timeByQOverP =
        s.h * mass * mass / (charge * energy * NkMag_EqRhs::fUnitConstant);
  }
  return s;
}

// Trailing stages of zero weight (the end derivative of a
// first-same-as-last pair) move nothing.
int WeightedStages(const NkStepFieldRecord& record) {
  const bool nystrom = record.scheme == NkStepFieldRecord::kNystrom;
  int stages = record.stages < NkStepFieldRecord::kMaxStages
                   ? record.stages
                   : NkStepFieldRecord::kMaxStages;
  while (stages > 0 && record.b[stages - 1] == 0.0 &&
         (!nystrom || record.bBar[stages - 1] == 0.0)) {
    --stages;
  }
  return stages;
}

// One helix in the start field, in closed form, applied to the chain's
// columns: with b the field's direction and theta the turning angle, a
// direction column v becomes
//   (1 - cos) b (b.v) + cos v + sin b x v,
// its position column gains
//   (h - S1) b (b.v) + S1 v + S2 b x v,
// S1 = sin / omega, S2 = (1 - cos) / omega, and the q/p column the
// derivatives of both by omega.  No transcendental where the end is known;
// the columns in pairs.
NK_ROW_CLONES void HelixStep(const NkStepFieldRecord& record,
                             const StepStart& s, double dir[3][kCols],
                             double pos[3][kCols]) {
  const double* B = record.field[0];
  const double h = s.h;
  const double field = std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
  // du/ds = omega b x u, omega = -factor |B|.
  const double omega = -s.factor * field;
  const double theta = omega * h;
  const bool series = !(std::fabs(theta) >= kSeriesAngle);
  // 1 / theta (and from it 1 / omega) and 1 / |B| side by side.
  const double invTheta = series ? 0.0 : 1.0 / theta;
  double bhat[3] = {0.0, 0.0, 1.0};
  if (field > 0.0) {
    const double inverse = 1.0 / field;
    for (int c = 0; c < 3; ++c) bhat[c] = B[c] * inverse;
  }
  const double* u0 = s.u0;
  const double along = bhat[0] * u0[0] + bhat[1] * u0[1] + bhat[2] * u0[2];
  // b x u0.
  const double bxu[3] = {bhat[1] * u0[2] - bhat[2] * u0[1],
                         bhat[2] * u0[0] - bhat[0] * u0[2],
                         bhat[0] * u0[1] - bhat[1] * u0[0]};
  // The turn's cosine and sine: read off the helix's own end direction
  // where u0 is well across the field (the end lies at cos along u0's part
  // across b and sin along b x u0), else computed.
  double cosT, sinT;
  const double acrossSq = 1.0 - along * along;
  if (s.endMomentum != nullptr && acrossSq > kAcrossForEndTurn) {
    const double* p1 = s.endMomentum;
    const double u1[3] = {p1[0] * s.invMomentum, p1[1] * s.invMomentum,
                          p1[2] * s.invMomentum};
    const double u1u0 = u1[0] * u0[0] + u1[1] * u0[1] + u1[2] * u0[2];
    const double u1b = u1[0] * bhat[0] + u1[1] * bhat[1] + u1[2] * bhat[2];
    const double u1n = u1[0] * bxu[0] + u1[1] * bxu[1] + u1[2] * bxu[2];
    const double inverse = 1.0 / acrossSq;
    cosT = (u1u0 - along * u1b) * inverse;
    sinT = u1n * inverse;
  } else {
    cosT = std::cos(theta);
    sinT = std::sin(theta);
  }
  double S1, S2, T1, T2;
  if (series) {
    const double t2 = theta * theta;
    S1 = h * (1.0 - t2 / 6.0);
    S2 = h * theta * (0.5 - t2 / 24.0);
    T1 = h * h * theta * (-1.0 / 3.0 + t2 / 30.0);
    T2 = h * h * (0.5 - t2 / 8.0 + t2 * t2 / 144.0);
  } else {
    const double invOmega = invTheta * h;
    const double sinc = sinT * invTheta;
    const double versine = (1.0 - cosT) * invTheta;
    S1 = sinT * invOmega;
    S2 = (1.0 - cosT) * invOmega;
    T1 = h * h * (cosT - sinc) * invTheta;
    T2 = h * h * (sinc - versine * invTheta);
  }
  // d/d(q/p) = (d omega / d(q/p)) d/d omega, d omega / d(q/p) = -kappa |B|;
  // it moves u0 across b and b x u0.
  const double dOmega = -s.kappa * field;
  const double mAcross = -dOmega * h * sinT, mTurn = dOmega * h * cosT;
  const double pAcross = dOmega * T1, pTurn = dOmega * T2;
  const double alongM = 1.0 - cosT;
  const double alongP = h - S1;
  ColumnRow v[3];
  for (int r = 0; r < 3; ++r)
    v[r] = ColumnRow{dir[r][0], dir[r][1], dir[r][2], dir[r][3]};
  const ColumnRow bv = bhat[0] * v[0] + bhat[1] * v[1] + bhat[2] * v[2];
  const ColumnRow t[3] = {bhat[1] * v[2] - bhat[2] * v[1],
                          bhat[2] * v[0] - bhat[0] * v[2],
                          bhat[0] * v[1] - bhat[1] * v[0]};
  for (int r = 0; r < 3; ++r) {
    // The q/p column: u0's part across b and b x u0 moved by omega.
    const double across = u0[r] - along * bhat[r];
    const ColumnRow d =
        (alongM * bhat[r]) * bv + cosT * v[r] + sinT * t[r] +
        ColumnRow{0.0, 0.0, 0.0, mAcross * across + mTurn * bxu[r]};
    const ColumnRow x =
        (alongP * bhat[r]) * bv + S1 * v[r] + S2 * t[r] +
        ColumnRow{0.0, 0.0, 0.0, pAcross * across + pTurn * bxu[r]};
    for (int k = 0; k < kCols; ++k) {
      dir[r][k] = d[k];
      pos[r][k] += x[k];
    }
  }
}

// The direction rows dir and position rows pos of a chain, in its
// direction and q/p columns, through one step without the gradient term
// (the helix never has one).
void FrozenStep(const NkStepFieldRecord& record, const StepStart& s,
                double dir[3][kCols], double pos[3][kCols]) {
  if (record.scheme != NkStepFieldRecord::kHelix) {
    const bool nystrom = record.scheme == NkStepFieldRecord::kNystrom;
    const int stages = WeightedStages(record);
    // The four stages of the fourth-order schemes and the six weighted ones
    // of the 5(4) pair, unrolled; any other count in a loop.
    if (stages == 4) {
      FrozenStages4(record, nystrom, stages, s.u0, s.h, s.factor, s.kappa,
                    dir, pos);
    } else if (stages == 6) {
      FrozenStages6(record, nystrom, stages, s.u0, s.h, s.factor, s.kappa,
                    dir, pos);
    } else {
      FrozenStagesAny(record, nystrom, stages, s.u0, s.h, s.factor,
                      s.kappa, dir, pos);
    }
    return;
  }
  HelixStep(record, s, dir, pos);
}

#undef NK_ROW_CLONES

}  // namespace

NkJacobianStepper::NkJacobianStepper(NkMagIntegratorStepper* stepper,
                                     const NkStepFieldRecord& stepFields)
    : NkMagIntegratorStepper(stepper->GetEquationOfMotion(),
                             stepper->GetNumberOfVariables(),
                             stepper->GetNumberOfStateVariables()),
      fStepper(stepper),
      fStepFields(&stepFields),
      fMagEquation(dynamic_cast<NkMag_EqRhs*>(stepper->GetEquationOfMotion())),
      fUniformField(false),
      fPending{},
      fX{},
      fU{},
      fK{},
      fDX{},
      fDU{},
      fDK{} {
  SetNeedsStartDerivatives(stepper->NeedsStartDerivatives());
  SetReportsNoError(stepper->ReportsNoError());
  if (!fMagEquation) {
    NkException("NkJacobianStepper::NkJacobianStepper()", "GeomField0002",
                kNkFatal,
                "The Jacobian is carried for a magnetic equation of motion "
                "only.");
  } else {
    fUniformField =
        dynamic_cast<const NkUniformMagField*>(fMagEquation->GetField()) !=
        nullptr;
    fMagField = dynamic_cast<const NkMagneticField*>(fMagEquation->GetField());
  }
}

NkJacobianStepper::~NkJacobianStepper() = default;

const NkStepFieldRecord* NkJacobianStepper::FieldsOf(
    const NkMagIntegratorStepper* stepper) {
  return stepper ? stepper->StepFieldRecord() : nullptr;
}

bool NkJacobianStepper::SameState(const double a[], const double b[]) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3] &&
         a[4] == b[4] && a[5] == b[5];
}

void NkJacobianStepper::Reset(const NkFieldTrack& start) {
  double y[kStateArrayLength];
  start.StoreToArray(y);
  for (int v = 0; v < 6; ++v) fChainEnd[v] = y[v];
  fMass = start.GetRestMass();
  NkSurfaceFrame::FreeOf(start, fStartFree);
  fJacobian.SetIdentity();
  fPositionFree = true;
  fTimeRateKnown = false;
  fActive = true;
  fBroken = false;
  fHasPending = false;
}

void NkJacobianStepper::Follow(const double y[]) {
  if (fHasPending && SameState(y, fPending.end)) {
    Commit();
  } else if (!SameState(y, fChainEnd)) {
    fBroken = true;
  }
  fHasPending = false;
}

void NkJacobianStepper::Commit() {
  fHasPending = false;
  for (int v = 0; v < 6; ++v) fChainEnd[v] = fPending.end[v];
  if (fBroken) return;
  if (!fPending.usable) {
    fBroken = true;
    return;
  }
  const NkStepFieldRecord& record = fPending.fields;
  const bool gradient = fUseGradient && !fUniformField &&
                        record.scheme != NkStepFieldRecord::kHelix;
  if (fPositionFree && !gradient) {
    // The chain's direction and q/p columns through the step, in place.
    // |p| does not change in a magnetic field: dt/d(q/p) grows with the
    // path at the rate of the chain's first step.
    StepStart s = StartOf(record, fPending.start, fPending.forceCoefficient,
                          fPending.charge, fMass, !fTimeRateKnown);
    s.endMomentum = fPending.end + 3;
    if (!fTimeRateKnown) {
      fTimeRate = s.h != 0.0 ? s.timeByQOverP / s.h : 0.0;
      fTimeRateKnown = s.h != 0.0;
    }
    double dir[3][kCols], pos[3][kCols];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < kCols; ++k) {
        const int column = k == kColL ? kL : kD + k;
        dir[r][k] = fJacobian(kD + r, column);
        pos[r][k] = fJacobian(r, column);
      }
    }
    FrozenStep(record, s, dir, pos);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < kCols; ++k) {
        const int column = k == kColL ? kL : kD + k;
        fJacobian(kD + r, column) = dir[r][k];
        fJacobian(r, column) = pos[r][k];
      }
    }
    fJacobian(kT, kL) += fTimeRate * s.h;
    return;
  }
  StepJacobian(record, fPending.start, fPending.forceCoefficient,
               fPending.charge, fMass, fStep);
  fJacobian.MultiplyFromLeftByStep(fStep);
  if (gradient) fPositionFree = false;
}

void NkJacobianStepper::Stepper(const double y[], const double dydx[],
                                double h, double yOut[], double yErr[]) {
  // The accuracy the caller set here is the one the wrapped stepper uses.
  fStepper->SetAccuracyInUse(GetAccuracyInUse());
  if (!fActive || !fMagEquation) {
    fStepper->Stepper(y, dydx, h, yOut, yErr);
    return;
  }
  Follow(y);
  // Kept before the step: yOut may be y.
  for (int v = 0; v < kStateArrayLength; ++v) fPending.start[v] = y[v];
  fStepper->Stepper(y, dydx, h, yOut, yErr);
  const NkStepFieldRecord& fields = *fStepFields;
  // The record's header and its stages' fields only.
  NkStepFieldRecord& kept = fPending.fields;
  kept.scheme = fields.scheme;
  kept.stages = fields.stages;
  kept.a = fields.a;
  kept.b = fields.b;
  kept.aBar = fields.aBar;
  kept.bBar = fields.bBar;
  kept.step = fields.step;
  const int stages = fields.stages < NkStepFieldRecord::kMaxStages
                         ? fields.stages
                         : NkStepFieldRecord::kMaxStages;
  for (int i = 0; i < stages; ++i)
    for (int c = 0; c < 3; ++c) kept.field[i][c] = fields.field[i][c];
  for (int v = 0; v < 6; ++v) fPending.end[v] = yOut[v];
  fPending.forceCoefficient = fMagEquation->GetForceCoefficient();
  fPending.charge = fMagEquation->GetCoefficient() / NkMag_EqRhs::fUnitConstant;
  fPending.usable = fields.scheme != NkStepFieldRecord::kNoScheme &&
                    fields.step == h && fields.StartsAt(fPending.start);
  fHasPending = true;
}

bool NkJacobianStepper::GetJacobian(const double yEnd[], NkFreeJacobian& J) {
  if (!fActive) return false;
  if (fHasPending && SameState(yEnd, fPending.end)) Commit();
  if (fBroken || !SameState(yEnd, fChainEnd)) return false;
  J = fJacobian;
  return true;
}

bool NkJacobianStepper::GetJacobian(const NkFieldTrack& end,
                                    NkFreeJacobian& J) {
  double y[kStateArrayLength];
  end.StoreToArray(y);
  return GetJacobian(y, J);
}

void NkJacobianStepper::FieldGradient(const double x[3], double time,
                                      double G[3][3]) const {
  const double point[4] = {x[0], x[1], x[2], time};
  if (fMagField && fMagField->GetFieldGradient(point, G)) return;
  for (int d = 0; d < 3; ++d) {
    double plus[4] = {x[0], x[1], x[2], time};
    double minus[4] = {x[0], x[1], x[2], time};
    plus[d] += kGradientStep;
    minus[d] -= kGradientStep;
    double Bp[kMaxFieldComponents] = {};
    double Bm[kMaxFieldComponents] = {};
    fMagEquation->GetFieldValue(plus, Bp);
    fMagEquation->GetFieldValue(minus, Bm);
    // The step actually taken, as rounded in the points.
    const double width = plus[d] - minus[d];
    for (int c = 0; c < 3; ++c) G[c][d] = (Bp[c] - Bm[c]) / width;
  }
}

void NkJacobianStepper::StepJacobian(const NkStepFieldRecord& record,
                                     const double y[],
                                     double forceCoefficient, double charge,
                                     double mass, NkFreeJacobian& J) {
  const StepStart s = StartOf(record, y, forceCoefficient, charge, mass);
  const double* u0 = s.u0;
  const double factor = s.factor;
  const double kappa = s.kappa;
  const double h = s.h;
  J.SetIdentity();
  J(kT, kL) = s.timeByQOverP;
  const bool gradient = fUseGradient && !fUniformField;
  if (record.scheme == NkStepFieldRecord::kHelix || !gradient) {
    // The identity's direction rows as seeds; the position rows from zero.
    double dir[3][kCols] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    double pos[3][kCols] = {};
    FrozenStep(record, s, dir, pos);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < kCols; ++k) {
        const int column = k == kColL ? kL : kD + k;
        J(kD + r, column) = dir[r][k];
        J(r, column) += pos[r][k];
      }
    }
    return;
  }
  const bool nystrom = record.scheme == NkStepFieldRecord::kNystrom;
  const int stages = WeightedStages(record);
  // The columns that can be non-zero in the stage derivatives: the
  // direction and q/p, and the position only through the gradient; the
  // time column never.  Stored compactly, column k meaning start column
  // first + k (the time column, 3, carried as zeros when the position is).
  constexpr int first = 0;
  constexpr int columns = kN;
  for (int i = 0; i < stages; ++i) {
    const double* row = record.a + i * (i - 1) / 2;
    const double* rowBar = nystrom ? record.aBar + i * (i - 1) / 2 : nullptr;
    // Direction of the stage, and its derivative.
    for (int r = 0; r < 3; ++r) {
      fU[i][r] = u0[r];
      for (int k = 0; k < columns; ++k) fDU[i][r][k] = 0.0;
      fDU[i][r][kD - first + r] = 1.0;
    }
    for (int j = 0; j < i; ++j) {
      const double ha = h * row[j];
      if (ha == 0.0) continue;
      for (int r = 0; r < 3; ++r) {
        fU[i][r] += ha * fK[j][r];
        for (int k = 0; k < columns; ++k) fDU[i][r][k] += ha * fDK[j][r][k];
      }
    }
    const double* B = record.field[i];
    double turn[3];
    Cross(fU[i], B, turn);
    for (int r = 0; r < 3; ++r) fK[i][r] = factor * turn[r];
    // dA/dz = factor (du/dz x B) + kappa (u x B) e_l
    //         [+ factor u x (dB/dx dx/dz)].
    for (int k = 0; k < columns; ++k) {
      const double du[3] = {fDU[i][0][k], fDU[i][1][k], fDU[i][2][k]};
      double dk[3];
      Cross(du, B, dk);
      for (int r = 0; r < 3; ++r) fDK[i][r][k] = factor * dk[r];
    }
    for (int r = 0; r < 3; ++r) fDK[i][r][kL - first] += kappa * turn[r];
    // The stage's position and its derivative, for the gradient term.
    double c = 0.0;
    for (int j = 0; j < i; ++j) c += row[j];
    for (int r = 0; r < 3; ++r) {
      fX[i][r] = y[r] + (nystrom ? c * h * u0[r] : 0.0);
      for (int k = 0; k < columns; ++k) fDX[i][r][k] = 0.0;
      fDX[i][r][r] = 1.0;
      if (nystrom) fDX[i][r][kD + r] += c * h;
    }
    for (int j = 0; j < i; ++j) {
      const double w = nystrom ? h * h * rowBar[j] : h * row[j];
      if (w == 0.0) continue;
      const double(&from)[3][kN] = nystrom ? fDK[j] : fDU[j];
      const double* v = nystrom ? fK[j] : fU[j];
      for (int r = 0; r < 3; ++r) {
        fX[i][r] += w * v[r];
        for (int k = 0; k < columns; ++k) fDX[i][r][k] += w * from[r][k];
      }
    }
    // The gradient a hair inside the step (kGradientInside), so that a
    // stage on a face that ends the step takes that of the step's side.
    double inside[3];
    for (int r = 0; r < 3; ++r) {
      inside[r] =
          fX[i][r] + kGradientInside * (y[r] + 0.5 * h * u0[r] - fX[i][r]);
    }
    double G[3][3];
    FieldGradient(inside, y[7], G);
    for (int k = 0; k < columns; ++k) {
      double dB[3];
      for (int r = 0; r < 3; ++r)
        dB[r] = G[r][0] * fDX[i][0][k] + G[r][1] * fDX[i][1][k] +
                G[r][2] * fDX[i][2][k];
      double drift[3];
      Cross(fU[i], dB, drift);
      for (int r = 0; r < 3; ++r) fDK[i][r][k] += factor * drift[r];
    }
  }

  // The result: rows 0-2 position, 4-6 direction, in the active columns.
  for (int r = 0; r < 3; ++r) {
    if (nystrom) J(r, kD + r) += h;
    for (int j = 0; j < stages; ++j) {
      const double hb = h * record.b[j];
      if (hb != 0.0) {
        for (int k = 0; k < columns; ++k)
          J(kD + r, first + k) += hb * fDK[j][r][k];
      }
      if (nystrom) {
        const double hhbb = h * h * record.bBar[j];
        if (hhbb == 0.0) continue;
        for (int k = 0; k < columns; ++k)
          J(r, first + k) += hhbb * fDK[j][r][k];
      } else if (hb != 0.0) {
        for (int k = 0; k < columns; ++k)
          J(r, first + k) += hb * fDU[j][r][k];
      }
    }
  }
}

void NkJacobianStepper::PathDerivative(const NkFieldTrack& track,
                                       double w[8]) const {
  const Hep3Vector x = track.GetPosition();
  const Hep3Vector p = track.GetMomentum();
  const double momentum = p.mag();
  const Hep3Vector u = p / momentum;
  const double point[4] = {x.x(), x.y(), x.z(), track.GetLabTime()};
  double B[kMaxFieldComponents] = {};
  if (fMagEquation) fMagEquation->GetFieldValue(point, B);
  const double factor =
      fMagEquation ? fMagEquation->GetForceCoefficient() / momentum : 0.0;
  const Hep3Vector turn = u.cross(Hep3Vector(B[0], B[1], B[2])) * factor;
  const double mass = track.GetRestMass();
  for (int c = 0; c < 3; ++c) {
    w[c] = u[c];
    w[kD + c] = turn[c];
  }
  w[kT] = std::sqrt(momentum * momentum + mass * mass) /
          (momentum * NkMag_EqRhs::fUnitConstant);
  w[kL] = 0.0;
}

bool NkJacobianStepper::GetBoundJacobian(const NkSurfaceFrame& startFrame,
                                         const NkSurfaceFrame& endFrame,
                                         const NkFieldTrack& end,
                                         NkSurfaceFrame::BoundMatrix& T) {
  NkFreeJacobian J;
  if (!GetJacobian(end, J)) return false;
  double startBound[NkSurfaceFrame::kBound];
  startFrame.ToBound(fStartFree, startBound);
  NkSurfaceFrame::BoundToFree startJ;
  startFrame.BoundToFreeJacobian(startBound, startJ);
  double endFree[kN], w[kN];
  NkSurfaceFrame::FreeOf(end, endFree);
  PathDerivative(end, w);
  NkSurfaceFrame::FreeToBound endJ;
  if (!endFrame.FreeToBoundJacobian(endFree, w, endJ)) return false;
  NkSurfaceFrame::BoundTransport(endJ, J, startJ, T);
  return true;
}
