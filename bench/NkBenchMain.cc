// The benchmark binary: micro, tracking and sweep benchmarks in one run.
#include <benchmark/benchmark.h>

#include "NkBenchRegistry.hh"

int main(int argc, char** argv) {
  nkbench::RegisterMicroBenchmarks();
  nkbench::RegisterTrackingBenchmarks();
  nkbench::RegisterSweepBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
