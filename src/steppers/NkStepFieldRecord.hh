#ifndef NK_STEPFIELDRECORD_HH
#define NK_STEPFIELDRECORD_HH

// What a stepper's last step used: its scheme (a Runge-Kutta tableau, a
// Runge-Kutta-Nystrom one, or one helix), its length, and the magnetic field
// of every stage [CLHEP field units], the first being the field at the start
// point.  A stepper that offers one fills it as it steps, at the cost of a
// few copies and no field evaluation; steppers/NkJacobianStepper.hh forms the
// step's derivatives with respect to its start from it.  Fixed size, so that
// filling it allocates nothing.  The tableaux are static data, only pointed
// to.
//
// Tableau layout as in NkEmbeddedRungeKutta: a strictly lower triangle row by
// row, stage i reading a[i (i-1) / 2 + j] for j < i.
//  - kRungeKutta: the first-order form dy/ds = f(y): stage i at
//    x_i = x0 + h sum_j a_ij u_j,  u_i = u0 + h sum_j a_ij A_j; result
//    weights b.
//  - kNystrom: the second-order form x'' = A(x, x'): stage i at
//    x_i = x0 + c_i h u0 + h^2 sum_j abar_ij A_j,  u_i = u0 + h sum_j a_ij A_j,
//    c_i = sum_j a_ij; result x1 = x0 + h u0 + h^2 sum bbar_j A_j,
//    u1 = u0 + h sum b_j A_j.
//  - kHelix: one helix in the start field over the whole step.
struct NkStepFieldRecord {
  enum Scheme { kNoScheme, kRungeKutta, kNystrom, kHelix };
  static constexpr int kMaxStages = 13;

  Scheme scheme = kNoScheme;
  int stages = 0;
  const double* a = nullptr;
  const double* b = nullptr;
  const double* aBar = nullptr;
  const double* bBar = nullptr;
  // Length of the last step [mm] (for a step-doubling stepper: the one full
  // step of its last call).
  double step = 0.0;
  // Where the start field was taken: a step from any other point has no
  // known start field.
  double startPoint[3] = {};
  bool startKnown = false;
  double field[kMaxStages][3] = {};

  void SetStart(const double y[], const double B[]) {
    for (int c = 0; c < 3; ++c) {
      startPoint[c] = y[c];
      field[0][c] = B[c];
    }
    startKnown = true;
  }
  void SetStage(int stage, const double B[]) {
    for (int c = 0; c < 3; ++c) field[stage][c] = B[c];
  }
  bool StartsAt(const double y[]) const {
    return startKnown && y[0] == startPoint[0] && y[1] == startPoint[1] &&
           y[2] == startPoint[2];
  }

  // The classical fourth-order Runge-Kutta tableau (first-order form).
  static const double kClassicalA[6];
  static const double kClassicalB[4];
  // The four-stage fourth-order Nystrom scheme with the middle field shared
  // by stages 2 and 3; the end position of stage 4 differs between
  // NkNystromRK4 (x0 + h u0 + h^2/2 A3) and NkEmbeddedNystrom43
  // (x0 + h u0 + h^2/6 (A1 + A2 + A3)).
  static const double kNystromA[6];
  static const double kNystromB[4];
  static const double kNystromBBar[4];
  static const double kNystromRK4ABar[6];
  static const double kNystrom43ABar[6];
};

#endif
