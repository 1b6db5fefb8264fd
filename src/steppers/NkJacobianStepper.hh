#ifndef NK_JACOBIANSTEPPER_HH
#define NK_JACOBIANSTEPPER_HH

#include "steppers/NkMagIntegratorStepper.hh"
#include "steppers/NkStepFieldRecord.hh"
#include "track/NkFieldTrack.hh"
#include "track/NkFreeJacobian.hh"
#include "track/NkSurfaceFrame.hh"

class NkMag_EqRhs;
class NkMagneticField;

// A stepper that steps with another one and carries, beside the state, the
// Jacobian of the free parameters (track/NkFreeJacobian.hh) of the end state
// with respect to those of the start, for
//   dx/ds = u,  dt/ds = E / (p c_light),  du/ds = c_light (q/p) u x B(x)
// [mm, ns, MeV, CLHEP field units; host/NkTypes.hh].  It is built on the
// stepper's own last step (its NkStepFieldRecord): each stage's derivative
// with respect to the start state, in the stage fields the step used, is
// carried through the same tableau (the semi-analytic method of Bugge and
// Myrheim, NIM 179 (1981) 365), so it costs no field evaluation; for the
// exact helix the step's Jacobian is the helix's own, in closed form.  For a
// step-doubling stepper (NkClassicalRK4) it is that of the one full step.
//
// Give it to the driver (or the chord finder's driver) in place of the
// stepper.  Only accepted steps count: a trial is kept aside until the next
// step starts at its end (accepted) or at its start again (rejected); a step
// from anywhere else breaks the chain, and GetJacobian refuses until the
// next Reset.  A driver that rescales the momentum after a step (holding
// |p|) breaks it as well.
//
// The field gradient term u x (dB/dx dx) is left out unless switched on.
// Left out, the Jacobian is that of the motion in the stage fields frozen in
// space: the position no longer moves the field, and the error is first
// order in the gradient.  Measured in the solenoid NkDELPHIMagField for a
// 500 MeV/c track over 1 m from near the axis, in units of 1 m, 1 ns, the
// unit direction and 1 % of q/p: elements off by up to 9e-2 without it
// (d position / d position, which should be 1 + 2e-3 and +-3e-2 off the
// diagonal, stays the identity; d position / d direction is off by 8 %),
// and by below 1e-6 with it.  In that field sampled in a map of 10 mm
// cells, whose interpolated gradient jumps at the cell faces, the host must
// end steps at the faces (README, "Fields with a scale of their own"):
// then below 2e-7 for every stepper; steps that cross faces integrate the
// kinks, up to 1.7e-5 off (the long steps of NkEmbeddedRK54).  A stage's
// gradient is looked up a hair inside its step, so that a step ending on a
// face takes its own cell's.  Switched on, the gradient of a
// uniform field is known to vanish; a field that gives its own gradient
// (NkMagneticField::GetFieldGradient: the quadrupole, a field map) is
// asked for it; any other is taken by central differences, six field
// evaluations per stage.
//
// Owns nothing: the stepper, its record and its equation are only pointed
// to.  Work arrays are members; a step allocates nothing.  One per thread,
// as its stepper.
class NkJacobianStepper : public NkMagIntegratorStepper {
 public:
  // stepFields is the stepper's LastStepFields().  The stepper's equation
  // must be a magnetic one (NkMag_EqRhs); any other is a fatal report
  // "GeomField0002".
  NkJacobianStepper(NkMagIntegratorStepper* stepper,
                    const NkStepFieldRecord& stepFields);
  ~NkJacobianStepper() override;

  // The record of a stepper that keeps one (NkClassicalRK4, NkNystromRK4,
  // NkEmbeddedRungeKutta and its pairs, NkEmbeddedNystrom43,
  // NkExactHelixStepper); null for any other.
  static const NkStepFieldRecord* FieldsOf(
      const NkMagIntegratorStepper* stepper);

  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override { return fStepper->DistChord(); }
  void ComputeRightHandSide(const double y[], double dydx[]) override {
    fStepper->ComputeRightHandSide(y, dydx);
  }
  int IntegratorOrder() const override { return fStepper->IntegratorOrder(); }
  // The stepper wrapped sees the end of each advance, as it would unwrapped.
  void AdvanceEnds(const double y[]) override { fStepper->AdvanceEnds(y); }
  double NextChordStepScale() const override {
    return fStepper->NextChordStepScale();
  }

  // The Jacobian becomes the identity at the track's state; its rest mass
  // is the one the time derivatives use.
  void Reset(const NkFieldTrack& start);
  // The Jacobian from the last Reset to the end state given (slots 0-5 of a
  // state array, or a track).  False, and J untouched, when no Reset was
  // made, the chain of accepted steps was broken, or the state is not the
  // end of the last accepted step.
  bool GetJacobian(const double yEnd[], NkFreeJacobian& J);
  bool GetJacobian(const NkFieldTrack& end, NkFreeJacobian& J);

  // The Jacobian of the bound parameters (track/NkSurfaceFrame.hh) from
  // startFrame, at the track of the last Reset, to endFrame at end, with
  // the path-length correction to the end surface; a covariance follows as
  // NkSurfaceFrame::Transport(T, C, C').  False as GetJacobian, or for an
  // end that runs along its surface.  One field evaluation (at the end),
  // off the advance path.
  bool GetBoundJacobian(const NkSurfaceFrame& startFrame,
                        const NkSurfaceFrame& endFrame,
                        const NkFieldTrack& end,
                        NkSurfaceFrame::BoundMatrix& T);
  // The derivatives of the free parameters along the path at the track:
  // (u, E / (p c_light), du/ds, 0), the field looked up there.
  void PathDerivative(const NkFieldTrack& track, double w[8]) const;

  // The stepper wrapped.
  const NkMagIntegratorStepper* Wrapped() const { return fStepper; }

  void SetFieldGradient(bool use) { fUseGradient = use; }
  bool UsesFieldGradient() const { return fUseGradient; }

  // The Jacobian of one step of the scheme in record over record.step from
  // the state y (slots 0-5; the time is not read), for the force
  // coefficient k of dp/ds = k (p/|p|) x B and the charge q [eplus] and
  // mass [MeV] of the particle.  With gradient, stage gradients come from
  // the equation's field.
  void StepJacobian(const NkStepFieldRecord& record, const double y[],
                    double forceCoefficient, double charge, double mass,
                    NkFreeJacobian& J);

 private:
  // A trial kept aside until it is known to be accepted.
  struct PendingStep {
    NkStepFieldRecord fields;
    double start[kStateArrayLength];
    double end[6];
    double forceCoefficient;
    double charge;
    bool usable;
  };
  // Slots 0-5, bit for bit.
  static bool SameState(const double a[], const double b[]);
  // Books the kept trial as accepted or rejected from the start of the next
  // step or request.
  void Follow(const double y[]);
  void Commit();
  // dB/dx at the point (row: field component, column: coordinate).
  void FieldGradient(const double x[3], double time, double G[3][3]) const;

  NkMagIntegratorStepper* fStepper;
  const NkStepFieldRecord* fStepFields;
  NkMag_EqRhs* fMagEquation;
  bool fUniformField;
  // The equation's field, when magnetic: asked for its own gradient first.
  const NkMagneticField* fMagField = nullptr;
  bool fUseGradient = false;

  bool fActive = false;
  bool fBroken = false;
  bool fHasPending = false;
  // No step of the chain has had the gradient term: its position columns
  // are those of the identity and its direction rows vanish there, so a
  // step without the term moves only the direction and q/p columns.
  bool fPositionFree = true;
  // d(dt/d(q/p))/ds of the chain, from its first step.
  bool fTimeRateKnown = false;
  double fTimeRate = 0.0;
  double fMass = 0.0;
  double fChainEnd[6] = {};
  double fStartFree[NkFreeJacobian::kSize] = {};
  PendingStep fPending;
  NkFreeJacobian fJacobian;
  NkFreeJacobian fStep;

  // Per stage: position, direction, force du/ds, and the derivatives of
  // the position, direction and force with respect to the 8 start
  // parameters.
  double fX[NkStepFieldRecord::kMaxStages][3];
  double fU[NkStepFieldRecord::kMaxStages][3];
  double fK[NkStepFieldRecord::kMaxStages][3];
  double fDX[NkStepFieldRecord::kMaxStages][3][NkFreeJacobian::kSize];
  double fDU[NkStepFieldRecord::kMaxStages][3][NkFreeJacobian::kSize];
  double fDK[NkStepFieldRecord::kMaxStages][3][NkFreeJacobian::kSize];
};

#endif
