#ifndef NK_CASHKARPRKF45_HH
#define NK_CASHKARPRKF45_HH

#include "steppers/NkMagIntegratorStepper.hh"

// Embedded Runge-Kutta pair of Cash and Karp: six stages give the
// fifth-order result and, as the error estimate, its difference to the
// embedded fourth-order one; units those of the equation (host/NkTypes.hh).
// Five field evaluations per Stepper call (the caller supplies the first
// derivatives).  The chord distance needs the state half-way along the
// last step, which an auxiliary stepper of the same kind recomputes from
// the remembered start (five more field evaluations per DistChord).
//
// Owns the auxiliary stepper (when built with it); the equation is not
// owned.  Work arrays are members.
class NkCashKarpRKF45 : public NkMagIntegratorStepper {
 public:
  NkCashKarpRKF45(NkEquationOfMotion* equation, int numberOfVariables = 6,
                  bool withAuxiliary = true);
  ~NkCashKarpRKF45() override;

  // yOut may be the same array as y.  Writes slots 0 to n-1 and 7 of yOut.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  // Distance of the half-way point from the chord of the last step.  A
  // stepper built without the auxiliary stepper has no half-way point: the
  // call is a fatal report "GeomField0001" and returns 0.
  double DistChord() const override;
  int IntegratorOrder() const override { return 4; }

  // Retired interface: always a fatal report "GeomField0001".
  void StepWithEst(const double yIn[], const double dydx[], double h,
                   double yOut[], double& alpha2, double& beta2,
                   const double B1[], double B2[]);

 private:
  // The Cash-Karp tableau: stage coefficients b_ij, fifth-order weights c_i
  // and the differences dc_i of fifth- and fourth-order weights.
  static constexpr double b21 = 0.2;
  static constexpr double b31 = 3.0 / 40.0;
  static constexpr double b32 = 9.0 / 40.0;
  static constexpr double b41 = 0.3;
  static constexpr double b42 = -0.9;
  static constexpr double b43 = 1.2;
  static constexpr double b51 = -11.0 / 54.0;
  static constexpr double b52 = 2.5;
  static constexpr double b53 = -70.0 / 27.0;
  static constexpr double b54 = 35.0 / 27.0;
  static constexpr double b61 = 1631.0 / 55296.0;
  static constexpr double b62 = 175.0 / 512.0;
  static constexpr double b63 = 575.0 / 13824.0;
  static constexpr double b64 = 44275.0 / 110592.0;
  static constexpr double b65 = 253.0 / 4096.0;
  static constexpr double c1 = 37.0 / 378.0;
  static constexpr double c3 = 250.0 / 621.0;
  static constexpr double c4 = 125.0 / 594.0;
  static constexpr double c6 = 512.0 / 1771.0;
  static constexpr double dc1 = c1 - 2825.0 / 27648.0;
  static constexpr double dc3 = c3 - 18575.0 / 48384.0;
  static constexpr double dc4 = c4 - 13525.0 / 55296.0;
  static constexpr double dc5 = -277.0 / 14336.0;
  static constexpr double dc6 = c6 - 0.25;

  double fK2[kStateArrayLength];
  double fK3[kStateArrayLength];
  double fK4[kStateArrayLength];
  double fK5[kStateArrayLength];
  double fK6[kStateArrayLength];
  double fStageState[kStateArrayLength];
  double fInputCopy[kStateArrayLength];
  double fLastStep;
  double fLastStartState[kStateArrayLength];
  double fLastEndState[kStateArrayLength];
  double fLastStartDerivative[kStateArrayLength];
  // Written by DistChord, which leaves the record of the last step alone.
  mutable double fHalfStepState[kStateArrayLength];
  mutable double fHalfStepError[kStateArrayLength];
  NkCashKarpRKF45* fHalfStepper;
};

#endif
