// Tracking through the sampled detector solenoid: a 1 GeV/c muon followed
// over 5 m through a 10 mm cylindrical map ends where the same tracking
// through the analytic field ends, within the effect of the map's
// interpolation error on the track.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMap.hh"
#include "fields/NkFieldMapReport.hh"
#include "fields/NkMappedMagField.hh"
#include "support/NkChordTracking.hh"

namespace {

struct TrackEnd {
  Hep3Vector position;
  Hep3Vector momentum;
  double length;
};

TrackEnd Follow(NkMagneticField* field, double length) {
  const double kMuonMass = 105.6583755 * CLHEP::MeV;
  const double kMomentum = 1.0 * CLHEP::GeV;
  const double kCosTheta = 0.25;
  const double kSinTheta = std::sqrt(1.0 - kCosTheta * kCosTheta);
  const double kPhi = -0.9;
  const double kEps = 1e-9;
  NkChordFinder finder(field);
  finder.GetDriver()->GetStepper()->GetEquationOfMotion()->SetChargeMomentumMass(
      -1.0, kMomentum, kMuonMass);
  const Hep3Vector start(-2075.0 * CLHEP::mm, 500.0 * CLHEP::mm,
                         -625.0 * CLHEP::mm);
  const Hep3Vector direction(std::cos(kPhi) * kSinTheta,
                             std::sin(kPhi) * kSinTheta, kCosTheta);
  const double kineticEnergy =
      std::sqrt(kMomentum * kMomentum + kMuonMass * kMuonMass) - kMuonMass;
  NkFieldTrack track(start, 0.0, direction, kineticEnergy, kMuonMass, -1.0,
                     Hep3Vector());
  nktest::AdvanceThrough(finder, track, length, kEps);
  return {track.GetPosition(), track.GetMomentum(), track.GetCurveLength()};
}

TEST(NkMappedMagFieldTracking, TenMillimetreSolenoidMapTracksLikeTheAnalyticField) {
  const double kLength = 5.0 * CLHEP::m;
  const double epsPosition = 0.1 * CLHEP::mm;
  NkDELPHIMagField solenoid;
  NkFieldMapAxis axes[2];
  axes[0] = {251, 0.0, 10.0 * CLHEP::mm};       // r: 0 .. 2.5 m
  axes[1] = {201, -1000.0, 10.0 * CLHEP::mm};   // z: -1 .. 1 m
  NkFieldMapReport report;
  NkFieldMap* map = NkFieldMap::Sample(solenoid, NkFieldMapGeometry::kCylindrical,
                                       axes, false, report);
  ASSERT_NE(map, nullptr) << report.Text();
  NkMappedMagField mapped(map, NkFieldMapPlacement(), true);

  const TrackEnd analytic = Follow(&solenoid, kLength);
  const TrackEnd throughMap = Follow(&mapped, kLength);
  ASSERT_NEAR(analytic.length, kLength, 1e-6);
  ASSERT_NEAR(throughMap.length, kLength, 1e-6);
  // The track bends: a map returning zero or a wrong sign would end far away.
  EXPECT_GT((analytic.position - Hep3Vector(-2075.0, 500.0, -625.0)).mag(),
            0.5 * CLHEP::m);
  EXPECT_LT((throughMap.position - analytic.position).mag(), epsPosition)
      << throughMap.position << " vs " << analytic.position;
  // |p| is kept in a magnetic field, through a map as well.
  EXPECT_NEAR(throughMap.momentum.mag(), 1.0 * CLHEP::GeV, 1e-6 * CLHEP::MeV);
}

// One map and one mapped field serve several threads at once, without
// locks: every thread's track ends bit for bit where the track of a single
// thread ends.  (Run under ThreadSanitizer in CI.)
TEST(NkMappedMagFieldTracking, ThreadsShareOneMapWithoutLocks) {
  constexpr int kThreads = 4;
  const double kLength = 2.0 * CLHEP::m;
  NkDELPHIMagField solenoid;
  NkFieldMapAxis axes[2];
  axes[0] = {126, 0.0, 20.0 * CLHEP::mm};
  axes[1] = {101, -1000.0, 20.0 * CLHEP::mm};
  NkFieldMapReport report;
  std::unique_ptr<NkFieldMap> map(NkFieldMap::Sample(
      solenoid, NkFieldMapGeometry::kCylindrical, axes, true, report));
  ASSERT_NE(map, nullptr) << report.Text();
  NkMappedMagField shared(map.get());
  const TrackEnd alone = Follow(&shared, kLength);
  std::vector<TrackEnd> ends(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t]() { ends[t] = Follow(&shared, kLength); });
  }
  for (std::thread& t : threads) t.join();
  for (const TrackEnd& end : ends) {
    EXPECT_EQ(end.position, alone.position);
    EXPECT_EQ(end.momentum, alone.momentum);
  }
}

}  // namespace
