// Multithreaded tracking, as `nktrack gun` does it: a fixed list of muons
// through the detector solenoid, shared out to 1, 2, 4 and 8 threads, each
// with its own field manager and chain.  One iteration tracks the whole
// list; the wall time per iteration gives the throughput, and its ratio to
// the one-thread figure of the same run the speed-up.  Counters: particles
// and steps per iteration, the cores of the machine and the one-minute load
// average read at the end of the benchmark (the machine may be shared).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "NkBenchRegistry.hh"
#include "chord/NkChordFinder.hh"
#include "fields/NkDELPHIMagField.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"
#include "track/NkFieldTrack.hh"

namespace nkbench {
namespace {

constexpr int kParticles = 2000;
constexpr unsigned kSeed = 12345;
const double kMuonMass = 105.658 * CLHEP::MeV;
const double kLowMomentum = 0.5 * CLHEP::GeV;
const double kHighMomentum = 2.0 * CLHEP::GeV;
const double kConeHalfAngle = 30.0 * CLHEP::deg;
const double kPathLength = 2.0 * CLHEP::m;
const double kAccuracy = 1e-5;
const int kThreadCounts[] = {1, 2, 4, 8};

struct Muon {
  Hep3Vector momentum;
  double charge;
};

// Drawn once: every thread count tracks the same muons.
const std::vector<Muon>& Muons() {
  static const std::vector<Muon> muons = [] {
    std::mt19937_64 engine(kSeed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const Hep3Vector axis = Hep3Vector(1, 0, 1).unit();
    const Hep3Vector across = axis.orthogonal().unit();
    const Hep3Vector third = axis.cross(across);
    std::vector<Muon> list(kParticles);
    for (Muon& muon : list) {
      const double p = kLowMomentum + (kHighMomentum - kLowMomentum) * unit(engine);
      const double cosine = 1.0 - (1.0 - std::cos(kConeHalfAngle)) * unit(engine);
      const double sine = std::sqrt(1.0 - cosine * cosine);
      const double azimuth = CLHEP::twopi * unit(engine);
      muon.momentum = p * (cosine * axis + sine * std::cos(azimuth) * across +
                           sine * std::sin(azimuth) * third);
      muon.charge = unit(engine) < 0.5 ? -1.0 : 1.0;
    }
    return list;
  }();
  return muons;
}

// One thread's share: its own manager (and chain) for the muons it takes.
void TrackShare(NkMagneticField* field, std::atomic<int>* next,
                std::atomic<long>* steps) {
  Nkcout.setstate(std::ios::badbit);  // this thread's library output
  auto* manager = new NkFieldManager(field);
  NkChordFinder* chordFinder = manager->GetChordFinder();
  const std::vector<Muon>& muons = Muons();
  long mySteps = 0;
  for (int i = (*next)++; i < kParticles; i = (*next)++) {
    NkFieldTrack track = NkFieldTrack::FromMomentum(
        Hep3Vector(), 0.0, muons[i].momentum, kMuonMass, muons[i].charge);
    manager->PrepareForParticle(track);
    chordFinder->ResetStepEstimate();
    while (track.GetCurveLength() < kPathLength) {
      const double advanced = chordFinder->AdvanceChordLimited(
          track, kPathLength - track.GetCurveLength(), kAccuracy, Hep3Vector(),
          0.0);
      ++mySteps;
      if (!(advanced > 0.0)) break;
    }
  }
  delete manager;
  *steps += mySteps;
}

double OneMinuteLoad() {
  std::ifstream in("/proc/loadavg");
  double load = -1.0;
  in >> load;
  return load;
}

void ThreadsGun(benchmark::State& state) {
  static NkDELPHIMagField field;
  const int threads = static_cast<int>(state.range(0));
  Muons();
  long steps = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<long> iterationSteps{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back(TrackShare, &field, &next, &iterationSteps);
    }
    for (std::thread& worker : workers) worker.join();
    steps = iterationSteps;
  }
  state.counters["particles"] = kParticles;
  state.counters["steps"] = static_cast<double>(steps);
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["load1"] = OneMinuteLoad();
}

}  // namespace

void RegisterThreadsBenchmarks() {
  auto* benchmark =
      benchmark::RegisterBenchmark("Threads/gun_solenoid_mu", ThreadsGun);
  for (int threads : kThreadCounts) benchmark->Arg(threads);
  benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace nkbench
