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

// Momentum units (MeV/c is the default); length units (mm is the default).
const std::vector<Unit>& MomentumUnits();
const std::vector<Unit>& LengthUnits();

// "<number>[ ]<unit>", the unit one of `units` or absent (then `defaultUnit`
// applies).  The number must be finite.
double ParseQuantity(const std::string& option, const std::string& text,
                     const std::vector<Unit>& units, double defaultUnit);

// A finite number, no unit.
double ParseNumber(const std::string& option, const std::string& text);

// "x,y,z": three finite numbers, each multiplied by `unit`.
Hep3Vector ParseVector(const std::string& option, const std::string& text,
                       double unit = 1.0);

void RequirePositive(const std::string& option, double value,
                     const std::string& shown);
void RequireInRange(const std::string& option, double value, double low,
                    double high, const std::string& shown);

// "a, b, c" from a list of names, for messages that list the valid ones.
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace nktrack

#endif
