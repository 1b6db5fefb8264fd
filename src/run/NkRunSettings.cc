/*
 * Turns names and start values into settings NkTracker can run, throwing on bad input before any
 * tracking. Members not assigned here keep their struct initialisers.
 */
#include "run/NkRunSettings.hh"

#include <cmath>
#include <utility>

#include <CLHEP/Units/SystemOfUnits.h>

#include "run/NkRunInput.hh"
#include "run/NkRunOutput.hh"
#include "run/NkUsageError.hh"

NkRunSettings NkRunSettings::For(const std::string& field,
                                 const std::string& particle, double momentum,
                                 const Hep3Vector& direction, double length) {
  NkRunSettings s;
  s.field = &NkRunCatalogue::FindField(field);
  if (s.field->make == nullptr || std::string(s.field->name) == "map") {
    throw NkUsageError("field: " + field +
                       " needs a field map, given in fieldParameters.map");
  }
  // Filled whichever field was named, so a caller can switch the field entry later and still have
  // usable parameters.
  NkFieldParameters& f = s.fieldParameters;
  f.magnetic = Hep3Vector(0, 0, 1) * CLHEP::tesla;
  f.electric = Hep3Vector(0, 0, 1) * (CLHEP::kilovolt / CLHEP::mm);
  f.gradient = 10.0 * CLHEP::tesla / CLHEP::m;
  f.current = 1e6 * CLHEP::ampere;
  // With mm and ns as CLHEP's base units, 9.81 m/s^2 is stored as 9.81e-15.
  f.gravity = Hep3Vector(0, -9.81, 0) * (CLHEP::m / (CLHEP::s * CLHEP::s));

  const NkParticleEntry& p = NkRunCatalogue::FindParticle(particle);
  s.particleName = p.name;
  s.charge = p.charge;
  s.mass = p.mass;
  s.magneticCharge = p.magneticCharge;
  s.anomaly = p.anomaly;

  for (const auto& [name, value] :
       {std::pair<const char*, double>{"momentum", momentum},
        {"length", length}}) {
    NkRunInput::RequirePositive(name, value, NkRunOutput::Number(value));
    // Infinity is greater than zero, so it needs its own test; an infinite length would never
    // satisfy the end condition of Track's loop.
    if (!std::isfinite(value)) {
      throw NkUsageError(std::string(name) + " must be finite");
    }
  }
  s.momentum = momentum;
  s.direction = NkRunInput::RequireNormalisable("direction", direction,
                                                "the direction given");
  s.length = length;
  s.deltaChord = kDefaultDeltaChord * CLHEP::mm;
  s.accuracy = kDefaultAccuracy;
  s.minimumStep = kDefaultMinimumStep * CLHEP::mm;
  // A copy, not a link: raising length from 2000 to 5000 mm afterwards still limits each step
  // request to 2000 mm.
  s.maximumStep = length;
  s.maximumSteps = kDefaultMaximumSteps;
  return s;
}
