/*
 * Holds the tables of fields, equations of motion, steppers and particles a run can be built from,
 * and the lookups that turn a name into a table entry. Field, equation and stepper entries carry a
 * factory, so finding an entry and creating its object are separate steps. An equation is not
 * looked up by name but by the field's kind and the particle's coupling. A failed lookup throws
 * UsageError, while an unsuitable stepper is reported as a returned string.
 */
#include "Catalogue.hh"

#include "Input.hh"

#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "steppers/NkClassicalRK4.hh"

namespace nktrack {

namespace {

// The downcast is unchecked: the field must really be an NkMagneticField. That holds when the
// equation entry was picked for a field entry of kind kMagnetic, as FindEquation does.
NkMagneticField* Magnetic(NkField* field) {
  return static_cast<NkMagneticField*>(field);
}

}  // namespace

// Must match a name in Fields() exactly, or FindField throws on it.
const char* const kDefaultField = "uniform";

const std::vector<FieldEntry>& Fields() {
  // Built on the first call and kept until the program ends, so references to its entries stay
  // valid for callers.
  static const std::vector<FieldEntry> fields = {
      {"uniform", "uniform magnetic field (--bfield)", FieldKind::kMagnetic,
       [](const FieldParameters& p) -> NkField* {
         return new NkUniformMagField(p.magnetic);
       }},
  };
  return fields;
}

const std::vector<EquationEntry>& Equations() {
  static const std::vector<EquationEntry> equations = {
      {"NkMag_UsualEqRhs", FieldKind::kMagnetic, Coupling::kCharge, 6, false,
       [](NkField* f) -> NkEquationOfMotion* {
         return new NkMag_UsualEqRhs(Magnetic(f));
       },
       nullptr},
  };
  return equations;
}

const std::vector<StepperEntry>& Steppers() {
  static const std::vector<StepperEntry> steppers = {
      {"NkClassicalRK4", "classical 4th-order Runge-Kutta, step doubling",
       StepperNeeds::kAnyEquation,
       [](const StepperArguments& a) -> NkMagIntegratorStepper* {
         return new NkClassicalRK4(a.equation, a.variables);
       }},
  };
  return steppers;
}

// Masses are in MeV, so the monopole's 1 TeV is written 1.0e6.
const std::vector<ParticleEntry>& Particles() {
  // Masses and anomalies: particle-data values.
  static const std::vector<ParticleEntry> particles = {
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

// Matching is exact and case-sensitive, and the first of two equal names wins. The result refers
// into entries, which must therefore outlive it. The names gathered on the way are complete once
// the loop ends without a match, ready for the message.
template <class Entry>
const Entry& FindByName(const std::vector<Entry>& entries,
                        const std::string& name, const char* what,
                        const char* plural) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) {
    if (name == entry.name) return entry;
    names.push_back(entry.name);
  }
  throw UsageError(std::string("unknown ") + what + " '" + name +
                   "'; valid " + plural + ": " + JoinNames(names));
}

template <class Entry>
std::string NamesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  for (const Entry& entry : entries) names.push_back(entry.name);
  return JoinNames(names);
}

const char* CouplingText(Coupling coupling) {
  switch (coupling) {
    case Coupling::kCharge:
      return "a charged particle";
    case Coupling::kChargeWithSpin:
      return "a particle with spin";
    case Coupling::kMagneticCharge:
      return "a magnetic monopole";
  }
  // Reached only by a value outside the cases above; without it control would run off the end of a
  // non-void function.
  return "";
}

}  // namespace

std::string FieldNames() { return NamesOf(Fields()); }
std::string StepperNames() { return NamesOf(Steppers()); }
std::string ParticleNames() { return NamesOf(Particles()); }

const FieldEntry& FindField(const std::string& name) {
  return FindByName(Fields(), name, "field", "fields");
}

const StepperEntry& FindStepper(const std::string& name) {
  return FindByName(Steppers(), name, "stepper", "steppers");
}

const ParticleEntry& FindParticle(const std::string& name) {
  return FindByName(Particles(), name, "particle", "particles");
}

// Both kind and coupling must match, and the first such entry wins. With kMagneticCharge and the
// uniform field nothing matches, so the message ends "for a magnetic monopole in the uniform
// field".
const EquationEntry& FindEquation(const FieldEntry& field, Coupling coupling) {
  for (const EquationEntry& equation : Equations()) {
    if (equation.field == field.kind && equation.coupling == coupling) {
      return equation;
    }
  }
  throw UsageError(std::string("the library has no equation of motion for ") +
                   CouplingText(coupling) + " in the " + field.name +
                   " field");
}

// An empty result means the pair can be used together; otherwise the text is the reason.
std::string StepperIncompatibility(const StepperEntry& stepper,
                                   const EquationEntry& equation) {
  if (stepper.needs == StepperNeeds::kAnyEquation) return "";
  // Tested before the force, so an equation with, say, 8 variables is refused for its size
  // whatever its field or coupling.
  if (equation.variables != 6) {
    return std::string(stepper.name) +
           " integrates position and momentum only (" + equation.name +
           " needs " + std::to_string(equation.variables) + " variables)";
  }
  if (equation.field != FieldKind::kMagnetic ||
      equation.coupling != Coupling::kCharge) {
    return std::string(stepper.name) + " needs the Lorentz force in a " +
           "magnetic field, not " + equation.name;
  }
  return "";
}

}  // namespace nktrack
