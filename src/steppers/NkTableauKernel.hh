#ifndef NK_TABLEAUKERNEL_HH
#define NK_TABLEAUKERNEL_HH

// The step of an embedded Runge-Kutta pair with its tableau known at
// compile time: NkEmbeddedRungeKutta::TableauStep<T> and TableauDistChord<T>,
// included only by the pairs' own sources.  T is a tableau type with
//   static constexpr int kStages;            // 2 to kMaxStages
//   static constexpr double kA[], kB[], kE[], kMid[];
//   static constexpr bool kFirstSameAsLast;
//   static constexpr int kOrder;
// in NkEmbeddedRungeKutta's layout.  Every combination of stages is unrolled
// over the stages, its terms of zero weight left out, and taken for all
// variables at once (a loop of fixed length that vectorises).  Terms are
// summed in the order of the stages, from 0.0, as a plain loop over the
// tableau sums them: the results are those of such a loop to the bit.
//
// The plain Lorentz equation on 6 variables has a kernel of its own
// (LorentzTableauStep): stage states and derivatives stay in registers and
// local arrays, each stage's last term is added apart from the others (the
// only one that waits on the stage before), and 1/|p| of every stage comes
// from the start's exact one by a series (InverseMomentum).  Its results
// agree with the loop's, and its kept end derivative with the equation's,
// to rounding.

#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "equations/NkEquationOfMotion.hh"
#include "fields/NkField.hh"
#include "steppers/NkEmbeddedRungeKutta.hh"

namespace nk_tableau {

// The stage derivatives of one step, as NkEmbeddedRungeKutta keeps them.
using Stages = double[NkEmbeddedRungeKutta::kMaxStages][kStateArrayLength];

// Weights of stage i's state, of the result, of the error and of the mid
// point, as compile-time functions of the stage.
template <class T, int I>
struct StageRow {
  static constexpr double Weight(int j) { return T::kA[I * (I - 1) / 2 + j]; }
};
template <class T>
struct ResultRow {
  static constexpr double Weight(int j) { return T::kB[j]; }
};
template <class T>
struct ErrorRow {
  static constexpr double Weight(int j) { return T::kE[j]; }
};
template <class T>
struct MidRow {
  static constexpr double Weight(int j) { return T::kMid[j]; }
};

template <class W, int J>
inline void AddTerm(double& sum, const Stages& k, int v) {
  if constexpr (W::Weight(J) != 0.0) sum += W::Weight(J) * k[J][v];
}

template <class W, int... J>
inline double WeightedSum(const Stages& k, int v,
                          std::integer_sequence<int, J...>) {
  double sum = 0.0;
  (AddTerm<W, J>(sum, k, v), ...);
  return sum;
}

// sum_j<Count W(j) k[j][v].
template <class W, int Count>
inline double Weighted(const Stages& k, int v) {
  return WeightedSum<W>(k, v, std::make_integer_sequence<int, Count>{});
}

// Calls f(std::integral_constant<int, I + 1>) for every I in order.
template <class F, int... I>
inline void ForEachStageFromOne(F&& f, std::integer_sequence<int, I...>) {
  (f(std::integral_constant<int, I + 1>{}), ...);
}

// 1/|p| of a stage's momentum p from the step start's exact 1/|p0|:
// with delta = |p|^2 / |p0|^2 - 1,
//   1/|p| = (1/|p0|) (1 + delta)^(-1/2) = (1/|p0|) sum_k c_k delta^k,
// taken to delta^5 in three independent pairs (Estrin's scheme), so that the
// reciprocal waits on |p|^2 for about five multiplies and adds instead of a
// square root and a division.  The series serves while |delta| is at most
// kSeriesLimit; beyond (a long step, a force that changes |p|, no number)
// the reciprocal is taken exactly.
class InverseMomentum {
 public:
  // startSq = |p0|^2 and r0 = 1/|p0|, the latter as 1.0 / std::sqrt(startSq)
  // gives it.
  InverseMomentum(double startSq, double r0) : fStartSq(startSq) {
    // The series in u = |p|^2 - |p0|^2, whose difference is exact
    // (Sterbenz) while delta is small: d_k = c_k r0 / |p0|^(2k), the powers
    // formed two at a time.
    const double g = r0 * r0;
    const double g2 = g * g;
    const double q1 = r0 * g;
    const double q2 = r0 * g2;
    const double q[kTerms] = {r0, q1, q2, q1 * g2, q2 * g2, q1 * g2 * g2};
    for (int i = 0; i < kTerms; ++i) fD[i] = kSeries[i] * q[i];
    fLimit = kSeriesLimit * startSq;
  }

  double operator()(double pSq) const {
    const double u = pSq - fStartSq;
    if (!(std::fabs(u) <= fLimit)) return 1.0 / std::sqrt(pSq);
    const double u2 = u * u;
    const double u4 = u2 * u2;
    // The two small pairs first, then the leading one: one rounding of the
    // result's size.
    const double small = u2 * (fD[2] + fD[3] * u) + u4 * (fD[4] + fD[5] * u);
    return (fD[0] + fD[1] * u) + small;
  }

 private:
  static constexpr int kTerms = 6;
  // (1 + delta)^(-1/2) = 1 - delta/2 + 3 delta^2/8 - 5 delta^3/16
  //                      + 35 delta^4/128 - 63 delta^5/256 + ...
  static constexpr double kSeries[kTerms] = {
      1.0, -1.0 / 2.0, 3.0 / 8.0, -5.0 / 16.0, 35.0 / 128.0, -63.0 / 256.0};
  // The first term left out, 231/1024 delta^6, is below 1.5e-17 (a seventh
  // of a unit of rounding) for |delta| up to this; chord-limited steps give
  // |delta| of about (h c_i / R)^2, a few 1e-5.
  static constexpr double kSeriesLimit = 2e-3;

  double fStartSq;
  double fLimit;
  double fD[kTerms];
};

// Two doubles that the compiler moves and computes as one register.  The
// Lorentz kernel holds a state as the pairs (x, y), (p_x, p_y) and
// (z, p_z): every sum over the stages is three pair operations a term, and
// every value is stored and read back at the width it was computed with (a
// wide load over two separately stored halves would wait for the stores to
// complete instead of taking them from the store buffer).
using Pair = double __attribute__((vector_size(2 * sizeof(double))));

template <class W, int J>
inline void AddStage(Pair& sum, const Pair* k) {
  if constexpr (W::Weight(J) != 0.0) sum += W::Weight(J) * k[J];
}

template <class W, int... J>
inline Pair StageSum([[maybe_unused]] const Pair* k,
                     std::integer_sequence<int, J...>) {
  Pair sum = Pair{};
  (AddStage<W, J>(sum, k), ...);
  return sum;
}

// sum_j<Count W(j) k[j] over one pair's stages.
template <class W, int Count>
inline Pair StageSum(const Pair* k) {
  return StageSum<W>(k, std::make_integer_sequence<int, Count>{});
}

// start + h sum_j<Count W(j) k[j] with the last term of nonzero weight
// added on its own: the sum of the others is ready before that stage is, so
// that a stage waits on its predecessor for one multiply and one add.
template <class W, int Count>
inline Pair StepFromStart(Pair start, double h, const Pair* k) {
  if constexpr (Count == 0) {
    return start;
  } else if constexpr (W::Weight(Count - 1) == 0.0) {
    return StepFromStart<W, Count - 1>(start, h, k);
  } else {
    return (start + h * StageSum<W, Count - 1>(k)) +
           (h * W::Weight(Count - 1)) * k[Count - 1];
  }
}

// Position and momentum as the Lorentz kernel holds them, for a state or
// its derivative.
struct LorentzState {
  Pair xy;
  Pair pxy;
  Pair zpz;
};

// Slots 0-5 of a state array are read and written as the pairs (0, 1),
// (2, 3), (4, 5), as the copies of whole state arrays move them, so that a
// load finds what it reads in one earlier store.
inline LorentzState LoadLorentz(const double in[6]) {
  Pair xy, zpx, pypz;
  std::memcpy(&xy, in, sizeof(Pair));
  std::memcpy(&zpx, in + 2, sizeof(Pair));
  std::memcpy(&pypz, in + 4, sizeof(Pair));
  return {xy, Pair{zpx[1], pypz[0]}, Pair{zpx[0], pypz[1]}};
}

inline void Store(const LorentzState& s, double out[6]) {
  const Pair zpx = {s.zpz[0], s.pxy[0]};
  const Pair pypz = {s.pxy[1], s.zpz[1]};
  std::memcpy(out, &s.xy, sizeof(Pair));
  std::memcpy(out + 2, &zpx, sizeof(Pair));
  std::memcpy(out + 4, &pypz, sizeof(Pair));
}

// Stage derivatives of a Lorentz kernel, one array per pair.
template <int S>
struct LorentzStages {
  Pair xy[S];
  Pair pxy[S];
  Pair zpz[S];

  void Set(int j, const LorentzState& d) {
    xy[j] = d.xy;
    pxy[j] = d.pxy;
    zpz[j] = d.zpz;
  }
  void CopyTo(int j, double out[6]) const {
    Store(LorentzState{xy[j], pxy[j], zpz[j]}, out);
  }
};

// The state start + h sum_j<Count W(j) k_j.
template <class W, int Count, int S>
inline LorentzState LorentzStep(const LorentzState& start, double h,
                                const LorentzStages<S>& k) {
  return {StepFromStart<W, Count>(start.xy, h, k.xy),
          StepFromStart<W, Count>(start.pxy, h, k.pxy),
          StepFromStart<W, Count>(start.zpz, h, k.zpz)};
}

// The Lorentz derivative at state s, dx/ds = p/|p|, dp/ds = q c (p/|p|) x B,
// the field looked up at the step's start time and handed back in B.  With
// exactInverse, also the exact 1/|p| there (for the next step's start),
// formed beside the derivative rather than before it.
inline LorentzState LorentzStage(const NkEquationOfMotion& equation,
                                 const InverseMomentum& inverse,
                                 double coefficient, const LorentzState& s,
                                 double time, double B[3],
                                 double* exactInverse = nullptr) {
  const double point[4] = {s.xy[0], s.xy[1], s.zpz[0], time};
  // A magnetic field writes slots 0-2 only; the room is the whole value's.
  double field[kMaxFieldComponents];
  field[0] = field[1] = field[2] = 0.0;
  equation.GetFieldValue(point, field);
  const double pz = s.zpz[1];
  const Pair square = s.pxy * s.pxy;
  const double pSq = (square[0] + square[1]) + pz * pz;
  const double r = inverse(pSq);
  if (exactInverse) *exactInverse = 1.0 / std::sqrt(pSq);
  // Read one by one, as a field stores them.
  const volatile double* stored = field;
  B[0] = stored[0];
  B[1] = stored[1];
  B[2] = stored[2];
  // The cross product does not wait on 1/|p|: the force is r (q c p x B),
  //   (p_y B_z - p_z B_y, p_z B_x - p_x B_z) and p_x B_y - p_y B_x.
  const Pair swapped = {s.pxy[1], s.pxy[0]};
  const Pair crossXY = swapped * Pair{B[2], -B[2]} + pz * Pair{-B[1], B[0]};
  const Pair zTerms = s.pxy * Pair{B[1], -B[0]};
  const double crossZ = zTerms[0] + zTerms[1];
  return {s.pxy * r, r * (coefficient * crossXY),
          r * Pair{pz, coefficient * crossZ}};
}

}  // namespace nk_tableau

template <class T>
NkEmbeddedRungeKutta::Tableau NkEmbeddedRungeKutta::TableauOf() {
  static_assert(T::kStages >= 2 && T::kStages <= kMaxStages,
                "a tableau of 2 to kMaxStages stages");
  return {T::kStages,          T::kA,    T::kB, T::kE, T::kMid,
          T::kFirstSameAsLast, T::kOrder};
}

template <class T, int N, int I>
inline void NkEmbeddedRungeKutta::TableauStage(double h, int nvar) {
  const int n = N > 0 ? N : nvar;
  for (int v = 0; v < n; ++v) {
    fStageState[v] =
        fStart[v] +
        h * nk_tableau::Weighted<nk_tableau::StageRow<T, I>, I>(fStage, v);
  }
  EvaluateStage(fStageState, I);
}

template <class T, int N, int... I>
inline void NkEmbeddedRungeKutta::TableauStages(
    double h, int nvar, std::integer_sequence<int, I...>) {
  // Stage 0 is the start derivative: the sequence runs from 0, the stages
  // from 1.
  (TableauStage<T, N, I + 1>(h, nvar), ...);
}

template <class T, int N>
void NkEmbeddedRungeKutta::TableauStepFor(const double y[], const double dydx[],
                                          double h, double yOut[],
                                          double yErr[]) {
  constexpr int kStages = T::kStages;
  // With first same as last the final stage is the derivative at the
  // result, which is formed before it.
  constexpr int kInner = T::kFirstSameAsLast ? kStages - 1 : kStages;
  const int nvar = GetNumberOfVariables();
  const int n = N > 0 ? N : nvar;

  // The start is kept first: yOut may be y.
  fMidKnown = false;
  fEndInverseMomentum = 0.0;
  for (int v = 0; v < kStateArrayLength; ++v) fStart[v] = y[v];
  for (int v = 0; v < n; ++v) fStage[0][v] = dydx[v];
  for (int v = 0; v < kStateArrayLength; ++v) fStageState[v] = fStart[v];

  TableauStages<T, N>(h, nvar, std::make_integer_sequence<int, kInner - 1>{});

  for (int v = 0; v < kStateArrayLength; ++v) fEnd[v] = fStart[v];
  for (int v = 0; v < n; ++v) {
    fEnd[v] =
        fStart[v] +
        h * nk_tableau::Weighted<nk_tableau::ResultRow<T>, kInner>(fStage, v);
  }
  FinishEnd(h);

  for (int v = 0; v < n; ++v) {
    yErr[v] =
        h * nk_tableau::Weighted<nk_tableau::ErrorRow<T>, kStages>(fStage, v);
  }
  for (int v = 0; v < kStateArrayLength; ++v) yOut[v] = fEnd[v];
}

template <class T>
void NkEmbeddedRungeKutta::LorentzTableauStep(const double y[],
                                              const double dydx[], double h,
                                              double yOut[], double yErr[]) {
  using nk_tableau::LorentzState;
  using nk_tableau::Pair;
  constexpr int kStages = T::kStages;
  constexpr int kInner = T::kFirstSameAsLast ? kStages - 1 : kStages;
  constexpr int kLast = kStages - 1;
  const NkEquationOfMotion& equation = *GetEquationOfMotion();
  // Read once: the virtual field calls could in principle change members.
  const double coefficient = fMagEquation->GetCoefficient();
  const double time = y[7];

  const LorentzState start = nk_tableau::LoadLorentz(y);
  nk_tableau::LorentzStages<kStages> k;
  k.Set(0, nk_tableau::LoadLorentz(dydx));
  // 1/|p0| as the last step's end stage formed it, when this step starts
  // from its momentum: the same number, without waiting for it again.
  const double startSq = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
  double r0;
  if (fEndInverseMomentum > 0.0 && y[3] == fEnd[3] && y[4] == fEnd[4] &&
      y[5] == fEnd[5]) {
    r0 = fEndInverseMomentum;
  } else {
    r0 = 1.0 / std::sqrt(startSq);
  }
  const nk_tableau::InverseMomentum inverse(startSq, r0);

  nk_tableau::ForEachStageFromOne(
      [&](auto stage) {
        constexpr int I = decltype(stage)::value;
        const LorentzState s =
            nk_tableau::LorentzStep<nk_tableau::StageRow<T, I>, I>(start, h,
                                                                    k);
        k.Set(I, nk_tableau::LorentzStage(equation, inverse, coefficient, s,
                                          time, fStepFields.field[I]));
      },
      std::make_integer_sequence<int, kInner - 1>{});

  const LorentzState end =
      nk_tableau::LorentzStep<nk_tableau::ResultRow<T>, kInner>(start, h, k);
  if constexpr (T::kFirstSameAsLast) {
    // The end derivative is kept for the next step's start, and so is the
    // exact 1/|p| there.
    k.Set(kLast, nk_tableau::LorentzStage(equation, inverse, coefficient, end,
                                          time, fStepFields.field[kLast],
                                          &fEndInverseMomentum));
  } else {
    fEndInverseMomentum = 0.0;
  }
  using Error = nk_tableau::ErrorRow<T>;
  nk_tableau::Store({h * nk_tableau::StageSum<Error, kStages>(k.xy),
                     h * nk_tableau::StageSum<Error, kStages>(k.pxy),
                     h * nk_tableau::StageSum<Error, kStages>(k.zpz)},
                    yErr);
  // The mid point for DistChord, from the stages in registers.
  using Mid = nk_tableau::MidRow<T>;
  const Pair midXY = start.xy + h * nk_tableau::StageSum<Mid, kStages>(k.xy);
  const Pair midZ = start.zpz + h * nk_tableau::StageSum<Mid, kStages>(k.zpz);
  fMid[0] = midXY[0];
  fMid[1] = midXY[1];
  fMid[2] = midZ[0];
  fMidKnown = true;

  // What the next scale and the kept end derivative read; the start first,
  // as yOut may be y.
  for (int v = 0; v < kStateArrayLength; ++v) fStart[v] = y[v];
  nk_tableau::Store(end, fEnd);
  for (int v = 6; v < kStateArrayLength; ++v) fEnd[v] = fStart[v];
  k.CopyTo(0, fStage[0]);
  k.CopyTo(kLast, fStage[kLast]);
  fStepFields.step = h;
  fHasEndDerivative = T::kFirstSameAsLast;
  // The plain Lorentz equation applies its coefficient as it is.
  fEndCoefficient = coefficient;
  fLastStep = h;
  nk_tableau::Store(end, yOut);
  for (int v = 6; v < kStateArrayLength; ++v) yOut[v] = fStart[v];
}

template <class T>
void NkEmbeddedRungeKutta::TableauStep(const double y[], const double dydx[],
                                       double h, double yOut[], double yErr[]) {
  // The numbers of variables the library's equations integrate get loops of
  // fixed length; any other, loops of its length.
  switch (GetNumberOfVariables()) {
    case 6:
      if (fLorentz) {
        LorentzTableauStep<T>(y, dydx, h, yOut, yErr);
      } else {
        TableauStepFor<T, 6>(y, dydx, h, yOut, yErr);
      }
      break;
    case 8:
      TableauStepFor<T, 8>(y, dydx, h, yOut, yErr);
      break;
    case kStateArrayLength:
      TableauStepFor<T, kStateArrayLength>(y, dydx, h, yOut, yErr);
      break;
    default:
      TableauStepFor<T, 0>(y, dydx, h, yOut, yErr);
      break;
  }
}

template <class T>
double NkEmbeddedRungeKutta::TableauDistChord() const {
  if (fMidKnown) return ChordDistance(fMid);
  double mid[3];
  for (int v = 0; v < 3; ++v) {
    mid[v] =
        fStart[v] +
        fLastStep *
            nk_tableau::Weighted<nk_tableau::MidRow<T>, T::kStages>(fStage, v);
  }
  return ChordDistance(mid);
}

#endif
