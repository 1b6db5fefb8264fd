#ifndef NK_BENCHREGISTRY_HH
#define NK_BENCHREGISTRY_HH

// Each benchmark file registers its benchmarks from main, in this order.
namespace nkbench {
void RegisterMicroBenchmarks();
void RegisterTrackingBenchmarks();
void RegisterSweepBenchmarks();
void RegisterPythonPeerBenchmarks();
void RegisterHostSweepBenchmarks();
void RegisterThreadsBenchmarks();
void RegisterLooperBenchmarks();
void RegisterFieldMapBenchmarks();
void RegisterChordStepBenchmarks();
}  // namespace nkbench

#endif
