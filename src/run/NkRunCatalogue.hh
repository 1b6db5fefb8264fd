#ifndef NKTRACK_CATALOGUE_HH
#define NKTRACK_CATALOGUE_HH

// What nktrack can track with: tables of fields, equations of motion,
// steppers and particles.  Each entry is one line in Catalogue.cc; adding a
// class of the library to the tool means adding its line there.

#include <memory>
#include <string>
#include <vector>

#include "equations/NkEquationOfMotion.hh"
#include "equations/NkMag_EqRhs.hh"
#include "fields/NkField.hh"
#include "fields/NkFieldMap.hh"
#include "host/NkTypes.hh"
#include "steppers/NkMagIntegratorStepper.hh"

namespace nktrack {

// Which field interface a field offers, and so which equations of motion go
// with it.
enum class FieldKind { kMagnetic, kElectroMagnetic, kGravity };

// Field parameters, already in CLHEP units.
struct FieldParameters {
  Hep3Vector magnetic;   // uniform, em
  Hep3Vector electric;   // electric, em
  double gradient = 0;   // quadrupole (field per length)
  Hep3Vector centre;     // quadrupole
  double current = 0;    // line-current (CLHEP current units)
  Hep3Vector gravity;    // gravity: the acceleration g (the field value is g / c_light)
  // map: the field map read from --map, shared by every field made from
  // these parameters (and every thread).
  std::shared_ptr<const NkFieldMap> map;
};

struct FieldEntry {
  const char* name;
  const char* description;
  FieldKind kind;
  NkField* (*make)(const FieldParameters&);  // the caller deletes the field
};

// How the particle couples to the field.
enum class Coupling {
  kCharge,                // Lorentz force (gravity: the mass)
  kChargeBackward,        // the same, with the force reversed for tracking back
  kChargeWithSpin,        // plus spin precession
  kChargeWithSpinAndEdm,  // plus an electric dipole moment
  kMagneticCharge,        // a magnetic monopole
};

struct EquationEntry {
  const char* name;
  FieldKind field;
  Coupling coupling;
  int variables;         // integrated slots of the state
  bool integratesTime;   // the equation writes d(time)/ds
  // The field is the run's counting field (NkCountingField), of the
  // interface the equation expects; the caller deletes the equation.
  NkEquationOfMotion* (*make)(NkField*);
  // Set the anomalous magnetic moment and the EDM coupling (null for
  // equations without them).
  void (*setAnomaly)(NkEquationOfMotion*, double);
  void (*setEdm)(NkEquationOfMotion*, double);
};

struct StepperArguments {
  NkEquationOfMotion* equation;
  NkMag_EqRhs* magneticEquation;  // null unless the equation is magnetic
  int variables;
};

enum class StepperNeeds {
  kAnyEquation,       // any equation, 6, 8 or 12 integrated variables
  kMagneticEquation,  // a magnetic equation and 6 integrated variables
};

struct StepperEntry {
  const char* name;
  const char* description;
  StepperNeeds needs;
  // The caller deletes the stepper.
  NkMagIntegratorStepper* (*make)(const StepperArguments&);
};

struct ParticleEntry {
  const char* name;
  double charge;          // units of the positron charge
  double mass;            // MeV
  double magneticCharge;  // Dirac charges; non-zero only for the monopole
  double anomaly;         // (g - 2) / 2, for the spin equations
  bool hasSpin;
};

const std::vector<FieldEntry>& Fields();
const std::vector<EquationEntry>& Equations();
const std::vector<StepperEntry>& Steppers();
const std::vector<ParticleEntry>& Particles();

// "a, b, c": the names of a table, for help texts and messages.
std::string FieldNames();
std::string StepperNames();
std::string ParticleNames();

// Looks an entry up by name; throws UsageError listing the valid names.
const FieldEntry& FindField(const std::string& name);
const StepperEntry& FindStepper(const std::string& name);
const ParticleEntry& FindParticle(const std::string& name);
// The equation for a field kind and a coupling; throws UsageError when the
// library has none.
const EquationEntry& FindEquation(const FieldEntry& field, Coupling coupling);

// True when every component of v is finite.
bool Finite(const Hep3Vector& v);

// Empty when the stepper can integrate with the equation, else the reason.
std::string StepperIncompatibility(const StepperEntry& stepper,
                                   const EquationEntry& equation);

// The field the README's main job tracks through by default.
extern const char* const kDefaultField;

}  // namespace nktrack

#endif
