#ifndef NK_RUNINPUT_HH
#define NK_RUNINPUT_HH

// Reading the numbers a user types on the command line: quantities with an
// optional unit ("1 GeV", "250MeV/c", "2m"), three-vectors "x,y,z", and the
// range checks.  Every failure throws NkUsageError with a one-line message
// that names the option; main turns it into exit status 2.

#include <string>
#include <vector>

#include "host/NkTypes.hh"
#include "run/NkUsageError.hh"

// A unit a quantity may be written in, with its value in CLHEP units.
struct NkUnit {
  const char* name;
  double value;
};

class NkRunInput {
 public:
  NkRunInput() = delete;  // reads text, no object

  // Momentum units (MeV/c is the default); length units (mm is the default);
  // magnetic field (T), electric field (kV/mm) and field gradient (T/m).
  static const std::vector<NkUnit>& MomentumUnits();
  static const std::vector<NkUnit>& LengthUnits();
  static const std::vector<NkUnit>& MagneticFieldUnits();
  static const std::vector<NkUnit>& ElectricFieldUnits();
  static const std::vector<NkUnit>& GradientUnits();

  // "<number>[ ]<unit>", the unit one of `units` or absent (then `defaultUnit`
  // applies).  The number must be finite.  A unit name matches exactly, or
  // else without regard to case when only one unit matches so ("gev", "t",
  // "kv/mm"); several such matches are refused as ambiguous.
  static double ParseQuantity(const std::string& option,
                              const std::string& text,
                              const std::vector<NkUnit>& units,
                              double defaultUnit);

  // A finite number, no unit.
  static double ParseNumber(const std::string& option, const std::string& text);

  // A whole number between low and high ("1e6" is one; "1.5" is refused).
  static long ParseWholeNumber(const std::string& option,
                               const std::string& text, double low,
                               double high);

  // The items of a comma-separated list, split at every comma (so an empty
  // item, as in "a,,b" or "a,", stays one for the caller to refuse).
  static std::vector<std::string> ListItems(const std::string& text);

  // "x,y,z": three finite numbers, each multiplied by `unit`.
  static Hep3Vector ParseVector(const std::string& option,
                                const std::string& text, double unit = 1.0);
  // "x,y,z[ ]<unit>": three finite numbers and an optional unit after the
  // last, which applies to all three (else `defaultUnit` does): "0,0,2 T".
  // A single number with a unit ("2 T") means the vector (0, 0, value).
  static Hep3Vector ParseVectorQuantity(const std::string& option,
                                        const std::string& text,
                                        const std::vector<NkUnit>& units,
                                        double defaultUnit);

  // A direction or spin: not zero and normalisable (its length squared a
  // normal, finite number), returned as a unit vector.
  static Hep3Vector RequireNormalisable(const std::string& option,
                                        const Hep3Vector& v,
                                        const std::string& shown);

  static void RequirePositive(const std::string& option, double value,
                              const std::string& shown);
  static void RequireInRange(const std::string& option, double value,
                             double low, double high, const std::string& shown);

  // "a, b, c" from a list of names, for messages that list the valid ones.
  static std::string JoinNames(const std::vector<std::string>& names);
};

#endif
