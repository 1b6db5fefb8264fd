#ifndef NK_MAGINTEGRATORSTEPPER_HH
#define NK_MAGINTEGRATORSTEPPER_HH

#include <cmath>

#include "equations/NkEquationOfMotion.hh"
#include "track/NkFieldTrack.hh"

struct NkStepFieldRecord;

// One step of an integration method along the path length.  Every array
// that passes through this interface is a twelve-slot state or derivative
// array (track/NkFieldTrack.hh); a stepper integrates the first
// fNumberOfVariables slots and carries the others.  The equation is not
// owned.
class NkMagIntegratorStepper {
 public:
  // Both counts are clamped into 0..kStateArrayLength, so that no loop leaves
  // the arrays; a number of variables outside 6..kStateArrayLength, or one
  // that includes the times with an equation that does not write them, is a
  // fatal report "GeomField0002" (should the host return, the stepper works
  // on the clamped count).
  NkMagIntegratorStepper(NkEquationOfMotion* equation, int numberOfVariables,
                         int numberOfStateVariables = kStateArrayLength);
  virtual ~NkMagIntegratorStepper();

  // Steppers hold work state that refers to their equation; nothing copies
  // one.
  NkMagIntegratorStepper(const NkMagIntegratorStepper&) = delete;
  NkMagIntegratorStepper& operator=(const NkMagIntegratorStepper&) = delete;

  // State after a step of length h from y (derivatives dydx at y) into yOut,
  // and an error estimate for each integrated slot into yErr.
  virtual void Stepper(const double y[], const double dydx[], double h,
                       double yOut[], double yErr[]) = 0;
  // Largest distance between the curve of the last step and its chord.
  virtual double DistChord() const = 0;
  // Derivatives at y; steppers with caches of their own override it.
  virtual void ComputeRightHandSide(const double y[], double dydx[]);
  virtual int IntegratorOrder() const = 0;
  // Factor for the chord finder's first trial of the next step, applied to
  // the step that would have met the delta chord in the last one: below 1
  // where the last step saw the curvature of its path grow, so that the
  // next first trial need not fail.  1 (no change) unless a stepper knows
  // better from its own stages.
  virtual double NextChordStepScale() const { return 1.0; }
  // Called by the driver when an advance ends at y (the end of the last
  // step this stepper made): a stepper that takes the field as constant
  // over its steps may look up the field there once and compare it with
  // the one it took.  Does nothing by default; never changes y.
  virtual void AdvanceEnds(const double /*y*/[]) {}
  // The record of the last step's stages and fields that the Jacobian
  // carrier (NkJacobianStepper) forms each step's Jacobian from; null for a
  // stepper that keeps none.
  virtual const NkStepFieldRecord* StepFieldRecord() const { return nullptr; }

  // False for a stepper whose Stepper never reads its derivative argument
  // (the helical steppers): the chord finder and the driver then skip the
  // start derivatives and the field evaluation they cost.
  bool NeedsStartDerivatives() const { return fNeedsStartDerivatives; }
  // True for a stepper whose Stepper always writes a zero error (the exact
  // helix): a chord trial then need not measure it.
  bool ReportsNoError() const { return fReportsNoError; }

  // The relative accuracy asked of the coming steps, set by the driver and
  // the chord finder: steppers that cannot control their error compare what
  // they see with it and report.  0 until told.
  void SetAccuracyInUse(double eps) { fAccuracyInUse = eps; }
  double GetAccuracyInUse() const { return fAccuracyInUse; }

  NkEquationOfMotion* GetEquationOfMotion() { return fEquation; }
  int GetNumberOfVariables() const { return fNumberOfVariables; }
  int GetNumberOfStateVariables() const { return fNumberOfStateVariables; }

  // The equation's derivatives, bypassing ComputeRightHandSide.
  void RightHandSide(const double y[], double dydx[]) {
    fEquation->RightHandSide(y, dydx);
  }

  // Rescales the spin (slots 9-11) to unit length, unless it is zero or
  // already of unit length within kSpinUnitTolerance.
  static void NormalisePolarizationVector(double y[kStateArrayLength]) {
    const double spinSq = y[9] * y[9] + y[10] * y[10] + y[11] * y[11];
    if (spinSq > 0.0 && std::fabs(spinSq - 1.0) > kSpinUnitTolerance) {
      const double invSpin = 1.0 / std::sqrt(spinSq);
      y[9] *= invSpin;
      y[10] *= invSpin;
      y[11] *= invSpin;
    }
  }

 protected:
  void SetNeedsStartDerivatives(bool needed) { fNeedsStartDerivatives = needed; }
  void SetReportsNoError(bool noError) { fReportsNoError = noError; }
  // NextChordStepScale from the squared mean curvature of the last step and
  // the squared curvature expected over the next: a sagitta grows with
  // curvature times step squared.  Never above 1, never below
  // kSmallestChordStepScale.
  static double ChordStepScaleFor(double meanCurvatureSq,
                                  double nextCurvatureSq) {
    if (!(nextCurvatureSq > meanCurvatureSq)) return 1.0;  // NaN too
    const double scale = std::sqrt(meanCurvatureSq / nextCurvatureSq);
    return scale > kSmallestChordStepScale ? scale : kSmallestChordStepScale;
  }
  static constexpr double kSmallestChordStepScale = 0.5;
  // For steppers of position and momentum only: a fatal report
  // "GeomField0002" from origin when the equation moves the spin, which
  // such a stepper would leave frozen.  The stepper still works on
  // position and momentum should the host return.
  void RefuseSpinEquation(const char* origin) const;

 private:
  // Squared spin lengths this close to 1 are left alone.
  static constexpr double kSpinUnitTolerance = 1e-14;

  // Position and momentum: the fewest variables a stepper integrates.
  static constexpr int kMinIntegratedVariables = 6;
  // Slot of the laboratory time: integrating beyond it integrates a time.
  static constexpr int kLabTimeSlot = 7;

  NkEquationOfMotion* fEquation;
  int fNumberOfVariables;
  int fNumberOfStateVariables;
  bool fNeedsStartDerivatives = true;
  bool fReportsNoError = false;
  double fAccuracyInUse = 0.0;
};

#endif
