// Work-precision sweeps through the host loop: every stepper follows each
// problem's track with AdvanceChordLimited (default delta chord 0.25 mm) at
// fixed relative accuracies from 1e-2 to 1e-10 in half decades.  Counters:
// field evaluations, advances, end-point error (mm), accuracy.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "NkBenchRegistry.hh"
#include "NkBenchSupport.hh"

namespace nkbench {
namespace {

// Accuracy 10^(-k/2) for k from kLoosest to kTightest.
constexpr int kLoosest = 4;
constexpr int kTightest = 20;
// Steppers of first and second order stop at 1e-6: tighter, a track takes
// seconds to minutes.
constexpr int kTightestLowOrder = 12;

bool LowOrder(const std::string& name) {
  return name == "ExplicitEuler" || name == "ImplicitEuler" ||
         name == "SimpleRunge" || name.rfind("Helix", 0) == 0;
}

void HostCall(benchmark::State& state, const Problem* problem,
              const StepperEntry* stepper, double eps) {
  const Hep3Vector reference = ReferenceEnd(*problem);
  Rig counted(*problem, *stepper, true);
  const RunResult countedRun = counted.TrackChordLimitedAt(eps);

  Rig rig(*problem, *stepper, false);
  RunResult result;
  for (auto _ : state) {
    result = rig.TrackChordLimitedAt(eps);
    benchmark::DoNotOptimize(result);
  }
  state.counters["steps"] = static_cast<double>(result.steps);
  state.counters["evals"] = static_cast<double>(counted.Evaluations());
  state.counters["error_mm"] = (result.position - reference).mag();
  state.counters["tol"] = eps;
  state.counters["completed"] = result.completed ? 1.0 : 0.0;
  state.counters["same"] = (countedRun.position == result.position) ? 1 : 0;
}

}  // namespace

void RegisterHostSweepBenchmarks() {
  for (const Problem& problem : Problems()) {
    for (const StepperEntry& stepper : Steppers()) {
      const int tightest = LowOrder(stepper.name) ? kTightestLowOrder
                                                  : kTightest;
      for (int k = kLoosest; k <= tightest; ++k) {
        const double eps = std::pow(10.0, -0.5 * k);
        char tag[16];
        std::snprintf(tag, sizeof tag, "eps%.1e", eps);
        benchmark::RegisterBenchmark(
            ("Host/" + problem.name + "/" + stepper.name + "/" + tag).c_str(),
            HostCall, &problem, &stepper, eps)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

}  // namespace nkbench
