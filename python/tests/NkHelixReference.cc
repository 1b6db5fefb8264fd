// Prints, as hexadecimal floats, the states of a track advanced by the
// exact helix stepper through a uniform field with the library's C++ API:
// the reference the Python tests compare the module with, bit for bit.
//   s x y z px py pz t   (one line per step, the start first)
#include <cmath>
#include <cstdio>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "track/NkFieldTrack.hh"

namespace {
// The case, written the same way in python/tests/test_helix.py.
constexpr double kFieldTesla = 1.5;
constexpr double kMomentum = 50.0;      // MeV
constexpr double kMass = 0.51099895;    // MeV, the electron
constexpr double kCharge = -1.0;
constexpr double kLength = 3000.0;      // mm
constexpr double kDeltaChord = 0.25;    // mm
constexpr double kAccuracy = 1e-5;
constexpr double kMinimumStep = 0.01;   // mm
constexpr int kMaximumSteps = 100000;
}  // namespace

int main() {
  NkUniformMagField field(Hep3Vector(0, 0, kFieldTesla * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(kCharge, kMomentum, kMass);
  NkExactHelixStepper stepper(&equation);
  NkChordFinder chordFinder(new NkMagInt_Driver(kMinimumStep, &stepper, 6, 0));
  chordFinder.SetDeltaChord(kDeltaChord);
  const double kineticEnergy =
      kMomentum * kMomentum /
      (std::sqrt(kMomentum * kMomentum + kMass * kMass) + kMass);
  NkFieldTrack track(Hep3Vector(0, 0, 0), 0.0, Hep3Vector(1, 0, 1).unit(),
                     kineticEnergy, kMass, kCharge, Hep3Vector(0, 0, 0));
  auto print = [&track]() {
    const Hep3Vector x = track.GetPosition(), p = track.GetMomentum();
    std::printf("%a %a %a %a %a %a %a %a\n", track.GetCurveLength(), x.x(),
                x.y(), x.z(), p.x(), p.y(), p.z(), track.GetLabTime());
  };
  print();
  for (int step = 0; step < kMaximumSteps && track.GetCurveLength() < kLength;
       ++step) {
    chordFinder.AdvanceChordLimited(track, kLength - track.GetCurveLength(),
                                    kAccuracy, Hep3Vector(), 0.0);
    print();
  }
  return 0;
}
