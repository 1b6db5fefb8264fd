#ifndef NK_CONSTRK4_HH
#define NK_CONSTRK4_HH

#include <cmath>

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkFieldChangeWatch.hh"
#include "steppers/NkMagErrorStepper.hh"

// Classical fourth-order Runge-Kutta for a charge in a magnetic field that
// is taken as constant over each step:
//   dx/ds = p/|p|,   dp/ds = (k / |p|) p x B0,
// with k the equation's force coefficient (q c_light; its negative while the
// equation propagates backwards) read once per step, B0 looked up once at the start of the step and units as in
// host/NkTypes.hh (mm, MeV, CLHEP field units).  The error comes from step
// doubling, as in NkMagErrorStepper, with one field lookup per Stepper call
// instead of ten.  Integrates slots 0-5 and carries slots 6 up to the
// number of state variables (8 to 12).  An equation that
// moves the spin is refused at construction (a fatal report).  Where the
// field it takes as constant changes between the starts of consecutive
// steps by more than the accuracy asked allows, it reports
// (steppers/NkFieldChangeWatch.hh); its results stay as they are.
//
// Owns nothing: the equation and its field are only pointed to; the work
// arrays are members.
class NkConstRK4 : public NkMagErrorStepper {
 public:
  // Fewer than 8 or more than 12 state variables is a fatal report
  // "GeomField0002"; should the host return, the stepper still works on at
  // most 12 slots.
  NkConstRK4(NkMag_EqRhs* magEquation, int numStateVariables);
  ~NkConstRK4() override;

  // yOut may be the same array as y; dydx must not be yOut.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
  int IntegratorOrder() const override { return 4; }
  // One field lookup at the advance's end, for the field watch.
  void AdvanceEnds(const double y[]) override;

  // One classical RK4 step of slots 0-5 in the stored field.
  void DumbStepper(const double yIn[], const double dydx[], double h,
                   double yOut[]) override;

 private:
  // The Lorentz derivatives (slots 0-5) of s in the stored field with the
  // stored force coefficient, without a field lookup.
  void RhsWithStoredField(const double s[], double d[]) const {
    const double invP =
        1.0 / std::sqrt(s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    const double f = invP * fForceCoefficient;
    const double* B = fStoredField;
    d[0] = s[3] * invP;
    d[1] = s[4] * invP;
    d[2] = s[5] * invP;
    d[3] = (s[4] * B[2] - s[5] * B[1]) * f;
    d[4] = (s[5] * B[0] - s[3] * B[2]) * f;
    d[5] = (s[3] * B[1] - s[4] * B[0]) * f;
  }

  Hep3Vector fStartPoint;
  Hep3Vector fHalfPoint;
  Hep3Vector fEndPoint;
  double fMidDerivative[kStateArrayLength];
  double fTrialDerivative[kStateArrayLength];
  double fTrialState[kStateArrayLength];
  double fStartState[kStateArrayLength];
  double fHalfState[kStateArrayLength];
  double fHalfDerivative[kStateArrayLength];
  double fFullStepState[kStateArrayLength];
  NkMag_EqRhs* fMagEquation;
  double fStoredField[3];
  double fForceCoefficient;
  NkFieldChangeWatch fWatch;
};

#endif
