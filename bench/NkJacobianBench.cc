// The cost of carrying the free Jacobian (NkJacobianStepper) in the host
// loop.
//
// Jacobian/<stepper>/<bare|carried|carried_gradient>: a 500 MeV/c pion
// from near the axis of the detector solenoid (NkDELPHIMagField) over 1 m
// through AdvanceChordLimited at accuracy 1e-6, the Jacobian asked for at
// the end; timed per track.  Counters: host-loop calls (advances) and
// stepper calls (trials) per track, ns per advance.
//
// Jacobian/<stepper>/paired: the bare and the carried track in turn in
// every iteration, each timed on its own, for their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkJacobianStepper.hh"
#include "steppers/NkNystromRK4.hh"

namespace {

const double kMinimumStep = 0.01 * CLHEP::mm;
const double kLength = 1.0 * CLHEP::m;
constexpr double kAccuracy = 1e-6;
const double kMass = 139.57 * CLHEP::MeV;
const double kMomentum = 500.0 * CLHEP::MeV;

NkDELPHIMagField gSolenoid;

enum class Mode { kBare, kCarried, kCarriedGradient };

template <class S>
void JacobianTrack(benchmark::State& state, S* (*make)(NkMag_EqRhs*),
                   Mode mode) {
  NkMag_UsualEqRhs equation(&gSolenoid);
  equation.SetChargeMomentumMass(+1.0, kMomentum, kMass);
  std::unique_ptr<S> stepper(make(&equation));
  NkJacobianStepper carrier(stepper.get(), stepper->LastStepFields());
  carrier.SetFieldGradient(mode == Mode::kCarriedGradient);
  NkMagIntegratorStepper* used = mode == Mode::kBare
                                     ? static_cast<NkMagIntegratorStepper*>(
                                           stepper.get())
                                     : &carrier;
  NkChordFinder finder(&gSolenoid, kMinimumStep, used);
  const Hep3Vector p = Hep3Vector(0.8, 0.3, 0.5).unit() * kMomentum;
  long advances = 0;
  long answered = 0;
  NkFreeJacobian J;
  for (auto _ : state) {
    NkFieldTrack track = NkFieldTrack::FromMomentum(
        Hep3Vector(12.0, -30.0, 5.0), 0.0, p, kMass, +1.0);
    if (mode != Mode::kBare) carrier.Reset(track);
    while (track.GetCurveLength() < kLength - 1e-9) {
      finder.AdvanceChordLimited(track, kLength - track.GetCurveLength(),
                                 kAccuracy, Hep3Vector(), 0.0);
      ++advances;
    }
    if (mode != Mode::kBare && carrier.GetJacobian(track, J)) ++answered;
    benchmark::DoNotOptimize(J);
  }
  const double tracks = static_cast<double>(state.iterations());
  state.counters["advances"] = advances / tracks;
  state.counters["answered"] = answered / tracks;
  // Seconds per advance, shown in ns.
  state.counters["time_per_advance"] = benchmark::Counter(
      static_cast<double>(advances),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Bare and carried tracks in turn, each timed on its own: the ratio of
// their times holds under a load that changes from second to second, as
// both see the same load.  Counters: bare_us and carried_us per track, and
// their ratio.
template <class S>
void JacobianPaired(benchmark::State& state, S* (*make)(NkMag_EqRhs*)) {
  NkMag_UsualEqRhs equation(&gSolenoid);
  equation.SetChargeMomentumMass(+1.0, kMomentum, kMass);
  std::unique_ptr<S> bareStepper(make(&equation));
  std::unique_ptr<S> stepper(make(&equation));
  NkJacobianStepper carrier(stepper.get(), stepper->LastStepFields());
  NkChordFinder bareFinder(&gSolenoid, kMinimumStep, bareStepper.get());
  NkChordFinder finder(&gSolenoid, kMinimumStep, &carrier);
  const Hep3Vector p = Hep3Vector(0.8, 0.3, 0.5).unit() * kMomentum;
  using Clock = std::chrono::steady_clock;
  Clock::duration bare{}, carried{};
  NkFreeJacobian J;
  long answered = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      const bool carry = (pass == 0) == (state.iterations() % 2 == 0);
      NkChordFinder& f = carry ? finder : bareFinder;
      const Clock::time_point start = Clock::now();
      NkFieldTrack track = NkFieldTrack::FromMomentum(
          Hep3Vector(12.0, -30.0, 5.0), 0.0, p, kMass, +1.0);
      if (carry) carrier.Reset(track);
      while (track.GetCurveLength() < kLength - 1e-9) {
        f.AdvanceChordLimited(track, kLength - track.GetCurveLength(),
                              kAccuracy, Hep3Vector(), 0.0);
      }
      if (carry && carrier.GetJacobian(track, J)) ++answered;
      benchmark::DoNotOptimize(J);
      (carry ? carried : bare) += Clock::now() - start;
    }
  }
  const double tracks = static_cast<double>(state.iterations());
  const double bareUs = std::chrono::duration<double, std::micro>(bare).count();
  const double carriedUs =
      std::chrono::duration<double, std::micro>(carried).count();
  state.counters["bare_us"] = bareUs / tracks;
  state.counters["carried_us"] = carriedUs / tracks;
  state.counters["ratio"] = bareUs > 0.0 ? carriedUs / bareUs : 0.0;
  state.counters["answered"] = answered / tracks;
}

NkClassicalRK4* MakeClassical(NkMag_EqRhs* e) { return new NkClassicalRK4(e); }
NkNystromRK4* MakeNystrom(NkMag_EqRhs* e) { return new NkNystromRK4(e, 0.0); }
NkEmbeddedRK54* MakeRK54(NkMag_EqRhs* e) { return new NkEmbeddedRK54(e); }
NkEmbeddedNystrom43* MakeNystrom43(NkMag_EqRhs* e) {
  return new NkEmbeddedNystrom43(e);
}
NkExactHelixStepper* MakeHelix(NkMag_EqRhs* e) {
  return new NkExactHelixStepper(e);
}

#define NK_JACOBIAN_BENCH(name, make)                                        \
  BENCHMARK_CAPTURE(JacobianTrack, name##_bare, make, Mode::kBare)           \
      ->Name("Jacobian/" #name "/bare");                                     \
  BENCHMARK_CAPTURE(JacobianTrack, name##_carried, make, Mode::kCarried)     \
      ->Name("Jacobian/" #name "/carried");                                  \
  BENCHMARK_CAPTURE(JacobianTrack, name##_gradient, make,                    \
                    Mode::kCarriedGradient)                                  \
      ->Name("Jacobian/" #name "/carried_gradient");                          \
  BENCHMARK_CAPTURE(JacobianPaired, name##_paired, make)                     \
      ->Name("Jacobian/" #name "/paired")

NK_JACOBIAN_BENCH(ClassicalRK4, MakeClassical);
NK_JACOBIAN_BENCH(NystromRK4, MakeNystrom);
NK_JACOBIAN_BENCH(EmbeddedRK54, MakeRK54);
NK_JACOBIAN_BENCH(EmbeddedNystrom43, MakeNystrom43);
NK_JACOBIAN_BENCH(ExactHelix, MakeHelix);

}  // namespace
