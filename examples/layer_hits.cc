// Records the hits of charged pions crossing ten cylindrical detector
// layers (radii 50 to 500 mm), as a transport host would: after each
// chord-limited step it asks NkCrossingLocator for every crossing of the
// step with each layer.
//
// In a uniform 2 tesla field along z the hits of each layer are counted
// against the exact crossings of the helix from the origin with the
// cylinder, loopers that cross a layer again and again included: each must
// be found once.  Each hit is compared with the exact crossing of the helix
// through the step's start (the locator's own error; the helix from the
// origin differs from the tracked path by the tracking's error, shown too):
// its distance from that helix at the hit's own path length, since where a
// track meets a layer at a shallow angle a distance d from the layer moves
// the crossing along it by d / sin(angle), whoever locates it.  In the
// detector's solenoid (NkDELPHIMagField) every hit is compared with an
// independent search from the step's start at tolerance 1e-12 mm.  The
// program prints a summary of the hit errors and of the field evaluations
// per hit, and exits 1 when a hit is missing or extra, an error exceeds
// the tolerance asked, or a hit costs more than ten field evaluations.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkException.hh"
#include "management/NkFieldManager.hh"
#include "track/NkCrossingSurface.hh"
#include "track/NkFieldTrack.hh"

namespace {

constexpr int kLayers = 10;
const double kLayerSpacing = 50.0 * CLHEP::mm;
const double kFieldStrength = 2.0 * CLHEP::tesla;
const double kPionMass = 139.57039 * CLHEP::MeV;
// The tracking stops a little beyond the last layer, or after 5 m.
const double kOuterRadius = kLayers * kLayerSpacing + 20.0 * CLHEP::mm;
const double kLongestTrack = 5.0 * CLHEP::m;
// The hit tolerance asked of the locator, and the tracking accuracy.
const double kTolerance = NkCrossingLocator::kDefaultTolerance;
constexpr double kTrackingAccuracy = 1e-5;
// The reference search in the solenoid, and the most a hit may cost.
const double kReferenceTolerance = 1e-12 * CLHEP::mm;
constexpr double kReferenceAccuracy = 1e-12;
constexpr double kMostEvaluationsPerHit = 10.0;

// Exact position on the helix from x0 with momentum p after a path s: the
// turning rate per path length is kappa = q c B / |p| about the field
// direction z.
Hep3Vector HelixPosition(const Hep3Vector& p, double charge, double s,
                         const Hep3Vector& x0 = Hep3Vector()) {
  const double kappa = charge * CLHEP::c_light * kFieldStrength / p.mag();
  const Hep3Vector b(0.0, 0.0, 1.0);
  const Hep3Vector u = p.unit();
  const Hep3Vector along = u.dot(b) * b, across = u - along;
  const double phase = kappa * s, halfSine = std::sin(0.5 * phase);
  return x0 + s * along + (std::sin(phase) / kappa) * across +
         (2.0 * halfSine * halfSine / kappa) * across.cross(b);
}

// The exact crossing of the cylinder of radius rho nearest to the path s
// on the helix from x0 with momentum p: Newton's method on the transverse
// radius, whose rate along the path is the transverse direction's radial
// part.
Hep3Vector HelixCrossingNear(const Hep3Vector& p, double charge,
                             const Hep3Vector& x0, double rho, double s) {
  constexpr int kNewtonSteps = 20;
  const double ds = 1e-3 * CLHEP::mm;  // for the rate, by central difference
  for (int i = 0; i < kNewtonSteps; ++i) {
    const double f = HelixPosition(p, charge, s, x0).perp() - rho;
    const double rate = (HelixPosition(p, charge, s + ds, x0).perp() -
                         HelixPosition(p, charge, s - ds, x0).perp()) /
                        (2.0 * ds);
    s -= f / rate;
  }
  return HelixPosition(p, charge, s, x0);
}

// Counts the library's warnings (the reference search asks the driver for
// its finest accuracy, and it warns of its last short sub-steps); passes
// every other report to the default handler.
class WarningCounter : public NkExceptionHandler {
 public:
  void Notify(const char* origin, const char* code,
              NkExceptionSeverity severity, const std::string& message,
              const std::string& advice) override {
    if (severity == kNkWarning) {
      ++warnings;
      return;
    }
    NkExceptionHandler* self = NkSetExceptionHandler(nullptr);
    NkException(origin, code, severity, (message + "\n" + advice).c_str());
    NkSetExceptionHandler(self);
  }
  long warnings = 0;
};

// Every path length in (0, length] at which that helix reaches the
// transverse radius rho, in order: its transverse distance from the origin
// is 2 R |sin(kappa s / 2)|, so the half phase kappa s / 2 is a + n pi or
// (n + 1) pi - a with a = asin(rho / 2R).
std::vector<double> HelixPathsToRadius(const Hep3Vector& p, double charge,
                                       double rho, double length) {
  const double kappa =
      std::fabs(charge) * CLHEP::c_light * kFieldStrength / p.mag();
  const double radius =
      p.perp() / (std::fabs(charge) * CLHEP::c_light * kFieldStrength);
  std::vector<double> paths;
  if (rho > 2.0 * radius) return paths;
  const double a = std::asin(rho / (2.0 * radius));
  for (int n = 0;; ++n) {
    const double out = 2.0 / kappa * (a + n * CLHEP::pi);
    const double back = 2.0 / kappa * ((n + 1) * CLHEP::pi - a);
    if (out > length) break;
    paths.push_back(out);
    if (back <= length) paths.push_back(back);
  }
  return paths;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t at = static_cast<std::size_t>(q * (values.size() - 1) + 0.5);
  return values[at];
}

// The state `length` beyond start, integrated with the driver at the
// reference accuracy.
NkFieldTrack Integrated(NkChordFinder* chordFinder, const NkFieldTrack& start,
                        double length) {
  NkFieldTrack track = start;
  const double target = start.GetCurveLength() + length;
  while (track.GetCurveLength() < target) {
    const double before = track.GetCurveLength();
    chordFinder->GetDriver()->AccurateAdvance(track, target - before,
                                              kReferenceAccuracy, 0.0);
    if (!(track.GetCurveLength() > before)) break;
  }
  return track;
}

// The reference crossing of a layer within the step from start to end,
// whose distances have opposite signs: bisection on the curve length, each
// point integrated from the step's start, to the reference tolerance.
NkFieldTrack ReferenceCrossing(NkChordFinder* chordFinder,
                               const NkCrossingSurface& layer,
                               const NkFieldTrack& start, double lo, double hi) {
  const bool startSide = layer.Distance(start.GetPosition()) > 0.0;
  NkFieldTrack at = start;
  while (hi - lo > kReferenceTolerance) {
    const double mid = 0.5 * (lo + hi);
    at = Integrated(chordFinder, start, mid);
    const double d = layer.Distance(at.GetPosition());
    if (std::fabs(d) <= kReferenceTolerance) break;
    ((d > 0.0) == startSide ? lo : hi) = mid;
  }
  return at;
}

struct Summary {
  std::vector<double> errors;
  std::vector<double> drift;  // from the helix from the origin (uniform)
  long hits = 0, missing = 0, extra = 0, locating = 0, tracking = 0;
  int particles = 0;
};

// Tracks the pions through the layers in the field of the manager; when
// uniform, checks against the exact helix, otherwise against the
// reference search.
Summary TrackPions(NkFieldManager* manager, bool uniform) {
  NkChordFinder* chordFinder = manager->GetChordFinder();
  const NkEquationOfMotion* equation =
      chordFinder->GetDriver()->GetStepper()->GetEquationOfMotion();
  NkCrossingLocator locator(chordFinder);
  std::vector<NkCrossingSurface> layers;
  for (int k = 1; k <= kLayers; ++k) {
    layers.push_back(NkCrossingSurface::Cylinder(k * kLayerSpacing));
  }
  // Transverse momenta from 0.14 GeV/c (a looper of radius 233 mm in 2 T,
  // which never leaves) to 5 GeV/c, both charges, three dips, spread in
  // azimuth.
  const double transverse[] = {0.14, 0.4, 0.7, 1.5, 5.0};  // GeV/c
  const double slopes[] = {0.0, 0.6, -1.3};                 // pz / pT
  Summary summary;
  const long evaluationsBefore = equation->GetFieldEvaluationCount();
  for (const double pt : transverse) {
    for (const double slope : slopes) {
      for (const double charge : {+1.0, -1.0}) {
        const double phi = 0.7 * summary.particles++;
        const Hep3Vector momentum =
            pt * CLHEP::GeV * Hep3Vector(std::cos(phi), std::sin(phi), slope);
        NkFieldTrack track = NkFieldTrack::FromMomentum(
            Hep3Vector(), 0.0, momentum, kPionMass, charge);
        manager->PrepareForParticle(track);
        std::vector<double> found[kLayers];  // curve lengths of the hits
        while (track.GetPosition().perp() < kOuterRadius &&
               track.GetCurveLength() < kLongestTrack) {
          const NkFieldTrack before = track;
          if (chordFinder->AdvanceChordLimited(
                  track, kLongestTrack - track.GetCurveLength(),
                  kTrackingAccuracy, Hep3Vector(), 0.0) <= 0.0) {
            break;
          }
          for (int k = 0; k < kLayers; ++k) {
            const NkStepCrossings c =
                locator.FindAllCrossings(layers[k], before, track, kTolerance);
            summary.locating += c.fieldEvaluations;
            if (!c.completed) ++summary.missing;
            for (int i = 0; i < c.count; ++i) {
              found[k].push_back(c.crossings[i].state.GetCurveLength());
              const Hep3Vector x = c.crossings[i].state.GetPosition();
              const double s = c.crossings[i].state.GetCurveLength();
              if (uniform) {
                const double rho = (k + 1) * kLayerSpacing;
                summary.errors.push_back(
                    (x - HelixPosition(before.GetMomentum(), charge,
                                       s - before.GetCurveLength(),
                                       before.GetPosition()))
                        .mag());
                summary.drift.push_back(
                    (x - HelixCrossingNear(momentum, charge, Hep3Vector(), rho,
                                           s))
                        .mag());
                continue;
              }
              // An outgoing track crosses each layer once, in one step.
              const NkFieldTrack reference = ReferenceCrossing(
                  chordFinder, layers[k], before, 0.0,
                  track.GetCurveLength() - before.GetCurveLength());
              summary.errors.push_back((x - reference.GetPosition()).mag());
            }
          }
        }
        for (int k = 0; k < kLayers; ++k) {
          const std::size_t expected =
              uniform ? HelixPathsToRadius(momentum, charge,
                                           (k + 1) * kLayerSpacing,
                                           track.GetCurveLength())
                            .size()
                      : (track.GetPosition().perp() >= kOuterRadius ? 1 : 0);
          summary.hits += long(found[k].size());
          if (found[k].size() < expected) summary.missing += long(expected - found[k].size());
          if (found[k].size() > expected) summary.extra += long(found[k].size() - expected);
        }
      }
    }
  }
  // The reference searches of the solenoid count too; take the tracking
  // as what the locator and the references did not use.
  summary.tracking = equation->GetFieldEvaluationCount() - evaluationsBefore -
                     summary.locating;
  return summary;
}

bool Report(const char* field, const Summary& s, const char* against) {
  const std::size_t n = s.errors.size();
  std::printf("%s: %d pions, %d layers: %ld hits, %ld missing, %ld extra\n",
              field, s.particles, kLayers, s.hits, s.missing, s.extra);
  std::printf("  hit error from %s [mm]: median %.3g, 90%% %.3g, "
              "largest %.3g (tolerance %.3g)\n",
              against, Quantile(s.errors, 0.5), Quantile(s.errors, 0.9),
              Quantile(s.errors, 1.0), kTolerance);
  if (!s.drift.empty()) {
    std::printf("  hit against the helix from the origin [mm] (the tracking's "
                "drift): median %.3g, largest %.3g\n",
                Quantile(s.drift, 0.5), Quantile(s.drift, 1.0));
  }
  const double perHit = n > 0 ? double(s.locating) / n : 0.0;
  std::printf("  locating cost per hit: %.2f field evaluations\n", perHit);
  return n > 0 && s.missing == 0 && s.extra == 0 &&
         Quantile(s.errors, 1.0) <= kTolerance &&
         perHit <= kMostEvaluationsPerHit;
}

}  // namespace

int main() {
  NkUniformMagField uniform(Hep3Vector(0.0, 0.0, kFieldStrength));
  auto* uniformManager = new NkFieldManager(&uniform);  // the registry deletes it
  const Summary exact = TrackPions(uniformManager, true);
  std::printf("tracking itself: %.1f field evaluations per hit\n",
              double(exact.tracking) / std::max<long>(1, exact.hits));
  const bool uniformGood =
      Report("uniform 2 T", exact, "the exact helix of the step");

  NkDELPHIMagField solenoid;
  auto* solenoidManager = new NkFieldManager(&solenoid);
  WarningCounter counter;
  NkSetExceptionHandler(&counter);
  const Summary searched = TrackPions(solenoidManager, false);
  NkSetExceptionHandler(nullptr);
  const bool solenoidGood = Report("solenoid", searched,
                                   "a search at tolerance 1e-12 mm");
  return uniformGood && solenoidGood ? 0 : 1;
}
