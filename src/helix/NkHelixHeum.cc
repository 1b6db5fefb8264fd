/*
 * Blends two full-length helices from the same start, one in the given field and one in a field
 * found by two successive samples. The base class's Stepper calls this plain step three times.
 */
#include "helix/NkHelixHeum.hh"

NkHelixHeum::NkHelixHeum(NkMag_EqRhs* equation)
    : NkMagHelicalStepper(equation),
      fStartFieldHelix{},
      fSampleHelix{},
      fSampledFieldHelix{} {}

NkHelixHeum::~NkHelixHeum() = default;

void NkHelixHeum::DumbStepper(const double y[], Hep3Vector B, double h,
                              double yOut[]) {
  AdvanceHelix(y, B, h, fStartFieldHelix);

  // AdvanceHelix leaves slot 7 alone, so this one copy gives both field lookups their time.
  fSampleHelix[7] = y[7];
  AdvanceHelix(y, B, h * kFirstSampleFraction, fSampleHelix);
  Hep3Vector firstField;
  EvaluateField(fSampleHelix, firstField);
  AdvanceHelix(y, firstField, h * kSecondSampleFraction, fSampleHelix);
  Hep3Vector secondField;
  EvaluateField(fSampleHelix, secondField);

  // Full length last, so that the recorded curve is that of the step.
  AdvanceHelix(y, secondField, h, fSampledFieldHelix);

  for (int i = 0; i < kHelixVariables; ++i) {
    yOut[i] = kStartWeight * fStartFieldHelix[i] +
              kSampleWeight * fSampledFieldHelix[i];
  }
}
