#include "steppers/NkEmbeddedRungeKutta.hh"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "equations/NkMag_UsualEqRhs.hh"
#include "host/NkException.hh"

NkEmbeddedRungeKutta::NkEmbeddedRungeKutta(NkEquationOfMotion* equation,
                                           int numberOfVariables,
                                           const Tableau& tableau)
    : NkMagIntegratorStepper(equation, numberOfVariables, kStateArrayLength),
      fTableau(tableau),
      fMagEquation(dynamic_cast<const NkMag_EqRhs*>(equation)),
      fEndCoefficient(0.0),
      fLorentz(equation && numberOfVariables == 6 &&
               typeid(*equation) == typeid(NkMag_UsualEqRhs)),
      fStage{},
      fStageState{},
      fStart{},
      fEnd{},
      fLastStep(0.0),
      fMid{},
      fMidKnown(false),
      fEndInverseMomentum(0.0),
      fHasEndDerivative(false) {
  if (tableau.stages < 2 || tableau.stages > kMaxStages) {
    NkException("NkEmbeddedRungeKutta::NkEmbeddedRungeKutta()",
                "GeomField0002", kNkFatal,
                "A Runge-Kutta tableau needs 2 to 13 stages.");
  }
  fStepFields.scheme = NkStepFieldRecord::kRungeKutta;
  fStepFields.stages = std::clamp(tableau.stages, 2, kMaxStages);
  fStepFields.a = tableau.a;
  fStepFields.b = tableau.b;
}

NkEmbeddedRungeKutta::~NkEmbeddedRungeKutta() = default;

void NkEmbeddedRungeKutta::Stepper(const double y[], const double dydx[],
                                   double h, double yOut[], double yErr[]) {
  const int nvar = GetNumberOfVariables();
  const int stages = std::clamp(fTableau.stages, 2, kMaxStages);
  const double* a = fTableau.a;
  const double* b = fTableau.b;
  const double* e = fTableau.e;

  // The start is kept first: yOut may be y.
  fMidKnown = false;
  fEndInverseMomentum = 0.0;
  for (int v = 0; v < kStateArrayLength; ++v) fStart[v] = y[v];
  for (int v = 0; v < nvar; ++v) fStage[0][v] = dydx[v];
  for (int v = 0; v < kStateArrayLength; ++v) fStageState[v] = fStart[v];

  // With first same as last the final stage is the derivative at the
  // result, which is formed before it.
  const int inner = fTableau.firstSameAsLast ? stages - 1 : stages;
  for (int i = 1; i < inner; ++i) {
    const double* row = a + i * (i - 1) / 2;
    for (int v = 0; v < nvar; ++v) {
      double sum = 0.0;
      for (int j = 0; j < i; ++j) sum += row[j] * fStage[j][v];
      fStageState[v] = fStart[v] + h * sum;
    }
    EvaluateStage(fStageState, i);
  }

  for (int v = 0; v < kStateArrayLength; ++v) fEnd[v] = fStart[v];
  for (int v = 0; v < nvar; ++v) {
    double sum = 0.0;
    for (int j = 0; j < inner; ++j) sum += b[j] * fStage[j][v];
    fEnd[v] = fStart[v] + h * sum;
  }
  FinishEnd(h);

  for (int v = 0; v < nvar; ++v) {
    double sum = 0.0;
    for (int j = 0; j < stages; ++j) sum += e[j] * fStage[j][v];
    yErr[v] = h * sum;
  }
  for (int v = 0; v < kStateArrayLength; ++v) yOut[v] = fEnd[v];
}

void NkEmbeddedRungeKutta::EvaluateStage(const double state[], int stage) {
  if (fLorentz) {
    LorentzDerivative(state, stage);
    return;
  }
  double field[kMaxFieldComponents] = {};
  GetEquationOfMotion()->EvaluateRhsReturnB(state, fStage[stage], field);
  fStepFields.SetStage(stage, field);
}

void NkEmbeddedRungeKutta::LorentzDerivative(const double state[],
                                             int stage) {
  // The operations of NkMag_UsualEqRhs, 1/|p| first: its square root and
  // division then run while the field is looked up.
  const double px = state[3], py = state[4], pz = state[5];
  const double invMomentum = 1.0 / std::sqrt((px * px + py * py) + pz * pz);
  const double cof = fMagEquation->GetCoefficient() * invMomentum;
  double* k = fStage[stage];
  k[0] = px * invMomentum;
  k[1] = py * invMomentum;
  k[2] = pz * invMomentum;
  const double point[4] = {state[0], state[1], state[2], fStart[7]};
  double field[kMaxFieldComponents] = {};
  GetEquationOfMotion()->GetFieldValue(point, field);
  // Read one by one, as a field stores them: a wider load over two of them
  // would wait for both stores to complete instead of taking their values
  // from the store buffer.
  const volatile double* stored = field;
  const double B[3] = {stored[0], stored[1], stored[2]};
  fStepFields.SetStage(stage, B);
  k[3] = cof * (py * B[2] - pz * B[1]);
  k[4] = cof * (pz * B[0] - px * B[2]);
  k[5] = cof * (px * B[1] - py * B[0]);
}

void NkEmbeddedRungeKutta::FinishEnd(double h) {
  // Before the last stage, so that the kept derivative is that of the
  // state handed out.
  if (GetNumberOfVariables() == kStateArrayLength) {
    NormalisePolarizationVector(fEnd);
  }
  if (fTableau.firstSameAsLast) {
    const int last = std::clamp(fTableau.stages, 2, kMaxStages) - 1;
    EvaluateStage(fEnd, last);
  }
  fStepFields.step = h;
  fHasEndDerivative = fTableau.firstSameAsLast;
  if (fMagEquation) fEndCoefficient = fMagEquation->GetForceCoefficient();
  fLastStep = h;
}

double NkEmbeddedRungeKutta::DistChord() const {
  if (fMidKnown) return ChordDistance(fMid);
  const int stages = std::clamp(fTableau.stages, 2, kMaxStages);
  const double* m = fTableau.mid;
  double mid[3];
  for (int v = 0; v < 3; ++v) {
    double sum = 0.0;
    for (int j = 0; j < stages; ++j) sum += m[j] * fStage[j][v];
    mid[v] = fStart[v] + fLastStep * sum;
  }
  return ChordDistance(mid);
}

double NkEmbeddedRungeKutta::ChordDistance(const double mid[3]) const {
  // |t x c| / |c| for t from the start to the mid point and the chord c:
  // one division and one square root, neither waiting on the other's
  // operands.  A chord of no length leaves the distance to its start.
  const double c[3] = {fEnd[0] - fStart[0], fEnd[1] - fStart[1],
                       fEnd[2] - fStart[2]};
  const double t[3] = {mid[0] - fStart[0], mid[1] - fStart[1],
                       mid[2] - fStart[2]};
  const double chordSq = (c[0] * c[0] + c[1] * c[1]) + c[2] * c[2];
  if (!(chordSq > 0.0)) {
    return std::sqrt((t[0] * t[0] + t[1] * t[1]) + t[2] * t[2]);
  }
  const double nx = t[1] * c[2] - t[2] * c[1];
  const double ny = t[2] * c[0] - t[0] * c[2];
  const double nz = t[0] * c[1] - t[1] * c[0];
  return std::sqrt(((nx * nx + ny * ny) + nz * nz) / chordSq);
}

namespace {
// |p x f|^2 and |p|^4 for momentum p and its derivative f (slots 3-5): the
// squared curvature is their ratio.
struct CurvatureTerms {
  double crossSq;
  double pSqSq;
};
CurvatureTerms CurvatureOf(const double y[], const double f[]) {
  const double cx = y[4] * f[5] - y[5] * f[4];
  const double cy = y[5] * f[3] - y[3] * f[5];
  const double cz = y[3] * f[4] - y[4] * f[3];
  const double pSq = y[3] * y[3] + y[4] * y[4] + y[5] * y[5];
  return {cx * cx + cy * cy + cz * cz, pSq * pSq};
}
}  // namespace

double NkEmbeddedRungeKutta::NextChordStepScale() const {
  if (GetNumberOfVariables() < 6) return 1.0;
  const int last = std::clamp(fTableau.stages, 2, kMaxStages) - 1;
  const CurvatureTerms startTerms = CurvatureOf(fStart, fStage[0]);
  const CurvatureTerms endTerms = CurvatureOf(fEnd, fStage[last]);
  // Both squared curvatures over the common denominator |p0|^4 |p1|^4 (the
  // scale needs only their ratios, so no division here).
  const double start = startTerms.crossSq * endTerms.pSqSq;
  const double end = endTerms.crossSq * startTerms.pSqSq;
  // Linear in the path length (in the square, to spare square roots): the
  // next step's middle lies 1.5 steps from this one's start.
  const double kNextMiddle = 1.5;
  return ChordStepScaleFor(0.5 * (start + end),
                           start + kNextMiddle * (end - start));
}

bool NkEmbeddedRungeKutta::IsLastEndState(const double y[]) const {
  if (!fHasEndDerivative) return false;
  // The plain Lorentz equation applies its coefficient as it is (no
  // virtual call on this path).
  if (fMagEquation &&
      !((fLorentz ? fMagEquation->GetCoefficient()
                  : fMagEquation->GetForceCoefficient()) == fEndCoefficient)) {
    return false;
  }
  // The integrated slots only: the time, when it is not integrated, is
  // carried on by the driver, and a step looks its fields up at its start
  // time anyway.
  const int nvar = GetNumberOfVariables();
  for (int v = 0; v < nvar; ++v) {
    if (!(y[v] == fEnd[v])) return false;
  }
  return true;
}

void NkEmbeddedRungeKutta::ComputeRightHandSide(const double y[],
                                                double dydx[]) {
  if (IsLastEndState(y)) {
    const int nvar = GetNumberOfVariables();
    const double* kept = fStage[std::clamp(fTableau.stages, 2, kMaxStages) - 1];
    for (int v = 0; v < nvar; ++v) dydx[v] = kept[v];
    fStepFields.SetStart(
        y, fStepFields.field[std::clamp(fTableau.stages, 2, kMaxStages) - 1]);
    return;
  }
  double field[kMaxFieldComponents] = {};
  if (IsLastEndPoint(y)) {
    // The end point with another momentum (|p| held after the step): the
    // field there is the one the last stage looked up.
    const int last = std::clamp(fTableau.stages, 2, kMaxStages) - 1;
    for (int c = 0; c < 3; ++c) field[c] = fStepFields.field[last][c];
    GetEquationOfMotion()->EvaluateRhsGivenB(y, field, dydx);
  } else {
    GetEquationOfMotion()->EvaluateRhsReturnB(y, dydx, field);
  }
  fStepFields.SetStart(y, field);
}

bool NkEmbeddedRungeKutta::IsLastEndPoint(const double y[]) const {
  // A magnetic field writes B only, which the record holds.
  return fHasEndDerivative && fMagEquation && y[0] == fEnd[0] &&
         y[1] == fEnd[1] && y[2] == fEnd[2];
}
