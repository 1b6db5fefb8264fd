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
