/*
 * Builds and chains 8 x 8 Jacobians of free track parameters: a new matrix starts as the identity,
 * and each later step is multiplied on from the left. Product is the general triple loop, while
 * the step form does only the part of the work that a step can change.
 */
#include "track/NkFreeJacobian.hh"

NkFreeJacobian::NkFreeJacobian() : fElement{} { SetIdentity(); }

void NkFreeJacobian::SetIdentity() {
  for (int i = 0; i < kSize; ++i)
    for (int j = 0; j < kSize; ++j) fElement[i][j] = i == j ? 1.0 : 0.0;
}

NkFreeJacobian NkFreeJacobian::Product(const NkFreeJacobian& left,
                                       const NkFreeJacobian& right) {
  NkFreeJacobian result;
  for (int i = 0; i < kSize; ++i) {
    for (int j = 0; j < kSize; ++j) {
      double sum = 0.0;
      for (int k = 0; k < kSize; ++k)
        sum += left.fElement[i][k] * right.fElement[k][j];
      result.fElement[i][j] = sum;
    }
  }
  return result;
}

// Product fills a matrix of its own, so this may safely appear on both sides, and left may be this
// very object.
void NkFreeJacobian::MultiplyFromLeft(const NkFreeJacobian& left) {
  *this = Product(left, *this);
}

void NkFreeJacobian::MultiplyFromLeftByStep(const NkFreeJacobian& step) {
  // Both of the form of a step: the time column e_t and the q/p row e_qp
  // stay, and so does every element that only they feed.
  static constexpr int kMoving[6] = {0, 1, 2, kDirection, kDirection + 1,
                                     kDirection + 2};
  static constexpr int kColumns[7] = {0, 1, 2, kDirection, kDirection + 1,
                                      kDirection + 2, kQOverP};
  // Every new row needs all six old moving rows, so results wait here until the last old value has
  // been read.
  double rows[6][kSize];
  for (int n = 0; n < 6; ++n) {
    const double* s = step.fElement[kMoving[n]];
    for (int c = 0; c < 7; ++c) {
      const int j = kColumns[c];
      // The q/p row of this is e_qp, so its share of the sum is s[kQOverP] times 1 in the q/p
      // column and 0 in the others.
      double sum = j == kQOverP ? s[kQOverP] : 0.0;
      for (int m = 0; m < 6; ++m) sum += s[kMoving[m]] * fElement[kMoving[m]][j];
      rows[n][j] = sum;
    }
  }
  // Time row times this: the old time row plus dt/d(q/p) of the step times e_qp, hence a plain
  // addition.
  fElement[kTime][kQOverP] += step.fElement[kTime][kQOverP];
  for (int n = 0; n < 6; ++n)
    for (int c = 0; c < 7; ++c) fElement[kMoving[n]][kColumns[c]] = rows[n][kColumns[c]];
}
