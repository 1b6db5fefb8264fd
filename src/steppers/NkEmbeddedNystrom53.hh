#ifndef NK_EMBEDDEDNYSTROM53_HH
#define NK_EMBEDDEDNYSTROM53_HH

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkMagIntegratorStepper.hh"

// Fifth-order Runge-Kutta-Nystrom pair for a charge in a magnetic field, in
// the second-order form of the Lorentz motion
//   dx/ds = u,   du/ds = A = k (u x B(x)),   k = q c_light / |p|,
// with u the unit direction and |p| kept through the step; units as in
// host/NkTypes.hh (mm, MeV, CLHEP field units).  Integrates slots 0-5 and
// carries the others.
//
// The force is linear in u and dear only in x (B is the lookup), so the
// stages share four positions, each with several velocities:
//   x_g = x0 + c_g h u0 + h^2 sum_j abar_gj A_j + h^3 r_g A0',
//   u_i = u0 + h sum_j a_ij A_j,    A_i = k u_i x B(x_g(i)),
// at the start (the field of the last step's end, kept), at two interior
// positions and at the end x1 = x0 + h u0 + h^2 sum bbar_j A_j, whose
// field serves the next step; u1 = u0 + h sum b_j A_j.  So a step costs
// three lookups.  The weights solve the order conditions of the rooted
// trees of y'' = f(y, y') with f linear in y' up to the fifth order, with
// the uniform field's (the stages' rotation alone) to the sixth, and the
// interior positions at the nodes of the four-point Lobatto rule, c =
// (5 -+ sqrt 5)/10, so that a field that changes along the path is
// integrated to the fifth degree, as the sixth-order trees ask; with
// three lookups a step, no such method of one step reaches the fifth
// order.  The extra datum is A0', the rate of the force along the path at
// the start, which the interior positions take to third order in the step:
// it comes from the last step's forces (one weighted sum, exact to O(h^3))
// when the last step ended here with the same force coefficient, and from
// two lookups a quarter step on either side of the start on the tangent
// parabola otherwise (a new start, another particle, a retry much shorter
// than the step the rate came from, or a step after an abrupt change of
// the field, where the last step's forces say nothing about the slope).
// The embedded third-order solution, which also weighs the end force
// A1 = k u1 x B(x1), gives the error estimate, hence IntegratorOrder 3: of
// the fourth order, its weights would sum to the result's at every position
// (four positions, exact for cubics), and the estimate could not see a
// field that jumps between them.  The
// chord distance is that of the quintic Hermite middle of the step's ends
// (positions, directions, forces): no extra lookup.
//
// An equation that moves the spin is refused at construction (a fatal
// report): the spin would not be integrated.
//
// Owns nothing: the equation and its field are only pointed to.  The kept
// fields assume that the equation's charge and field are not changed
// between a step and the next one's start at the same state; every lookup
// of a step is made at its start time (a field that changes with time is
// frozen over a step anyway).
class NkEmbeddedNystrom53 : public NkMagIntegratorStepper {
 public:
  explicit NkEmbeddedNystrom53(NkMag_EqRhs* magEquation);
  ~NkEmbeddedNystrom53() override;

  // dydx is not read: u0 and A0 are the derivatives ComputeRightHandSide
  // gives at y, or, from the end of the last step for the same force
  // coefficient, that step's own u1 and A1 (the same to rounding).  yOut
  // may be y.  Errors are the differences from the embedded solution
  // (signed).
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
  // At the end state of the last step (or the start of the last step): the
  // Lorentz derivatives in the kept field; elsewhere one field lookup.
  void ComputeRightHandSide(const double y[], double dydx[]) override;
  int IntegratorOrder() const override { return 3; }
  // From the curvature at the start and at the end of the last step,
  // extrapolated to the middle of the next.
  double NextChordStepScale() const override;

  // Stages of a step, the end force (the next step's first) not counted.
  static constexpr int kStages = 9;

 private:
  // The field at one state, and the motion a step keeps there.
  struct FieldRecord {
    double state[6];
    double field[3];
    // |p| and 1/|p|: of the state, formed as the equation forms them, at a
    // fresh start; at a step's end the start's, carried on (|p| held).
    double momentum;
    double invMomentum;
    // The direction u, the force A = du/ds and its rate dA/ds, for the
    // equation's force coefficient forceCoefficient (NaN: none kept).
    double direction[3];
    double force[3];
    double forceRate[3];
    double forceCoefficient;
    // Length of the step (or of the probe span) the rate was taken over
    // (infinite: none, probe at the next step): a step well below it
    // probes again, so that the rate's error stays of second order in the
    // step.
    double rateStep;
    bool valid;
  };
  // y is the record's state: slots 0-5 bit for bit.
  static bool Holds(const FieldRecord& record, const double y[]);
  // Field at (x, y, z, t) into field (room for kMaxFieldComponents).
  void LookUp(const double point[4], double field[]) const;
  // |p| of the momentum p, summed as the equation sums it.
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
  // Whether the fields of a step's positions differ by more than a smooth
  // field's do over a step (see kAbruptFieldChange).
  static bool AbruptChange(const double B0[3], const double Bp[3],
                           const double Bq[3], const double B1[3]);
  // The start's force rate from the fields a quarter step of h before and
  // after the start on the tangent parabola (two lookups).
  void ProbeForceRate(const double y[], double h, double coefficient);

  NkMag_EqRhs* fMagEquation;
  // The distance of the last step's quintic Hermite middle from its
  // chord's middle.
  double fChordDistance;
  // The forces at the last step's start and end, each times the step (only
  // their ratio is read).
  double fStartForce[3];
  double fEndForce[3];
  FieldRecord fRecords[2];
  // Into fRecords: the record of the step's start and that of its end.
  FieldRecord* fStart;
  FieldRecord* fEnd;
};

#endif
