/*
 * Keeps the tables a run chooses from and the functions that search them. Fields and particles are
 * looked up by name, and the entry found for a field then selects an equation of motion by field
 * kind and coupling. A stepper is also found by name, and StepperIncompatibility tells whether it
 * can work with that equation. The entries for fields, equations and steppers carry a make
 * function that allocates the object with new for the caller to delete. Failed lookups throw
 * NkUsageError.
 */
#include "run/NkRunCatalogue.hh"

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>

#include "run/NkRunInput.hh"

#include "equations/NkEqEMFieldWithEDM.hh"
#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkEqGravityField.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkHarmonicPolMagField.hh"
#include "fields/NkLineCurrentMagField.hh"
#include "fields/NkMagneticField.hh"
#include "fields/NkMappedMagField.hh"
#include "fields/NkQuadrupoleMagField.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformGravityField.hh"
#include "fields/NkUniformMagField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "helix/NkHelixHeum.hh"
#include "helix/NkHelixImplicitEuler.hh"
#include "helix/NkHelixMixedStepper.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkConstRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkNystromRK4.hh"
#include "steppers/NkRKG3_Stepper.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"

namespace {

// The equations receive the counting field (NkCountingField), which is a
// magnetic field and so an electromagnetic one too.
NkMagneticField* Magnetic(NkField* field) {
  // The cast is not checked at run time, so the object behind the pointer must really be an
  // NkMagneticField. The table keeps to this by using Magnetic in kMag rows only.
  return static_cast<NkMagneticField*>(field);
}
NkElectroMagneticField* ElectroMagnetic(NkField* field) {
  // Serves rows of kind kMag as well as kEM, since a magnetic field can stand in for an
  // electromagnetic one but not the other way round.
  return static_cast<NkElectroMagneticField*>(field);
}

// The quadrupole keeps a pointer to its rotation: the lens is not rotated.
HepRotation unrotatedLens;

// State slots the constant-field RK4 carries from input to output.
constexpr int kConstRK4StateVariables = 12;
// Distance within which the Nystrom stepper reuses its field value: 0, a
// lookup wherever the point moves, so that it is as exact as the others.
constexpr double kNystromCacheDistance = 0.0;

// Equation must be the class that the make function of the same row creates, because the cast is
// unchecked. Each instance has the same signature, which lets setters for different classes share
// one column of the table.
template <class Equation>
void SetAnomalyOf(NkEquationOfMotion* e, double anomaly) {
  static_cast<Equation*>(e)->SetAnomaly(anomaly);
}

// Belongs only in rows that make an NkEqEMFieldWithEDM. The other rows hold null in this column,
// so a caller has to test the pointer before using it.
void SetEdmOf(NkEquationOfMotion* e, double eta) {
  static_cast<NkEqEMFieldWithEDM*>(e)->SetEdmCoupling(eta);
}

using M = NkMagIntegratorStepper;
using A = NkStepperArguments;
constexpr NkFieldKind kMag = NkFieldKind::kMagnetic;
constexpr NkFieldKind kEM = NkFieldKind::kElectroMagnetic;
constexpr NkFieldKind kGrav = NkFieldKind::kGravity;
constexpr NkStepperNeeds kAny = NkStepperNeeds::kAnyEquation;
constexpr NkStepperNeeds kMagEq = NkStepperNeeds::kMagneticEquation;

}  // namespace

// Has to equal one of the names in Fields(), otherwise FindField throws for the default itself.
const char* const NkRunCatalogue::kDefaultField = "solenoid";

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// NkFieldEntry. Each reads just the parameters its own field needs and ignores the others. The
// order of the rows is also the order of the names in FieldNames() and in the message for an
// unknown field.
const std::vector<NkFieldEntry>& NkRunCatalogue::Fields() {
  using P = NkFieldParameters;
  // Built once, on the first call, and constant from then on, so references to its entries stay
  // valid while the program runs. The language makes this first initialisation safe when several
  // threads arrive together.
  static const std::vector<NkFieldEntry> fields = {
      {"uniform", "NkUniformMagField, set by --bfield", kMag,
       [](const P& p) -> NkField* {
         return new NkUniformMagField(p.magnetic);
       }},
      {"quadrupole",
       "NkQuadrupoleMagField, a lens along z: --gradient, --centre", kMag,
       [](const P& p) -> NkField* {
         // The address of the file-level rotation is passed because it outlives the call; a
         // rotation local to the lambda would leave the lens with a dangling pointer.
         return new NkQuadrupoleMagField(p.gradient, p.centre, &unrotatedLens);
       }},
      {"line-current",
       "NkLineCurrentMagField, a current along the z axis: --current", kMag,
       [](const P& p) -> NkField* {
         // The field of a long straight wire is mu0 I / (2 pi r), and this is the factor in front
         // of 1/r. For 1000 A it is 2e-4 T m, which means 0.2 T at a distance of 1 mm.
         return new NkLineCurrentMagField(CLHEP::mu0 * p.current /
                                          CLHEP::twopi);
       }},
      {"solenoid",
       "NkDELPHIMagField, the detector solenoid, 1.2 T at the centre", kMag,
       [](const P&) -> NkField* { return new NkDELPHIMagField(); }},
      {"harmonic", "NkHarmonicPolMagField, a polynomial detector field", kMag,
       [](const P&) -> NkField* { return new NkHarmonicPolMagField(); }},
      {"electric", "NkUniformElectricField, set by --efield", kEM,
       [](const P& p) -> NkField* {
         return new NkUniformElectricField(p.electric);
       }},
      {"em", "uniform E and B together: --efield, --bfield", kEM,
       [](const P& p) -> NkField* {
         // The magnetic vector comes first here, although the description names E before B. Both
         // have the same type, so the compiler would not notice a swap.
         return new NkUniformElectroMagneticField(p.magnetic, p.electric);
       }},
      {"map", "NkMappedMagField, a field map read from --map FILE", kMag,
       [](const P& p) -> NkField* {
         // Only the raw pointer is passed, which gives the field no share in the ownership. A
         // shared_ptr to the map has to stay alive for as long as the field reads through that
         // pointer.
         return new NkMappedMagField(p.map.get());
       }},
      {"gravity", "NkUniformGravityField, set by --gravity", kGrav,
       [](const P& p) -> NkField* {
         // The parameter is an acceleration while the field value is g / c_light. For 9.81 m/s2
         // this gives about 3.27e-8 per second.
         return new NkUniformGravityField(p.gravity / CLHEP::c_light);
       }},
  };
  return fields;
}

// The pair of field kind and coupling is the key of this table, and each pair occurs at most once.
// The name is not a key: NkEqEMFieldWithEDM, NkMonopoleEq and NkEqGravityField each stand in two
// rows. A pair without a row, such as kGravity with spin, is one the run cannot track.
const std::vector<NkEquationEntry>& NkRunCatalogue::Equations() {
  using C = NkCoupling;
  using E = NkEquationOfMotion;
  // The slot count and the time flag have to agree with what the equation class integrates. The
  // flag does not follow from the count: rows with 6 slots leave the time out and rows with 8
  // include it, but of those with 12 NkMag_SpinEqRhs leaves it out and the others include it.
  static const std::vector<NkEquationEntry> equations = {
      {"NkMag_UsualEqRhs", kMag, C::kCharge, 6, false,
       [](NkField* f) -> E* { return new NkMag_UsualEqRhs(Magnetic(f)); },
       nullptr, nullptr},
      {"NkErrorMag_UsualEqRhs", kMag, C::kChargeBackward, 6, false,
       [](NkField* f) -> E* { return new NkErrorMag_UsualEqRhs(Magnetic(f)); },
       nullptr, nullptr},
      {"NkMag_SpinEqRhs", kMag, C::kChargeWithSpin, 12, false,
       [](NkField* f) -> E* { return new NkMag_SpinEqRhs(Magnetic(f)); },
       SetAnomalyOf<NkMag_SpinEqRhs>, nullptr},
      {"NkEqEMFieldWithEDM", kMag, C::kChargeWithSpinAndEdm, 12, true,
       [](NkField* f) -> E* {
         // The magnetic kind uses the same electromagnetic equation as the kEM row further down,
         // so a change to one of the two rows usually belongs in the other.
         return new NkEqEMFieldWithEDM(ElectroMagnetic(f));
       },
       SetAnomalyOf<NkEqEMFieldWithEDM>, SetEdmOf},
      {"NkMonopoleEq", kMag, C::kMagneticCharge, 8, true,
       [](NkField* f) -> E* { return new NkMonopoleEq(ElectroMagnetic(f)); },
       nullptr, nullptr},
      {"NkEqMagElectricField", kEM, C::kCharge, 8, true,
       [](NkField* f) -> E* {
         return new NkEqMagElectricField(ElectroMagnetic(f));
       },
       nullptr, nullptr},
      {"NkEqEMFieldWithSpin", kEM, C::kChargeWithSpin, 12, true,
       [](NkField* f) -> E* {
         return new NkEqEMFieldWithSpin(ElectroMagnetic(f));
       },
       SetAnomalyOf<NkEqEMFieldWithSpin>, nullptr},
      {"NkEqEMFieldWithEDM", kEM, C::kChargeWithSpinAndEdm, 12, true,
       [](NkField* f) -> E* {
         return new NkEqEMFieldWithEDM(ElectroMagnetic(f));
       },
       SetAnomalyOf<NkEqEMFieldWithEDM>, SetEdmOf},
      {"NkMonopoleEq", kEM, C::kMagneticCharge, 8, true,
       [](NkField* f) -> E* { return new NkMonopoleEq(ElectroMagnetic(f)); },
       nullptr, nullptr},
      {"NkEqGravityField", kGrav, C::kCharge, 8, true,
       [](NkField* f) -> E* { return new NkEqGravityField(f); }, nullptr,
       nullptr},
      {"NkEqGravityField", kGrav, C::kMagneticCharge, 8, true,
       [](NkField* f) -> E* { return new NkEqGravityField(f); }, nullptr,
       nullptr},
  };
  return equations;
}

// Rows marked kAny build from a.equation and a.variables, rows marked kMagEq from
// a.magneticEquation. That pointer is null unless the equation is magnetic, so
// StepperIncompatibility should have returned an empty text before make is called on a kMagEq row.
// A new row needs the mark that matches the pointer it uses.
const std::vector<NkStepperEntry>& NkRunCatalogue::Steppers() {
  static const std::vector<NkStepperEntry> steppers = {
      {"NkClassicalRK4", "classical 4th-order Runge-Kutta, step doubling", kAny,
       [](const A& a) -> M* {
         return new NkClassicalRK4(a.equation, a.variables);
       }},
      {"NkCashKarpRKF45", "embedded Cash-Karp 4(5) Runge-Kutta", kAny,
       [](const A& a) -> M* {
         return new NkCashKarpRKF45(a.equation, a.variables, true);
       }},
      {"NkEmbeddedRK32",
       "embedded Bogacki-Shampine 3(2) Runge-Kutta, end derivative kept", kAny,
       [](const A& a) -> M* {
         return new NkEmbeddedRK32(a.equation, a.variables);
       }},
      {"NkEmbeddedRK54",
       "embedded Dormand-Prince 5(4) Runge-Kutta, end derivative kept", kAny,
       [](const A& a) -> M* {
         return new NkEmbeddedRK54(a.equation, a.variables);
       }},
      {"NkEmbeddedRK78",
       "embedded Dormand-Prince 8(5) Runge-Kutta, 8th-order result", kAny,
       [](const A& a) -> M* {
         return new NkEmbeddedRK78(a.equation, a.variables);
       }},
      {"NkEmbeddedNystrom43",
       "Runge-Kutta-Nystrom pair for the Lorentz force, end field kept", kMagEq,
       [](const A& a) -> M* {
         // No slot count is passed, because steppers of this kind integrate position and momentum
         // only.
         return new NkEmbeddedNystrom43(a.magneticEquation);
       }},
      {"NkEmbeddedNystrom53",
       "Runge-Kutta-Nystrom 5(3) pair for the Lorentz force, three lookups a "
       "step",
       kMagEq,
       [](const A& a) -> M* {
         return new NkEmbeddedNystrom53(a.magneticEquation);
       }},
      {"NkSimpleHeum", "3rd-order Heun, step doubling", kAny,
       [](const A& a) -> M* {
         return new NkSimpleHeum(a.equation, a.variables);
       }},
      {"NkSimpleRunge", "2nd-order midpoint, step doubling", kAny,
       [](const A& a) -> M* {
         return new NkSimpleRunge(a.equation, a.variables);
       }},
      {"NkImplicitEuler", "2nd-order implicit Euler, step doubling", kAny,
       [](const A& a) -> M* {
         return new NkImplicitEuler(a.equation, a.variables);
       }},
      {"NkExplicitEuler", "1st-order explicit Euler, step doubling", kAny,
       [](const A& a) -> M* {
         return new NkExplicitEuler(a.equation, a.variables);
       }},
      {"NkRKG3_Stepper", "3rd-order Runge-Kutta-Gill for the Lorentz force",
       kMagEq,
       [](const A& a) -> M* { return new NkRKG3_Stepper(a.magneticEquation); }},
      {"NkNystromRK4", "4th-order Runge-Kutta-Nystrom for the Lorentz force",
       kMagEq,
       [](const A& a) -> M* {
         return new NkNystromRK4(a.magneticEquation, kNystromCacheDistance);
       }},
      {"NkConstRK4", "4th-order Runge-Kutta in the field at the step's start",
       kMagEq,
       [](const A& a) -> M* {
         // The number given is that of the slots to carry along, not a.variables, which is 6 for
         // the one equation this stepper is accepted with.
         return new NkConstRK4(a.magneticEquation, kConstRK4StateVariables);
       }},
      {"NkHelixExplicitEuler", "helix in the start field, 1st order", kMagEq,
       [](const A& a) -> M* {
         return new NkHelixExplicitEuler(a.magneticEquation);
       }},
      {"NkHelixImplicitEuler",
       "mean of start- and end-field helices, 2nd order", kMagEq,
       [](const A& a) -> M* {
         return new NkHelixImplicitEuler(a.magneticEquation);
       }},
      {"NkHelixSimpleRunge", "helix in the mid-step field, 2nd order", kMagEq,
       [](const A& a) -> M* {
         return new NkHelixSimpleRunge(a.magneticEquation);
       }},
      {"NkHelixHeum", "Heun combination of helices, 2nd order", kMagEq,
       [](const A& a) -> M* { return new NkHelixHeum(a.magneticEquation); }},
      {"NkExactHelixStepper", "one helix in the start field, no error estimate",
       kMagEq,
       [](const A& a) -> M* {
         return new NkExactHelixStepper(a.magneticEquation);
       }},
      {"NkCheckedHelixStepper",
       "one helix in the start field, the end field its error; frame kept",
       kMagEq,
       [](const A& a) -> M* {
         return new NkCheckedHelixStepper(a.magneticEquation);
       }},
      {"NkHelixMixedStepper", "helix for large turns, NkClassicalRK4 for small",
       kMagEq,
       [](const A& a) -> M* {
         return new NkHelixMixedStepper(a.magneticEquation);
       }},
  };
  return steppers;
}

// After the name come charge, mass, magnetic charge, anomaly and the spin flag. The anomaly is (g
// - 2) / 2: the proton has g = 5.58569, which gives 1.79285. Particle and antiparticle rows differ
// only in the sign of the charge. The pions have no spin, so their anomaly is 0.
const std::vector<NkParticleEntry>& NkRunCatalogue::Particles() {
  // Masses and anomalies: particle-data values.
  static const std::vector<NkParticleEntry> particles = {
      {"e-", -1.0, 0.51099895, 0.0, 1.15965218e-3, true},
      {"e+", +1.0, 0.51099895, 0.0, 1.15965218e-3, true},
      {"mu-", -1.0, 105.6583755, 0.0, 1.16592059e-3, true},
      {"mu+", +1.0, 105.6583755, 0.0, 1.16592059e-3, true},
      {"proton", +1.0, 938.27208816, 0.0, 1.79284734, true},
      {"pi+", +1.0, 139.57039, 0.0, 0.0, false},
      {"pi-", -1.0, 139.57039, 0.0, 0.0, false},
      // One Dirac magnetic charge, a mass of 1 TeV.
      {"monopole", 0.0, 1.0e6, 1.0, 0.0, false},
  };
  return particles;
}

namespace {

// Searches in table order and returns a reference into the table, not a copy, so the vector passed
// in must outlive the result; the static tables do. The words in what and plural only shape the
// error message, as in "unknown field 'x'; valid fields: uniform, quadrupole, ...".
template <class Entry>
const Entry& FindByName(const std::vector<Entry>& entries,
                        const std::string& name, const char* what,
                        const char* plural) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    // One side is a std::string, so this compares the characters and not the addresses. The match
    // is exact, including upper and lower case.
    if (name == entry.name) return entry;
    names.push_back(entry.name);
  }
  // Reached only when no entry matched, by which time names holds the whole table.
  throw NkUsageError(std::string("unknown ") + what + " '" + name +
                     "'; valid " + plural + ": " +
                     NkRunInput::JoinNames(names));
}

// Keeps the order of the table and gives an empty string for an empty one. Entry can be any type
// whose name member converts to std::string.
template <class Entry>
std::string NamesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  return NkRunInput::JoinNames(names);
}

// The phrases are worded to fit into the message of FindEquation, between "no equation of motion
// for" and "in the ... field".
const char* CouplingText(NkCoupling coupling) {
  // There is no default label, so a compiler that checks enum switches can warn here when a
  // coupling is added without a phrase.
  switch (coupling) {
    case NkCoupling::kCharge:
      return "a charged particle";
    case NkCoupling::kChargeBackward:
      return "a charged particle tracked backwards";
    case NkCoupling::kChargeWithSpin:
      return "a particle with spin";
    case NkCoupling::kChargeWithSpinAndEdm:
      return "a particle with spin and an electric dipole moment";
    case NkCoupling::kMagneticCharge:
      return "a magnetic monopole";
  }
  // Every enumerator returns above; this line only gives the function a result for a value outside
  // the enum.
  return "";
}

}  // namespace

// The equations have no such list, because a run selects them by kind and coupling and not by
// name.
std::string NkRunCatalogue::FieldNames() {
  return NamesOf(NkRunCatalogue::Fields());
}
std::string NkRunCatalogue::StepperNames() {
  return NamesOf(NkRunCatalogue::Steppers());
}
std::string NkRunCatalogue::ParticleNames() {
  return NamesOf(NkRunCatalogue::Particles());
}

// Case matters: "solenoid" is found, "Solenoid" throws.
const NkFieldEntry& NkRunCatalogue::FindField(const std::string& name) {
  return FindByName(NkRunCatalogue::Fields(), name, "field", "fields");
}

const NkStepperEntry& NkRunCatalogue::FindStepper(const std::string& name) {
  return FindByName(NkRunCatalogue::Steppers(), name, "stepper", "steppers");
}

// The sign is part of the name for the leptons and pions, so "e" alone is not found.
const NkParticleEntry& NkRunCatalogue::FindParticle(const std::string& name) {
  return FindByName(NkRunCatalogue::Particles(), name, "particle", "particles");
}

// Takes the whole field entry and not just its kind, so that the message can name the field.
// Tracking backwards in "electric" finds no row and ends in "... for a charged particle tracked
// backwards in the electric field".
const NkEquationEntry& NkRunCatalogue::FindEquation(const NkFieldEntry& field,
                                                    NkCoupling coupling) {
  for (const NkEquationEntry& equation : NkRunCatalogue::Equations()) {
    // Both halves of the key must match. Since no pair is repeated, the first hit is the only one.
    if (equation.field == field.kind && equation.coupling == coupling) {
      return equation;
    }
  }
  throw NkUsageError(std::string("the library has no equation of motion for ") +
                     CouplingText(coupling) + " in the " + field.name +
                     " field");
}

// Returns the reason as text and does not throw, which leaves it to the caller whether to refuse
// the stepper or pass over it.
std::string NkRunCatalogue::StepperIncompatibility(
    const NkStepperEntry& stepper, const NkEquationEntry& equation) {
  if (stepper.needs == NkStepperNeeds::kAnyEquation) return "";
  // These steppers read the field and the charge themselves and integrate
  // position and momentum only: the plain Lorentz force is all they know.
  if (equation.field == NkFieldKind::kMagnetic &&
      equation.coupling == NkCoupling::kCharge && equation.variables == 6) {
    // Of the rows in Equations() only NkMag_UsualEqRhs gets here. NkErrorMag_UsualEqRhs also has a
    // magnetic field and 6 slots, but its coupling is kChargeBackward and so it is turned down.
    return "";
  }
  return std::string(stepper.name) +
         " integrates the Lorentz force in a magnetic field only "
         "(NkMag_UsualEqRhs), not " + equation.name;
}

// Tests the components one by one and not the length, because squaring a finite component such as
// 1e200 already overflows to infinity. NaN counts as not finite.
bool NkRunCatalogue::Finite(const Hep3Vector& v) {
  return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}
