#ifndef NK_HELIXHEUM_HH
#define NK_HELIXHEUM_HH

#include "helix/NkMagHelicalStepper.hh"

// Heun-like helix combination, [mm, MeV, CLHEP field units]
// (helix/NkMagHelicalStepper.hh): 1/4 of the start-field helix plus 3/4 of
// the helix in the field sampled two thirds of the way (reached through a
// sample one third of the way).  Second order in the field gradient, two
// field evaluations per plain step, eight per Stepper call.
class NkHelixHeum : public NkMagHelicalStepper {
 public:
  explicit NkHelixHeum(NkMag_EqRhs* equation);
  ~NkHelixHeum() override;

  void DumbStepper(const double y[], Hep3Vector B, double h,
                   double yOut[]) override;
  int IntegratorOrder() const override { return 2; }

 private:
  // Where the field is sampled, as fractions of the step.
  static constexpr double kFirstSampleFraction = 1.0 / 3.0;
  static constexpr double kSecondSampleFraction = 0.6666666666666666;
  // Weights of the start-field and sampled-field helices.
  static constexpr double kStartWeight = 0.25;
  static constexpr double kSampleWeight = 0.75;

  double fStartFieldHelix[kStateArrayLength];
  double fSampleHelix[kStateArrayLength];
  double fSampledFieldHelix[kStateArrayLength];
};

#endif
