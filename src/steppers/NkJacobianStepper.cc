#include "steppers/NkJacobianStepper.hh"

#include <cmath>

#include "equations/NkMag_EqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "host/NkException.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedRungeKutta.hh"
#include "steppers/NkNystromRK4.hh"

namespace {

constexpr int kN = NkFreeJacobian::kSize;
constexpr int kT = NkFreeJacobian::kTime;
constexpr int kD = NkFreeJacobian::kDirection;
constexpr int kL = NkFreeJacobian::kQOverP;

// Central differences for the field gradient over +- this step [mm]: the
// fields it serves vary over metres, so the truncation error is far below
// the rounding of the difference.
constexpr double kGradientStep = 0.1;
// Below this helix turning angle the closed forms lose digits to
// cancellation; their series to the fourth power are exact to rounding.
constexpr double kSeriesAngle = 1e-3;

inline void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The step's Jacobian without the gradient term: only the direction and
// q/p columns of the stages move (fixed at four, so that the loops unroll),
// in arrays of the call's own.  Rows 0-2 and 4-6 of J are added to.
void StagesWithoutGradient(const NkStepFieldRecord& record, bool nystrom,
                           int stages, const double u0[3], double h,
                           double factor, double kappa, NkFreeJacobian& J) {
  constexpr int kCols = 4;  // u_x, u_y, u_z, q/p
  constexpr int kMax = NkStepFieldRecord::kMaxStages;
  double K[kMax][3];
  double DU[kMax][3][kCols];
  double DK[kMax][3][kCols];
  for (int i = 0; i < stages; ++i) {
    const double* row = record.a + i * (i - 1) / 2;
    double U[3] = {u0[0], u0[1], u0[2]};
    double D[3][kCols] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int j = 0; j < i; ++j) {
      const double ha = h * row[j];
      if (ha == 0.0) continue;
      for (int r = 0; r < 3; ++r) {
        U[r] += ha * K[j][r];
        for (int k = 0; k < kCols; ++k) D[r][k] += ha * DK[j][r][k];
      }
    }
    const double* B = record.field[i];
    double turn[3];
    Cross(U, B, turn);
    for (int r = 0; r < 3; ++r) K[i][r] = factor * turn[r];
    for (int k = 0; k < kCols; ++k) {
      DK[i][0][k] = factor * (D[1][k] * B[2] - D[2][k] * B[1]);
      DK[i][1][k] = factor * (D[2][k] * B[0] - D[0][k] * B[2]);
      DK[i][2][k] = factor * (D[0][k] * B[1] - D[1][k] * B[0]);
    }
    for (int r = 0; r < 3; ++r) {
      DK[i][r][kCols - 1] += kappa * turn[r];
      for (int k = 0; k < kCols; ++k) DU[i][r][k] = D[r][k];
    }
  }
  for (int r = 0; r < 3; ++r) {
    double dir[kCols] = {}, pos[kCols] = {};
    for (int j = 0; j < stages; ++j) {
      const double hb = h * record.b[j];
      const double w = nystrom ? h * h * record.bBar[j] : hb;
      const double(&fromPos)[3][kCols] = nystrom ? DK[j] : DU[j];
      for (int k = 0; k < kCols; ++k) {
        dir[k] += hb * DK[j][r][k];
        pos[k] += w * fromPos[r][k];
      }
    }
    if (nystrom) pos[r] += h;
    for (int k = 0; k < kCols; ++k) {
      J(kD + r, kD + k) += dir[k];
      J(r, kD + k) += pos[k];
    }
  }
}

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
  if (auto* s = dynamic_cast<const NkClassicalRK4*>(stepper))
    return &s->LastStepFields();
  if (auto* s = dynamic_cast<const NkNystromRK4*>(stepper))
    return &s->LastStepFields();
  if (auto* s = dynamic_cast<const NkEmbeddedRungeKutta*>(stepper))
    return &s->LastStepFields();
  if (auto* s = dynamic_cast<const NkEmbeddedNystrom43*>(stepper))
    return &s->LastStepFields();
  if (auto* s = dynamic_cast<const NkExactHelixStepper*>(stepper))
    return &s->LastStepFields();
  return nullptr;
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
  StepJacobian(fPending.fields, fPending.start, fPending.forceCoefficient,
               fPending.charge, fMass, fStep);
  fJacobian.MultiplyFromLeftByStep(fStep);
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
  const double momentum =
      std::sqrt((y[3] * y[3] + y[4] * y[4]) + y[5] * y[5]);
  const double u0[3] = {y[3] / momentum, y[4] / momentum, y[5] / momentum};
  // du/ds = factor u x B, factor = kappa q/p.
  const double factor = forceCoefficient / momentum;
  const double kappa = forceCoefficient * charge < 0.0
                           ? -NkMag_EqRhs::fUnitConstant
                           : NkMag_EqRhs::fUnitConstant;
  const double h = record.step;

  J.SetIdentity();
  // dt/ds = E / (p c), and its derivative m^2 / (q E c) by q/p.
  if (charge != 0.0) {
    const double energy = std::sqrt(momentum * momentum + mass * mass);
    J(kT, kL) =
        h * mass * mass / (charge * energy * NkMag_EqRhs::fUnitConstant);
  }
  if (record.scheme == NkStepFieldRecord::kHelix) {
    HelixJacobian(record, u0, factor, kappa, J);
    return;
  }

  const bool nystrom = record.scheme == NkStepFieldRecord::kNystrom;
  const bool gradient = fUseGradient && !fUniformField;
  // Trailing stages of zero weight (the end derivative of a
  // first-same-as-last pair) move nothing.
  int stages = record.stages;
  while (stages > 0 && record.b[stages - 1] == 0.0 &&
         (!nystrom || record.bBar[stages - 1] == 0.0)) {
    --stages;
  }
  if (!gradient) {
    StagesWithoutGradient(record, nystrom, stages, u0, h, factor, kappa, J);
    return;
  }
  // The columns that can be non-zero in the stage derivatives: the
  // direction and q/p, and the position only through the gradient; the
  // time column never.  Stored compactly, column k meaning start column
  // first + k (the time column, 3, carried as zeros when the position is).
  const int first = gradient ? 0 : kD;
  const int columns = kN - first;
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
    if (!gradient) continue;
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
    double G[3][3];
    FieldGradient(fX[i], y[7], G);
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

void NkJacobianStepper::HelixJacobian(const NkStepFieldRecord& record,
                                      const double u0[3], double factor,
                                      double kappa, NkFreeJacobian& J) const {
  const double* B = record.field[0];
  const double h = record.step;
  const double field = std::sqrt(B[0] * B[0] + B[1] * B[1] + B[2] * B[2]);
  // du/ds = omega b x u, omega = -factor |B|.
  double bhat[3] = {0.0, 0.0, 1.0};
  if (field > 0.0) {
    for (int c = 0; c < 3; ++c) bhat[c] = B[c] / field;
  }
  const double omega = -factor * field;
  const double theta = omega * h;
  double S1, S2, T1, T2, cosT, sinT;
  cosT = std::cos(theta);
  sinT = std::sin(theta);
  if (std::fabs(theta) < kSeriesAngle) {
    const double t2 = theta * theta;
    S1 = h * (1.0 - t2 / 6.0);
    S2 = h * theta * (0.5 - t2 / 24.0);
    T1 = h * h * theta * (-1.0 / 3.0 + t2 / 30.0);
    T2 = h * h * (0.5 - t2 / 8.0 + t2 * t2 / 144.0);
  } else {
    S1 = sinT / omega;
    S2 = (1.0 - cosT) / omega;
    T1 = h * h * (cosT - sinT / theta) / theta;
    T2 = h * h * (sinT / theta - (1.0 - cosT) / (theta * theta));
  }
  // b x u0, and the parts of u0 along and across b.
  double bxu[3];
  Cross(bhat, u0, bxu);
  const double along = bhat[0] * u0[0] + bhat[1] * u0[1] + bhat[2] * u0[2];
  double across[3];
  for (int c = 0; c < 3; ++c) across[c] = u0[c] - along * bhat[c];
  // [b x] as a matrix.
  const double bx[3][3] = {{0.0, -bhat[2], bhat[1]},
                           {bhat[2], 0.0, -bhat[0]},
                           {-bhat[1], bhat[0], 0.0}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const double bb = bhat[r] * bhat[c];
      const double id = r == c ? 1.0 : 0.0;
      J(kD + r, kD + c) = bb + cosT * (id - bb) + sinT * bx[r][c];
      J(r, kD + c) = h * bb + S1 * (id - bb) + S2 * bx[r][c];
    }
    // d/d(q/p) = (d omega / d(q/p)) d/d omega, d omega / d(q/p) = -kappa |B|.
    const double dOmega = -kappa * field;
    J(kD + r, kL) = dOmega * h * (-sinT * across[r] + cosT * bxu[r]);
    J(r, kL) = dOmega * (T1 * across[r] + T2 * bxu[r]);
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
