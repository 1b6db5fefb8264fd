// Tracking benchmarks: whole tracks through AdvanceChordLimited with the
// default delta chord and accuracy values, one per problem and stepper.
// Counters per track: advances (steps), field evaluations, end-point error
// (mm) and whether the length was covered.
#include <benchmark/benchmark.h>

#include "NkBenchRegistry.hh"
#include "NkBenchSupport.hh"

namespace nkbench {
namespace {

void TrackCall(benchmark::State& state, const Problem* problem,
               const StepperEntry* stepper) {
  const Hep3Vector reference = ReferenceEnd(*problem);
  Rig counted(*problem, *stepper, true);
  const RunResult countedRun = counted.TrackChordLimited();

  Rig rig(*problem, *stepper, false);
  RunResult result;
  for (auto _ : state) {
    result = rig.TrackChordLimited();
    benchmark::DoNotOptimize(result);
  }
  state.counters["steps"] = static_cast<double>(result.steps);
  state.counters["evals"] = static_cast<double>(counted.Evaluations());
  state.counters["error_mm"] = (result.position - reference).mag();
  state.counters["completed"] = result.completed ? 1.0 : 0.0;
  // The counted and the timed runs must be the same computation.
  state.counters["same"] = (countedRun.position == result.position) ? 1 : 0;
}

}  // namespace

void RegisterTrackingBenchmarks() {
  for (const Problem& problem : Problems()) {
    for (const StepperEntry& stepper : Steppers()) {
      benchmark::RegisterBenchmark(
          ("Track/" + problem.name + "/" + stepper.name).c_str(), TrackCall,
          &problem, &stepper)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace nkbench
