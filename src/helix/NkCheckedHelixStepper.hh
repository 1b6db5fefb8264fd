#ifndef NK_CHECKEDHELIXSTEPPER_HH
#define NK_CHECKEDHELIXSTEPPER_HH

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkFieldChangeWatch.hh"
#include "steppers/NkMagIntegratorStepper.hh"

// One helix over the whole step in the field at its start, checked against
// the field at its end; units as in host/NkTypes.hh (mm, MeV, CLHEP field
// units).  Integrates slots 0-5 and carries the others.
//
// The step is the exact helix of the start field B0.  The field B1 at the
// step's end measures how far the path strays from it where the field
// varies: with K = -q c_light B / |p| the curvature vector and t the start
// direction, the leading terms of the departure are
//   position  h^2/6 t x (K1 - K0),   direction  h/2 t x (K1 - K0).
// The error estimate bounds them, with the change K1 - K0 in full for its
// part across t (the direction turns over the step, and a change along the
// motion bends it too), a margin for a field that is not linear over the
// step, and a growth with the turning beyond a radian, where the end no
// longer samples the path's field; zero in a uniform field, where the step
// is exact up to rounding.  The direction's departure is of second order in
// h, hence IntegratorOrder 1.
//
// Its use is the uniform field.  In a varying field a first-order step's
// errors add up over a track past what each step's estimate promises, so
// it reports there (steppers/NkFieldChangeWatch.hh, from the same start and
// end fields): a warning, rate-limited per thread, once a step's missed
// turning exceeds its share of the accuracy asked.
// The end's field serves the next step when it starts there (also with its
// momentum rescaled, as when the driver holds |p|), so steps that follow on
// cost one lookup each.
//
// Between such steps the stepper keeps the helix frame (the field's unit
// vector, the direction, |p| and the curvature): |p| stays exactly what it
// was at the first start, and a start in the same field needs neither a
// square root nor a division.  The sine and cosine of half the turning
// angle give the step and its chord distance together.
//
// An equation that moves the spin is refused at construction (a fatal
// report): the spin would not be integrated.
//
// Owns nothing: the equation and its field are only pointed to.  The kept
// field assumes that the field is not changed between steps; a new charge
// or the backward mode is noticed.
class NkCheckedHelixStepper : public NkMagIntegratorStepper {
 public:
  explicit NkCheckedHelixStepper(NkMag_EqRhs* magEquation);
  ~NkCheckedHelixStepper() override;

  // dydx is not read.  yOut may be y.  Errors are signed.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  // Sagitta of the last step's projected circle (its diameter once the
  // step turns 2 pi).
  double DistChord() const override;
  int IntegratorOrder() const override { return 1; }

 private:
  // The helix frame of a start: its direction split along the field
  // (shared by every start in the same field, see fAlong) and across it.
  struct Frame {
    double tangent[3];   // t
    double across[3];    // t - (t.b) b
    double binormal[3];  // b x t
  };
  // The field at one state, bit for bit in slots 0-5, and its frame when
  // a step made it (then the frame is its start's, turned with the step).
  struct FieldRecord {
    double state[6];
    double field[3];
    Frame frame;
    double momentum;  // |p| of a step's end
    bool valid;
    bool fromStep;
  };
  static bool Matches(const FieldRecord& record, const double y[]);
  void FieldAt(const double x[3], double time, double field[3]) const;
  // The start record for y, and its frame unless a step in the same field
  // turned it already.
  void PrepareStart(const double y[]);
  // The frame of the start record from its state and field.
  void SetFrame(double coefficient);

  NkMag_EqRhs* fMagEquation;
  FieldRecord fRecords[2];
  int fStartIndex;
  bool fFrameValid;
  // What every start in the same field and with the same |p| shares.
  double fFieldUsed[3];       // the field it was made from
  double fCoefficientUsed;    // the force coefficient it was made with
  double fFieldUnit[3];       // b
  double fMomentum;           // |p|
  double fInvMomentum;
  double fAlong[3];           // (t.b) b
  double fCurvature;          // signed turning angle per unit length
  double fRadius;             // 1 / fCurvature (0 for a straight line)
  double fProjectedRadius;    // radius of the projected circle (0: none)
  // The last step: its turning angle, the sine squared and cosine of half
  // of it.
  double fAngle;
  double fHalfCos;
  double fHalfSinSq;

  NkFieldChangeWatch fWatch;

  FieldRecord& Start() { return fRecords[fStartIndex]; }
  FieldRecord& End() { return fRecords[1 - fStartIndex]; }
};

#endif
