#ifndef NKTRACK_INPUT_HH
#define NKTRACK_INPUT_HH

// Reading the numbers a user types on the command line: quantities with an
// optional unit ("1 GeV", "250MeV/c", "2m"), three-vectors "x,y,z", and the
// range checks.  Every failure throws UsageError with a one-line message
// that names the option; main turns it into exit status 2.

#include <stdexcept>
#include <string>
#include <vector>

#include "host/NkTypes.hh"

namespace nktrack {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A unit a quantity may be written in, with its value in CLHEP units.
struct Unit {
  const char* name;
  double value;
};

// Momentum units (MeV/c is the default); length units (mm is the default);
// magnetic field (T), electric field (kV/mm) and field gradient (T/m).
const std::vector<Unit>& MomentumUnits();
const std::vector<Unit>& LengthUnits();
const std::vector<Unit>& MagneticFieldUnits();
const std::vector<Unit>& ElectricFieldUnits();
const std::vector<Unit>& GradientUnits();

// "<number>[ ]<unit>", the unit one of `units` or absent (then `defaultUnit`
// applies).  The number must be finite.  A unit name matches exactly, or
// else without regard to case when only one unit matches so ("gev", "t",
// "kv/mm"); several such matches are refused as ambiguous.
double ParseQuantity(const std::string& option, const std::string& text,
                     const std::vector<Unit>& units, double defaultUnit);

// A finite number, no unit.
double ParseNumber(const std::string& option, const std::string& text);

// A whole number between low and high ("1e6" is one; "1.5" is refused).
long ParseWholeNumber(const std::string& option, const std::string& text,
                      double low, double high);

// "x,y,z": three finite numbers, each multiplied by `unit`.
Hep3Vector ParseVector(const std::string& option, const std::string& text,
                       double unit = 1.0);
// "x,y,z[ ]<unit>": three finite numbers and an optional unit after the
// last, which applies to all three (else `defaultUnit` does): "0,0,2 T".
// A single number with a unit ("2 T") means the vector (0, 0, value).
Hep3Vector ParseVectorQuantity(const std::string& option,
                               const std::string& text,
                               const std::vector<Unit>& units,
                               double defaultUnit);

// A direction or spin: not zero and normalisable (its length squared a
// normal, finite number), returned as a unit vector.
Hep3Vector RequireNormalisable(const std::string& option, const Hep3Vector& v,
                               const std::string& shown);

void RequirePositive(const std::string& option, double value,
                     const std::string& shown);
void RequireInRange(const std::string& option, double value, double low,
                    double high, const std::string& shown);

// "a, b, c" from a list of names, for messages that list the valid ones.
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace nktrack

#endif
