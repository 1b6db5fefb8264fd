/*
 * Splits the start direction once into parts along and across the field; position, momentum and
 * radius then follow in closed form from these and the signed wave number, and the sagitta samples
 * the position.
 */
#include "support/NkHelixReference.hh"

#include <algorithm>
#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "steppers/NkLineSection.hh"

namespace nktest {

HelixReference::HelixReference(const Hep3Vector& position,
                               const Hep3Vector& momentum, double charge,
                               const Hep3Vector& field)
    : fStart(position), fMomentum(momentum.mag()) {
  const Hep3Vector u = momentum.unit();
  const double fieldMagnitude = field.mag();
  // Without a field any unit axis will do: k is 0 and the two parts still add up to u.
  const Hep3Vector b =
      fieldMagnitude > 0 ? field / fieldMagnitude : Hep3Vector(0, 0, 1);
  fWaveNumber = charge * CLHEP::c_light * fieldMagnitude / fMomentum;
  fParallel = u.dot(b) * b;
  fPerp = u - fParallel;
  fBinormal = b.cross(fPerp);
}

Hep3Vector HelixReference::Position(double s) const {
  const double k = fWaveNumber;
  // Both k quotients below would be 0/0 here; their limits give this straight line.
  if (k == 0.0) return fStart + (fParallel + fPerp) * s;
  return fStart + fParallel * s + fPerp * (std::sin(k * s) / k) +
         fBinormal * ((std::cos(k * s) - 1.0) / k);
}

Hep3Vector HelixReference::Momentum(double s) const {
  const double k = fWaveNumber;
  return fMomentum * (fParallel + fPerp * std::cos(k * s) -
                      fBinormal * std::sin(k * s));
}

double HelixReference::TransverseRadius() const {
  return fWaveNumber == 0.0 ? HUGE_VAL : fPerp.mag() / std::fabs(fWaveNumber);
}

double HelixReference::Sagitta(double s0, double s1) const {
  const Hep3Vector a = Position(s0), b = Position(s1);
  constexpr int kSamples = 200;
  double largest = 0.0;
  // The end points lie on the chord and are skipped: from 0 to 100 mm the samples run from 0.5 to
  // 99.5.
  for (int i = 1; i < kSamples; ++i) {
    const double s = s0 + (s1 - s0) * i / kSamples;
    largest = std::max(largest, NkLineSection::Distline(Position(s), a, b));
  }
  return largest;
}

}  // namespace nktest
