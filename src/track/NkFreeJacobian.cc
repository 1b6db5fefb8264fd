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

void NkFreeJacobian::MultiplyFromLeft(const NkFreeJacobian& left) {
  *this = Product(left, *this);
}

void NkFreeJacobian::MultiplyFromLeftByStep(const NkFreeJacobian& step) {
  double rows[6][kSize];
  static constexpr int kMoving[6] = {0, 1, 2, kDirection, kDirection + 1,
                                     kDirection + 2};
  for (int n = 0; n < 6; ++n) {
    const double* s = step.fElement[kMoving[n]];
    for (int j = 0; j < kSize; ++j) {
      double sum = s[kQOverP] * fElement[kQOverP][j];
      for (int k = 0; k < 3; ++k) sum += s[k] * fElement[k][j];
      for (int k = kDirection; k < kQOverP; ++k) sum += s[k] * fElement[k][j];
      rows[n][j] = sum;
    }
  }
  const double dt = step.fElement[kTime][kQOverP];
  for (int j = 0; j < kSize; ++j) fElement[kTime][j] += dt * fElement[kQOverP][j];
  for (int n = 0; n < 6; ++n)
    for (int j = 0; j < kSize; ++j) fElement[kMoving[n]][j] = rows[n][j];
}
