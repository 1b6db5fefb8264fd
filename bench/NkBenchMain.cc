// The benchmark binary: micro, tracking, sweep, host-sweep and threads
// benchmarks in one run.
#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "NkBenchRegistry.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"

namespace {

// Counts the library's reports instead of printing each: a sweep that asks
// a first-order stepper for 1e-8 warns at every step, and tens of thousands
// of framed reports would bury the benchmark output.  A fatal report is
// thrown as the default handler does.  One summary line at the end.
class CountingReports : public NkExceptionHandler {
 public:
  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string&) override {
    {
      std::lock_guard<std::mutex> guard(fLock);
      ++fByCode[code];
    }
    if (severity == kNkFatal) throw NkFatalException(origin, code, message);
  }
  void PrintSummary() const {
    std::lock_guard<std::mutex> guard(fLock);
    if (fByCode.empty()) return;
    std::cerr << "nk_bench: library reports counted, not shown:";
    for (const auto& [code, count] : fByCode) {
      std::cerr << ' ' << code << " x" << count;
    }
    std::cerr << '\n';
  }

 private:
  mutable std::mutex fLock;
  std::map<std::string, long> fByCode;
};

}  // namespace

int main(int argc, char** argv) {
  // The mixed helix stepper reports its choice and call counts on Nkcout
  // whenever one is built or destroyed; the benchmark output is not the
  // place for them.
  Nkcout.setstate(std::ios::badbit);
  // Installed before any benchmark starts a thread, and never replaced.
  static CountingReports reports;
  NkSetExceptionHandler(&reports);
  nkbench::RegisterMicroBenchmarks();
  nkbench::RegisterTrackingBenchmarks();
  nkbench::RegisterSweepBenchmarks();
  nkbench::RegisterPythonPeerBenchmarks();
  nkbench::RegisterHostSweepBenchmarks();
  nkbench::RegisterThreadsBenchmarks();
  nkbench::RegisterLooperBenchmarks();
  nkbench::RegisterFieldMapBenchmarks();
  nkbench::RegisterChordStepBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  reports.PrintSummary();
  return 0;
}
