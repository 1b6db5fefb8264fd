#ifndef NK_RKG3_STEPPER_HH
#define NK_RKG3_STEPPER_HH

#include "equations/NkMag_EqRhs.hh"
#include "steppers/NkMagIntegratorStepper.hh"

// Fourth-order Runge-Kutta-Nystrom step for a charge in a magnetic field:
//   d2x/ds2 = dT/ds = (q c_light / |p|) T x B,   T = p/|p|
// [mm, MeV, CLHEP field units; host/NkTypes.hh].  The position advances with
// the direction and its derivative; the momentum is rebuilt as direction
// changes times the start magnitude.  The second and third stages share a
// position, so a plain step looks the field up twice.  Errors by step
// doubling with the fixed correction 1/15: six field lookups per Stepper
// call.  Integrates slots 0-5, passes kinetic energy and time through.  An
// equation that moves the spin is refused at construction (a fatal report).
//
// The equation is not owned; the stage arrays are local to a call.
class NkRKG3_Stepper : public NkMagIntegratorStepper {
 public:
  explicit NkRKG3_Stepper(NkMag_EqRhs* equation);
  ~NkRKG3_Stepper() override;

  // yOut may be the same array as y.  Writes slots 0-7 of yOut.
  void Stepper(const double y[], const double dydx[], double h, double yOut[],
               double yErr[]) override;
  double DistChord() const override;
  int IntegratorOrder() const override { return 4; }

  // One plain step of length h from yIn (derivatives dydx at yIn) into slots
  // 0-7 of yOut; field[] (kMaxFieldComponents doubles) receives the field at
  // the estimated end point, where it was last looked up.
  void StepNoErr(const double yIn[], const double dydx[], double h,
                 double yOut[], double field[]);

  // Retired interface: always a fatal report "GeomField0001".
  void StepWithEst(const double yIn[], const double dydx[], double h,
                   double yOut[], double& alpha2, double& beta2,
                   const double B1[], double B2[]);

 private:
  // Nystrom weights and stage offsets.
  static constexpr double kSixth = 0.16666666666666666;
  static constexpr double kStageCurvature = 0.125;  // h^2/8 at mid-step
  // Richardson factor 1/(2^4 - 1) of the step doubling.
  static constexpr double kDoublingCorrection = 0.06666666666666667;
  // Slots integrated by this stepper: position and momentum.
  static constexpr int kIntegrated = 6;

  Hep3Vector fStartPoint;
  Hep3Vector fHalfPoint;
  Hep3Vector fEndPoint;
};

#endif
