/*
 * Turns text typed on the command line into finite numbers in CLHEP units, or throws UsageError
 * naming the option. ParseQuantity and ParseNumber both take their number from LeadingNumber and
 * differ in what they accept after it, while ParseVector splits at commas and hands each piece to
 * ParseNumber. The range checks work on the converted value and get the typed text separately, for
 * the message.
 */
#include "Input.hh"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <CLHEP/Units/SystemOfUnits.h>

namespace nktrack {

namespace {

// Blank input gives an empty string, which LeadingNumber then refuses because strtod consumes
// nothing.
std::string Trim(const std::string& text) {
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
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // refuse a good number.
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (end == begin) {
    throw UsageError(option + ": '" + text + "' is not a number");
  }
  // "1e400" overflows to infinity and is refused, and so are "inf" and "nan", which strtod
  // accepts.
  if (!std::isfinite(value) || errno == ERANGE) {
    throw UsageError(option + ": '" + text + "' is not a finite number");
  }
  rest = Trim(std::string(end));
  return value;
}

}  // namespace

const std::vector<Unit>& MomentumUnits() {
  static const std::vector<Unit> units = {
      {"eV", CLHEP::eV},       {"eV/c", CLHEP::eV},   {"keV", CLHEP::keV},
      {"keV/c", CLHEP::keV},   {"MeV", CLHEP::MeV},   {"MeV/c", CLHEP::MeV},
      {"GeV", CLHEP::GeV},     {"GeV/c", CLHEP::GeV}, {"TeV", CLHEP::TeV},
      {"TeV/c", CLHEP::TeV}};
  return units;
}

const std::vector<Unit>& LengthUnits() {
  static const std::vector<Unit> units = {{"um", CLHEP::micrometer},
                                          {"mm", CLHEP::mm},
                                          {"cm", CLHEP::cm},
                                          {"m", CLHEP::m},
                                          {"km", CLHEP::km}};
  return units;
}

double ParseQuantity(const std::string& option, const std::string& text,
                     const std::vector<Unit>& units, double defaultUnit) {
  std::string unitName;
  const double value = LeadingNumber(option, text, unitName);
  if (unitName.empty()) return value * defaultUnit;
  std::vector<std::string> names;
  for (const Unit& unit : units) {
    if (unitName == unit.name) {
      // A finite number can still overflow here: 1e308 km is multiplied by 1e6 to reach mm.
      const double scaled = value * unit.value;
      if (!std::isfinite(scaled)) {
        throw UsageError(option + ": '" + text + "' is out of range");
      }
      return scaled;
    }
    names.push_back(unit.name);
  }
  throw UsageError(option + ": unknown unit '" + unitName + "' in '" + text +
                   "'; valid units: " + JoinNames(names));
}

double ParseNumber(const std::string& option, const std::string& text) {
  std::string rest;
  const double value = LeadingNumber(option, text, rest);
  if (!rest.empty()) {
    throw UsageError(option + ": '" + text + "' is not a number");
  }
  return value;
}

Hep3Vector ParseVector(const std::string& option, const std::string& text,
                       double unit) {
  std::vector<double> values;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) {
    values.push_back(ParseNumber(option, item) * unit);
  }
  // getline yields no empty item after a last comma, so "1,2,3," would pass as three values
  // without the second test.
  if (values.size() != 3 || (!text.empty() && text.back() == ',')) {
    throw UsageError(option + ": expected three numbers x,y,z, got '" + text +
                     "'");
  }
  for (double value : values) {
    if (!std::isfinite(value)) {
      throw UsageError(option + ": '" + text + "' is out of range");
    }
  }
  return Hep3Vector(values[0], values[1], values[2]);
}

void RequirePositive(const std::string& option, double value,
                     const std::string& shown) {
  // Written as a negated comparison so that NaN is refused too; the same holds in RequireInRange.
  if (!(value > 0.0)) {
    throw UsageError(option + " must be positive (got " + shown + ")");
  }
}

void RequireInRange(const std::string& option, double value, double low,
                    double high, const std::string& shown) {
  if (!(value >= low && value <= high)) {
    std::ostringstream message;
    message << option << " must lie between " << low << " and " << high
            << " (got " << shown << ")";
    throw UsageError(message.str());
  }
}

// An empty list gives an empty string.
std::string JoinNames(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace nktrack
