// The host machinery of one chord step: what AdvanceChordLimited costs
// beyond its stepper and field (the chord finder's search, the driver's
// quick trial and the loads and stores of the track state).
//
// HostMachinery/<stepper>/<free|held>: a 1 GeV/c mu- in a uniform 2 T
// field, one AdvanceChordLimited of at most 1 km per iteration, accuracy
// 1e-5; timed per chord step.  HostMachinery/<stepper>/stepper_alone times
// the same stepper's step and chord distance from the states such a loop
// reaches, so that the difference of the two is the machinery.
//   ExactHelix: the one-lookup helix without an error estimate;
//   ArcStandIn: a stand-in that moves on a straight line and reports the
//     sagitta of the 2 T circle, so that nearly all that is timed is the
//     machinery itself (its step is a dozen instructions).
// Counters: trials (stepper calls) per chord step.
#include <benchmark/benchmark.h>

#include <cmath>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "steppers/NkMagIntegratorStepper.hh"

namespace {

const double kMinimumStep = 0.01 * CLHEP::mm;
const double kMaximumStep = 1.0 * CLHEP::km;
constexpr double kAccuracy = 1e-5;
const double kMass = 105.6583755 * CLHEP::MeV;
const double kMomentum = 1.0 * CLHEP::GeV;
const double kField = 2.0 * CLHEP::tesla;

// Straight steps with the chord distance of a circle of the track's radius
// in kField: h^2 / (8 R).  No error, no field lookup.
class ArcStandIn : public NkMagIntegratorStepper {
 public:
  explicit ArcStandIn(NkMag_EqRhs* equation)
      : NkMagIntegratorStepper(equation, 6),
        fInvEightRadius(1.0 / (8.0 * kMomentum /
                               (NkMag_EqRhs::fUnitConstant * kField))) {
    SetNeedsStartDerivatives(false);
    SetReportsNoError(true);
  }
  void Stepper(const double y[], const double /*dydx*/[], double h,
               double yOut[], double yErr[]) override {
    const double invMomentum =
        1.0 / std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
    for (int i = 0; i < kStateArrayLength; ++i) yOut[i] = y[i];
    for (int i = 0; i < 3; ++i) yOut[i] = y[i] + h * invMomentum * y[3 + i];
    for (int i = 0; i < 6; ++i) yErr[i] = 0.0;
    fLastStep = h;
  }
  double DistChord() const override {
    return fLastStep * fLastStep * fInvEightRadius;
  }
  int IntegratorOrder() const override { return 4; }

 private:
  double fInvEightRadius;
  double fLastStep = 0.0;
};

enum class Mode { kFree, kHeld, kStepperAlone };

template <class S>
void HostMachinery(benchmark::State& state, Mode mode) {
  NkUniformMagField field(Hep3Vector(0.0, 0.0, kField));
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMass);
  S stepper(&equation);
  NkChordFinder finder(new NkMagInt_Driver(kMinimumStep, &stepper, 6, 1));
  finder.SetHoldMomentumMagnitude(mode == Mode::kHeld);
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, Hep3Vector(1.0, 0.0, 1.0).unit() * kMomentum, kMass,
      -1.0);
  // A few steps first, so that the chord finder's estimate has settled.
  for (int i = 0; i < 10; ++i) {
    finder.AdvanceChordLimited(track, kMaximumStep, kAccuracy, Hep3Vector(),
                               0.0);
  }
  const double step = finder.GetUnconstrainedStepEstimate();
  const long trialsBefore = finder.GetTotalNoTrials();
  long chordSteps = 0;
  double y[kStateArrayLength], yOut[kStateArrayLength],
      yErr[kStateArrayLength], dydx[kStateArrayLength] = {};
  track.StoreToArray(y);
  for (auto _ : state) {
    if (mode == Mode::kStepperAlone) {
      stepper.Stepper(y, dydx, step, yOut, yErr);
      benchmark::DoNotOptimize(stepper.DistChord());
      for (int i = 0; i < 6; ++i) y[i] = yOut[i];
    } else {
      finder.AdvanceChordLimited(track, kMaximumStep, kAccuracy, Hep3Vector(),
                                 0.0);
    }
    ++chordSteps;
  }
  benchmark::DoNotOptimize(y);
  if (mode != Mode::kStepperAlone && chordSteps > 0) {
    state.counters["trials_per_step"] =
        static_cast<double>(finder.GetTotalNoTrials() - trialsBefore) /
        static_cast<double>(chordSteps);
  }
}

#define NK_HOST_MACHINERY(name, type)                                 \
  void name##Machinery(benchmark::State& state, Mode mode) {          \
    HostMachinery<type>(state, mode);                                 \
  }                                                                   \
  BENCHMARK_CAPTURE(name##Machinery, free, Mode::kFree)               \
      ->Name("HostMachinery/" #name "/free");                         \
  BENCHMARK_CAPTURE(name##Machinery, held, Mode::kHeld)               \
      ->Name("HostMachinery/" #name "/held");                         \
  BENCHMARK_CAPTURE(name##Machinery, alone, Mode::kStepperAlone)      \
      ->Name("HostMachinery/" #name "/stepper_alone");

NK_HOST_MACHINERY(ExactHelix, NkExactHelixStepper)
NK_HOST_MACHINERY(ArcStandIn, ArcStandIn)

}  // namespace
