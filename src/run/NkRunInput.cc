/*
 * Turns the text of options into numbers, vectors and lists, and reports bad input as an
 * NkUsageError that names the option. LeadingNumber reads a number and hands back what follows it.
 * ParseNumber refuses such a remainder, while ParseQuantity and ParseVectorQuantity look it up as
 * a unit in the table they are given and multiply by its value. The Require functions check values
 * already parsed and take the text to show in the message.
 */
#include "run/NkRunInput.hh"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include <CLHEP/Units/SystemOfUnits.h>

namespace {

std::string Trim(const std::string& text) {
  // Only spaces and tabs count as blanks. Text made of nothing else returns early, so the search
  // from the end below is sure to find a character.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Reads a leading number; `rest` receives what follows it.  Throws when there
// is no number or it is not finite.
double LeadingNumber(const std::string& option, const std::string& text,
                     std::string& rest) {
  const std::string trimmed = Trim(text);
  const char* begin = trimmed.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  // Nothing was read, as for an empty text or "abc".
  if (end == begin) {
    throw NkUsageError(option + ": '" + text + "' is not a number");
  }
  // strtod also accepts "inf" and "nan", which the first test refuses; a number too large for a
  // double, such as 1e999, is refused too.
  if (!std::isfinite(value) || errno == ERANGE) {
    throw NkUsageError(option + ": '" + text + "' is not a finite number");
  }
  // For "5 GeV" the rest is "GeV". "5eV" works as well: an e without digits after it is not an
  // exponent, so strtod stops before it.
  rest = Trim(std::string(end));
  return value;
}

}  // namespace

// A unit with and without "/c" has the same value, because momentum is expressed as an energy, p
// times c.
const std::vector<NkUnit>& NkRunInput::MomentumUnits() {
  static const std::vector<NkUnit> units = {
      {"eV", CLHEP::eV},     {"eV/c", CLHEP::eV},   {"keV", CLHEP::keV},
      {"keV/c", CLHEP::keV}, {"MeV", CLHEP::MeV},   {"MeV/c", CLHEP::MeV},
      {"GeV", CLHEP::GeV},   {"GeV/c", CLHEP::GeV}, {"TeV", CLHEP::TeV},
      {"TeV/c", CLHEP::TeV}};
  return units;
}

const std::vector<NkUnit>& NkRunInput::MagneticFieldUnits() {
  static const std::vector<NkUnit> units = {
      {"T", CLHEP::tesla},         {"tesla", CLHEP::tesla},
      {"mT", 1e-3 * CLHEP::tesla}, {"kG", CLHEP::kilogauss},
      {"G", CLHEP::gauss},         {"gauss", CLHEP::gauss}};
  return units;
}

// The first two units are equal in size: 1 kV/mm = 1 MV/m = 10 kV/cm.
const std::vector<NkUnit>& NkRunInput::ElectricFieldUnits() {
  static const std::vector<NkUnit> units = {
      {"kV/mm", CLHEP::kilovolt / CLHEP::mm},
      {"MV/m", CLHEP::megavolt / CLHEP::m},
      {"kV/cm", CLHEP::kilovolt / CLHEP::cm},
      {"V/mm", CLHEP::volt / CLHEP::mm},
      {"kV/m", CLHEP::kilovolt / CLHEP::m},
      {"V/m", CLHEP::volt / CLHEP::m}};
  return units;
}

const std::vector<NkUnit>& NkRunInput::GradientUnits() {
  static const std::vector<NkUnit> units = {
      {"T/m", CLHEP::tesla / CLHEP::m},
      {"T/cm", CLHEP::tesla / CLHEP::cm},
      {"T/mm", CLHEP::tesla / CLHEP::mm},
      {"mT/m", 1e-3 * CLHEP::tesla / CLHEP::m}};
  return units;
}

const std::vector<NkUnit>& NkRunInput::LengthUnits() {
  static const std::vector<NkUnit> units = {{"um", CLHEP::micrometer},
                                            {"mm", CLHEP::mm},
                                            {"cm", CLHEP::cm},
                                            {"m", CLHEP::m},
                                            {"km", CLHEP::km}};
  return units;
}

namespace {

std::string Lower(const std::string& text) {
  std::string lower = text;
  // tolower is undefined for negative values other than EOF, which a plain char may hold, hence
  // the inner cast.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The value of a unit name: an exact match, else the one unit whose name
// matches without regard to case.
double UnitValue(const std::string& option, const std::string& text,
                 const std::string& unitName,
                 const std::vector<NkUnit>& units) {
  std::vector<std::string> names, caseless;
  const NkUnit* found = nullptr;
  for (const NkUnit& unit : units) {
    // An exact match wins at once, even if an earlier unit already matched without regard to case.
    if (unitName == unit.name) return unit.value;
    names.push_back(unit.name);
    if (Lower(unitName) == Lower(unit.name)) {
      caseless.push_back(unit.name);
      found = &unit;
    }
  }
  // With the momentum units, "gev" matches only GeV and is accepted.
  if (caseless.size() == 1) return found->value;
  if (caseless.size() > 1) {
    throw NkUsageError(option + ": unit '" + unitName + "' in '" + text +
                       "' is ambiguous: " + NkRunInput::JoinNames(caseless));
  }
  throw NkUsageError(option + ": unknown unit '" + unitName + "' in '" + text +
                     "'; valid units: " + NkRunInput::JoinNames(names));
}

double Scaled(const std::string& option, const std::string& text,
              double value, double unit) {
  // Two finite factors can still overflow: 1e308 TeV is 1e308 times 1e6, which is infinite and
  // refused below.
  const double scaled = value * unit;
  if (!std::isfinite(scaled)) {
    throw NkUsageError(option + ": '" + text + "' is out of range");
  }
  return scaled;
}

}  // namespace

// "1.5 GeV" gives 1500, as CLHEP counts energy in MeV. A number without a unit is taken in
// defaultUnit.
double NkRunInput::ParseQuantity(const std::string& option,
                                 const std::string& text,
                                 const std::vector<NkUnit>& units,
                                 double defaultUnit) {
  std::string unitName;
  const double value = LeadingNumber(option, text, unitName);
  if (unitName.empty()) return value * defaultUnit;
  return Scaled(option, text, value,
                UnitValue(option, text, unitName, units));
}

// The text is read as a double, so "1e3" is accepted as 1000 while "2.5" is refused.
long NkRunInput::ParseWholeNumber(const std::string& option,
                                  const std::string& text, double low,
                                  double high) {
  const double value = NkRunInput::ParseNumber(option, text);
  if (value != std::floor(value)) {
    throw NkUsageError(option + " must be a whole number (got '" + text + "')");
  }
  // Must come before the cast, because converting a double that does not fit in a long is
  // undefined. The limits given therefore have to fit in a long themselves.
  NkRunInput::RequireInRange(option, value, low, high, "'" + text + "'");
  return static_cast<long>(value);
}

// One unit at the end holds for all three numbers: "0,0,1.2 T" is 1.2 T along z. A single number
// with a unit, "1.2 T", means the same vector, but a single number without one is refused.
Hep3Vector NkRunInput::ParseVectorQuantity(const std::string& option,
                                           const std::string& text,
                                           const std::vector<NkUnit>& units,
                                           double defaultUnit) {
  // The unit, if any, follows the last number.
  const auto lastComma = text.rfind(',');
  const std::string last =
      lastComma == std::string::npos ? text : text.substr(lastComma + 1);
  std::string unitName;
  const double lastValue = LeadingNumber(option, last, unitName);
  const double unit = unitName.empty()
                          ? defaultUnit
                          : UnitValue(option, text, unitName, units);
  if (lastComma == std::string::npos) {
    if (unitName.empty()) {
      throw NkUsageError(option + ": expected three numbers x,y,z, got '" +
                         text + "'");
    }
    return Hep3Vector(0.0, 0.0, Scaled(option, text, lastValue, unit));
  }
  // The first two, then the last as read above.
  const std::string firstTwo = text.substr(0, lastComma);
  const auto comma = firstTwo.find(',');
  // Exactly one comma must be left here, which refuses texts with two numbers or with four.
  if (comma == std::string::npos || firstTwo.find(',', comma + 1) != std::string::npos) {
    throw NkUsageError(option + ": expected three numbers x,y,z, got '" + text +
                       "'");
  }
  // ParseNumber allows nothing after the number, so a unit on x or y, as in "1 T,2 T,3 T", is an
  // error.
  const double x = NkRunInput::ParseNumber(option, firstTwo.substr(0, comma));
  const double y = NkRunInput::ParseNumber(option, firstTwo.substr(comma + 1));
  return Hep3Vector(Scaled(option, text, x, unit), Scaled(option, text, y, unit),
                    Scaled(option, text, lastValue, unit));
}

// Returns v scaled to length 1, or throws if that cannot be done.
Hep3Vector NkRunInput::RequireNormalisable(const std::string& option,
                                           const Hep3Vector& v,
                                           const std::string& shown) {
  if (v.x() == 0.0 && v.y() == 0.0 && v.z() == 0.0) {
    throw NkUsageError(option + " must not be the zero vector");
  }
  const double lengthSq = v.mag2();
  // The square can underflow or overflow although v is neither zero nor infinite: 1e-200 squares
  // to 0 and 1e200 to infinity. The negated comparison also catches NaN.
  if (!(lengthSq >= std::numeric_limits<double>::min()) ||
      !std::isfinite(lengthSq)) {
    throw NkUsageError(option + ": " + shown +
                       " cannot be normalised (its length is too small or too "
                       "large for a double)");
  }
  return v / std::sqrt(lengthSq);
}

double NkRunInput::ParseNumber(const std::string& option,
                               const std::string& text) {
  std::string rest;
  const double value = LeadingNumber(option, text, rest);
  if (!rest.empty()) {
    throw NkUsageError(option + ": '" + text + "' is not a number");
  }
  return value;
}

// Empty items are kept: "1,,2" gives three items and an empty text gives one.
std::vector<std::string> NkRunInput::ListItems(const std::string& text) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  while (true) {
    const std::size_t end = text.find(',', begin);
    // For the last item end is npos, and substr cuts the oversized count at the end of the text.
    items.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return items;
    begin = end + 1;
  }
}

Hep3Vector NkRunInput::ParseVector(const std::string& option,
                                   const std::string& text, double unit) {
  std::vector<std::string> items;
  // ListItems would return one empty item for an empty text, and the error would then be about a
  // bad number and not about the three that are expected.
  if (!text.empty()) items = NkRunInput::ListItems(text);
  const bool trailingComma = !text.empty() && text.back() == ',';
  // "1,2,3," splits into four items with the last one empty. Dropping it lets the numbers be
  // checked first.
  if (trailingComma) items.pop_back();  // refused below, after the numbers
  std::vector<double> values;
  for (const std::string& item : items) {
    values.push_back(NkRunInput::ParseNumber(option, item) * unit);
  }
  if (values.size() != 3 || trailingComma) {
    throw NkUsageError(option + ": expected three numbers x,y,z, got '" + text +
                       "'");
  }
  for (double value : values) {
    // Each number was finite when read, but multiplying by the unit may have overflowed.
    if (!std::isfinite(value)) {
      throw NkUsageError(option + ": '" + text + "' is out of range");
    }
  }
  return Hep3Vector(values[0], values[1], values[2]);
}

void NkRunInput::RequirePositive(const std::string& option, double value,
                                 const std::string& shown) {
  // Written as a negation so that NaN, for which every such comparison is false, is refused too.
  if (!(value > 0.0)) {
    throw NkUsageError(option + " must be positive (got " + shown + ")");
  }
}

// Both limits are allowed values, and NaN is refused.
void NkRunInput::RequireInRange(const std::string& option, double value,
                                double low, double high,
                                const std::string& shown) {
  if (!(value >= low && value <= high)) {
    std::ostringstream message;
    message << option << " must lie between " << low << " and " << high
            << " (got " << shown << ")";
    throw NkUsageError(message.str());
  }
}

// Gives "a, b, c" in the order received, and an empty string for an empty list.
std::string NkRunInput::JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}
