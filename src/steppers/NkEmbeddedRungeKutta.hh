#ifndef NK_EMBEDDEDRUNGEKUTTA_HH
#define NK_EMBEDDEDRUNGEKUTTA_HH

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
// Owns nothing: the equation and the tableau (static data of the subclass)
// are only pointed to.  Work arrays are members.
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

 private:
  bool IsLastEndState(const double y[]) const;
  // y is at the end point of the last step of a first-same-as-last method
  // with a magnetic equation, whatever its momentum.
  bool IsLastEndPoint(const double y[]) const;

  const Tableau& fTableau;
  // The equation as a magnetic one (null for others), and its force
  // coefficient when the end derivative was formed.
  const NkMag_EqRhs* fMagEquation;
  double fEndCoefficient;
  double fStage[kMaxStages][kStateArrayLength];
  double fStageState[kStateArrayLength];
  double fStart[kStateArrayLength];
  double fEnd[kStateArrayLength];
  double fLastStep;
  bool fHasEndDerivative;
  NkStepFieldRecord fStepFields;
};

#endif
