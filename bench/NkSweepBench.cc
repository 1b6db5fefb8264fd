// Work-precision sweeps: every peer and this library's AccurateAdvance with
// each stepper integrate each problem over its whole length at relative
// tolerances 1e-3 ... 1e-10.  Counters: field evaluations, end-point error
// (mm) against the exact helix or the rk8pd reference, steps, tolerance.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "NkBenchRegistry.hh"
#include "NkBenchSupport.hh"

namespace nkbench {
namespace {

// Exponents are kept positive and negated where the tolerance is formed; 3 to 10 gives eight
// tolerances per problem and method.
constexpr int kLoosestExponent = 3;   // tolerance 1e-3
constexpr int kTightestExponent = 10;  // tolerance 1e-10

// The evaluation count comes in separately because result belongs to the timed run, whose field is
// not counted.
void SetCounters(benchmark::State& state, const RunResult& result,
                 long evaluations, const Hep3Vector& reference, double tol) {
  state.counters["evals"] = static_cast<double>(evaluations);
  state.counters["error_mm"] = (result.position - reference).mag();
  state.counters["steps"] = static_cast<double>(result.steps);
  state.counters["tol"] = tol;
  state.counters["completed"] = result.completed ? 1.0 : 0.0;
}

// Integrates once on a counting rig for evals, then times a second rig built without counting.
void LibrarySweep(benchmark::State& state, const Problem* problem,
                  const StepperEntry* stepper, int exponent) {
  const double tol = std::pow(10.0, -exponent);
  const Hep3Vector reference = ReferenceEnd(*problem);
  Rig counted(*problem, *stepper, true);
  counted.IntegrateAccurate(tol);

  Rig rig(*problem, *stepper, false);
  RunResult result;
  for (auto _ : state) {
    // The same rig serves all iterations, so IntegrateAccurate has to start again from the
    // problem's start point at each call.
    result = rig.IntegrateAccurate(tol);
    benchmark::DoNotOptimize(result);
  }
  SetCounters(state, result, counted.Evaluations(), reference, tol);
}

void PeerSweep(benchmark::State& state, const Problem* problem,
               const PeerEntry* peer, int exponent) {
  const double tol = std::pow(10.0, -exponent);
  const Hep3Vector reference = ReferenceEnd(*problem);
  // Declared before the PeerRun that is given its address, so it outlives that run; exactly one
  // Run goes through it, which makes the count a figure per track.
  NkCountingField counter(problem->field);
  PeerRun counted(peer->kind, *problem, &counter, tol);
  counted.Run();

  PeerRun run(peer->kind, *problem, problem->field, tol);
  RunResult result;
  for (auto _ : state) {
    result = run.Run();
    benchmark::DoNotOptimize(result);
  }
  SetCounters(state, result, counter.GetEvaluationCount(), reference, tol);
}

// Tag(5) gives "tol1e-5".
std::string Tag(int exponent) { return "tol1e-" + std::to_string(exponent); }

}  // namespace

void RegisterSweepBenchmarks() {
  for (const Problem& problem : Problems()) {
    for (int e = kLoosestExponent; e <= kTightestExponent; ++e) {
      for (const StepperEntry& stepper : Steppers()) {
        // The "nk_" prefix keeps this library's steppers apart from the peers, which are
        // registered under their bare names for the same problem and tolerance. The exponent
        // travels by value, but the problem and stepper go by address and must stay in place until
        // the run.
        benchmark::RegisterBenchmark(("Sweep/" + problem.name + "/nk_" +
                                      stepper.name + "/" + Tag(e))
                                         .c_str(),
                                     LibrarySweep, &problem, &stepper, e)
            ->Unit(benchmark::kMicrosecond);
      }
      for (const PeerEntry& peer : Peers()) {
        benchmark::RegisterBenchmark(
            ("Sweep/" + problem.name + "/" + peer.name + "/" + Tag(e)).c_str(),
            PeerSweep, &problem, &peer, e)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

}  // namespace nkbench
