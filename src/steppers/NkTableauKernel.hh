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

#include <cmath>
#include <utility>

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
void NkEmbeddedRungeKutta::TableauStep(const double y[], const double dydx[],
                                       double h, double yOut[], double yErr[]) {
  // The numbers of variables the library's equations integrate get loops of
  // fixed length; any other, loops of its length.
  switch (GetNumberOfVariables()) {
    case 6:
      TableauStepFor<T, 6>(y, dydx, h, yOut, yErr);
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
