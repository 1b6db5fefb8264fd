#ifndef NK_EMBEDDEDNYSTROM43_HH
#define NK_EMBEDDEDNYSTROM43_HH

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkMagIntegratorStepper.hh"
#include "steppers/NkStepFieldRecord.hh"

// Runge-Kutta-Nystrom pair for a charge in a magnetic field, in the
// second-order form of the Lorentz motion
//   dx/ds = u,   du/ds = A = k (u x B(x)),   k = q c_light / |p|,
// with u the unit direction and |p| kept through the step; units as in
// host/NkTypes.hh (mm, MeV, CLHEP field units).  Integrates slots 0-5 and
// carries the others.
//
// The field is looked up at three positions per step: the start (the field
// of the last step's end, kept), the middle, and the end point of the step
// itself, whose field serves the next step.  So a step costs two lookups,
// and ComputeRightHandSide at the end state of the last step none.  The
// start derivative is the stepper's own (the chord finder and the driver
// need not form it: NeedsStartDerivatives is false).
//   A1 = k u0 x B0                       (in the start record's field)
//   xm = x0 + h/2 u0 + h^2/8 A1 + h^3/48 A1'  -> Bm
//   A2 = k (u0 + h/2 A1) x Bm,  A3 = k (u0 + h/2 A2) x Bm
//   x1 = x0 + h u0 + h^2/6 (A1 + A2 + A3)     -> B1
//   A4 = k (u0 + h A3) x B1
//   u1 = u0 + h/6 (A1 + 2 A2 + 2 A3 + A4),   A5 = k u1 x B1.
// A1' = k (A1 x B0 + u0 x dB/ds) is the rate of change of the force at the
// start; without its term the middle position is of second order and, in a
// varying field, the velocity of third.  It comes from the last step's
// forces A1, (A2 + A3)/2 and A5 (their parabola's slope at its end) when
// the force coefficient is the same, plus h/8 times the parabola's second
// derivative A1'' (the middle position's h^4/384 A1'' term) when the last
// two steps' second derivatives agree (a field smooth on the steps' scale;
// across the cell faces of a map they do not); a step that does not start where the
// last one ended, or whose force coefficient differs, looks the field up
// half a step ahead on the tangent instead (one more lookup, and one more
// for each retry shorter than half the probed step; a new start costs its
// own lookup as well).  So does a step after one across which the field
// changed abruptly (a hard edge): the parabola's slope there is an
// artefact of the jump.  The result is of fourth order; the embedded
// solution, of third (x^ = x0 + h u0 + h^2 (A1/3 + A5/6),
// u^ = u1 - h/6 (A4 - A5)), gives the error estimate, hence
// IntegratorOrder 3.  The chord distance is that of the Hermite mid point
// of the step's ends: no extra lookup.
//
// An equation that moves the spin is refused at construction (a fatal
// report): the spin would not be integrated.
//
// Owns nothing: the equation and its field are only pointed to.  The kept
// fields assume that the equation's charge and field are not changed
// between a step and the next one's start at the same state; they are
// reused at a later time, as every lookup of a step is made at its start
// time (a field that changes with time is frozen over a step anyway).
class NkEmbeddedNystrom43 : public NkMagIntegratorStepper {
 public:
  explicit NkEmbeddedNystrom43(NkMag_EqRhs* magEquation);
  ~NkEmbeddedNystrom43() override;

  // dydx is not read: u0 and A1 are the derivatives ComputeRightHandSide
  // gives at y, or, from the end of the last step for the same force
  // coefficient, that step's own u1 and A5 (the same to rounding).  yOut
  // may be y.
  // Errors are the differences from the embedded solution (signed).
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
  // At the end state of the last step (or the start of the last step): the
  // Lorentz derivatives in the kept field; elsewhere one field lookup.
  void ComputeRightHandSide(const double y[], double dydx[]) override;
  int IntegratorOrder() const override { return 3; }
  // From the curvature in the middle and at the end of the last step,
  // extrapolated to the middle of the next.
  double NextChordStepScale() const override;
  // The fields of the last step: start, middle (twice) and end.
  const NkStepFieldRecord& LastStepFields() const { return fStepFields; }
  const NkStepFieldRecord* StepFieldRecord() const override {
    return &fStepFields;
  }

 private:
  // The field at one state, and the motion a step keeps there.
  struct FieldRecord {
    double state[6];
    double field[3];
    // |p| the steps from here hold and 1/|p|: formed as the equation forms
    // them at a state looked up afresh or at a new start, carried on from
    // a step's start to its end and to an end rescaled by rounding (the
    // same to rounding, and off the steps' chain of dependent operations).
    double momentum;
    double invMomentum;
    // The direction u, the force A = du/ds and its rate dA/ds, for the
    // equation's force coefficient forceCoefficient (NaN: none kept).
    double direction[3];
    double force[3];
    double forceRate[3];
    // d2A/ds2 for the next step (zero where it is not known well), and the
    // one the step that ended here saw, whether used or not.
    double forceCurvature[3];
    double curvatureSeen[3];
    double forceCoefficient;
    // Step of the tangent probe that gave the rate (0 when it came from a
    // step's stages, infinite when a step's stages could not give it): a
    // step well below it probes again, so that the rate stays of first
    // order in the step.
    double probeStep;
    bool valid;
  };
  // y is the record's state: slots 0-5 bit for bit.
  static bool Holds(const FieldRecord& record, const double y[]);
  // Field at (x, y, z, t) into field (room for kMaxFieldComponents).
  void LookUp(const double point[4], double field[]) const;
  // |p| of the momentum p as the equation forms it.
  static double EquationMomentum(const double p[3]);
  // |p| and 1/|p| of the momentum p into the record.
  static void SetMomentum(FieldRecord& record, const double p[3]);
  // The last step's end becomes the start (the two records swap roles).
  void TakeEnd();
  // The last step's end becomes the start for y at its point with its
  // momentum rescaled by rounding (|p| held): true when it did.
  bool TakeRescaledEnd(const double y[]);
  // The start record describes y, looked up afresh.
  void Refresh(const double y[]);
  // The equation's derivatives at y (the start record's state) in the
  // start record's field, slots 0-5, for the force coefficient and 1/|p|
  // given.
  void StartDerivatives(const double y[], double coefficient,
                        double invMomentum, double dydx[]) const;
  // Whether the fields at a step's start, middle and end differ by more
  // than a smooth field's do over a step (see kAbruptFieldChange).
  static bool AbruptChange(const double B0[3], const double Bm[3],
                           const double B1[3]);
  // The start's force rate from the field half a step of h ahead on the
  // tangent (one lookup).
  void ProbeForceRate(const double y[], double h, double coefficient);

  NkMag_EqRhs* fMagEquation;
  // The length of the offset of the last step's Hermite interpolant's
  // middle from its chord's middle.
  double fChordDistance;
  // The curvature vector of the last step in its middle (twice it) and at
  // its end, both times the same factor.
  double fMidForce[3];
  double fEndForce[3];
  FieldRecord fRecords[2];
  // Into fRecords: the record of the step's start and that of its end.
  FieldRecord* fStart;
  FieldRecord* fEnd;
  NkStepFieldRecord fStepFields;
};

#endif
