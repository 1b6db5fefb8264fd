// The benchmark binary: micro, tracking, sweep, host-sweep and threads
// benchmarks in one run.
#include <benchmark/benchmark.h>

#include "NkBenchRegistry.hh"
#include "host/NkIos.hh"

int main(int argc, char** argv) {
  // The mixed helix stepper reports its choice and call counts on Nkcout
  // whenever one is built or destroyed; the benchmark output is not the
  // place for them.
  Nkcout.setstate(std::ios::badbit);
  nkbench::RegisterMicroBenchmarks();
  nkbench::RegisterTrackingBenchmarks();
  nkbench::RegisterSweepBenchmarks();
  nkbench::RegisterPythonPeerBenchmarks();
  nkbench::RegisterHostSweepBenchmarks();
  nkbench::RegisterThreadsBenchmarks();
  nkbench::RegisterLooperBenchmarks();
  nkbench::RegisterFieldMapBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
