// The C++ side of the Python-module benchmark: the tracks that
// bench/python_tracking.py times through nkfield.track(), tracked here
// through the same nktrack tracker with the same settings.  The ratio of
// the two is the cost of tracking from Python.
#include <benchmark/benchmark.h>

#include "NkBenchRegistry.hh"

#ifdef NK_BENCH_WITH_TRACKER
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "run/NkRunCatalogue.hh"
#include "run/NkTracker.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"

namespace nkbench {
namespace {

// The cases, named and set as in bench/python_tracking.py.
struct PythonCase {
  std::string name;
  bool solenoid;             // else a uniform field along z
  double fieldTesla;
  const char* particle;
  double momentum;           // MeV
  double directionDegrees;   // from the z axis, in the x-z plane
  double length;             // mm
};

const std::vector<PythonCase>& Cases() {
  static const std::vector<PythonCase> cases = {
      {"solenoid_mu_1GeV_2m", true, 0.0, "mu-", 1000.0, 45.0, 2000.0},
      {"uniform4T_e_100MeV_80deg_20m", false, 4.0, "e-", 100.0, 80.0, 20000.0},
  };
  return cases;
}

void TrackFromCxx(benchmark::State& state, const PythonCase* c) {
  std::unique_ptr<NkField> field;
  NkRunSettings s;
  if (c->solenoid) {
    field = std::make_unique<NkDELPHIMagField>();
    s.field = &NkRunCatalogue::FindField("solenoid");
  } else {
    const Hep3Vector b(0, 0, c->fieldTesla * CLHEP::tesla);
    field = std::make_unique<NkUniformMagField>(b);
    s.field = &NkRunCatalogue::FindField("uniform");
    s.fieldParameters.magnetic = b;
  }
  s.callerField = field.get();
  s.printWarnings = false;
  const NkParticleEntry& p = NkRunCatalogue::FindParticle(c->particle);
  s.particleName = p.name;
  s.charge = p.charge;
  s.mass = p.mass;
  s.anomaly = p.anomaly;
  s.momentum = c->momentum;
  const double angle = c->directionDegrees * CLHEP::degree;
  s.direction = Hep3Vector(std::sin(angle), 0, std::cos(angle)).unit();
  s.deltaChord = 0.25;
  s.accuracy = 1e-5;
  s.minimumStep = 0.01;
  s.length = c->length;
  s.maximumStep = c->length;
  s.maximumSteps = 1000000;
  const NkStepperEntry& stepper = NkRunCatalogue::FindStepper("NkClassicalRK4");
  NkRunResult result;
  for (auto _ : state) {
    result = NkTracker::Track(s, stepper);
    benchmark::DoNotOptimize(result);
  }
  state.counters["steps"] = static_cast<double>(result.steps);
  state.counters["completed"] = result.completed ? 1.0 : 0.0;
}

}  // namespace

void RegisterPythonPeerBenchmarks() {
  for (const PythonCase& c : Cases()) {
    benchmark::RegisterBenchmark(("Python/Cxx/" + c.name).c_str(),
                                 TrackFromCxx, &c)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace nkbench

#else

namespace nkbench {
void RegisterPythonPeerBenchmarks() {}  // built without nktrack
}  // namespace nkbench

#endif
