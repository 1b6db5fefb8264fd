// Tracks a 100 MeV/c proton with its momentum at 45 degrees to a uniform
// 1 tesla field over one metre, step by step as a transport host would:
// a field manager holds the chord finder, and each call of
// AdvanceChordLimited takes the longest step whose chord stays within
// 0.25 mm of the curved path.
#include <cmath>
#include <iomanip>
#include <iostream>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "fields/NkUniformMagField.hh"
#include "management/NkFieldManager.hh"
#include "track/NkFieldTrack.hh"

int main() {
  NkUniformMagField field(Hep3Vector(0.0, 0.0, 1.0 * CLHEP::tesla));
  // The registry of field managers deletes this one at exit.
  auto* manager = new NkFieldManager(&field);
  NkChordFinder* chordFinder = manager->GetChordFinder();

  const double mass = 938.272 * CLHEP::MeV;
  const double momentum = 100.0 * CLHEP::MeV;
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      Hep3Vector(0.0, 0.0, 0.0), 0.0,
      momentum * Hep3Vector(1.0, 0.0, 1.0).unit(), mass, +1.0);
  // The force reads the charge, |p| and mass of the equation of motion:
  // they come from the track here.
  if (!manager->PrepareForParticle(track)) return 1;

  const double length = 1.0 * CLHEP::m;
  const double accuracy = 1e-5;
  std::cout << "100 MeV/c proton at 45 degrees to 1 T, delta chord "
            << chordFinder->GetDeltaChord() << " mm\n"
            << std::setw(6) << "step" << std::setw(12) << "s [mm]"
            << std::setw(12) << "x [mm]" << std::setw(12) << "y [mm]"
            << std::setw(12) << "z [mm]" << '\n'
            << std::fixed << std::setprecision(3);
  int step = 0;
  while (track.GetCurveLength() < length) {
    // 0 means nothing moved: the state or a setting was refused, with a
    // report, and another call would not change that.
    if (chordFinder->AdvanceChordLimited(track, length - track.GetCurveLength(),
                                         accuracy, Hep3Vector(), 0.0) <= 0.0) {
      std::cout << "refused at s = " << track.GetCurveLength() << " mm\n";
      return 1;
    }
    const Hep3Vector x = track.GetPosition();
    std::cout << std::setw(6) << ++step << std::setw(12)
              << track.GetCurveLength() << std::setw(12) << x.x()
              << std::setw(12) << x.y() << std::setw(12) << x.z() << '\n';
  }
  std::cout << step << " steps, " << chordFinder->GetTotalNoTrials()
            << " trials; |p| = " << std::setprecision(9)
            << track.GetMomentum().mag() << " MeV/c\n";
  return 0;
}
