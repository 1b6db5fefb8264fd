#ifndef NK_RUNCATALOGUE_HH
#define NK_RUNCATALOGUE_HH

// What a run can track with: tables of fields, equations of motion,
// steppers and particles, by name, shared by nktrack and the Python module.
// Each entry is one line in NkRunCatalogue.cc; adding a class of the
// library to them means adding its line there.

#include <memory>
#include <string>
#include <vector>

#include "equations/NkEquationOfMotion.hh"
#include "equations/NkMag_EqRhs.hh"
#include "fields/NkField.hh"
#include "fields/NkFieldMap.hh"
#include "host/NkTypes.hh"
#include "steppers/NkMagIntegratorStepper.hh"

// Which field interface a field offers, and so which equations of motion go
// with it.
enum class NkFieldKind { kMagnetic, kElectroMagnetic, kGravity };

// Field parameters, already in CLHEP units.
struct NkFieldParameters {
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

struct NkFieldEntry {
  const char* name;
  const char* description;
  NkFieldKind kind;
  NkField* (*make)(const NkFieldParameters&);  // the caller deletes the field
};

// How the particle couples to the field.
enum class NkCoupling {
  kCharge,                // Lorentz force (gravity: the mass)
  kChargeBackward,        // the same, with the force reversed for tracking back
  kChargeWithSpin,        // plus spin precession
  kChargeWithSpinAndEdm,  // plus an electric dipole moment
  kMagneticCharge,        // a magnetic monopole
};

struct NkEquationEntry {
  const char* name;
  NkFieldKind field;
  NkCoupling coupling;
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

struct NkStepperArguments {
  NkEquationOfMotion* equation;
  NkMag_EqRhs* magneticEquation;  // null unless the equation is magnetic
  int variables;
};

enum class NkStepperNeeds {
  kAnyEquation,       // any equation, 6, 8 or 12 integrated variables
  kMagneticEquation,  // a magnetic equation and 6 integrated variables
};

struct NkStepperEntry {
  const char* name;
  const char* description;
  NkStepperNeeds needs;
  // The caller deletes the stepper.
  NkMagIntegratorStepper* (*make)(const NkStepperArguments&);
};

struct NkParticleEntry {
  const char* name;
  double charge;          // units of the positron charge
  double mass;            // MeV
  double magneticCharge;  // Dirac charges; non-zero only for the monopole
  double anomaly;         // (g - 2) / 2, for the spin equations
  bool hasSpin;
};

class NkRunCatalogue {
 public:
  NkRunCatalogue() = delete;  // a catalogue of tables, no object

  static const std::vector<NkFieldEntry>& Fields();
  static const std::vector<NkEquationEntry>& Equations();
  static const std::vector<NkStepperEntry>& Steppers();
  static const std::vector<NkParticleEntry>& Particles();

  // "a, b, c": the names of a table, for help texts and messages.
  static std::string FieldNames();
  static std::string StepperNames();
  static std::string ParticleNames();

  // Looks an entry up by name; throws NkUsageError listing the valid names.
  static const NkFieldEntry& FindField(const std::string& name);
  static const NkStepperEntry& FindStepper(const std::string& name);
  static const NkParticleEntry& FindParticle(const std::string& name);
  // The equation for a field kind and a coupling; throws NkUsageError when the
  // library has none.
  static const NkEquationEntry& FindEquation(const NkFieldEntry& field,
                                             NkCoupling coupling);

  // True when every component of v is finite.
  static bool Finite(const Hep3Vector& v);

  // Empty when the stepper can integrate with the equation, else the reason.
  static std::string StepperIncompatibility(const NkStepperEntry& stepper,
                                            const NkEquationEntry& equation);

  // The field the README's main job tracks through by default.
  static const char* const kDefaultField;
};

#endif
