// Three detector regions, each with its field manager, as a host sets them
// up: two managers build their own chord finders, the third wraps one the
// user built by hand.  A proton is tracked through each region; then the
// user deletes one manager (and the chord finder that was his), and leaves
// the other two to the registry, which deletes them at exit.  Run under a
// memory checker, the program shows no leak and no double deletion.
#include <cmath>
#include <iostream>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkQuadrupoleMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "management/NkFieldManager.hh"
#include "management/NkFieldManagerStore.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "track/NkFieldTrack.hh"

namespace {

const double kMass = 938.272 * CLHEP::MeV;
const double kMomentum = 500.0 * CLHEP::MeV;

// Tracks a proton over one metre with the manager's chord finder and
// returns the end position.
Hep3Vector Track(NkFieldManager& manager) {
  NkChordFinder* chordFinder = manager.GetChordFinder();
  chordFinder->GetDriver()->GetStepper()->GetEquationOfMotion()
      ->SetChargeMomentumMass(+1.0, kMomentum, kMass);
  const double kineticEnergy =
      std::sqrt(kMomentum * kMomentum + kMass * kMass) - kMass;
  NkFieldTrack track(Hep3Vector(0.0, 1.0 * CLHEP::cm, 0.0), 0.0,
                     Hep3Vector(0.3, 0.0, 1.0).unit(), kineticEnergy, kMass, +1.0,
                     Hep3Vector());
  const double length = 1.0 * CLHEP::m;
  const double accuracy = 1e-5;
  while (track.GetCurveLength() < length) {
    const double advanced = chordFinder->AdvanceChordLimited(
        track, length - track.GetCurveLength(), accuracy, Hep3Vector(), 0.0);
    if (!(advanced > 0.0)) break;
  }
  return track.GetPosition();
}

}  // namespace

int main() {
  NkUniformMagField solenoid(Hep3Vector(0.0, 0.0, 2.0 * CLHEP::tesla));
  NkUniformMagField dipole(Hep3Vector(0.0, 1.0 * CLHEP::tesla, 0.0));
  NkQuadrupoleMagField lens(5.0 * CLHEP::tesla / CLHEP::m);

  // Regions one and two: the managers own their chord finders; the
  // registry owns the managers.
  auto* inner = new NkFieldManager(&solenoid);
  auto* outer = new NkFieldManager(&dipole);

  // Region three: equation, stepper and chord finder built by the user, who
  // keeps them; the chord finder owns its driver.
  NkMag_UsualEqRhs lensEquation(&lens);
  NkCashKarpRKF45 lensStepper(&lensEquation);
  auto* lensChordFinder = new NkChordFinder(&lens, 0.01 * CLHEP::mm,
                                            &lensStepper);
  auto* lensManager = new NkFieldManager(&lens, lensChordFinder, false);

  std::cout << "Registered field managers: "
            << NkFieldManagerStore::GetInstance()->size() << '\n';
  const Hep3Vector ends[] = {Track(*inner), Track(*outer),
                             Track(*lensManager)};
  for (const Hep3Vector& end : ends) {
    std::cout << "  end of the metre: (" << end.x() << ", " << end.y()
              << ", " << end.z() << ") mm\n";
  }

  // The user deletes the lens region: the manager leaves the registry and
  // leaves the chord finder alone, which the user deletes too.
  delete lensManager;
  delete lensChordFinder;
  std::cout << "Registered after deleting one: "
            << NkFieldManagerStore::GetInstance()->size() << '\n';

  // The other two are deleted by the registry at exit, with their chord
  // finders.  The fields on the stack go after them.
  NkFieldManagerStore::ClearAllChordFindersState();
  return 0;
}
