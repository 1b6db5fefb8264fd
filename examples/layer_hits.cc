// Records the hits of charged pions crossing ten cylindrical detector
// layers (radii 50 to 500 mm) in a uniform 2 tesla field along z, as a
// transport host would: after each chord-limited step it asks
// NkCrossingLocator where the step crossed each layer.  Every hit is
// compared with the exact crossing of the helix with the cylinder, and the
// program prints a summary of the hit errors; it exits 1 when a hit is
// missing or the median error is not well below a nanometre.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "chord/NkCrossingSurface.hh"
#include "fields/NkUniformMagField.hh"
#include "management/NkFieldManager.hh"
#include "track/NkFieldTrack.hh"

namespace {

constexpr int kLayers = 10;
const double kLayerSpacing = 50.0 * CLHEP::mm;
const double kFieldStrength = 2.0 * CLHEP::tesla;
const double kPionMass = 139.57039 * CLHEP::MeV;
// The tracking stops a little beyond the last layer.
const double kOuterRadius = kLayers * kLayerSpacing + 20.0 * CLHEP::mm;
const double kLongestTrack = 5.0 * CLHEP::m;
// The limit the median hit error must stay below (mm).
constexpr double kMedianErrorLimit = 1e-7;

// Exact position on the helix from the origin with momentum p after a path
// s: the turning rate per path length is kappa = q c B / |p| about the
// field direction z.
Hep3Vector HelixPosition(const Hep3Vector& p, double charge, double s) {
  const double kappa = charge * CLHEP::c_light * kFieldStrength / p.mag();
  const Hep3Vector b(0.0, 0.0, 1.0);
  const Hep3Vector u = p.unit();
  const Hep3Vector along = u.dot(b) * b, across = u - along;
  const double phase = kappa * s, halfSine = std::sin(0.5 * phase);
  return s * along + (std::sin(phase) / kappa) * across +
         (2.0 * halfSine * halfSine / kappa) * across.cross(b);
}

// The path length at which that helix first reaches the transverse radius
// rho: its transverse distance from the origin is 2 R sin(kappa s / 2).
double HelixPathToRadius(const Hep3Vector& p, double charge, double rho) {
  const double kappa =
      std::fabs(charge) * CLHEP::c_light * kFieldStrength / p.mag();
  const double radius = p.perp() / (std::fabs(charge) * CLHEP::c_light *
                                    kFieldStrength);
  return 2.0 / kappa * std::asin(rho / (2.0 * radius));
}

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(q * (values.size() - 1) + 0.5);
  return values[at];
}

}  // namespace

int main() {
  NkUniformMagField field(Hep3Vector(0.0, 0.0, kFieldStrength));
  auto* manager = new NkFieldManager(&field);  // the registry deletes it
  NkChordFinder* chordFinder = manager->GetChordFinder();
  NkCrossingLocator locator(chordFinder);

  std::vector<NkCrossingSurface> layers;
  for (int k = 1; k <= kLayers; ++k) {
    layers.push_back(NkCrossingSurface::Cylinder(k * kLayerSpacing));
  }

  // Transverse momenta from 0.4 to 5 GeV/c (helix radii 0.67 to 8.3 m),
  // both charges, three dip angles, spread in azimuth.
  const double transverse[] = {0.4, 0.7, 1.5, 5.0};  // GeV/c
  const double slopes[] = {0.0, 0.6, -1.3};           // pz / pT
  std::vector<double> errors;
  long evaluations = 0, curvePoints = 0, trackingEvaluations = 0;
  int missing = 0, particle = 0;
  for (double pt : transverse) {
    for (double slope : slopes) {
      for (double charge : {+1.0, -1.0}) {
        const double phi = 0.7 * particle++;
        const Hep3Vector momentum = pt * CLHEP::GeV *
                                    Hep3Vector(std::cos(phi), std::sin(phi), slope);
        NkFieldTrack track = NkFieldTrack::FromMomentum(
            Hep3Vector(), 0.0, momentum, kPionMass, charge);
        manager->PrepareForParticle(track);
        bool hit[kLayers] = {};
        int hits = 0;
        while (track.GetPosition().perp() < kOuterRadius &&
               track.GetCurveLength() < kLongestTrack) {
          const NkFieldTrack before = track;
          // The accuracy a host derives from the manager: DeltaOneStep over
          // the longest step, within [EpsilonMin, EpsilonMax].
          const double stepMax = kLongestTrack - track.GetCurveLength();
          const double accuracy = std::min(
              manager->GetEpsilonMax(),
              std::max(manager->GetEpsilonMin(),
                       manager->GetDeltaOneStep() / stepMax));
          if (chordFinder->AdvanceChordLimited(track, stepMax, accuracy,
                                               Hep3Vector(), 0.0) <= 0.0) {
            break;
          }
          for (int k = 0; k < kLayers; ++k) {
            if (hit[k]) continue;
            const NkCrossingLocator::Result r =
                locator.FindFirstCrossing(layers[k], before, track);
            evaluations += r.fieldEvaluations;
            curvePoints += r.curvePoints;
            if (!r.found) continue;
            hit[k] = true;
            ++hits;
            const double s =
                HelixPathToRadius(momentum, charge, (k + 1) * kLayerSpacing);
            errors.push_back(
                (r.crossing.GetPosition() - HelixPosition(momentum, charge, s))
                    .mag());
          }
        }
        missing += kLayers - hits;
      }
    }
  }
  trackingEvaluations = chordFinder->GetDriver()
                            ->GetStepper()
                            ->GetEquationOfMotion()
                            ->GetFieldEvaluationCount() -
                        evaluations;

  const std::size_t n = errors.size();
  std::printf("layer hits of %d pions in %g T, %d layers: %zu hits, %d missing\n",
              particle, kFieldStrength / CLHEP::tesla, kLayers, n, missing);
  if (n == 0) return 1;
  const double median = Quantile(errors, 0.5);
  std::printf("hit error against the exact helix crossing [mm]: median %.3g, "
              "90%% %.3g, largest %.3g\n",
              median, Quantile(errors, 0.9), Quantile(errors, 1.0));
  std::printf("locating cost per hit: %.1f field evaluations, %.1f curve "
              "points (tracking itself: %.1f evaluations per hit)\n",
              double(evaluations) / n, double(curvePoints) / n,
              double(trackingEvaluations) / n);
  return (missing == 0 && median < kMedianErrorLimit) ? 0 : 1;
}
