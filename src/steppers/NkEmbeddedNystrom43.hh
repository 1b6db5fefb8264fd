#ifndef NK_EMBEDDEDNYSTROM43_HH
#define NK_EMBEDDEDNYSTROM43_HH

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkMagIntegratorStepper.hh"

// Runge-Kutta-Nystrom pair for a charge in a magnetic field, in the
// second-order form of the Lorentz motion
//   dx/ds = u,   du/ds = k (u x B(x)),   k = q c_light / |p|,
// with u the unit direction and |p| kept through the step; units as in
// host/NkTypes.hh (mm, MeV, CLHEP field units).  Integrates slots 0-5 and
// carries the others.
//
// The field is looked up at three positions per step: the start (the field
// of the last step's end, kept), the middle, and the end point of the step
// itself, whose field serves the next step.  So a step costs two lookups,
// and ComputeRightHandSide at the end state of the last step none.
//   A1 = k u0 x B0                      (from the derivatives given)
//   xm = x0 + h/2 u0 + h^2/8 A1         -> Bm
//   A2 = k (u0 + h/2 A1) x Bm,  A3 = k (u0 + h/2 A2) x Bm
//   x1 = x0 + h u0 + h^2/6 (A1 + A2 + A3)   -> B1
//   A4 = k (u0 + h A3) x B1
//   u1 = u0 + h/6 (A1 + 2 A2 + 2 A3 + A4),  A5 = k u1 x B1.
// In a uniform field the result is of fourth order.  Where the field
// varies, the middle position, being of second order, makes the velocity
// of third order: the error estimate then adds that effect, from the
// distance between the middle position and the Hermite interpolant of the
// step's ends and from the field's change along the second half of the
// step.  The embedded solution is of third order (x^ = x0 + h u0 +
// h^2 (A1/3 + A5/6), u^ = u1 - h/6 (A4 - A5)), hence IntegratorOrder 3.
// The chord distance is that of the Hermite mid point, from the step's
// ends: no extra lookup.
//
// Owns nothing: the equation and its field are only pointed to.  The kept
// field assumes that the equation's charge is not changed between a step
// and the next one's start at the same state.
class NkEmbeddedNystrom43 : public NkMagIntegratorStepper {
 public:
  explicit NkEmbeddedNystrom43(NkMag_EqRhs* magEquation);
  ~NkEmbeddedNystrom43() override;

  // Reads |p| and the force factor from y, and u0 and A1 from dydx (as
  // written by the equation or by ComputeRightHandSide).  yOut may be y.
  // Errors are absolute values.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
  // At the end state of the last step: the Lorentz derivatives in the kept
  // end field; elsewhere one field lookup.
  void ComputeRightHandSide(const double y[], double dydx[]) override;
  int IntegratorOrder() const override { return 3; }

 private:
  // Field at the position of y and the time y[7].
  void FieldAt(const double x[3], double time, double field[3]) const;
  // The equation's derivatives at y in the field B (slots 0-5).
  void LorentzDerivatives(const double y[], const double B[3],
                          double dydx[]) const;

  NkMag_EqRhs* fMagEquation;
  double fStart[3];
  double fMid[3];
  double fEnd[3];
  // End state (slots 0-5 and the time) and the field there.
  double fEndState[kStateArrayLength];
  double fEndField[3];
  bool fHasEndField;
};

#endif
