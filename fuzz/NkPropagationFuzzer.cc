// libFuzzer target: the bytes become a field, an equation, a stepper, a way
// of building the chord finder, a particle and a sequence of calls a host
// could make, with any values (zero, negative, tiny, huge, infinite, not a
// number).  Besides the sanitizers it checks that every advance ends within
// the field evaluations its trial and sub-step bounds allow, and that no
// call reports a success it did not achieve.
//
// The exception handler returns for every severity, as a host that only
// records reports would: the library must stay safe after a fatal report.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <streambuf>
#include <vector>

#include "NkFuzzInput.hh"
#include "chord/NkChordFinder.hh"
#include "chord/NkChordFinderSaf.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEqEMFieldWithEDM.hh"
#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkEqGravityField.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "fields/NkCachedMagneticField.hh"
#include "fields/NkCountingField.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkHarmonicPolMagField.hh"
#include "fields/NkLineCurrentMagField.hh"
#include "fields/NkQuadrupoleMagField.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformGravityField.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "helix/NkHelixHeum.hh"
#include "helix/NkHelixImplicitEuler.hh"
#include "helix/NkHelixMixedStepper.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"
#include "management/NkFieldManagerStore.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkConstRK4.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkNystromRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkRKG3_Stepper.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"
#include "track/NkFieldTrack.hh"

namespace {

// Calls decoded from one input at most.
constexpr int kMaxCalls = 24;
// Retries of one error-controlled sub-step in the driver.
constexpr long kDriverRetriesPerSubStep = 100;
// Slack of the length comparisons, relative to the lengths compared.
constexpr double kLengthSlack = 1e-9;
// NK_FUZZ_TRACE=1 in the environment lists the calls of each input on
// stderr, for reading what a corpus file does.
const bool gTrace = std::getenv("NK_FUZZ_TRACE") != nullptr;

// Swallows everything the library writes, so that a run prints nothing
// while the formatting code still runs.
class NullBuffer : public std::streambuf {
 protected:
  // Must not return end-of-file: the stream would set its bad bit, and later insertions would skip
  // their formatting. No put area is set, so a single character put arrives here, and not_eof(c)
  // reports it as taken.
  int overflow(int c) override { return traits_type::not_eof(c); }
  // Claims all n characters as written. A smaller count would make the stream mark itself as
  // failed, after which the formatting code would no longer run.
  std::streamsize xsputn(const char*, std::streamsize n) override {
    return n;
  }
};

// Returns for every report, fatal ones included.
class ReturningHandler : public NkExceptionHandler {
 public:
  void Notify(const char*, const char*, NkExceptionSeverity,
              const std::string&, const std::string&) override {}
};

// Ends the process, so that libFuzzer records the current input as a crash. It writes with fprintf
// because Nkcerr is silenced, and %.17g prints enough digits to recover both doubles exactly.
[[noreturn]] void Fail(const char* what, double a = 0.0, double b = 0.0) {
  std::fprintf(stderr, "NkPropagationFuzzer: %s (%.17g, %.17g)\n", what, a,
               b);
  std::abort();
}

// ---- What the bytes choose from -------------------------------------------

enum class Kind { kMagnetic, kElectric, kGravity };

// The field under test and whatever it points to.
struct FieldParts {
  // The field itself, which Build wraps in a NkCountingField before anything else sees it. It
  // stays null for the kind without a factory.
  std::unique_ptr<NkField> field;
  std::unique_ptr<NkField> wrapped;  // inside a cached field
  // Owned here because the placed quadrupole is handed only a raw pointer to it. Null stands for a
  // quadrupole placed without rotation.
  std::unique_ptr<HepRotation> rotation;
};

using FieldFactory = void (*)(NkFuzzInput&, FieldParts&);

// One row of the field table. The kind decides which pointers of FieldView are filled and from
// which equations MakeEquation may pick.
struct FieldKind {
  const char* name;
  Kind kind;
  FieldFactory make;  // null: the equation gets no field at all
};

// Each declarator is read in turn, so x, y and z take their bytes in a fixed order. Reading inside
// the constructor call would leave that order to the compiler, and one corpus file could then mean
// different vectors.
Hep3Vector TakeVector(NkFuzzInput& in) {
  const double x = in.Double(), y = in.Double(), z = in.Double();
  return Hep3Vector(x, y, z);
}

// New kinds go at the end: the inputs in the corpus keep their meaning.
const FieldKind kFields[] = {
    {"UniformVector", Kind::kMagnetic,
     [](NkFuzzInput& in, FieldParts& f) {
       f.field = std::make_unique<NkUniformMagField>(TakeVector(in));
     }},
    {"UniformPolar", Kind::kMagnetic,
     [](NkFuzzInput& in, FieldParts& f) {
       const double b = in.Double(), theta = in.Double(), phi = in.Double();
       f.field = std::make_unique<NkUniformMagField>(b, theta, phi);
     }},
    {"NoField", Kind::kMagnetic, nullptr},
    {"Quadrupole", Kind::kMagnetic,
     [](NkFuzzInput& in, FieldParts& f) {
       f.field = std::make_unique<NkQuadrupoleMagField>(in.Double());
     }},
    {"PlacedQuadrupole", Kind::kMagnetic,
     [](NkFuzzInput& in, FieldParts& f) {
       const double gradient = in.Double();
       const Hep3Vector centre = TakeVector(in);
       const double phi = in.Double(), theta = in.Double(), psi = in.Double();
       // The three angles are read before the flag, so they take their bytes even when no rotation
       // is made. The rotation must exist before the next line passes its address on.
       if (in.Flag()) f.rotation = std::make_unique<HepRotation>(phi, theta, psi);
       f.field = std::make_unique<NkQuadrupoleMagField>(gradient, centre,
                                                        f.rotation.get());
     }},
    {"LineCurrent", Kind::kMagnetic,
     [](NkFuzzInput& in, FieldParts& f) {
       f.field = std::make_unique<NkLineCurrentMagField>(in.Double());
     }},
    {"DELPHI", Kind::kMagnetic,
     [](NkFuzzInput&, FieldParts& f) {
       f.field = std::make_unique<NkDELPHIMagField>();
     }},
    {"HarmonicPol", Kind::kMagnetic,
     [](NkFuzzInput&, FieldParts& f) {
       f.field = std::make_unique<NkHarmonicPolMagField>();
     }},
    {"CachedQuadrupole", Kind::kMagnetic,
     [](NkFuzzInput& in, FieldParts& f) {
       // The inner field's gradient is read first, then the second argument of the cached field.
       // The cached field gets a bare pointer, so f.wrapped keeps the inner field alive for the
       // run.
       auto* inner = new NkQuadrupoleMagField(in.Double());
       f.wrapped.reset(inner);
       f.field = std::make_unique<NkCachedMagneticField>(inner, in.Double());
     }},
    {"UniformElectric", Kind::kElectric,
     [](NkFuzzInput& in, FieldParts& f) {
       f.field = std::make_unique<NkUniformElectricField>(TakeVector(in));
     }},
    {"UniformElectricPolar", Kind::kElectric,
     [](NkFuzzInput& in, FieldParts& f) {
       const double e = in.Double(), theta = in.Double(), phi = in.Double();
       f.field = std::make_unique<NkUniformElectricField>(e, theta, phi);
     }},
    {"UniformGravity", Kind::kGravity,
     [](NkFuzzInput& in, FieldParts& f) {
       f.field = std::make_unique<NkUniformGravityField>(TakeVector(in));
     }},
    {"GravityAlongZ", Kind::kGravity,
     [](NkFuzzInput& in, FieldParts& f) {
       f.field = std::make_unique<NkUniformGravityField>(in.Double());
     }},
};

// The fields as the equations see them.
struct FieldView {
  // Build fills this once. A magnetic field sets all three pointers, an electric one sets field
  // and electroMagnetic, a gravity one sets field alone, and "NoField" leaves all of them null.
  NkField* field = nullptr;
  NkMagneticField* magnetic = nullptr;
  NkElectroMagneticField* electroMagnetic = nullptr;
};

using EquationFactory = NkEquationOfMotion* (*)(const FieldView&);

// One row of the equation tables. The factory returns a new object that the caller must own; in
// Build it goes straight into fEquation.
struct EquationKind {
  const char* name;
  EquationFactory make;
};

// These rows take view.magnetic, so MakeEquation uses them for Kind::kMagnetic alone. With
// "NoField" they are given a null pointer.
const EquationKind kMagneticEquations[] = {
    {"Usual", [](const FieldView& v) -> NkEquationOfMotion* {
       return new NkMag_UsualEqRhs(v.magnetic);
     }},
    {"Spin", [](const FieldView& v) -> NkEquationOfMotion* {
       return new NkMag_SpinEqRhs(v.magnetic);
     }},
    {"ErrorPropagation", [](const FieldView& v) -> NkEquationOfMotion* {
       return new NkErrorMag_UsualEqRhs(v.magnetic);
     }},
};
// Used for magnetic fields as well as electric ones, since Build sets view.electroMagnetic for
// both.
const EquationKind kElectroMagneticEquations[] = {
    {"MagElectric", [](const FieldView& v) -> NkEquationOfMotion* {
       return new NkEqMagElectricField(v.electroMagnetic);
     }},
    {"EMFieldWithSpin", [](const FieldView& v) -> NkEquationOfMotion* {
       return new NkEqEMFieldWithSpin(v.electroMagnetic);
     }},
    {"EMFieldWithEDM", [](const FieldView& v) -> NkEquationOfMotion* {
       return new NkEqEMFieldWithEDM(v.electroMagnetic);
     }},
    {"Monopole", [](const FieldView& v) -> NkEquationOfMotion* {
       return new NkMonopoleEq(v.electroMagnetic);
     }},
};
// Takes the plain NkField pointer, which is set for every kind that has a field. That makes it the
// last choice for magnetic and electric fields and the only one for gravity.
const EquationKind kGravityEquation = {
    "Gravity", [](const FieldView& v) -> NkEquationOfMotion* {
      return new NkEqGravityField(v.field);
    }};

// Index i among the equations that suit a field of this kind.
NkEquationOfMotion* MakeEquation(Kind kind, int i, const FieldView& view) {
  constexpr int nMag = sizeof(kMagneticEquations) / sizeof(kMagneticEquations[0]);
  constexpr int nEM =
      sizeof(kElectroMagneticEquations) / sizeof(kElectroMagneticEquations[0]);
  switch (kind) {
    case Kind::kMagnetic:
      // The + 1 adds the gravity equation as the last slot, so the remainder falls in exactly one
      // of the three ranges tested below.
      i %= nMag + nEM + 1;
      if (i < nMag) return kMagneticEquations[i].make(view);
      if (i < nMag + nEM) return kElectroMagneticEquations[i - nMag].make(view);
      return kGravityEquation.make(view);
    case Kind::kElectric:
      i %= nEM + 1;
      if (i < nEM) return kElectroMagneticEquations[i].make(view);
      return kGravityEquation.make(view);
    case Kind::kGravity:
      break;
  }
  return kGravityEquation.make(view);
}

// A stepper from its equation (magnetic: the same equation when it is a
// NkMag_EqRhs, else null), the number of variables and further parameters.
using StepperFactory = NkMagIntegratorStepper* (*)(NkEquationOfMotion*,
                                                   NkMag_EqRhs*, int,
                                                   NkFuzzInput&);

// One row of the stepper table. Where needsMagneticEquation is set, the factory uses only its
// NkMag_EqRhs argument, so it may be called only when the equation really is one; makeStepper
// checks that.
struct StepperKind {
  const char* name;
  bool needsMagneticEquation;
  StepperFactory make;  // null: no stepper given
};

// Field evaluations one trial (a Stepper call and its DistChord) may make
// with any stepper of the table; the steppers' own tests count them exactly.
constexpr long kEvaluationsPerTrial = 20;

// New kinds go at the end: the inputs in the corpus keep their meaning.
const StepperKind kSteppers[] = {
    {"ClassicalRK4", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkClassicalRK4(eq, nvar);
     }},
    {"NoStepper", false, nullptr},
    {"CashKarpRKF45", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkCashKarpRKF45(eq, nvar);
     }},
    {"ExplicitEuler", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkExplicitEuler(eq, nvar);
     }},
    {"ImplicitEuler", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkImplicitEuler(eq, nvar);
     }},
    {"SimpleRunge", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkSimpleRunge(eq, nvar);
     }},
    {"SimpleHeum", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkSimpleHeum(eq, nvar);
     }},
    {"RKG3", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       // The number of variables is not passed on by this row, while makeFromDriver still hands
       // the drawn nvar to the driver, so the two need not agree.
       return new NkRKG3_Stepper(mag);
     }},
    {"NystromRK4", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput& in) -> NkMagIntegratorStepper* {
       // Takes one more value from the input, so the bytes after the stepper choice mean something
       // different for this row than for most others.
       return new NkNystromRK4(mag, in.Double());
     }},
    {"ConstRK4", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkConstRK4(mag, nvar);
     }},
    {"HelixExplicitEuler", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkHelixExplicitEuler(mag);
     }},
    {"HelixImplicitEuler", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkHelixImplicitEuler(mag);
     }},
    {"HelixSimpleRunge", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkHelixSimpleRunge(mag);
     }},
    {"HelixHeum", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkHelixHeum(mag);
     }},
    {"ExactHelix", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkExactHelixStepper(mag);
     }},
    {"CheckedHelix", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkCheckedHelixStepper(mag);
     }},
    {"HelixMixed", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput& in) -> NkMagIntegratorStepper* {
       // Choice(13) - 1 runs from -1 to 11, so a negative stepper number is tried too.
       return new NkHelixMixedStepper(mag, in.Choice(13) - 1);
     }},
    {"EmbeddedRK32", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkEmbeddedRK32(eq, nvar);
     }},
    {"EmbeddedRK54", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkEmbeddedRK54(eq, nvar);
     }},
    {"EmbeddedRK78", false,
     [](NkEquationOfMotion* eq, NkMag_EqRhs*, int nvar,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkEmbeddedRK78(eq, nvar);
     }},
    {"EmbeddedNystrom43", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkEmbeddedNystrom43(mag);
     }},
    {"EmbeddedNystrom53", true,
     [](NkEquationOfMotion*, NkMag_EqRhs* mag, int,
        NkFuzzInput&) -> NkMagIntegratorStepper* {
       return new NkEmbeddedNystrom53(mag);
     }},
};

// Numbers of integrated variables, valid and not.
const int kVariableCounts[] = {6, 6, 8, 12, 0, -3, 13, 3};

// How the chord finder comes about.
enum class Build {
  // In this build the drawn stepper, variable count and minimum step go unused when the field is
  // magnetic, because the manager makes its own chord finder.
  kManagerFromField,  // NkFieldManager(field): owned, registered
  kFromFieldAndStepper,
  kFromDriver,
  // Leaves Driver() and Stepper() null, which exercises a chord finder that has nothing to
  // integrate with.
  kNullDriver,
};
// Must equal the number of enumerators above, because Build casts Choice(kBuildCount), 0 to 3,
// straight to the enum.
constexpr int kBuildCount = 4;

// Takes the length from the array's type, so a pointer passed by mistake does not compile. It
// returns int because NkFuzzInput::Choice takes one.
template <class T, std::size_t N>
constexpr int Count(const T (&)[N]) {
  return static_cast<int>(N);
}

// ---- One run ---------------------------------------------------------------

class Run {
 public:
  // Keeps a reference, so the input must outlive the run.
  explicit Run(NkFuzzInput& in) : fIn(in) {}
  ~Run();
  void Execute();

 private:
  void Build();
  NkFieldTrack MakeTrack();
  void Call(int opcode);

  // The field evaluations an advance by this chord finder may make.
  long AdvanceBound(const NkChordFinder& cf, long perStep) const;
  // Upper limit for one AccurateAdvance by this driver. AdvanceBound builds on it, and the curve
  // point calls are held to it as well.
  long AccurateBound(const NkMagInt_Driver& driver, long perStep) const;
  void CheckAdvance(double advanced, double stepMax, double startLength) const;
  void CheckAccurate(bool done, const NkFieldTrack& track, double hstep,
                     double startLength) const;
  void CheckBound(long calls, long bound, const char* what) const;
  // Looked up afresh at each use, because calls 17 and 18 can take the chord finder away. Null
  // means there is no chord finder or that it has no driver.
  NkMagInt_Driver* Driver() const {
    return fChordFinder ? fChordFinder->GetDriver() : nullptr;
  }
  // Goes through the driver instead of returning fStepper, since a chord finder made by a manager
  // has a stepper that the run did not make.
  NkMagIntegratorStepper* Stepper() const {
    NkMagInt_Driver* driver = Driver();
    return driver ? driver->GetStepper() : nullptr;
  }

  long Calls() const;

  NkFuzzInput& fIn;
  // The order of these members matters. They are destroyed from the last to the first, so the
  // stepper goes before its equation, the equation before the counting field, and that before the
  // field it wraps.
  FieldParts fParts;
  // Counts the evaluations of fParts.field; equations and managers see the
  // kind of field they would see without it.
  std::unique_ptr<NkCountingField> fCounting;
  FieldView fView;                     // what the library is given
  NkMagneticField* fField = nullptr;   // fView.magnetic
  // Stays null when the manager builds the chord finder or there is no driver, as makeStepper is
  // not called then.
  std::unique_ptr<NkEquationOfMotion> fEquation;
  // Lent to the driver or chord finder as a raw pointer. It stays null for the "NoStepper" row
  // too.
  std::unique_ptr<NkMagIntegratorStepper> fStepper;
  long fPerStep = kEvaluationsPerTrial;

  // Owned jointly with the registry: NkFieldManagerStore::Clean deletes it as well, so it must be
  // set to null whenever either of them has deleted it.
  NkFieldManager* fMainManager = nullptr;
  NkChordFinder* fChordFinder = nullptr;
  // True when the run created fChordFinder and must delete it. When false, a chord finder that is
  // not null belongs to the main manager and must not be used after that manager is gone.
  bool fOwnChordFinder = false;
  // Must hold live managers only. Call 14 erases an entry as it deletes it, and call 17 empties
  // the list after the registry has deleted them.
  std::vector<NkFieldManager*> fManagers;  // further managers, alive

  // Only a placeholder until Build replaces it with a decoded track. The calls then share it, each
  // starting from where the last one left it.
  NkFieldTrack fTrack{'0'};
};

Run::~Run() {
  // The registry deletes the managers still alive, the main one included;
  // the chord finder the run built itself goes after them.
  NkFieldManagerStore::Clean();
  if (fOwnChordFinder) delete fChordFinder;
}

// A running total that is never reset, so callers compare two readings. Without a field it stays 0
// and the bounds hold trivially.
long Run::Calls() const {
  return fCounting ? fCounting->GetEvaluationCount() : 0;
}

// Decodes the setup in a fixed order: field, stepper kind, variable count, minimum step,
// verbosity, way of building, the stepper's extra values, then the particle and the track.
// Changing the order would change what every corpus file means. An empty input reads as zeros and
// gives a uniform field of zeros, a manager built from it, and a zero track.
void Run::Build() {
  // The field byte also chooses the equation among those that suit it.
  const std::uint8_t fieldByte = fIn.Byte();
  const FieldKind& fieldKind = kFields[fieldByte % Count(kFields)];
  // The quotient is the part of the byte that the field choice leaves over. With 13 field kinds,
  // byte 68 gives 68 % 13 = 3, "Quadrupole", and 68 / 13 = 5, the equation index.
  const int equationIndex = fieldByte / Count(kFields);
  if (fieldKind.make) {
    fieldKind.make(fIn, fParts);
    // Everything after this uses the counting field, never fParts.field directly. An evaluation
    // that went around it would be missing from the bounds.
    fCounting = std::make_unique<NkCountingField>(fParts.field.get());
    switch (fieldKind.kind) {
      case Kind::kMagnetic:
        fView.magnetic = fCounting.get();
        fView.electroMagnetic = fCounting.get();
        break;
      case Kind::kElectric:
        fView.electroMagnetic = fCounting.get();
        break;
      case Kind::kGravity:
        break;
    }
    fView.field = fCounting.get();
  }
  fField = fView.magnetic;
  // Taken from the table row and not from fField, so "NoField" counts as magnetic and its manager
  // or chord finder is built from a null field.
  const bool magnetic = fieldKind.kind == Kind::kMagnetic;

  const StepperKind& stepperKind = kSteppers[fIn.Choice(Count(kSteppers))];
  const int nvar = kVariableCounts[fIn.Choice(Count(kVariableCounts))];
  const double minimumStep = fIn.Double();
  // Ranges from -1 to 2.
  const int verbosity = fIn.Choice(4) - 1;

  // The equation comes first because the stepper is constructed with a pointer to it. On return
  // fStepper is null if the row has no factory.
  auto makeStepper = [&] {
    fEquation.reset(MakeEquation(fieldKind.kind, equationIndex, fView));
    if (!stepperKind.make) return;
    // Null when the chosen equation is not a NkMag_EqRhs. The rows that need one must not be
    // called then.
    auto* magEquation = dynamic_cast<NkMag_EqRhs*>(fEquation.get());
    if (stepperKind.needsMagneticEquation && !magEquation) {
      // Falls back to a stepper that takes any equation, so the input still makes a useful run.
      // The chosen row's factory is not called, so its extra values are not read from the input.
      fStepper = std::make_unique<NkClassicalRK4>(fEquation.get(), nvar);
    } else {
      fStepper.reset(
          stepperKind.make(fEquation.get(), magEquation, nvar, fIn));
    }
  };
  // Gives stepper and driver the same nvar, valid or not. makeStepper must run first, because the
  // driver is handed fStepper.get().
  auto makeFromDriver = [&] {
    makeStepper();
    fChordFinder = new NkChordFinder(
        new NkMagInt_Driver(minimumStep, fStepper.get(), nvar, verbosity));
    fOwnChordFinder = true;
  };

  // Inside this class the plain name Build finds the member function, so the cast has to say enum
  // Build.
  switch (static_cast<enum Build>(fIn.Choice(kBuildCount))) {
    case Build::kManagerFromField:
      if (magnetic) {
        // The chord finder is only borrowed here: fOwnChordFinder stays false, and whoever deletes
        // the manager must also drop fChordFinder.
        fMainManager = new NkFieldManager(fField);
        fChordFinder = fMainManager->GetChordFinder();
      } else {
        // Only a magnetic field has a manager that builds its chord finder.
        makeFromDriver();
        // The run keeps ownership of this chord finder, which is why the destructor deletes it
        // only after the registry has deleted the managers.
        fMainManager = new NkFieldManager(fView.field, fChordFinder, false);
      }
      break;
    case Build::kFromFieldAndStepper:
      if (magnetic) {
        makeStepper();
        // The chord finder makes its own driver here, so nvar reaches only the stepper. The
        // "NoStepper" row passes null.
        fChordFinder = new NkChordFinder(fField, minimumStep, fStepper.get());
        fOwnChordFinder = true;
      } else {
        makeFromDriver();
      }
      break;
    case Build::kFromDriver:
      makeFromDriver();
      break;
    case Build::kNullDriver:
      // The cast gives the null pointer a type, which selects the constructor that takes a driver.
      fChordFinder = new NkChordFinder(static_cast<NkMagInt_Driver*>(nullptr));
      fOwnChordFinder = true;
      break;
  }

  // Without a stepper there is no equation to set, and the three values are not read, so the track
  // starts at an earlier byte.
  if (NkMagIntegratorStepper* stepper = Stepper()) {
    const double charge = fIn.Double(), momentum = fIn.Double(),
                 mass = fIn.Double();
    // Asks the stepper for its equation, because fEquation is null when the manager built the
    // chord finder.
    stepper->GetEquationOfMotion()->SetChargeMomentumMass(charge, momentum,
                                                          mass);
  }
  fTrack = MakeTrack();
}

NkFieldTrack Run::MakeTrack() {
  // All fourteen values are read into locals before the constructor call, since the order in which
  // arguments are evaluated is not fixed. Nothing is normalised or checked: the direction may be
  // zero, and energy or mass may be negative or not a number.
  const double x = fIn.Double(), y = fIn.Double(), z = fIn.Double();
  const double ux = fIn.Double(), uy = fIn.Double(), uz = fIn.Double();
  const double kineticEnergy = fIn.Double(), mass = fIn.Double();
  const double charge = fIn.Double();
  const double sx = fIn.Double(), sy = fIn.Double(), sz = fIn.Double();
  const double curveLength = fIn.Double(), labTime = fIn.Double();
  return NkFieldTrack(Hep3Vector(x, y, z), labTime, Hep3Vector(ux, uy, uz),
                      kineticEnergy, mass, charge, Hep3Vector(sx, sy, sz), 0.0,
                      curveLength);
}

// With a limit of, say, 1000 steps and 20 evaluations per trial this gives 1001 * (1 + 100 * 20) =
// 2003001. The 1L keeps the sum in long.
long Run::AccurateBound(const NkMagInt_Driver& driver, long perStep) const {
  // Every pass: one derivative, then at most the retries of one sub-step.
  const long passes = driver.GetMaxNumberOfSteps() + 1L;
  return passes * (1 + kDriverRetriesPerSubStep * perStep);
}

long Run::AdvanceBound(const NkChordFinder& cf, long perStep) const {
  const NkMagInt_Driver* driver = cf.GetDriver();
  // Without a driver nothing can be integrated, so a single evaluation already breaks the bound.
  if (!driver) return 0;
  // One derivative at the start, then the trials of the chord search, then one accurate advance
  // over the step found.
  return 1 + NkChordFinder::kMaxTrialsPerCall * perStep +
         AccurateBound(*driver, perStep);
}

void Run::CheckBound(long calls, long bound, const char* what) const {
  // Reaching the bound exactly is allowed.
  if (calls > bound) Fail(what, static_cast<double>(calls),
                          static_cast<double>(bound));
}

void Run::CheckAdvance(double advanced, double stepMax,
                       double startLength) const {
  // Lengths can be compared only for a positive finite step from a finite start. Writing !(stepMax
  // > 0.0) also turns away a step that is not a number, which stepMax <= 0.0 would let through.
  if (!(stepMax > 0.0) || !std::isfinite(stepMax) ||
      !std::isfinite(startLength)) {
    return;
  }
  // Rounding grows with the curve length as well as with the step. A step of 1000 from a start of
  // 1e6 gets a slack of 1e-9 * 1001000, about 0.001.
  const double slack = kLengthSlack * (stepMax + std::fabs(startLength));
  if (advanced > stepMax + slack) {
    Fail("AdvanceChordLimited advanced beyond the maximum step", advanced,
         stepMax);
  }
  if (advanced < -slack) {
    Fail("AdvanceChordLimited advanced backwards", advanced, stepMax);
  }
}

void Run::CheckAccurate(bool done, const NkFieldTrack& track, double hstep,
                        double startLength) const {
  // Only a claimed success over a positive length is checked; a false return promises nothing.
  if (!done || !(hstep > 0.0) || !std::isfinite(startLength)) return;
  // The end of the requested length, rounded as the driver rounds it.
  const double end = startLength + hstep;
  // The negated comparison also fails when the curve length is not a number.
  if (!(track.GetCurveLength() >= end)) {
    Fail("AccurateAdvance reported success short of the length",
         track.GetCurveLength(), end);
  }
}

// Cases 0 to 7 and 9 to 11 read their values before testing for a missing chord finder, driver or
// stepper. They use up their bytes either way, so the calls that follow decode alike.
void Run::Call(int opcode) {
  NkMagInt_Driver* driver = Driver();
  NkMagIntegratorStepper* stepper = Stepper();
  // The evaluation total when the call begins; callsSince measures from here.
  const long before = Calls();
  auto callsSince = [&] { return Calls() - before; };

  switch (opcode) {
    case 0: {  // the main request
      const double stepMax = fIn.Double(), eps = fIn.Double();
      const double ox = fIn.Double(), radius = fIn.Double();
      if (!fChordFinder) break;
      // Saved before the call, because the advance works on fTrack itself and CheckAdvance needs
      // the length it began with.
      const double startLength = fTrack.GetCurveLength();
      const double advanced = fChordFinder->AdvanceChordLimited(
          fTrack, stepMax, eps, Hep3Vector(ox, 0.0, 0.0), radius);
      if (gTrace) {
        std::fprintf(stderr, "  advanced %.9g of %.9g to s = %.9g in %ld\n",
                     advanced, stepMax, fTrack.GetCurveLength(),
                     callsSince());
      }
      CheckBound(callsSince(), AdvanceBound(*fChordFinder, fPerStep),
                 "AdvanceChordLimited evaluated the field too often");
      CheckAdvance(advanced, stepMax, startLength);
      if (fChordFinder->GetMaxTrials() > NkChordFinder::kMaxTrialsPerCall) {
        Fail("FindNextChord exceeded its trial bound",
             fChordFinder->GetMaxTrials());
      }
      break;
    }
    case 1: {
      const double hstep = fIn.Double(), eps = fIn.Double(),
                   hinitial = fIn.Double();
      if (!driver) break;
      const double startLength = fTrack.GetCurveLength();
      // The result says whether the whole length was covered. A false one is a legitimate outcome,
      // so only the evaluation count is checked for it.
      const bool done = driver->AccurateAdvance(fTrack, hstep, eps, hinitial);
      CheckBound(callsSince(), AccurateBound(*driver, fPerStep),
                 "AccurateAdvance evaluated the field too often");
      CheckAccurate(done, fTrack, hstep, startLength);
      break;
    }
    case 2: {
      const double h = fIn.Double();
      if (!driver) break;
      // The derivatives start as zeros, which is what the driver gets when there is no stepper to
      // compute them.
      double y[kStateArrayLength], dydx[kStateArrayLength] = {};
      fTrack.StoreToArray(y);
      if (stepper) stepper->RightHandSide(y, dydx);
      double chord = 0.0, error = 0.0;
      driver->QuickAdvance(fTrack, dydx, h, chord, error);
      // One evaluation for RightHandSide above and one trial: 1 + 20 = 21.
      CheckBound(callsSince(), 1 + fPerStep,
                 "QuickAdvance evaluated the field too often");
      break;
    }
    case 3: {
      const double htry = fIn.Double(), eps = fIn.Double();
      if (!driver) break;
      double y[kStateArrayLength], dydx[kStateArrayLength] = {};
      fTrack.StoreToArray(y);
      if (stepper) stepper->RightHandSide(y, dydx);
      // Works on local copies, so the sub-step leaves fTrack as it was.
      double x = fTrack.GetCurveLength(), hdid = 0.0, hnext = 0.0;
      driver->OneGoodStep(y, dydx, x, htry, eps, hdid, hnext);
      // One evaluation for the starting derivative and up to a hundred retries: 1 + 100 * 20 =
      // 2001.
      CheckBound(callsSince(), 1 + kDriverRetriesPerSubStep * fPerStep,
                 "OneGoodStep evaluated the field too often");
      break;
    }
    case 4: {
      const double delta = fIn.Double();
      if (fChordFinder) fChordFinder->SetDeltaChord(delta);
      break;
    }
    case 5: {
      const double last = fIn.Double(), next = fIn.Double();
      if (fChordFinder) fChordFinder->SetFractions_Last_Next(last, next);
      break;
    }
    case 6: {
      const double fraction = fIn.Double();
      if (driver) driver->SetSmallestFraction(fraction);
      break;
    }
    case 7: {
      // Ranges from -2 to 2, so levels below zero are tried too.
      const int level = fIn.Choice(5) - 2;
      if (fChordFinder) fChordFinder->SetVerbose(level);
      if (driver) driver->SetVerboseLevel(level);
      break;
    }
    case 8:
      // The flag chooses between resetting this one chord finder and asking the registry to clear
      // the state for its managers.
      if (fIn.Flag()) {
        if (fChordFinder) fChordFinder->ResetStepEstimate();
      } else {
        NkFieldManagerStore::ClearAllChordFindersState();
      }
      break;
    case 9: {
      const double q = fIn.Double(), p = fIn.Double(), m = fIn.Double();
      // Changes the equation but not fTrack, so the following advances may run with a charge or
      // mass that differs from the track's.
      if (stepper) stepper->GetEquationOfMotion()->SetChargeMomentumMass(q, p, m);
      break;
    }
    case 10: {
      const double a = fIn.Double(), b = fIn.Double();
      double estimate = 0.0;
      if (fChordFinder) fChordFinder->NewStep(a, b, estimate);
      if (driver) {
        // The results are dropped: these calls are made for the sanitizers, with error ratios and
        // steps of any value.
        driver->ComputeNewStepSize(a, b);
        driver->ComputeNewStepSize_WithinLimits(a, b);
      }
      break;
    }
    case 11: {
      // trials lies in 0 to 255 and lastStep in -128 to 127.
      const int trials = fIn.Byte(), lastStep = fIn.Byte() - 128;
      const double chord = fIn.Double(), next = fIn.Double();
      if (fChordFinder) {
        fChordFinder->TestChordPrint(trials, lastStep, chord, next);
        fChordFinder->PrintStatistics();
      }
      if (driver) driver->PrintStatisticsReport();
      break;
    }
    case 12:
      switch (fIn.Choice(3)) {
        case 0:
          // May set a length that is infinite or not a number. The length checks skip later
          // advances that start from it.
          fTrack.SetCurveLength(fIn.Double());
          break;
        case 1: {
          const double q = fIn.Double(), mu = fIn.Double(), d = fIn.Double(),
                       g = fIn.Double();
          fTrack.SetChargeAndMoments(q, mu, d, g);
          break;
        }
        default: {
          double y[kStateArrayLength];
          fTrack.StoreToArray(y);
          y[fIn.Choice(kStateArrayLength)] = fIn.Double();
          // Ranges from -2 to 13, so both negative and large variable counts are tried. Only one
          // slot of the array was changed, the rest being the track's own state.
          fTrack.LoadFromArray(y, fIn.Choice(16) - 2);
          break;
        }
      }
      break;
    case 13:  // a further manager
      switch (fIn.Choice(3)) {
        case 0:
          // Registers a manager with its own chord finder. fField is null for electric and gravity
          // fields as well as for "NoField".
          fManagers.push_back(new NkFieldManager(fField));
          break;
        case 1:
          // Lent only a chord finder that outlives every manager: one owned
          // by the main manager goes when that manager is deleted, and a
          // host would not keep using it through another.
          if (!fOwnChordFinder) break;
          fManagers.push_back(new NkFieldManager(
              fView.field, fChordFinder, fIn.Flag()));
          break;
        default:
          // The cast picks the constructor that takes a NkField, giving a manager with neither
          // field nor chord finder.
          fManagers.push_back(
              new NkFieldManager(static_cast<NkField*>(nullptr), nullptr,
                                 fIn.Flag()));
          break;
      }
      break;
    case 14:  // its owner deletes a manager; the registry keeps the rest
      if (!fManagers.empty()) {
        // The test above is needed because Choice divides by its argument, which must be above
        // zero. A run makes at most 24 calls, so one byte can reach every manager.
        const int i = fIn.Choice(static_cast<int>(fManagers.size()));
        delete fManagers[i];
        // Must follow the delete at once, or a later call could pick the dangling pointer.
        fManagers.erase(fManagers.begin() + i);
      }
      break;
    case 15:
      if (!fManagers.empty()) {
        NkFieldManager* manager =
            fManagers[fIn.Choice(static_cast<int>(fManagers.size()))];
        switch (fIn.Choice(4)) {
          case 0:
            // A clear flag passes null, so building a chord finder without a field is tried even
            // when the run has one.
            manager->CreateChordFinder(fIn.Flag() ? fField : nullptr);
            break;
          case 1:
            manager->SetDetectorField(fIn.Flag() ? fField : nullptr);
            break;
          case 2:
            manager->SetDeltaOneStep(fIn.Double());
            manager->SetDeltaIntersection(fIn.Double());
            break;
          default:
            // The two limits are drawn independently, so the minimum can come out above the
            // maximum.
            manager->SetEpsilonMin(fIn.Double());
            manager->SetEpsilonMax(fIn.Double());
            break;
        }
      }
      break;
    case 16:  // advance through a further manager's chord finder
      if (!fManagers.empty()) {
        NkFieldManager* manager =
            fManagers[fIn.Choice(static_cast<int>(fManagers.size()))];
        const double stepMax = fIn.Double(), eps = fIn.Double();
        NkChordFinder* cf = manager->GetChordFinder();
        // A manager may have been created with nothing, or hold a chord finder without driver or
        // stepper. The line that sets the equation follows all of these pointers.
        if (!cf || !cf->GetDriver() || !cf->GetDriver()->GetStepper()) break;
        const long perStep = kEvaluationsPerTrial;
        // This chord finder may have its own equation, which Build never set, so it takes charge,
        // momentum and mass from the track before the advance.
        cf->GetDriver()->GetStepper()->GetEquationOfMotion()
            ->SetChargeMomentumMass(fTrack.GetCharge(),
                                    fTrack.GetMomentum().mag(),
                                    fTrack.GetRestMass());
        const double startLength = fTrack.GetCurveLength();
        const double advanced =
            cf->AdvanceChordLimited(fTrack, stepMax, eps, Hep3Vector(), 0.0);
        // callsSince sees these evaluations too, because the managers were given the counting
        // field and not the one it wraps.
        CheckBound(callsSince(), AdvanceBound(*cf, perStep),
                   "AdvanceChordLimited evaluated the field too often");
        CheckAdvance(advanced, stepMax, startLength);
      }
      break;
    case 17:  // the registry deletes every manager now
      NkFieldManagerStore::Clean();
      // The registry has just deleted these managers, so the pointers are dropped without another
      // delete.
      fManagers.clear();
      if (fMainManager) {
        fMainManager = nullptr;
        // A chord finder built by the run survives and stays usable in later calls. A borrowed one
        // is gone, and the null makes later calls skip it.
        if (!fOwnChordFinder) fChordFinder = nullptr;  // it went with it
      }
      break;
    case 18:  // the owner deletes the main manager early
      if (fMainManager) {
        // Only the main manager goes here. The further ones stay usable, since a chord finder lent
        // to them belongs to the run.
        delete fMainManager;
        fMainManager = nullptr;
        if (!fOwnChordFinder) fChordFinder = nullptr;  // it went with it
      }
      break;
    case 20: {  // a curve point between the track and a point further on
      // Both are tested before anything is read, so a skipped call uses up only its opcode byte.
      if (!fChordFinder || !driver) break;
      const double length = fIn.Double(), fraction = fIn.Double(),
                   eps = fIn.Double();
      NkFieldTrack end = fTrack;
      // Advances a copy, so fTrack stays as the start point. The result is ignored: an end that
      // falls short is still an end a host could pass.
      driver->AccurateAdvance(end, length, eps, 0.0);
      const Hep3Vector a = fTrack.GetPosition(), b = end.GetPosition();
      // With a fraction of 0.5 this is the middle of the chord. Fractions below 0 or above 1 put
      // the point beyond its ends.
      const Hep3Vector chordPoint = a + fraction * (b - a);
      const long accurate = AccurateBound(*driver, fPerStep);
      // Measured after the advance to the end point, so that the bound below covers the curve
      // point search alone.
      const long afterEnd = callsSince();
      if (fIn.Flag()) {
        fChordFinder->ApproxCurvePointV(fTrack, end, chordPoint, eps);
      } else {
        const NkFieldTrack guess = fIn.Flag() ? fTrack : end;
        // With a fraction of 0.5 the last two points lie a quarter of the way along the chord and
        // half its length beyond b, so both sides of the end are tried.
        fChordFinder->ApproxCurvePointS(fTrack, end, guess, chordPoint,
                                        a + (fraction * 0.5) * (b - a),
                                        b + fraction * (b - a), fIn.Flag(),
                                        eps);
      }
      // The search may cost no more than one accurate advance.
      CheckBound(callsSince() - afterEnd, accurate,
                 "a curve point evaluated the field too often");
      break;
    }
    case 21: {  // the same request through a safety-aware chord finder
      // This constructor takes a magnetic field and the stepper in use, so the call is skipped
      // when either is missing.
      if (!fField || !stepper) break;
      const double stepMax = fIn.Double(), eps = fIn.Double();
      const double ox = fIn.Double(), radius = fIn.Double();
      // Lives only for this call and borrows the run's current stepper.
      NkChordFinderSaf safe(fField, fIn.Double(), stepper);
      // The equation is reached through the stepper and set from the track, undoing whatever call
      // 9 may have left in it.
      safe.GetDriver()->GetStepper()->GetEquationOfMotion()
          ->SetChargeMomentumMass(fTrack.GetCharge(),
                                  fTrack.GetMomentum().mag(),
                                  fTrack.GetRestMass());
      const double startLength = fTrack.GetCurveLength();
      const double advanced = safe.AdvanceChordLimited(
          fTrack, stepMax, eps, Hep3Vector(ox, 0.0, 0.0), radius);
      CheckBound(callsSince(), AdvanceBound(safe, fPerStep),
                 "the safety-aware AdvanceChordLimited evaluated the field "
                 "too often");
      CheckAdvance(advanced, stepMax, startLength);
      break;
    }
    default:
      // Gives the later calls a fresh start, for instance after values that are not a number have
      // spread through the track.
      fTrack = MakeTrack();
      break;
  }
}

// Opcode 19 (a fresh track) is the default; 20 and 21 came later, so
// inputs written for the first twenty keep their meaning when their bytes
// are below 20.
constexpr int kOpcodeCount = 22;

// Build runs even for an empty input. Afterwards each call takes at least its opcode byte, and one
// that runs out of bytes gets zeros for the rest. The opcode wraps around, so byte 22 means call 0
// again.
void Run::Execute() {
  Build();
  for (int n = 0; n < kMaxCalls && !fIn.Empty(); ++n) {
    const int opcode = fIn.Choice(kOpcodeCount);
    if (gTrace) std::fprintf(stderr, "call %d\n", opcode);
    Call(opcode);
  }
}

// These two live for the whole process, because the streams and the library keep using them from
// one input to the next.
NullBuffer gNullBuffer;
ReturningHandler gHandler;

}  // namespace

// libFuzzer calls this once before the first input, so the output is silenced and the handler in
// place before any library object of a run exists.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Nkcout.rdbuf(&gNullBuffer);
  Nkcerr.rdbuf(&gNullBuffer);
  NkSetExceptionHandler(&gHandler);
  return 0;
}

// Each input gets its own Run, whose destructor empties the manager registry, so no manager
// carries over into the next input. run is declared after in and therefore destroyed first, while
// its reference is still valid.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  NkFuzzInput in(data, size);
  Run run(in);
  run.Execute();
  return 0;
}
