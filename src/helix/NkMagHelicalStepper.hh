#ifndef NK_MAGHELICALSTEPPER_HH
#define NK_MAGHELICALSTEPPER_HH

#include <CLHEP/Units/PhysicalConstants.h>

#include <cmath>

#include "equations/NkMag_EqRhs.hh"
#include "host/NkTypes.hh"
#include "steppers/NkMagIntegratorStepper.hh"

// Base of the steppers that follow the exact helix of a charge in a field
// taken as uniform over (part of) the step.  With B^ the field direction,
// T^ = p/|p|, v_par = (B^.T^) B^, v_perp = T^ - v_par, the turning rate
// k = -q c_light |B| / |p| and R = 1/k:
//   x(s) = x0 + R (sin(ks) v_perp + (1 - cos(ks)) B^ x T^) + s v_par
//   p(s) = |p| (cos(ks) v_perp + sin(ks) B^ x T^ + v_par)
// [mm, MeV, CLHEP field units; see host/NkTypes.hh].  q c_light is the
// equation's force coefficient, read at every helix advance, so that a
// helix turns the other way while the equation propagates backwards.  Only
// position and momentum (slots 0-5) are advanced: Stepper and DumbStepper
// write slots 0-5 of their output and nothing else; an equation that moves
// the spin is refused at construction (a fatal report).
//
// Every field lookup of a step is made at the laboratory time of the step's
// start (slot 7 of the input state): a helical step does not integrate the
// time, so that is the time it has.
//
// A helical step never reads the derivatives passed to Stepper, so these
// steppers tell the chord finder and the driver to skip them; a subclass
// whose Stepper does read them calls SetNeedsStartDerivatives(true).
//
// The equation is not owned.  Work arrays are members; a step allocates
// nothing.
class NkMagHelicalStepper : public NkMagIntegratorStepper {
 public:
  explicit NkMagHelicalStepper(NkMag_EqRhs* equation);
  ~NkMagHelicalStepper() override;

  // Two half steps against one full step, each a DumbStepper; the output is
  // the two-half-step state, not extrapolated.  dydx is not read.  yOut may
  // be the same array as yInput.
  void Stepper(const double yInput[], const double dydx[], double hstep,
               double yOut[], double yErr[]) override;
  // Sagitta of the last helix advance, from its turning angle and the
  // radius of its projected circle (the diameter once it turns 2 pi).
  double DistChord() const override;

  // One plain step of length h from y in the field vector B, into slots
  // 0-5 of yOut.
  virtual void DumbStepper(const double y[], Hep3Vector B, double h,
                           double yOut[]) = 0;

  // The curve of the last helix advance: absolute turning angle (1 after a
  // straight line), radius of curvature (the length after a straight line)
  // and radius of the projected circle (0 after a straight line).
  double GetCurveAngle() const { return fCurveAngle; }
  double GetCurveRadius() const { return fCurveRadius; }
  double GetHelixRadius() const { return fHelixRadius; }
  void SetCurveAngle(double angle) { fCurveAngle = angle; }
  void SetCurveRadius(double radius) { fCurveRadius = radius; }
  void SetHelixRadius(double radius) { fHelixRadius = radius; }

  // c_light in mm/ns, as NkMag_EqRhs::fUnitConstant.
  static const double fUnitConstant;

 protected:
  // Position and momentum after a path length h on the helix of yIn in the
  // field B into yHelix, and after 2h into yHelix2 unless it is null.
  // Records the curve of the advance.  yHelix may be yIn.
  void AdvanceHelix(const double yIn[], Hep3Vector B, double h, double yHelix[],
                    double yHelix2[] = nullptr);

  // Field at the position (slots 0-2) and laboratory time (slot 7) of y.
  void EvaluateField(const double y[], Hep3Vector& B) const {
    const double point[4] = {y[0], y[1], y[2], y[7]};
    // Room for every component a field may write; B is read, and zero
    // where a field leaves it.
    double field[kMaxFieldComponents];
    field[0] = field[1] = field[2] = 0.0;
    fMagEquation->GetFieldValue(point, field);
    B.set(field[0], field[1], field[2]);
  }

  // Signed inverse radius of curvature [1/mm]; negative for a positive
  // charge.
  double InverseRadius(double momentumMag, double fieldMag) const {
    return InverseRadiusOf(Charge(), 1.0 / momentumMag, fieldMag);
  }
  static double InverseRadiusOf(double charge, double invMomentumMag,
                                double fieldMag) {
    return (-fUnitConstant * charge * invMomentumMag) * fieldMag;
  }

  // Explicit-Euler helix step: two half helices, the second in the field at
  // the half-way point, against the start-field helix continued to the full
  // length.  startField is the field at yInput.  The recorded curve is that
  // of both halves together, so that DistChord describes the whole step.
  void HelixHalvesAgainstWhole(const double yInput[], Hep3Vector startField,
                               double step, double yOut[], double yErr[]);

  static constexpr int kHelixVariables = 6;

  // |q c_light| of the equation, the curvature per field unit times |p|.
  double CoefficientMagnitude() const {
    return std::fabs(fMagEquation->GetForceCoefficient() / CLHEP::eplus);
  }

 private:
  // Charge in units of eplus, from the force coefficient q c_light the
  // equation applies (its negative while it propagates backwards, which
  // turns the helix the other way).
  double Charge() const {
    return fMagEquation->GetForceCoefficient() /
           (CLHEP::eplus * CLHEP::c_light);
  }

  // Below these the advance is a straight line [1/mm, CLHEP field units].
  static constexpr double kStraightInverseRadius = 1e-10;
  static constexpr double kStraightField = 1e-12;
  // At and below this turning angle the short series are used for sin and
  // cos: accurate to 3e-15 there and cheaper.
  static constexpr double kSeriesAngleLimit = 0.005;
  // Taylor coefficients of sin and cos.
  static constexpr double kSinCubic = 1.0 / 6.0;
  static constexpr double kCosSquare = 0.5;
  static constexpr double kCosQuartic = 1.0 / 24.0;

  NkMag_EqRhs* fMagEquation;
  double fCurveAngle;
  double fCurveRadius;
  double fHelixRadius;
  double fStepStart[kStateArrayLength];
  double fHalfStep[kStateArrayLength];
  double fFullStep[kStateArrayLength];
};

#endif
