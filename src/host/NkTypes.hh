#ifndef NK_TYPES_HH
#define NK_TYPES_HH

// Conventions shared by the whole library.
//
// Units are those of CLHEP's system: lengths in mm, times in ns, energies and
// momenta (momentum times c) in MeV, charge in units of the positron charge
// (eplus = 1), magnetic field in CLHEP units (1 tesla = 0.001), c_light =
// 299.792458 mm/ns.  Every state, derivative and field array in the library
// uses these units; class comments refer back here.

#include <limits>

#include <CLHEP/Vector/Rotation.h>
#include <CLHEP/Vector/ThreeVector.h>

using CLHEP::Hep3Vector;
using CLHEP::HepRotation;

// Marks a value that was never set: an unset charge, a step estimate not yet
// made, a moment to be left unchanged.  It is the largest finite double.
constexpr double kNkNotSet = std::numeric_limits<double>::max();

#endif
