#ifndef NK_NYSTROMRK4_HH
#define NK_NYSTROMRK4_HH

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkMagIntegratorStepper.hh"
#include "steppers/NkStepFieldRecord.hh"

// Fourth-order Runge-Kutta-Nystrom step for a charge in a magnetic field,
// written for the second-order form of the Lorentz motion
//   dx/ds = u,   du/ds = (k / |p|) u x B(x),
// k the equation's force coefficient (q c_light; its negative while the
// equation propagates backwards),
// with u the unit direction, |p| kept fixed through the step, and units as
// in host/NkTypes.hh (mm, MeV, CLHEP field units).  The field is looked up
// at the start, the middle and the end of the step through a one-point
// cache: a new lookup happens only when the point has moved further than
// the cache distance from the last one, so a step costs at most two
// lookups.  The error estimate comes from the stage derivatives of the
// same step.  Integrates slots 0-5 and carries 6 and 7.  An equation that
// moves the spin is refused at construction (a fatal report).
//
// Owns nothing: the equation and its field are only pointed to.
class NkNystromRK4 : public NkMagIntegratorStepper {
 public:
  // cacheDistance in mm; 0 looks the field up whenever the point moves.
  NkNystromRK4(NkMag_EqRhs* magEquation, double cacheDistance);
  ~NkNystromRK4() override;

  // The momentum magnitude and the force factor are taken from y itself,
  // so the step is right whether the derivatives came from
  // ComputeRightHandSide or from the equation's RightHandSide.  The
  // direction and its derivative come from dydx.  Errors are absolute
  // values.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  // Distance of the mid point from the line through the start and end
  // points of the last step (not clamped to the segment).
  double DistChord() const override;
  // The Lorentz derivatives (slots 0-5) in the cached field.
  void ComputeRightHandSide(const double y[], double dydx[]) override;
  int IntegratorOrder() const override { return 4; }
  // The fields of the last step: the start one is that of the last
  // ComputeRightHandSide, whose derivatives a step reads.
  const NkStepFieldRecord& LastStepFields() const { return fStepFields; }
  const NkStepFieldRecord* StepFieldRecord() const override {
    return &fStepFields;
  }

 private:
  // Looks the field up at (q, time) unless q lies within the cache
  // distance of the last lookup point; a NaN distance keeps the cache.
  void UpdateFieldCache(const double q[3], double time);
  // Sets the momentum magnitude, its inverse and the force factor from
  // slots 3-5 of y and the equation's force coefficient.
  void SetMomentumFrom(const double y[]);

  NkMag_EqRhs* fMagEquation;
  double fCachedField[3];
  double fCachedPoint[4];
  double fCacheDistanceSq;
  double fFieldFactor;
  double fMomentum;
  double fInvMomentum;
  Hep3Vector fStartPoint;
  Hep3Vector fMidPoint;
  Hep3Vector fEndPoint;
  NkStepFieldRecord fStepFields;
};

#endif
