#ifndef NK_EMBEDDEDRUNGEKUTTA_HH
#define NK_EMBEDDEDRUNGEKUTTA_HH

#include <utility>

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkMagIntegratorStepper.hh"
#include "steppers/NkStepFieldRecord.hh"

// Explicit Runge-Kutta pair with an embedded error estimate, driven by its
// Butcher tableau: dy/ds = f(y) with the equation's units (host/NkTypes.hh).
// The higher-order result is carried on; the error estimate is its
// difference to the embedded lower-order one, so IntegratorOrder is the
// lower order.  With 12 integrated variables the spin is brought back to
// unit length after every step.
//
// Chord distance and start derivative cost no field evaluation:
//  - DistChord takes the state half-way along the last step from the
//    tableau's interpolation weights at theta = 1/2, a combination of the
//    stages the step already has.
//  - When the last stage is evaluated at the result ("first same as last"),
//    the derivative there is kept, and ComputeRightHandSide hands it out
//    again when asked for the same state (its integrated slots bit for bit,
//    so any other state is evaluated afresh, except one at the same point
//    with a magnetic equation: the field kept from the last stage serves,
//    as when the driver holds |p|).  A time that is not
//    integrated is not compared: every lookup of a step is made at its start
//    time, so a field that changes with time is frozen over a step anyway.
//    The cache assumes that the equation's charge and momentum are not
//    changed between a step and the next one's start.
//
// For the plain Lorentz equation (NkMag_UsualEqRhs itself) on 6 variables
// the pairs form the derivatives themselves.  The runtime loop does it with
// the equation's own operations (so the same numbers); the kernels keep the
// stages in registers and take a stage's 1/|p| from the start's exact one
// by a short series (a magnetic force keeps |p|, so a stage's |p| departs
// from the start's only by the truncation error), which agrees with the
// exact reciprocal to rounding: so does their kept end derivative with the
// equation's.
//
// The pairs step with a kernel of their own tableau, known at compile time
// (steppers/NkTableauKernel.hh): Stepper and DistChord here are the same
// arithmetic over a tableau given at run time, for a tableau that has no
// kernel.  Both go through EvaluateStage and FinishEnd, which hold the
// stage lookups and the kept end derivative.
//
// Owns nothing: the equation and the tableau's coefficients (static data of
// the subclass) are only pointed to.  Work arrays are members.
class NkEmbeddedRungeKutta : public NkMagIntegratorStepper {
 public:
  // Stages, stage nodes and weights of one method.  a holds the strictly
  // lower triangle row by row (stage i reads a[i (i-1) / 2 + j], j < i).
  struct Tableau {
    int stages;
    const double* a;
    const double* b;          // weights of the result
    const double* e;          // result weights minus embedded weights
    const double* mid;        // weights of the state at theta = 1/2
    bool firstSameAsLast;     // last stage evaluated at the result
    int order;                // of the embedded (lower-order) solution
  };
  static constexpr int kMaxStages = 13;

  NkEmbeddedRungeKutta(NkEquationOfMotion* equation, int numberOfVariables,
                       const Tableau& tableau);
  ~NkEmbeddedRungeKutta() override;

  // yOut may be the same array as y.  Writes every slot of yOut: the
  // integrated ones from the step, the others copied from y.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  // Distance of the interpolated mid point from the line through the start
  // and end of the last step.
  double DistChord() const override;
  // The kept end derivative when y is the end state of the last step of a
  // first-same-as-last method; the equation's derivatives otherwise.
  void ComputeRightHandSide(const double y[], double dydx[]) override;
  int IntegratorOrder() const override { return fTableau.order; }
  // From the curvature of the path at the start and the end of the last
  // step (|p x dp/ds| / |p|^2, from the first and last stages), extrapolated
  // to the middle of the next.
  double NextChordStepScale() const override;
  // The fields of the last step; the start one is that of the last
  // ComputeRightHandSide.
  const NkStepFieldRecord& LastStepFields() const { return fStepFields; }
  const NkStepFieldRecord* StepFieldRecord() const override {
    return &fStepFields;
  }
  const Tableau& GetTableau() const { return fTableau; }

 protected:
  // The runtime description of a compile-time tableau T, and the step and
  // chord distance of its kernel (steppers/NkTableauKernel.hh).
  template <class T>
  static Tableau TableauOf();
  template <class T>
  void TableauStep(const double y[], const double dydx[], double h,
                   double yOut[], double yErr[]);
  template <class T>
  double TableauDistChord() const;

 private:
  template <class T, int N>
  void TableauStepFor(const double y[], const double dydx[], double h,
                      double yOut[], double yErr[]);
  template <class T, int N, int... I>
  void TableauStages(double h, int nvar, std::integer_sequence<int, I...>);
  template <class T, int N, int I>
  void TableauStage(double h, int nvar);
  // The kernel's step for the plain Lorentz equation on 6 variables: stage
  // states and derivatives in local arrays, the members written once.
  template <class T>
  void LorentzTableauStep(const double y[], const double dydx[], double h,
                          double yOut[], double yErr[]);
  // The Lorentz derivative at state (6 slots, its field looked up at the
  // step's start time) into stage i, and its field into the record.
  void LorentzDerivative(const double state[], int stage);

  // The derivative at the state into stage i, and its field into the
  // record: LorentzDerivative for the plain Lorentz equation, the
  // equation's otherwise.
  void EvaluateStage(const double state[], int stage);
  // What follows the result fEnd of a step of length h: the spin brought
  // back to unit length, the derivative there when it is the last stage
  // (and then kept for the next step's start), the record's step length.
  void FinishEnd(double h);
  // Distance of the mid point from the chord of the last step.
  double ChordDistance(const double mid[3]) const;
  bool IsLastEndState(const double y[]) const;
  // y is at the end point of the last step of a first-same-as-last method
  // with a magnetic equation, whatever its momentum.
  bool IsLastEndPoint(const double y[]) const;

  const Tableau fTableau;
  // The equation as a magnetic one (null for others), and its force
  // coefficient when the end derivative was formed.
  const NkMag_EqRhs* fMagEquation;
  double fEndCoefficient;
  // Whether the pairs form the Lorentz derivatives themselves (see the
  // class comment).
  bool fLorentz;
  double fStage[kMaxStages][kStateArrayLength];
  double fStageState[kStateArrayLength];
  double fStart[kStateArrayLength];
  double fEnd[kStateArrayLength];
  double fLastStep;
  // The mid point of the last step, when the Lorentz kernel formed it (it
  // keeps only the first and last stages).
  double fMid[3];
  bool fMidKnown;
  // 1/|p| at the end of the last step when the Lorentz kernel formed it
  // exactly there (for the kept derivative), else 0.
  double fEndInverseMomentum;
  bool fHasEndDerivative;
  NkStepFieldRecord fStepFields;
};

#endif
