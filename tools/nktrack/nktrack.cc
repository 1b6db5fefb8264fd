// nktrack: tracks a particle through a field with libNkmagneticfield from
// the command line, as a transport host would, and reports what the
// stepping cost and how accurate it was.
//
//   nktrack run      one particle, one stepper: summary, --csv, --svg
//   nktrack compare  the same particle with every stepper in turn
//   nktrack gun      many particles from a seeded distribution, on threads
//   nktrack map      a field sampled onto a grid, or a map converted, to a file
//   nktrack list     the fields, steppers and particles available
//
// Exit status: 0 done, 1 the tracking stopped early, 2 bad input.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <streambuf>
#include <utility>

#include <CLI/CLI.hpp>
#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "GunRanks.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkFieldMapFile.hh"
#include "host/NkIos.hh"
#include "host/NkOutputFile.hh"
#include "run/NkGun.hh"
#include "run/NkOutputFileStream.hh"
#include "run/NkPointThinner.hh"
#include "run/NkRunCatalogue.hh"
#include "run/NkRunInput.hh"
#include "run/NkRunOutput.hh"
#include "run/NkTracker.hh"

namespace nktrack {
namespace {

// Main also returns this status when memory runs out, when an exception other than a usage error
// arrives, or when standard output cannot be written.
constexpr int kExitStopped = 1;
// The progress line of a long `run` on a terminal: first drawn after this
// delay (short runs show none), then redrawn at this period; the clock is
// read every so many step points.
constexpr auto kProgressDelay = std::chrono::milliseconds(500);
constexpr auto kProgressPeriod = std::chrono::milliseconds(100);
// A run can draw only at points 256, 512 and so on, so one with fewer points shows no bar however
// long it takes. The count keeps the cost of reading the clock out of most steps.
constexpr long kProgressCheckPoints = 256;
constexpr int kProgressWidth = 40;  // characters of the bar
constexpr int kExitBadInput = 2;
// Accepted relative accuracies: below the lower bound rounding of the state
// dominates; above the upper one the driver's error control means little.
constexpr double kLowestAccuracy = 1e-12;
constexpr double kHighestAccuracy = 0.1;
// compare times each run at most this often (--repeat).
constexpr long kMostRepeats = 1000;
// Bounds that keep every product of the stepping finite: momenta from 1 eV
// to 1 PeV, positions and lengths within 1000 km, fields far beyond any
// magnet.  Values outside them are refused as bad input.
const double kLowestMomentum = 1e-6 * CLHEP::MeV;
const double kHighestMomentum = 1e9 * CLHEP::MeV;
// Besides the track length this bounds the start position, the lens centre, the chord and step
// settings, the end errors of compare and the ends of a map axis.
const double kLargestLength = 1e9 * CLHEP::mm;
// Lower bound of the chord distance, the minimum step and the maximum step. The track length is
// not compared with it directly, but without --max-step the minimum step must fit into the length,
// which has the same effect.
const double kShortestStep = 1e-9 * CLHEP::mm;
const double kLargestMagneticField = 1e4 * CLHEP::tesla;
const double kLargestElectricField = 1e6 * CLHEP::kilovolt / CLHEP::mm;
const double kLargestGradient = 1e6 * CLHEP::tesla / CLHEP::m;
const double kLargestCurrent = 1e12 * CLHEP::ampere;
const double kLargestGravity = 1e15 * CLHEP::m / (CLHEP::s * CLHEP::s);
constexpr double kLargestCharge = 1e4;
const double kLargestMass = 1e9 * CLHEP::MeV;

// The options as typed; units are applied when the settings are built.
struct Options {
  std::string field = NkRunCatalogue::kDefaultField;
  std::string bfield = "0,0,1";
  std::string efield = "0,0,1";
  std::string gradient = "10";
  std::string centre = "0,0,0";
  std::string current = "1e6";
  std::string gravity = "0,-9.81,0";
  std::string map;
  std::string particle = "mu-";
  // Left empty when not typed, and then the particle's own charge holds. A typed "0" is different:
  // it replaces the charge with zero. The mass works in the same way.
  std::string charge;
  std::string mass;
  std::string momentum = "1 GeV";
  std::string direction = "1,0,1";
  std::string position = "0,0,0";
  // The zero vector turns spin tracking off; any other value is normalised in BuildSettings.
  std::string spin = "0,0,0";
  std::string edm = "0";
  bool backward = false;
  std::string fieldCache = "0";
  std::string stepper = "NkClassicalRK4";
  std::string deltaChord = "0.25";
  std::string accuracy = "1e-5";
  std::string minStep = "0.01";
  std::string length = "2 m";
  // Empty until typed; BuildSettings then uses the track length as the longest step.
  std::string maxStep;
  std::string maxSteps = "1000000";
  bool freeMomentum = false;
  std::string csv;
  std::string svg;
  std::string covariance;
  std::string covarianceOut;
  // compare only: accuracies to sweep, end-point errors to find the fastest
  // run at, and how many times each run is timed (the fastest counts).
  std::string accuracies;
  std::string atErrors;
  std::string repeat = "1";
  bool libraryOutput = false;
  // The field options with the fields they apply to, to refuse one given
  // for another field.
  std::vector<std::pair<const CLI::Option*, std::vector<std::string>>>
      fieldOptions;
};

// Points of a run the trajectory picture keeps (evenly thinned beyond).
constexpr std::size_t kPicturePoints = 4000;

// Swallows what is written to it: the library's own reports on Nkcout.
class NullBuffer : public std::streambuf {
 protected:
  // Returning the character tells the stream that it was accepted. The base class returns
  // end-of-file here, which would put the stream into a failed state. No buffer area is set, so
  // characters arrive one at a time through this method.
  int overflow(int c) override { return c; }
};

// Registers the options that run, compare and gun share. Each option is bound by reference to a
// member of o, so o must stay in place until the command line is parsed and the command has run.
// capture_default_str copies the member's present value into the help, so the defaults must be set
// before this call. compare passes false for withStepper because it goes through the steppers
// itself.
void AddTrackingOptions(CLI::App* command, Options& o, bool withStepper) {
  const char* field = "Field";
  command
      ->add_option(
          "--field", o.field,
          "Field: " + NkRunCatalogue::FieldNames() + " (see 'nktrack list')")
      ->type_name("NAME")
      ->capture_default_str()
      ->group(field);
  // Records which fields an option belongs to, for RefuseOptionsOfOtherFields. The stored pointer
  // refers to an option owned by the CLI11 app, so the app must outlive the settings work.
  auto forFields = [&](CLI::Option* option, std::vector<std::string> fields) {
    o.fieldOptions.emplace_back(option, std::move(fields));
  };
  forFields(command->add_option("--bfield", o.bfield,
                                "Magnetic field Bx,By,Bz [T, or with a unit: "
                                "'0,0,2 T', '500 mT' along z] (uniform, em)")
                ->type_name("X,Y,Z[UNIT]")->capture_default_str()->group(field),
            {"uniform", "em"});
  // The em field takes both a magnetic and an electric vector, so it is listed with this option as
  // well as with --bfield. An option that serves a further field needs that field's name added to
  // its list, or the combination is refused.
  forFields(command->add_option("--efield", o.efield,
                                "Electric field Ex,Ey,Ez [kV/mm, or with a "
                                "unit: '0,0,5 MV/m'] (electric, em)")
                ->type_name("X,Y,Z[UNIT]")->capture_default_str()->group(field),
            {"electric", "em"});
  forFields(command->add_option("--gradient", o.gradient,
                                "Field gradient [T/m, or with a unit] "
                                "(quadrupole)")
                ->type_name("G[UNIT]")->capture_default_str()->group(field),
            {"quadrupole"});
  forFields(command->add_option("--centre", o.centre,
                                "Centre x,y,z of the lens [mm] (quadrupole)")
                ->type_name("X,Y,Z")->capture_default_str()->group(field),
            {"quadrupole"});
  forFields(command->add_option("--current", o.current,
                                "Current along the z axis [A] (line-current)")
                ->type_name("NUMBER")->capture_default_str()->group(field),
            {"line-current"});
  // Not tied to named fields through forFields: BuildSettings decides by the kind of the field,
  // since the cache works for magnetic fields in general.
  command->add_option("--field-cache", o.fieldCache,
                      "Reuse field values within this distance [mm] "
                      "(NkCachedMagneticField; 0: no cache)")->type_name("L[UNIT]")
      ->capture_default_str()->group(field);
  forFields(command->add_option("--gravity", o.gravity,
                                "Acceleration gx,gy,gz [m/s^2] (gravity)")
                ->type_name("X,Y,Z")->capture_default_str()->group(field),
            {"gravity"});

  forFields(command->add_option("--map", o.map,
                                "Field map file, text or binary; read once and "
                                "shared by every thread (map)")
                ->type_name("FILE")->group(field),
            {"map"});

  const char* particle = "Particle";
  command
      ->add_option("--particle", o.particle,
                   "Particle: " + NkRunCatalogue::ParticleNames())
      ->type_name("NAME")
      ->capture_default_str()
      ->group(particle);
  // No default is captured for the help, because the value comes from the particle chosen. The
  // same goes for --mass below.
  command->add_option("--charge", o.charge,
                      "Charge [e], replacing the particle's")->type_name("NUMBER")
      ->group(particle);
  command->add_option("--mass", o.mass,
                      "Mass [MeV/c^2], replacing the particle's")->type_name("NUMBER")
      ->group(particle);
  command->add_option("--momentum,-p", o.momentum,
                      "Momentum |p| [MeV/c], or with a unit: '1 GeV', "
                      "'250 MeV/c'")->type_name("P[UNIT]")
      ->capture_default_str()->group(particle);
  command->add_option("--direction", o.direction,
                      "Momentum direction x,y,z (normalised)")->type_name("X,Y,Z")
      ->capture_default_str()->group(particle);
  command->add_option("--position", o.position, "Start position x,y,z [mm]")->type_name("X,Y,Z")
      ->capture_default_str()->group(particle);
  command->add_option("--spin", o.spin,
                      "Spin x,y,z (normalised); non-zero tracks the spin")->type_name("X,Y,Z")
      ->capture_default_str()->group(particle);
  command->add_option("--edm", o.edm,
                      "Electric dipole moment coupling eta (with --spin)")->type_name("NUMBER")
      ->capture_default_str()->group(particle);
  // The flag is only stored here. BuildSettings refuses it together with a spin, a magnetic charge
  // or a field that is not magnetic.
  command->add_flag("--backward", o.backward,
                    "Reverse the force (NkErrorMag_UsualEqRhs), so that a "
                    "reversed direction retraces the path")
      ->group(particle);

  const char* stepping = "Stepping";
  if (withStepper) {
    command->add_option("--stepper,-s", o.stepper,
                        "Stepper class (see 'nktrack list steppers')")->type_name("CLASS")
        ->capture_default_str()->group(stepping);
  }
  command->add_option("--delta-chord", o.deltaChord,
                      "Largest miss distance of a chord [mm]")->type_name("L[UNIT]")
      ->capture_default_str()->group(stepping);
  command->add_option("--accuracy", o.accuracy,
                      "Relative accuracy of each step (1e-12 to 0.1)")->type_name("NUMBER")
      ->capture_default_str()->group(stepping);
  command->add_option("--min-step", o.minStep,
                      "Driver's minimum step [mm]")->type_name("L[UNIT]")
      ->capture_default_str()->group(stepping);
  command->add_option("--length,-l", o.length,
                      "Track length [mm], or with a unit: '2 m'")->type_name("L[UNIT]")
      ->capture_default_str()->group(stepping);
  command->add_option("--max-step", o.maxStep,
                      "Longest step one advance may take [mm] "
                      "(default: the track length)")->type_name("L[UNIT]")
      ->group(stepping);
  command->add_option("--max-steps", o.maxSteps,
                      "Steps after which the run stops")->type_name("NUMBER")
      ->capture_default_str()->group(stepping);
  // Stored in the opposite sense in the run settings: BuildSettings turns freeMomentum into
  // holdMomentum by negation.
  command->add_flag("--free-momentum", o.freeMomentum,
                    "Let |p| follow the stepper; by default it is held at "
                    "its start value after each step where the energy "
                    "cannot change")
      ->group(stepping);

  // Main reads this flag for run and compare when it redirects Nkcout; for gun the flag is passed
  // on to NkGun::Run instead.
  command->add_flag("--library-output", o.libraryOutput,
                    "Show the library's own reports (on stderr)")
      ->group("Output");
}

std::string Shown(const std::string& text) { return "'" + text + "'"; }

// An option given for a field it does not set is refused: it would be
// ignored, and the run would track through another field than meant.
void RefuseOptionsOfOtherFields(const Options& o, const std::string& field) {
  // count() is the number of times the option was typed, so a default such as the "0,0,1" of
  // --bfield is not taken for a choice of the user. With --field uniform --gradient 5 the count is
  // 1 and the list holds quadrupole only, so the run is refused.
  for (const auto& [option, fields] : o.fieldOptions) {
    if (option->count() == 0 ||
        std::find(fields.begin(), fields.end(), field) != fields.end()) {
      continue;
    }
    // Joins the names as a sentence would: the last one is preceded by " and ", the others by a
    // comma. {"uniform", "em"} becomes "uniform and em", and the message then ends that part with
    // "fields" in the plural.
    std::string owners;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      owners += (k == 0 ? "" : k + 1 == fields.size() ? " and " : ", ") + fields[k];
    }
    throw NkUsageError(option->get_name() + " sets the " + owners + " field" +
                       (fields.size() > 1 ? "s" : "") + ", not " + field +
                       " (choose one with --field)");
  }
}

// Reads a field map once per file, however many settings use it.
std::shared_ptr<const NkFieldMap> LoadMap(const std::string& path) {
  // Kept for the life of the process, so that a gun with several particle types, which calls
  // BuildSettings once per type, shares one map among them. The key is the path as typed: two
  // spellings of one file are read twice. There is no lock, so calls must not overlap between
  // threads.
  static std::map<std::string, std::shared_ptr<const NkFieldMap>> loaded;
  auto found = loaded.find(path);
  if (found != loaded.end()) return found->second;
  NkFieldMapReport report;
  // The shared pointer takes over the object that Read returns. Null means that the read failed,
  // with the reason in the report.
  std::shared_ptr<const NkFieldMap> map(NkFieldMapFile::Read(path, false, report));
  if (!map) throw NkUsageError("--map: " + report.Text());
  // Stored only after a successful read, so a failure is not remembered and a later call would try
  // the file again.
  loaded[path] = map;
  return map;
}

// Turns the typed options into checked run settings in CLHEP units and throws NkUsageError at the
// first problem. Run, Compare, each particle type of Gun and the sampling branch of MapCommand go
// through it, so a rule added here applies to all of them. The steps depend on one another: the
// field is found first because the option, cache and backward checks ask about it, and the spin
// checks need the particle and its final mass.
NkRunSettings BuildSettings(const Options& o) {
  NkRunSettings s;
  // Keeps the address of the catalogue's entry, not a copy, so the entry must outlive the
  // settings.
  s.field = &NkRunCatalogue::FindField(o.field);
  // Runs before any value is parsed, so that an option meant for another field is reported as such
  // and not by a complaint about its number.
  RefuseOptionsOfOtherFields(o, s.field->name);
  NkFieldParameters& f = s.fieldParameters;
  // The field values are parsed whatever field is chosen. Those that the field does not use hold
  // their defaults, because a typed one was refused above, so the defaults in Options must
  // themselves pass the checks below.
  f.magnetic = NkRunInput::ParseVectorQuantity(
      "--bfield", o.bfield, NkRunInput::MagneticFieldUnits(), CLHEP::tesla);
  f.electric = NkRunInput::ParseVectorQuantity("--efield", o.efield,
                                               NkRunInput::ElectricFieldUnits(),
                                               CLHEP::kilovolt / CLHEP::mm);
  f.gradient = NkRunInput::ParseQuantity("--gradient", o.gradient,
                                         NkRunInput::GradientUnits(),
                                         CLHEP::tesla / CLHEP::m);
  f.centre = NkRunInput::ParseVector("--centre", o.centre, CLHEP::mm);
  f.current = NkRunInput::ParseNumber("--current", o.current) * CLHEP::ampere;
  f.gravity = NkRunInput::ParseVector("--gravity", o.gravity,
                                      CLHEP::m / (CLHEP::s * CLHEP::s));
  // A --map typed with another field has been refused already, so only the missing path is left to
  // check here.
  if (std::string(s.field->name) == "map") {
    if (o.map.empty()) throw NkUsageError("--field map needs --map FILE");
    f.map = LoadMap(o.map);
  }
  // The magnitude is divided by the unit again so that the limits and the message are in tesla, as
  // the option name says. The bound applies to the length of the vector and not to each component:
  // 8000,8000,0 T has a magnitude of about 11314 T and is refused against the limit of 10000 T.
  NkRunInput::RequireInRange(
      "--bfield magnitude [T]", f.magnetic.mag() / CLHEP::tesla, 0,
      kLargestMagneticField / CLHEP::tesla, Shown(o.bfield));
  NkRunInput::RequireInRange(
      "--efield magnitude [kV/mm]",
      f.electric.mag() / (CLHEP::kilovolt / CLHEP::mm), 0,
      kLargestElectricField / (CLHEP::kilovolt / CLHEP::mm), Shown(o.efield));
  // The absolute value is checked because a negative gradient is a valid lens of opposite
  // polarity. The current below is treated alike, its sign giving the direction along z.
  NkRunInput::RequireInRange(
      "--gradient [T/m]", std::fabs(f.gradient) / (CLHEP::tesla / CLHEP::m), 0,
      kLargestGradient / (CLHEP::tesla / CLHEP::m), Shown(o.gradient));
  NkRunInput::RequireInRange("--current [A]",
                             std::fabs(f.current) / CLHEP::ampere, 0,
                             kLargestCurrent / CLHEP::ampere, Shown(o.current));
  NkRunInput::RequireInRange(
      "--gravity magnitude [m/s^2]",
      f.gravity.mag() / (CLHEP::m / (CLHEP::s * CLHEP::s)), 0,
      kLargestGravity / (CLHEP::m / (CLHEP::s * CLHEP::s)), Shown(o.gravity));
  NkRunInput::RequireInRange("--centre distance [mm]", f.centre.mag(), 0,
                             kLargestLength, Shown(o.centre));

  const NkParticleEntry& particle = NkRunCatalogue::FindParticle(o.particle);
  s.particleName = particle.name;
  s.charge = particle.charge;
  s.mass = particle.mass;
  s.magneticCharge = particle.magneticCharge;
  s.anomaly = particle.anomaly;
  // Only the charge is replaced: the magnetic charge and the anomaly stay those of the named
  // particle. The change is added to the name, as in "mu- with charge 2", so that the summary and
  // the picture titles do not pass the result off as the plain particle.
  if (!o.charge.empty()) {
    s.charge = NkRunInput::ParseNumber("--charge", o.charge);
    NkRunInput::RequireInRange("--charge", std::fabs(s.charge), 0,
                               kLargestCharge, Shown(o.charge));
    s.particleName += " with charge " + NkRunOutput::Number(s.charge);
  }
  if (!o.mass.empty()) {
    s.mass = NkRunInput::ParseNumber("--mass", o.mass) * CLHEP::MeV;
    // Tested ahead of the range check to give a clearer message. A mass of zero passes here and
    // describes a massless particle; it is refused further down only when a spin is tracked.
    if (s.mass < 0.0) {
      throw NkUsageError("--mass must not be negative (got " + Shown(o.mass) +
                         ")");
    }
    NkRunInput::RequireInRange("--mass [MeV]", s.mass, 0, kLargestMass,
                               Shown(o.mass));
    s.particleName += " with mass " + NkRunOutput::Number(s.mass) + " MeV";
  }

  s.momentum = NkRunInput::ParseQuantity(
      "--momentum", o.momentum, NkRunInput::MomentumUnits(), CLHEP::MeV);
  // Zero gets a message of its own before the general test for positive values. The range check
  // after that sets the lower end, so 1e-7 MeV is positive but still refused.
  if (s.momentum == 0.0) {
    throw NkUsageError("--momentum: a zero momentum cannot be tracked");
  }
  NkRunInput::RequirePositive("--momentum", s.momentum, Shown(o.momentum));
  NkRunInput::RequireInRange("--momentum [MeV/c]", s.momentum, kLowestMomentum,
                             kHighestMomentum, Shown(o.momentum));
  // The typed vector needs no unit length: the default 1,0,1 becomes about 0.7071, 0, 0.7071. Its
  // size has no influence on the momentum, which comes from --momentum alone.
  s.direction = NkRunInput::RequireNormalisable(
      "--direction", NkRunInput::ParseVector("--direction", o.direction),
      Shown(o.direction));
  s.position = NkRunInput::ParseVector("--position", o.position, CLHEP::mm);
  NkRunInput::RequireInRange("--position distance [mm]", s.position.mag(), 0,
                             kLargestLength, Shown(o.position));
  s.spin = NkRunInput::ParseVector("--spin", o.spin);
  // An exact comparison is right here, because zero is the typed value that means no spin tracking
  // and not the result of a calculation.
  if (s.spin != Hep3Vector()) {
    s.spin = NkRunInput::RequireNormalisable("--spin", s.spin, Shown(o.spin));
    // With --charge or --mass typed, the particle is no longer the one in the catalogue, so the
    // catalogue's word that it has no spin is not applied to it.
    if (!particle.hasSpin && o.charge.empty() && o.mass.empty()) {
      throw NkUsageError("--spin: " + std::string(particle.name) +
                         " is tracked without spin");
    }
    // Uses the mass after any replacement, so --mass 0 together with --spin ends here as well.
    if (s.mass == 0.0) {
      throw NkUsageError(
          "--spin: a massless particle's spin cannot be tracked");
    }
  }
  s.edmCoupling = NkRunInput::ParseNumber("--edm", o.edm);
  // Comes after the spin is settled. The coupling acts on the spin, so without one the option
  // would change nothing, and it is refused instead of being ignored.
  if (s.edmCoupling != 0.0 && s.spin.mag2() == 0.0) {
    throw NkUsageError("--edm needs a spin (--spin)");
  }
  s.backward = o.backward;
  s.holdMomentum = !o.freeMomentum;
  // Needs the final spin, magnetic charge and field, and so stands after all three are set.
  if (s.backward && (s.spin.mag2() > 0.0 || s.magneticCharge != 0.0 ||
                     s.field->kind != NkFieldKind::kMagnetic)) {
    throw NkUsageError(
        "--backward: only a charged particle without spin in a "
        "magnetic field is tracked backwards");
  }
  s.fieldCache = NkRunInput::ParseQuantity(
      "--field-cache", o.fieldCache, NkRunInput::LengthUnits(), CLHEP::mm);
  // Zero is accepted and means no cache, so RequirePositive cannot be used here.
  if (s.fieldCache < 0.0) {
    throw NkUsageError("--field-cache must not be negative (got " +
                       Shown(o.fieldCache) + ")");
  }
  if (s.fieldCache > 0.0 && s.field->kind != NkFieldKind::kMagnetic) {
    throw NkUsageError("--field-cache: only magnetic fields are cached");
  }

  s.deltaChord = NkRunInput::ParseQuantity(
      "--delta-chord", o.deltaChord, NkRunInput::LengthUnits(), CLHEP::mm);
  // Zero and negative values are caught here with a plain message; the range check that follows
  // then bounds the size. The minimum and maximum steps are checked by the same pair of calls.
  NkRunInput::RequirePositive("--delta-chord", s.deltaChord,
                              Shown(o.deltaChord));
  NkRunInput::RequireInRange("--delta-chord [mm]", s.deltaChord, kShortestStep,
                             kLargestLength, Shown(o.deltaChord));
  s.accuracy = NkRunInput::ParseNumber("--accuracy", o.accuracy);
  // No separate test for a positive value is needed, because the lower bound of 1e-12 already
  // refuses zero and negative numbers.
  NkRunInput::RequireInRange("--accuracy", s.accuracy, kLowestAccuracy,
                             kHighestAccuracy, Shown(o.accuracy));
  s.minimumStep = NkRunInput::ParseQuantity(
      "--min-step", o.minStep, NkRunInput::LengthUnits(), CLHEP::mm);
  NkRunInput::RequirePositive("--min-step", s.minimumStep, Shown(o.minStep));
  NkRunInput::RequireInRange("--min-step [mm]", s.minimumStep, kShortestStep,
                             kLargestLength, Shown(o.minStep));
  s.length = NkRunInput::ParseQuantity("--length", o.length,
                                       NkRunInput::LengthUnits(), CLHEP::mm);
  // A negative length and a zero length are both refused, each with its own wording. A positive
  // length is thereby guaranteed to later code, and DrawRunProgress divides by it.
  if (s.length < 0.0) {
    throw NkUsageError("--length must not be negative (got " + Shown(o.length) +
                       ")");
  }
  NkRunInput::RequirePositive("--length", s.length, Shown(o.length));
  NkRunInput::RequireInRange("--length [mm]", s.length, 0, kLargestLength,
                             Shown(o.length));
  // The default allows a single advance to cover the whole track. It must be set before the
  // minimum step is compared with it.
  s.maximumStep = s.length;
  if (!o.maxStep.empty()) {
    s.maximumStep = NkRunInput::ParseQuantity(
        "--max-step", o.maxStep, NkRunInput::LengthUnits(), CLHEP::mm);
    NkRunInput::RequirePositive("--max-step", s.maximumStep, Shown(o.maxStep));
    NkRunInput::RequireInRange("--max-step [mm]", s.maximumStep, kShortestStep,
                               kLargestLength, Shown(o.maxStep));
  }
  // Sub-steps at or below the minimum step have no error control.
  if (s.minimumStep > s.maximumStep) {
    // Equal steps are allowed. For example, --length 0.005 with the default minimum step of 0.01
    // mm gets here, because the maximum step took the length's value; the message then names the
    // track length, since the user never typed a maximum step.
    throw NkUsageError(
        "--min-step (" + NkRunOutput::Number(s.minimumStep) +
        " mm) must not exceed " +
        (o.maxStep.empty()
             ? "the track length (" + NkRunOutput::Number(s.length) +
                   " mm, the longest step without --max-step)"
             : "--max-step (" + NkRunOutput::Number(s.maximumStep) + " mm)") +
        ": steps below it are taken without error control");
  }
  // The budget must be a whole number from 1 to 1000000000, so a run may take at least one step.
  s.maximumSteps =
      NkRunInput::ParseWholeNumber("--max-steps", o.maxSteps, 1, 1e9);
  // Called for its exception alone, and last because it looks at the finished settings. Run and
  // Compare call it again to obtain the equation's entry.
  NkTracker::EquationFor(
      s);  // refuses couplings the library has no equation for
  return s;
}

// The output files of a command, opened (under temporary names) before any
// tracking so that a bad path costs nothing; two options naming one file
// are refused.
std::unique_ptr<NkOutputFileStream> OpenOutput(
    const std::string& option, const std::string& path,
    const std::vector<std::string>& inputs) {
  // A null pointer stands for an option that was not given. The callers test the pointer before
  // they write to the stream or commit the file.
  if (path.empty()) return nullptr;
  return std::make_unique<NkOutputFileStream>(option, path, inputs);
}

// The files a command reads, which no output may overwrite.
std::vector<std::string> InputFiles(const Options& o) {
  // Empty paths are left out, so the list may be empty. The covariance path can be set only by the
  // run command, the one that offers that option.
  std::vector<std::string> inputs;
  if (!o.map.empty()) inputs.push_back(o.map);
  if (!o.covariance.empty()) inputs.push_back(o.covariance);
  return inputs;
}

void RefuseSameOutputs(const Options& o) {
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--csv", &o.csv}, {"--svg", &o.svg}, {"--covariance-out", &o.covarianceOut}};
  // Compares each pair once: csv with svg, csv with covariance-out, then svg with covariance-out.
  // Options left empty are skipped, since two absent files are no conflict. A new output option
  // must be added to the table above to be covered.
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      const std::string& a = *outputs[i].second;
      const std::string& b = *outputs[j].second;
      if (!a.empty() && !b.empty() && NkRunOutput::SameFile(a, b)) {
        throw NkUsageError(std::string(outputs[i].first) + " and " +
                           outputs[j].first + " name the same file '" + b +
                           "'");
      }
    }
  }
}

// The covariance as --covariance reads it: 6 rows of 6 numbers, each read
// back to the same double, so that a run can start where another ended.
void WriteCovariance(std::ostream& out, const double C[6][6]) {
  // Uses ExactNumber and not the shorter Number of the summary, because rounding to fewer digits
  // would change the matrix when it is read again.
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j)
      out << (j ? " " : "") << NkRunOutput::ExactNumber(C[i][j]);
    out << '\n';
  }
}

std::string Vector(const Hep3Vector& v) {
  return NkRunOutput::Number(v.x()) + " " + NkRunOutput::Number(v.y()) + " " +
         NkRunOutput::Number(v.z());
}

// The grid of the run's field map, for the summary: its geometry, nodes
// and the extent of each axis; empty for other fields.
std::string MapExtent(const NkRunSettings& s) {
  // The null test comes in the same condition as the name, so a map field whose map is not loaded
  // gives an empty text and not a crash. Callers use the empty text as the sign that the run has
  // no map.
  const NkFieldMap* m = s.fieldParameters.map.get();
  if (std::string(s.field->name) != "map" || m == nullptr) return "";
  const bool cartesian = m->Geometry() == NkFieldMapGeometry::kCartesian;
  // Names by axis index: x, y, z for a Cartesian map and r, z for a cylindrical one. Their order
  // must match the order in which MapCommand fills its axes.
  const char* const names[] = {cartesian ? "x" : "r", cartesian ? "y" : "z", "z"};
  std::string text = std::string(cartesian ? "Cartesian" : "cylindrical") + " map of ";
  for (int a = 0; a < m->AxisCount(); ++a) {
    // Builds a text such as "cylindrical map of 251 x 201 nodes over r 0 to 2500 mm, z -1000 to
    // 1000 mm", which is what the map command's default grid gives.
    text += (a ? " x " : "") + std::to_string(m->Axis(a).count);
  }
  text += " nodes over";
  for (int a = 0; a < m->AxisCount(); ++a) {
    text += std::string(a ? "," : "") + " " + names[a] + " " +
            NkRunOutput::Number(m->Axis(a).first) + " to " +
            NkRunOutput::Number(m->Axis(a).Last()) + " mm";
  }
  return text;
}

// The first line continues the one the caller has begun, after the command and the stepper's name,
// and the text ends with a newline. The equation is passed in because run takes its name from the
// result while compare takes it from the catalogue entry.
std::string Describe(const NkRunSettings& s, const std::string& equation) {
  std::ostringstream d;
  d << s.particleName << " (charge " << NkRunOutput::Number(s.charge)
    << " e, mass " << NkRunOutput::Number(s.mass)
    << " MeV), |p| = " << NkRunOutput::Number(s.momentum)
    << " MeV/c, direction " << Vector(s.direction) << ", from "
    << Vector(s.position) << " mm\n"
    << "  field " << s.field->name << ": " << s.field->description
    << "; equation " << equation << '\n';
  const std::string extent = MapExtent(s);
  if (!extent.empty()) d << "  " << extent << "; outside it the field is zero\n";
  d << "  delta chord " << NkRunOutput::Number(s.deltaChord) << " mm, accuracy "
    << NkRunOutput::Number(s.accuracy) << ", minimum step "
    << NkRunOutput::Number(s.minimumStep) << " mm, maximum step "
    << NkRunOutput::Number(s.maximumStep) << " mm, length "
    << NkRunOutput::Number(s.length) << " mm\n";
  return d.str();
}

void Line(const std::string& label, const std::string& value) {
  // The width of 34 includes the colon and applies to the label only. std::left stays in force on
  // the stream afterwards, which is why the tables of compare set std::right again for their
  // numbers.
  std::cout << std::left << std::setw(34) << (label + ":") << value << '\n';
}

void DrawRunProgress(double s, double length) {
  // The limit of 1 matters: should s pass the length by rounding, the number of dots below could
  // turn negative, and as a string size that would be a huge value.
  const double share = std::min(1.0, s / length);
  // At s = 500 mm of 2000 mm the share is 0.25, which gives 10 marks, 30 dots and "25 %".
  const int filled = static_cast<int>(kProgressWidth * share);
  // The carriage return draws over the previous bar, and the flush is needed because no newline
  // ends the line. The caller writes that newline after the last drawing.
  std::cout << "\r  [" << std::string(filled, '#')
            << std::string(kProgressWidth - filled, '.') << "] " << std::setw(3)
            << static_cast<int>(100 * share)
            << " %  s = " << NkRunOutput::Number(s) << " of "
            << NkRunOutput::Number(length) << " mm" << std::flush;
}

bool ConservesMomentum(const NkRunSettings& s) {
  // A magnetic force is perpendicular to the motion and leaves |p| unchanged, whereas a magnetic
  // charge is accelerated along the field.
  return s.field->kind == NkFieldKind::kMagnetic && s.magneticCharge == 0.0;
}

// The field of a run in one line, with the values that set it.
std::string FieldSummary(const NkRunSettings& s) {
  // Each field name that has typed values gets its own branch below; a field without a branch is
  // described by its catalogue text alone. The result goes into the trajectory picture.
  const std::string name = s.field->name;
  const NkFieldParameters& f = s.fieldParameters;
  // Divides by the unit so that the numbers read as the user would type them and not in CLHEP's
  // internal units.
  auto vector = [](const Hep3Vector& v, double unit) {
    return "(" + NkRunOutput::Number(v.x() / unit) + ", " +
           NkRunOutput::Number(v.y() / unit) + ", " +
           NkRunOutput::Number(v.z() / unit) + ")";
  };
  const double kVperMm = CLHEP::kilovolt / CLHEP::mm;
  std::string values;
  if (name == "uniform") values = "B = " + vector(f.magnetic, CLHEP::tesla) + " T";
  if (name == "em") {
    values = "B = " + vector(f.magnetic, CLHEP::tesla) + " T, E = " +
             vector(f.electric, kVperMm) + " kV/mm";
  }
  if (name == "electric") values = "E = " + vector(f.electric, kVperMm) + " kV/mm";
  if (name == "quadrupole") {
    values = "gradient " +
             NkRunOutput::Number(f.gradient / (CLHEP::tesla / CLHEP::m)) +
             " T/m, centre " + vector(f.centre, CLHEP::mm) + " mm";
  }
  if (name == "line-current") {
    values =
        "I = " + NkRunOutput::Number(f.current / CLHEP::ampere) + " A along z";
  }
  if (name == "map" && f.map) values = MapExtent(s);
  if (name == "gravity") {
    values = "g = " + vector(f.gravity, CLHEP::m / (CLHEP::s * CLHEP::s)) +
             " m/s^2";
  }
  // For the default uniform field the part after the description reads "; B = (0, 0, 1) T".
  return "field " + name + ": " + s.field->description +
         (values.empty() ? "" : "; " + values);
}

// A 6 x 6 covariance of the bound parameters (two local coordinates [mm],
// phi, theta [rad], q/p [eplus/MeV], t [ns]) from a file of 36 numbers,
// row by row, separated by white space or commas; symmetric.
void ReadCovariance(const std::string& path, double C[6][6]) {
  // Takes the file in whole, turns commas into blanks and reads the numbers in row order, then
  // checks the count, the diagonal and the symmetry. Any failure throws NkUsageError, and C may
  // then be partly filled, so the caller must not go on with it.
  std::ifstream in(path);
  if (!in) throw NkUsageError("--covariance: cannot read '" + path + "'");
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  // With commas as blanks, one number reader serves both layouts. Line ends carry no meaning, so
  // the 36 numbers may be broken into lines in any way.
  for (char& c : all) {
    if (c == ',') c = ' ';
  }
  std::istringstream numbers(all);
  int count = 0;
  double value;
  // The running count gives the place: number 13, counted from 0, goes to row 2, column 1. A word
  // that is not a number stops the loop early, and the count then falls short of 36.
  while (count < 36 && numbers >> value) {
    if (!std::isfinite(value)) break;
    C[count / 6][count % 6] = value;
    ++count;
  }
  std::string rest;
  // The second test looks for anything left after the 36th number, so a larger matrix or trailing
  // text is refused and not silently cut.
  if (count != 36 || (numbers >> rest)) {
    throw NkUsageError("--covariance: '" + path +
                       "' must hold exactly 36 finite numbers (6 rows of 6)");
  }
  // Symmetric to rounding, and no negative variance.
  constexpr double kSymmetry = 1e-12;
  // The inner loop covers the lower triangle only, which meets each pair of mirrored entries once.
  for (int i = 0; i < 6; ++i) {
    if (C[i][i] < 0.0) {
      throw NkUsageError("--covariance: a negative variance in '" + path + "'");
    }
    for (int j = 0; j < i; ++j) {
      // The tolerance scales with the entries: for a pair near 0.5 it is about 1e-12, so a
      // difference of 1e-13 passes and one of 1e-11 does not. Two zeros pass because the
      // comparison is strict.
      if (std::fabs(C[i][j] - C[j][i]) >
          kSymmetry * (std::fabs(C[i][j]) + std::fabs(C[j][i]))) {
        throw NkUsageError("--covariance: '" + path + "' is not symmetric");
      }
    }
  }
}

// Carries out the run command: settings and compatibility checks, input covariance, output files,
// tracking, summary, warnings, and last the files. Bad input leaves by an exception before the
// tracking starts, while a track that stops early is an ordinary result and is reported with
// whatever was tracked.
int Run(const Options& o) {
  NkRunSettings s = BuildSettings(o);
  const NkStepperEntry& stepper = NkRunCatalogue::FindStepper(o.stepper);
  // An empty text means that the stepper suits the equation; otherwise the text gives the reason,
  // which becomes the error message.
  const std::string incompatible = NkRunCatalogue::StepperIncompatibility(
      stepper, NkTracker::EquationFor(s));
  if (!incompatible.empty()) throw NkUsageError("--stepper: " + incompatible);
  RefuseSameOutputs(o);
  double startCovariance[6][6] = {};
  if (!o.covarianceOut.empty() && o.covariance.empty()) {
    throw NkUsageError("--covariance-out needs --covariance FILE");
  }
  if (!o.covariance.empty()) {
    // Read before any output is opened, so that a faulty matrix stops the command first.
    ReadCovariance(o.covariance, startCovariance);
    // Asks the tracker for the Jacobian that the covariance step after the summary needs. It must
    // be set before Track is called.
    s.carryJacobian = true;
  }
  auto csv = OpenOutput("--csv", o.csv, InputFiles(o));
  auto svg = OpenOutput("--svg", o.svg, InputFiles(o));
  auto covarianceOut = OpenOutput("--covariance-out", o.covarianceOut, InputFiles(o));

  // The CSV rows go out as the steps are made, and the picture keeps a
  // thinned selection: memory stays bounded however many steps there are.
  long rows = 0;
  // Created even without --svg, but it receives points only when a picture was asked for.
  NkPointThinner picturePoints(kPicturePoints);
  if (csv) NkRunOutput::WriteStepsCsvHeader(csv->Stream());
  // On a terminal a track that takes a while shows how far it has come.
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  const auto started = std::chrono::steady_clock::now();
  auto nextDrawing = started + kProgressDelay;
  bool drawn = false;
  long points = 0;
  // Without a listener nothing needs to be done per point, so the callback is left unset.
  if (csv || svg || terminal) {
    // The lambda refers to local variables of this function, so it may be called only while Run is
    // active. Track makes its calls before it returns.
    s.onPoint = [&](const NkStepPoint& point) {
      if (csv) NkRunOutput::WriteStepsCsvRow(csv->Stream(), rows++, point);
      if (svg) picturePoints.Add(point);
      // The order of the tests counts: a point is counted only on a terminal, and the clock is
      // read only at every 256th point.
      if (terminal && ++points % kProgressCheckPoints == 0 &&
          std::chrono::steady_clock::now() >= nextDrawing) {
        DrawRunProgress(point.s, s.length);
        drawn = true;
        // Taken from the clock after the drawing, so that a slow terminal still gets the full
        // pause before the next one.
        nextDrawing = std::chrono::steady_clock::now() + kProgressPeriod;
      }
    };
  }
  // The points go to the callback and are not collected for the whole track. The code below still
  // relies on the last point being in r.points.
  s.keepPoints = false;

  const NkRunResult r = NkTracker::Track(s, stepper);
  // One last drawing shows where the track ended, which is short of the full bar if it stopped
  // early. The newline then frees the line for the summary. Nothing is done if no bar was ever
  // drawn.
  if (drawn) {
    DrawRunProgress(r.points.back().s, s.length);
    std::cout << '\n';
  }
  std::cout << "nktrack run: " << stepper.name << ", " << Describe(s, r.equation);
  Line("steps", std::to_string(r.steps));
  Line("trials", std::to_string(r.trials));
  Line("accurate re-integrations", std::to_string(r.accurateAdvances));
  Line("field evaluations", std::to_string(r.fieldEvaluations));
  if (s.fieldCache > 0.0) {
    Line("field calls (cache)", std::to_string(r.fieldCalls));
  }
  const NkStepPoint& end = r.points.back();
  Line("final s [mm]", NkRunOutput::Number(end.s));
  Line("final position [mm]", Vector(end.position));
  Line("final momentum [MeV/c]", Vector(end.momentum));
  Line("final kinetic energy [MeV]", NkRunOutput::Number(end.kineticEnergy));
  Line("final time [ns]", NkRunOutput::Number(end.time));
  Line("final spin", Vector(end.spin));
  // Relative to the start value: a final 1000.001 MeV/c after a start at 1000 MeV/c gives 1e-6.
  const double drift = end.momentum.mag() / s.momentum - 1.0;
  // Where |p| must be constant, a difference is an error of the stepping and is called drift. In
  // other fields the particle can gain or lose momentum, so it is called a change.
  Line(ConservesMomentum(s) ? "|p| drift (relative)" : "|p| change (relative)",
       NkRunOutput::Number(drift));
  if (r.hasHelix) {
    Line("distance from exact helix [mm]",
         "end " + NkRunOutput::Number(r.helixEndDistance) + ", largest " +
             NkRunOutput::Number(r.helixMaxDistance));
  }
  Line("wall time [s]", NkRunOutput::Number(r.seconds));
  // A very short run may measure zero seconds, and the test keeps that out of the division.
  Line("steps per second", r.seconds > 0
                               ? NkRunOutput::Number(r.steps / r.seconds)
                               : std::string("n/a"));
  if (r.warnings > 0) Line("library warnings", std::to_string(r.warnings));
  // Shown for map fields alone, even when the number is zero, so the user can see that the track
  // stayed inside the map.
  if (!MapExtent(s).empty()) {
    Line("lookups outside the map", std::to_string(r.outsideLookups) + " of " +
                                        std::to_string(r.fieldEvaluations));
    if (r.outsideLookups > 0) {
      std::cerr << "nktrack: warning: " << r.outsideLookups
                << " field lookups fell outside the map (" << MapExtent(s)
                << "), where the field is taken as zero\n";
    }
  }
  // A warning only: the run's figures and exit status are unaffected.
  if (r.leftFitRegion) {
    std::cerr
        << "nktrack: warning: the track left the region where the solenoid fit "
           "describes the magnet (r <= "
        << NkRunOutput::Number(NkDELPHIMagField::kFitRadius) << " mm, |z| <= "
        << NkRunOutput::Number(NkDELPHIMagField::kFitHalfLength)
        << " mm) at s = " << NkRunOutput::Number(r.firstOutsideFit.s)
        << " mm, position " << Vector(r.firstOutsideFit.position)
        << " mm; the fit's values beyond are not a magnet's\n";
  }
  // A track that stopped early has no covariance at its intended end, so this block is skipped and
  // the --covariance-out file is not committed.
  if (s.carryJacobian && r.completed) {
    if (!r.hasJacobian) {
      std::cerr << "nktrack: error: no Jacobian at the end of the track\n";
      return kExitStopped;
    }
    // C' = T C T^T, from the curvilinear frame at the start to that at the
    // end.
    double TC[6][6] = {}, C1[6][6] = {};
    // First half of the product, T times C. The sums are added in place, so both matrices must
    // start at zero, as their initialisers ensure.
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k)
          TC[i][j] += r.boundJacobian[i][k] * startCovariance[k][j];
    // The indices of the second Jacobian are swapped, j before k, which multiplies by its
    // transpose without forming it.
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k) C1[i][j] += TC[i][k] * r.boundJacobian[j][k];
    // Symmetric to the bit, as a covariance read back must be.
    for (int i = 0; i < 6; ++i) {
      // Rounding can leave the two mirrored entries different in the last digits. Both receive
      // their mean, and the right side is evaluated before either is overwritten.
      for (int j = 0; j < i; ++j) C1[i][j] = C1[j][i] = 0.5 * (C1[i][j] + C1[j][i]);
    }
    std::cout << "  covariance at the end (curvilinear: l1 [mm], l2 [mm], "
                 "phi, theta, q/p [1/MeV], t [ns]):\n";
    for (int i = 0; i < 6; ++i) {
      std::cout << "   ";
      for (int j = 0; j < 6; ++j)
        std::cout << ' ' << NkRunOutput::Number(C1[i][j]);
      std::cout << '\n';
    }
    // Written and committed together, as the track is known to be complete at this point.
    if (covarianceOut) {
      WriteCovariance(covarianceOut->Stream(), C1);
      covarianceOut->Commit("covariance");
    }
  }

  // A run that stopped early still writes what it tracked, said to be
  // partial, and exits with the status of a stopped run.
  const bool partial = !r.completed;
  if (partial) {
    std::cerr << "nktrack: error: " << r.failure;
    if (csv || svg) {
      // Chooses the wording for both files, the CSV alone or the SVG alone. The outer test has
      // made sure that at least one of them is being written.
      std::cerr << "; the "
                << (csv && svg ? "--csv and --svg files hold"
                    : csv      ? "--csv file holds"
                               : "--svg file holds")
                << " the partial track, up to s = "
                << NkRunOutput::Number(r.points.back().s) << " mm";
    }
    std::cerr << '\n';
  }
  if (svg) {
    NkTrajectoryPicture picture;
    picture.title =
        "nktrack: " + s.particleName +
        ", |p| = " + NkRunOutput::Number(s.momentum) + " MeV/c, " +
        s.field->name + " field, " + stepper.name +
        (partial ? " (partial: stopped at s = " +
                       NkRunOutput::Number(r.points.back().s) + " mm)"
                 : "");
    picture.field = FieldSummary(s);
    const std::string fieldName = s.field->name;
    // Only these two fields have one magnetic vector that holds everywhere, so only for them is it
    // handed to the picture.
    if (fieldName == "uniform" || fieldName == "em") {
      picture.uniformField = s.fieldParameters.magnetic;
    }
    // The true number of steps, which can be far larger than the number of points drawn, since the
    // thinner limits those.
    picture.steps = r.steps;
    NkRunOutput::WriteTrajectorySvg(svg->Stream(), picture,
                                    picturePoints.Points());
  }
  // The files are committed after all writing to them is finished. A partial track is committed
  // too, with a label that says so.
  if (csv) csv->Commit(partial ? "partial CSV" : "CSV");
  if (svg) svg->Commit(partial ? "partial SVG" : "SVG");
  return partial ? kExitStopped : 0;
}

// The comma-separated numbers of a compare option, each checked by check.
template <class Check>
std::vector<double> NumberList(const char* option, const std::string& text,
                               Check check) {
  // Keeps the typed order and any repeated values. The check gets both the number and its text and
  // refuses by throwing, so a list is returned only when each item has passed.
  std::vector<double> numbers;
  for (const std::string& item : NkRunInput::ListItems(text)) {
    const double value = NkRunInput::ParseNumber(option, item);
    check(value, item);
    numbers.push_back(value);
  }
  return numbers;
}

// The fastest run among those that ended within error of the reference,
// of one stepper or (stepper empty) of any; null when none did.
const NkComparisonRow* FastestWithin(const std::vector<NkComparisonRow>& rows,
                                     double error, const std::string& stepper) {
  // The result points into rows and is valid only as long as that vector is neither changed nor
  // destroyed.
  const NkComparisonRow* best = nullptr;
  for (const NkComparisonRow& row : rows) {
    // Negating the comparison also drops a row whose error is NaN, which would otherwise count as
    // within the limit.
    if (!row.ran || !(row.endError <= error)) continue;
    if (!stepper.empty() && row.stepper != stepper) continue;
    // The strict comparison keeps the earlier row when two times are equal, so the order of the
    // rows settles ties.
    if (!best || row.seconds < best->seconds) best = &row;
  }
  return best;
}

void PrintFastest(const char* label, const NkComparisonRow* row) {
  std::cout << "  " << std::left << std::setw(24) << label << std::right;
  // A null row is an expected answer, not an error: no run was accurate enough for this limit.
  if (!row) {
    std::cout << "no run ended within it\n";
    return;
  }
  std::cout << row->stepper << " at accuracy "
            << NkRunOutput::Number(row->accuracy) << ": "
            << row->fieldEvaluations << " field evals, "
            << NkRunOutput::Number(row->endError) << " mm, "
            << NkRunOutput::Number(row->seconds) << " s\n";
}

// For each error asked: the fastest run of any stepper that ended within
// it, the fastest of the classical Runge-Kutta stepper, and their ratio.
void PrintFastestAtErrors(const std::vector<NkComparisonRow>& rows,
                          const std::vector<double>& errors) {
  // Has to equal the stepper's name in the catalogue, because the rows are matched by this text.
  static const std::string kYardstick = "NkClassicalRK4";
  for (double error : errors) {
    std::cout << "fastest at end error <= " << NkRunOutput::Number(error)
              << " mm:\n";
    const NkComparisonRow* best = FastestWithin(rows, error, "");
    const NkComparisonRow* yardstick = FastestWithin(rows, error, kYardstick);
    PrintFastest("of every stepper", best);
    PrintFastest(("of " + kYardstick).c_str(), yardstick);
    // The best run is chosen from all rows, the yardstick's among them, so the ratio cannot exceed
    // 1: 0.25 means a quarter of the yardstick's time. A time of zero is kept out of the division.
    if (best && yardstick && yardstick->seconds > 0.0) {
      std::cout << "  time against " << kYardstick << ": "
                << NkRunOutput::Number(best->seconds / yardstick->seconds)
                << '\n';
    }
  }
  if (!errors.empty()) std::cout << '\n';
}

// Carries out the compare command: it computes one reference, runs the steppers at each accuracy
// asked, prints a table row after each, and then writes the optional files. The exit status is 1
// if a stepper that applies to the equation failed to finish.
int Compare(const Options& o) {
  const NkRunSettings s = BuildSettings(o);
  RefuseSameOutputs(o);
  // Starts with the value of --accuracy, which a typed --accuracies list replaces as a whole. The
  // single value is still checked by BuildSettings in that case.
  std::vector<double> accuracies = {s.accuracy};
  if (!o.accuracies.empty()) {
    accuracies = NumberList(
        "--accuracies", o.accuracies, [](double value, const std::string& item) {
          NkRunInput::RequireInRange("--accuracies", value, kLowestAccuracy,
                                     kHighestAccuracy, Shown(item));
        });
  }
  std::vector<double> errors;
  if (!o.atErrors.empty()) {
    errors = NumberList(
        "--at-error", o.atErrors, [](double value, const std::string& item) {
          // The range check accepts its lower end of 0, so a zero error has to be refused by this
          // call first.
          NkRunInput::RequirePositive("--at-error", value, Shown(item));
          NkRunInput::RequireInRange("--at-error [mm]", value, 0.0,
                                     kLargestLength, Shown(item));
        });
  }
  const long repeat = NkRunInput::ParseWholeNumber(
      "--repeat", o.repeat, 1, static_cast<double>(kMostRepeats));
  auto csv = OpenOutput("--csv", o.csv, InputFiles(o));
  auto svg = OpenOutput("--svg", o.svg, InputFiles(o));
  const NkEquationEntry& equation = NkTracker::EquationFor(s);

  // Computed once from the common settings and used for every row, so that the errors can be
  // compared with one another. The swept accuracies do not alter it.
  const NkComparisonReference reference = NkTracker::ReferenceFor(s);
  // Without a reference no error can be measured, so the command ends before the table and commits
  // no file.
  if (!reference.failure.empty()) {
    std::cerr << "nktrack: error: the reference track stopped: "
              << reference.failure << '\n';
    return kExitStopped;
  }

  // The accuracy column appears only when there is more than one value to tell apart.
  const bool sweep = accuracies.size() > 1;
  std::cout << "nktrack compare: " << Describe(s, equation.name)
            << "  end-point error against " << reference.description << "\n\n";
  std::cout << std::left << std::setw(22) << "stepper" << std::right;
  if (sweep) std::cout << std::setw(10) << "accuracy";
  std::cout << std::setw(9) << "steps" << std::setw(9) << "trials"
            << std::setw(13) << "field evals" << std::setw(17)
            << "end error [mm]" << std::setw(13) << "time [s]" << '\n';
  std::vector<NkComparisonRow> rows;
  bool allRan = true;
  for (const NkStepperEntry& stepper : NkRunCatalogue::Steppers()) {
    for (double accuracy : accuracies) {
      // A fresh copy for each run, so that only the accuracy differs from the common settings.
      NkRunSettings settings = s;
      settings.accuracy = accuracy;
      NkComparisonRow row =
          NkTracker::CompareStepper(settings, stepper, reference);
      // The same run again for its time only: the fastest counts.
      for (long k = 1; k < repeat && row.ran; ++k) {
        // The loop starts at 1 because the run above counts as the first: --repeat 3 adds two
        // more, and --repeat 1 adds none. A row that failed is not repeated. The steps, error and
        // other figures stay those of the first run.
        row.seconds = std::min(
            row.seconds,
            NkTracker::CompareStepper(settings, stepper, reference).seconds);
      }
      // A stepper that does not suit the equation is no failure and leaves the exit status at 0.
      if (row.applicable && !row.ran) allRan = false;
      std::cout << std::left << std::setw(22) << row.stepper << std::right;
      if (sweep) std::cout << std::setw(10) << NkRunOutput::Number(accuracy);
      if (row.ran) {
        std::cout << std::setw(9) << row.steps << std::setw(9) << row.trials
                  << std::setw(13) << row.fieldEvaluations << std::setw(17)
                  << NkRunOutput::Number(row.endError) << std::setw(13)
                  << NkRunOutput::Number(row.seconds) << '\n';
      } else {
        std::cout << "  " << row.status << '\n';
      }
      rows.push_back(row);
      // Comes after the row is stored, so a stepper that does not apply has exactly one row in the
      // table and the CSV.
      if (!row.applicable) break;  // no other accuracy makes it apply
    }
  }
  std::cout << '\n';
  PrintFastestAtErrors(rows, errors);
  // Both files are written before either is committed, so an exception while the picture is drawn
  // leaves the CSV uncommitted too.
  if (csv) NkRunOutput::WriteComparisonCsv(csv->Stream(), rows);
  if (svg) {
    NkRunOutput::WriteComparisonSvg(
        svg->Stream(),
        "nktrack compare: " + s.particleName +
            ", |p| = " + NkRunOutput::Number(s.momentum) + " MeV/c, " +
            s.field->name + " field, " + NkRunOutput::Number(s.length) + " mm",
        rows);
  }
  if (csv) csv->Commit("CSV");
  if (svg) svg->Commit("SVG");
  return allRan ? 0 : kExitStopped;
}

// The gun's particle types are a comma-separated --particle list: each is
// checked as `run` checks its one particle.  Under mpirun every rank reads
// the settings (and a map) itself and tracks its share.
// The gun's own options, on the gun command.
void AddGunOptions(CLI::App* gun, NkGunOptions& o) {
  // Binds to a separate NkGunOptions, including a --csv of its own, while the field, particle and
  // stepping options come from AddTrackingOptions. The gun has a single output file, so it does
  // not need the check for two options naming the same one.
  const char* group = "Gun";
  gun->add_option("--particles,-n", o.particles, "Number of particles")
      ->type_name("N")->capture_default_str()->group(group);
  gun->add_option("--threads,-t", o.threads,
                  "Tracking threads, one chain each (default: every core)")
      ->type_name("T")->group(group);
  gun->add_option("--seed", o.seed, "Seed of the particle distribution")
      ->type_name("N")->capture_default_str()->group(group);
  gun->add_option("--momentum-max", o.momentumMax,
                  "Momenta are uniform from --momentum to this [MeV/c, or "
                  "with a unit] (default: --momentum)")
      ->type_name("P[UNIT]")->group(group);
  gun->add_option("--spread", o.spread,
                  "Directions are uniform within this angle of --direction "
                  "[degrees]")
      ->type_name("DEGREES")->capture_default_str()->group(group);
  gun->add_option("--csv", o.csv,
                  "Write one row per particle (its end state) to this CSV "
                  "file, in particle order")
      ->type_name("FILE")->group("Output");
  gun->add_flag("--rank-figures", o.rankFigures,
                "Under mpirun: print each rank's share and throughput")
      ->group("Output");
}

// Carries out the gun command through GunRanks::Run. In a single process an exception from the
// lambda goes on to Main; in an MPI job it is caught there, sent to the leader and turned into an
// exit status.
int Gun(const Options& o, const NkGunOptions& gunOptions) {
  // Joins the MPI job when constructed and leaves it when destroyed, so it must exist before the
  // work starts and outlive the call below.
  GunRanks ranks;
  return ranks.Run([&](NkGunLayout* layout) {
    std::vector<NkRunSettings> types;
    for (const std::string& name : NkGun::ParticleNames(o.particle)) {
      // The list of names cannot be parsed as one particle, so each name gets a copy of the
      // options with only that field changed. A shared map is not read again for each copy, since
      // LoadMap keeps it.
      Options one = o;
      one.particle = name;
      types.push_back(BuildSettings(one));
    }
    NkGunOptions withInputs = gunOptions;
    // Adds the files being read to the gun's options so that its CSV cannot overwrite them. A copy
    // is used because the caller's options are const.
    withInputs.inputs = InputFiles(o);
    return NkGun::Run(types, NkRunCatalogue::FindStepper(o.stepper), withInputs,
                      o.libraryOutput, layout);
  });
}

// `nktrack map`: a grid sampled from a field of the catalogue, or a map
// file converted, written as text or binary.
struct MapOptions {
  // A path here selects conversion; left empty, the command samples a field.
  std::string from;
  std::string out;
  std::string format = "binary";
  std::string geometry = "cylindrical";
  std::string x = "-1000,1000";
  std::string y = "-1000,1000";
  std::string z = "-1000,1000";
  std::string r = "0,2500";
  std::string spacing = "10";
  bool single = false;
  // Recorded so that conversion can refuse them: a converted map keeps the grid of its source.
  std::vector<const CLI::Option*> gridOptions;
};

// Offers fewer field options than AddTrackingOptions. The members of o that have no option here
// keep their defaults, and BuildSettings still parses and checks them.
void AddMapOptions(CLI::App* command, Options& o, MapOptions& m) {
  const char* field = "Field";
  command
      ->add_option("--field", o.field,
                   "Magnetic field to sample: " + NkRunCatalogue::FieldNames())
      ->type_name("NAME")
      ->capture_default_str()
      ->group(field);
  auto forFields = [&](CLI::Option* option, std::vector<std::string> fields) {
    o.fieldOptions.emplace_back(option, std::move(fields));
  };
  forFields(command->add_option("--bfield", o.bfield, "Magnetic field Bx,By,Bz [T] (uniform)")
                ->type_name("X,Y,Z[UNIT]")->group(field), {"uniform", "em"});
  forFields(command->add_option("--gradient", o.gradient, "Field gradient [T/m] (quadrupole)")
                ->type_name("G[UNIT]")->group(field), {"quadrupole"});
  forFields(command->add_option("--centre", o.centre, "Centre of the lens [mm] (quadrupole)")
                ->type_name("X,Y,Z")->group(field), {"quadrupole"});
  forFields(command->add_option("--current", o.current, "Current along z [A] (line-current)")
                ->type_name("NUMBER")->group(field), {"line-current"});
  forFields(command->add_option("--map", o.map, "Map file to resample (map)")
                ->type_name("FILE")->group(field), {"map"});
  const char* grid = "Grid";
  m.gridOptions.push_back(
      command->add_option("--geometry", m.geometry, "cartesian (x, y, z) or cylindrical (r, z)")
          ->type_name("NAME")->capture_default_str()->group(grid));
  // The first element spells out the pair type because the braced ones after it have no type of
  // their own and take it from there. Each range is bound to its member through the stored
  // pointer.
  for (auto [name, value] : {std::pair<const char*, std::string*>{"--x", &m.x},
                             {"--y", &m.y}, {"--z", &m.z}, {"--r", &m.r}}) {
    m.gridOptions.push_back(command->add_option(name, *value, "Range MIN,MAX [mm]")
                                ->type_name("MIN,MAX")->capture_default_str()->group(grid));
  }
  m.gridOptions.push_back(command->add_option("--spacing", m.spacing,
                                              "Node spacing on every axis [mm, or with a unit]")
                              ->type_name("L[UNIT]")->capture_default_str()->group(grid));
  m.gridOptions.push_back(command->add_flag("--float", m.single,
                                            "Store values in single precision")->group(grid));
  const char* output = "Output";
  command->add_option("--from", m.from,
                      "Convert this map file (text or binary) instead of sampling")
      ->type_name("FILE")->group(output);
  command->add_option("--out,-o", m.out, "Map file to write")->type_name("FILE")
      ->required()->group(output);
  command->add_option("--format", m.format, "text or binary")->type_name("NAME")
      ->capture_default_str()->group(output);
}

// Turns "MIN,MAX" and a spacing into a grid axis, or throws NkUsageError. The caller must pass a
// positive spacing, since it is the divisor below. Each end may carry its own unit, as in
// "-1m,1m".
NkFieldMapAxis MapAxis(const std::string& option, const std::string& range, double spacing) {
  const std::size_t comma = range.find(',');
  // Exactly one comma is required, so neither "5" nor "0,10,20" is taken for a range.
  if (comma == std::string::npos || range.find(',', comma + 1) != std::string::npos) {
    throw NkUsageError(option + ": '" + range + "' is not MIN,MAX");
  }
  const double low = NkRunInput::ParseQuantity(
      option, range.substr(0, comma), NkRunInput::LengthUnits(), CLHEP::mm);
  const double high = NkRunInput::ParseQuantity(
      option, range.substr(comma + 1), NkRunInput::LengthUnits(), CLHEP::mm);
  // The larger of the two magnitudes is checked, which covers both ends, including negative ones,
  // in one call.
  NkRunInput::RequireInRange(option + " [mm]",
                             std::fmax(std::fabs(low), std::fabs(high)), 0,
                             kLargestLength, "'" + range + "'");
  if (!(high > low))
    throw NkUsageError(option + ": MAX must exceed MIN (got '" + range + "')");
  // Whole cells only: the last node is at or just below MAX.
  constexpr double kCellSlack = 1e-9;
  // With 0,25 and a spacing of 10 the quotient is 2.5, which gives 2 cells and nodes at 0, 10 and
  // 20. The slack repairs quotients that rounding puts just below a whole number: 0.3 / 0.1 is
  // slightly under 3 in doubles and would otherwise lose its last cell.
  const double cells = std::floor((high - low) / spacing + kCellSlack);
  if (cells < 1.0) {
    throw NkUsageError(option + ": the range '" + range +
                       "' is shorter than --spacing");
  }
  // A grid has one node more than it has cells, so equality is already too many. The test is made
  // on the double, before the conversion to an integer that a huge value would not fit.
  if (cells >= static_cast<double>(NkFieldMap::kMaxNodesPerAxis)) {
    throw NkUsageError(option + ": too many nodes at this --spacing");
  }
  NkFieldMapAxis axis;
  // A range of -1000 to 1000 mm at 10 mm has 200 cells and so 201 nodes.
  axis.count = static_cast<std::int64_t>(cells) + 1;
  axis.first = low;
  axis.spacing = spacing;
  return axis;
}

// Carries out the map command. One branch reads an existing map and the other samples a field;
// both leave the result in map, and the writing and the summary are common to them.
int MapCommand(const Options& o, const MapOptions& m) {
  if (m.format != "text" && m.format != "binary") {
    throw NkUsageError("--format: '" + m.format + "'; text or binary");
  }
  // The output is opened (its path checked) once the options are, before
  // a map is read or sampled; it never overwrites a map that is read.
  std::vector<std::string> inputs = InputFiles(o);
  // --from is not part of Options, so InputFiles does not know it and it is added here.
  if (!m.from.empty()) inputs.push_back(m.from);
  NkOutputFile output("nktrack");
  // Opening is put in a function because each branch has its own checks to finish first. The
  // lambda refers to inputs, which must be complete before the first call.
  auto openOutput = [&] {
    if (!output.Open(m.out, inputs)) {
      throw NkUsageError("--out: cannot write '" + m.out +
                         "': " + output.Error());
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<const NkFieldMap> map;
  std::string source;
  if (!m.from.empty()) {
    // Looks at the options that were typed, so the defaults of the field options do not stand in
    // the way of a conversion.
    for (const auto& [option, fields] : o.fieldOptions) {
      if (option->count() > 0) {
        throw NkUsageError("--from converts a map; " + option->get_name() +
                           " samples a field");
      }
    }
    for (const CLI::Option* option : m.gridOptions) {
      if (option->count() > 0) {
        throw NkUsageError("--from converts a map; " + option->get_name() +
                           " sets a new grid");
      }
    }
    openOutput();
    NkFieldMapReport report;
    map.reset(NkFieldMapFile::Read(m.from, false, report));
    if (!map) throw NkUsageError("--from: " + report.Text());
    source = "converted " + m.from;
  } else {
    const NkRunSettings s = BuildSettings(o);
    // Tested before the grid is read, so that an unsuitable field is reported first.
    if (s.field->kind != NkFieldKind::kMagnetic) {
      throw NkUsageError("--field " + std::string(s.field->name) +
                         " is not a magnetic field; a map holds B");
    }
    if (m.geometry != "cartesian" && m.geometry != "cylindrical") {
      throw NkUsageError("--geometry: '" + m.geometry +
                         "'; cartesian or cylindrical");
    }
    const bool cartesian = m.geometry == "cartesian";
    const double spacing = NkRunInput::ParseQuantity(
        "--spacing", m.spacing, NkRunInput::LengthUnits(), CLHEP::mm);
    // MapAxis divides by the spacing, so zero and negative values must be refused before it is
    // called.
    NkRunInput::RequirePositive("--spacing", spacing, "'" + m.spacing + "'");
    // A cylindrical map fills only the first two entries, r and then z; the third keeps its
    // default state.
    NkFieldMapAxis axes[3];
    if (cartesian) {
      axes[0] = MapAxis("--x", m.x, spacing);
      axes[1] = MapAxis("--y", m.y, spacing);
      axes[2] = MapAxis("--z", m.z, spacing);
    } else {
      axes[0] = MapAxis("--r", m.r, spacing);
      // The first node is the lower end of the range, so testing it covers the whole axis.
      if (axes[0].first < 0.0)
        throw NkUsageError("--r: a radius cannot be negative");
      axes[1] = MapAxis("--z", m.z, spacing);
    }
    openOutput();
    // Owned here and needed only while the grid is filled; it is freed at the end of this branch,
    // before the map is written.
    std::unique_ptr<NkField> field(s.field->make(s.fieldParameters));
    NkFieldMapReport report;
    map.reset(NkFieldMap::Sample(*field, cartesian ? NkFieldMapGeometry::kCartesian
                                                   : NkFieldMapGeometry::kCylindrical,
                                 axes, m.single, report));
    if (!map) throw NkUsageError("map: " + report.Detail());
    source = "sampled " + std::string(s.field->name);
  }
  NkFieldMapReport report;
  // The format was checked at the start, so anything other than text is binary at this point.
  const bool written = m.format == "text" ? NkFieldMapFile::WriteText(*map, output, report)
                                          : NkFieldMapFile::WriteBinary(*map, output, report);
  if (!written) {
    // The path was checked: what failed is the writing (a full disk).
    std::cerr << "nktrack: error: " << report.Text() << '\n';
    return kExitStopped;
  }
  // Covers the reading or sampling as well as the writing, since the clock was started before
  // either.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string nodes;
  for (int a = 0; a < map->AxisCount(); ++a) {
    nodes += (a ? " x " : "") + std::to_string(map->Axis(a).count);
  }
  std::cout << "nktrack map: " << source << " into " << m.out << " (" << m.format << ")\n";
  Line("geometry", map->Geometry() == NkFieldMapGeometry::kCartesian ? "cartesian"
                                                                      : "cylindrical");
  Line("nodes", nodes);
  Line("spacing [mm]", NkRunOutput::Number(map->Axis(0).spacing));
  Line("values", std::string(map->SinglePrecision() ? "float" : "double") + ", " +
                     std::to_string(map->StorageBytes()) + " bytes");
  Line("wall time [s]", NkRunOutput::Number(seconds));
  return 0;
}

// Prints one table, or all three when no name is given.
int List(const std::string& what) {
  if (what.empty() || what == "fields") {
    std::cout << "fields:\n";
    for (const NkFieldEntry& f : NkRunCatalogue::Fields()) {
      std::cout << "  " << std::left << std::setw(14) << f.name << f.description
                << '\n';
    }
  }
  if (what.empty() || what == "steppers") {
    std::cout << "steppers:\n";
    for (const NkStepperEntry& st : NkRunCatalogue::Steppers()) {
      std::cout << "  " << std::left << std::setw(24) << st.name
                << st.description << '\n';
    }
  }
  if (what.empty() || what == "particles") {
    std::cout << "particles:\n";
    for (const NkParticleEntry& p : NkRunCatalogue::Particles()) {
      std::cout << "  " << std::left << std::setw(10) << p.name << "charge "
                << std::setw(4) << NkRunOutput::Number(p.charge) << " mass "
                << NkRunOutput::Number(p.mass) << " MeV"
                << (p.magneticCharge != 0.0 ? ", one Dirac magnetic charge"
                                            : "")
                << '\n';
    }
  }
  // An unknown name matches none of the tables above, so nothing has been printed when the
  // exception is thrown.
  if (!what.empty() && what != "fields" && what != "steppers" &&
      what != "particles") {
    throw NkUsageError("list: unknown table '" + what +
                       "'; valid: fields, steppers, particles");
  }
  return 0;
}

// Defines the commands, parses the command line, runs the command chosen and turns each outcome
// into an exit status. Errors that the commands throw are caught here, so that the library's
// stream is put back and standard output is checked on the way out.
int Main(int argc, char** argv) {
  CLI::App app{
      "nktrack: tracks a particle through a field with libNkmagneticfield, "
      "step by step as a transport host does, and reports the steps, trials "
      "and field evaluations it took and how far it strayed from the true "
      "path.",
      "nktrack"};
  // Exactly one command is required, so one of the parsed() tests further down holds after a
  // successful parse.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("nktrack ") + NKTRACK_VERSION);
  app.get_formatter()->column_width(40);
  app.footer(
      "Examples:\n"
      "  nktrack run --csv track.csv --svg track.svg\n"
      "  nktrack run --field uniform --bfield 0,0,2 --particle e- -p 50MeV\n"
      "  nktrack compare --field uniform --svg compare.svg\n"
      "  nktrack map --field solenoid --r 0,2500 --z -1000,1000 --spacing 10 -o solenoid.nkmap\n"
      "  nktrack run --field map --map solenoid.nkmap\n"
      "  nktrack gun --particle mu-,mu+ -p 0.5GeV --momentum-max 2GeV --spread 30\n"
      "Exit status: 0 done, 1 the tracking stopped early, 2 bad input.");

  // Each command has options of its own, so the same option can carry different defaults or be
  // absent. CLI11 writes into these objects through references, so they must live until the
  // command has finished.
  Options runOptions;
  CLI::App* run = app.add_subcommand(
      "run", "Track one particle with one stepper and print a summary");
  AddTrackingOptions(run, runOptions, true);
  run->add_option("--csv", runOptions.csv,
                  "Write one row per step to this CSV file")->type_name("FILE")
      ->group("Output");
  run->add_option("--svg", runOptions.svg,
                  "Draw the trajectory (x-y and z-r) into this SVG file")->type_name("FILE")
      ->group("Output");
  run->add_option("--covariance", runOptions.covariance,
                  "Carry this 6x6 covariance of the curvilinear parameters "
                  "(l1, l2 [mm], phi, theta, q/p [1/MeV], t [ns]; 36 numbers) "
                  "to the end and print it there (|p| is then not held)")
      ->type_name("FILE")->group("Output");
  run->add_option("--covariance-out", runOptions.covarianceOut,
                  "Write the covariance at the end to this file, as --covariance "
                  "reads it (only when the track is completed)")
      ->type_name("FILE")->group("Output");

  Options compareOptions;
  CLI::App* compare = app.add_subcommand(
      "compare",
      "Track the same particle with every stepper and tabulate the cost "
      "and the end-point error");
  AddTrackingOptions(compare, compareOptions, false);
  compare->add_option("--csv", compareOptions.csv,
                      "Write the table to this CSV file")->type_name("FILE")
      ->group("Output");
  compare->add_option("--svg", compareOptions.svg,
                      "Plot error against field evaluations into this SVG "
                      "file")->type_name("FILE")
      ->group("Output");
  compare->add_option("--accuracies", compareOptions.accuracies,
                      "Run every stepper at each of these accuracies, in "
                      "place of --accuracy")
      ->type_name("A,B,...")->group("Stepping");
  compare->add_option("--at-error", compareOptions.atErrors,
                      "For each end-point error: the fastest run within it, "
                      "of every stepper and of NkClassicalRK4 [mm]")
      ->type_name("E,F,...")->group("Output");
  compare->add_option("--repeat", compareOptions.repeat,
                      "Time each run this often; the fastest counts")
      ->type_name("N")->capture_default_str()->group("Stepping");

  Options gunOptions;
  NkGunOptions gunExtra;
  CLI::App* gun = app.add_subcommand(
      "gun",
      "Track many particles from a seeded distribution on several threads, "
      "one chain per thread, and report the throughput");
  AddTrackingOptions(gun, gunOptions, true);
  AddGunOptions(gun, gunExtra);

  Options mapFieldOptions;
  MapOptions mapOptions;
  CLI::App* mapCommand = app.add_subcommand(
      "map",
      "Sample a magnetic field onto a grid, or convert a map file, and write "
      "a map file (text or binary)");
  AddMapOptions(mapCommand, mapFieldOptions, mapOptions);

  std::string listWhat;
  CLI::App* list =
      app.add_subcommand("list", "List the fields, steppers and particles");
  list->add_option("table", listWhat, "fields, steppers or particles");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions too, with exit code 0, and app.exit prints
    // their text. The library's other codes are replaced by the single status for bad input.
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    std::cerr << "nktrack: error: " << e.what()
              << " (see 'nktrack --help')\n";
    return kExitBadInput;
  }

  // Must outlive its use by Nkcout, which holds only a pointer to it. The old buffer is therefore
  // put back before this function returns.
  NullBuffer discard;
  const bool libraryOutput =
      (run->parsed() && runOptions.libraryOutput) ||
      (compare->parsed() && compareOptions.libraryOutput);
  // The reports go to stderr when they are asked for, which keeps the summary on stdout free of
  // them.
  std::streambuf* previous =
      Nkcout.rdbuf(libraryOutput ? std::cerr.rdbuf() : &discard);
  int status = 0;
  // The handlers go from special to general: a usage error and an out-of-memory error are standard
  // exceptions as well, and the last handler would take them if it stood first.
  try {
    if (run->parsed()) status = Run(runOptions);
    if (compare->parsed()) status = Compare(compareOptions);
    if (list->parsed()) status = List(listWhat);
    if (mapCommand->parsed()) status = MapCommand(mapFieldOptions, mapOptions);
    if (gun->parsed()) status = Gun(gunOptions, gunExtra);
  } catch (const NkUsageError& e) {
    std::cerr << "nktrack: error: " << e.what() << '\n';
    status = kExitBadInput;
  } catch (const std::bad_alloc&) {
    std::cerr << "nktrack: error: out of memory: this run needs more memory than the "
                 "process can obtain\n";
    status = kExitStopped;
  } catch (const std::exception& e) {
    std::cerr << "nktrack: error: " << e.what() << '\n';
    status = kExitStopped;
  }
  // Pushes out buffered text so that a write error shows in the stream's state before it is tested
  // below.
  std::cout.flush();
  // Without this, Nkcout would keep a pointer to the local buffer after it is gone, and anything
  // written later during program exit would go through it.
  Nkcout.rdbuf(previous);
  if (!std::cout) {
    // A full disk or a closed pipe: what was printed is not all there.
    std::cerr << "nktrack: error: writing to standard output failed\n";
    // Replaces whatever status the command gave, even 0, because a caller that reads the output
    // must learn that it is incomplete.
    return kExitStopped;
  }
  return status;
}

}  // namespace
}  // namespace nktrack

int main(int argc, char** argv) { return nktrack::Main(argc, argv); }
