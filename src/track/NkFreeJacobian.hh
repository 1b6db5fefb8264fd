#ifndef NK_FREEJACOBIAN_HH
#define NK_FREEJACOBIAN_HH

// An 8 x 8 matrix of derivatives of free track parameters with respect to
// free track parameters, in the order
//   0-2 position [mm], 3 laboratory time [ns], 4-6 unit direction,
//   7 q/p [eplus / MeV],
// element (i, j) = d(end parameter i) / d(start parameter j).  The direction
// is taken as three independent components of the equation of motion
// dx/ds = u, du/ds = c_light (q/p) u x B, which keeps |u| and is linear in
// u; a change of u along itself is therefore a valid column as well.  A
// plain value object.
class NkFreeJacobian {
 public:
  static constexpr int kSize = 8;
  static constexpr int kPosition = 0;
  static constexpr int kTime = 3;
  static constexpr int kDirection = 4;
  static constexpr int kQOverP = 7;

  // The identity.
  NkFreeJacobian();

  double operator()(int row, int column) const {
    return fElement[row][column];
  }
  double& operator()(int row, int column) { return fElement[row][column]; }

  void SetIdentity();
  // this = left * this (a later step's Jacobian applied after this one).
  void MultiplyFromLeft(const NkFreeJacobian& left);
  // The same for a step's Jacobian, whose time column is e_t, time row
  // e_t + (dt/d(q/p)) e_(q/p) and q/p row e_(q/p), as along a propagation
  // in a magnetic field, applied to a product of such steps (this); the
  // elements that form fixes are neither read nor written.
  void MultiplyFromLeftByStep(const NkFreeJacobian& step);
  // left * right.
  static NkFreeJacobian Product(const NkFreeJacobian& left,
                                const NkFreeJacobian& right);

 private:
  double fElement[kSize][kSize];
};

#endif
