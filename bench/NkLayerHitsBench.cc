// The layer host of examples/layer_hits.cc as a benchmark: charged pions
// from the origin through ten cylindrical layers (radii 50 to 500 mm) in
// the detector solenoid (NkDELPHIMagField), tracked with
// AdvanceChordLimited at accuracy 1e-5 until they leave the outermost
// layer, the hits located after each step at tolerance 1e-7 mm.
//
// LayerHits/FirstCrossingPerLayer: after each step, FindFirstCrossing for
// every layer not hit yet (the host as it was written before the
// every-crossing call).
// LayerHits/EveryCrossing: after each step, FindAllCrossings for every
// layer (every crossing, loopers included) into one list kept by the host.
// Counters: particles/s, hits per particle, field evaluations per hit of
// the locating alone and of the tracking.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "fields/NkDELPHIMagField.hh"
#include "management/NkFieldManager.hh"
#include "management/NkFieldManagerStore.hh"
#include "track/NkCrossingSurface.hh"
#include "track/NkFieldTrack.hh"

namespace {

constexpr int kLayers = 10;
const double kLayerSpacing = 50.0 * CLHEP::mm;
const double kStopRadius = kLayers * kLayerSpacing + 20.0 * CLHEP::mm;
const double kPionMass = 139.57039 * CLHEP::MeV;
constexpr double kTrackingAccuracy = 1e-5;
const double kLongestStep = 1.0 * CLHEP::m;
// Particles per benchmark iteration: transverse momenta 0.4 to 5 GeV/c,
// two dips, both charges, spread in azimuth.
const double kTransverse[] = {0.4, 0.7, 1.5, 5.0};  // GeV/c
const double kSlopes[] = {0.0, 0.6};                // pz / pT

enum class Host { kFirstCrossingPerLayer, kEveryCrossing };

void LayerHits(benchmark::State& state, Host host) {
  NkDELPHIMagField solenoid;
  auto* manager = new NkFieldManager(&solenoid);
  NkChordFinder* chordFinder = manager->GetChordFinder();
  const NkEquationOfMotion* equation =
      chordFinder->GetDriver()->GetStepper()->GetEquationOfMotion();
  NkCrossingLocator locator(chordFinder);
  std::vector<NkCrossingSurface> layers;
  for (int k = 1; k <= kLayers; ++k) {
    layers.push_back(NkCrossingSurface::Cylinder(k * kLayerSpacing));
  }
  NkStepCrossings c;  // kept from step to step
  long particles = 0, hits = 0, locating = 0;
  const long evaluationsBefore = equation->GetFieldEvaluationCount();
  for (auto _ : state) {
    int particle = 0;
    for (const double pt : kTransverse) {
      for (const double slope : kSlopes) {
        for (const double charge : {+1.0, -1.0}) {
          const double phi = 0.7 * particle++;
          NkFieldTrack track = NkFieldTrack::FromMomentum(
              Hep3Vector(), 0.0,
              pt * CLHEP::GeV * Hep3Vector(std::cos(phi), std::sin(phi), slope),
              kPionMass, charge);
          manager->PrepareForParticle(track);
          bool hit[kLayers] = {};
          while (track.GetPosition().perp() < kStopRadius) {
            const NkFieldTrack before = track;
            if (chordFinder->AdvanceChordLimited(track, kLongestStep,
                                                 kTrackingAccuracy,
                                                 Hep3Vector(), 0.0) <= 0.0) {
              break;
            }
            for (int k = 0; k < kLayers; ++k) {
              if (host == Host::kFirstCrossingPerLayer) {
                if (hit[k]) continue;
                const NkCrossingLocator::Result r =
                    locator.FindFirstCrossing(layers[k], before, track);
                locating += r.fieldEvaluations;
                if (r.found) {
                  hit[k] = true;
                  ++hits;
                }
              } else {
                locator.FindAllCrossings(layers[k], before, track, c);
                locating += c.fieldEvaluations;
                hits += c.count;
              }
            }
          }
          ++particles;
          benchmark::DoNotOptimize(track);
        }
      }
    }
  }
  const long evaluations = equation->GetFieldEvaluationCount() - evaluationsBefore;
  state.counters["particles/s"] =
      benchmark::Counter(double(particles), benchmark::Counter::kIsRate);
  state.counters["hits/particle"] = double(hits) / particles;
  state.counters["locate_evals/hit"] = double(locating) / hits;
  state.counters["track_evals/hit"] = double(evaluations - locating) / hits;
  NkFieldManagerStore::Clean();
}

}  // namespace

BENCHMARK_CAPTURE(LayerHits, FirstCrossingPerLayer, Host::kFirstCrossingPerLayer)
    ->Name("LayerHits/FirstCrossingPerLayer")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LayerHits, EveryCrossing, Host::kEveryCrossing)
    ->Name("LayerHits/EveryCrossing")
    ->Unit(benchmark::kMillisecond);
