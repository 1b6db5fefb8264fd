/*
 * Feeds option text to the NkRunInput parsers and compares the result with values built from CLHEP
 * units. Two tables drive the single-quantity parser, one with accepted text and one with text
 * that must end in an NkUsageError. A last test covers vectors, given either as three components
 * or as one number.
 */
#include "run/NkRunInput.hh"

#include <gtest/gtest.h>

#include <string>

#include <CLHEP/Units/SystemOfUnits.h>

#include "run/NkUsageError.hh"

namespace {

// A quantity as typed, and its value in CLHEP units.
struct QuantityCase {
  const char* name;
  const char* text;
  // A function pointer, so the unit list is fetched when the test runs and not while the static
  // table is built.
  const std::vector<NkUnit>& (*units)();
  // Applies only when the text names no unit: "2m" is 2000 mm although the default is mm.
  double defaultUnit;
  double expected;
};

const QuantityCase kQuantities[] = {
    {"PlainNumberTakesTheDefaultUnit", "250", &NkRunInput::MomentumUnits,
     CLHEP::MeV, 250 * CLHEP::MeV},
    {"UnitAfterASpace", "1 GeV", &NkRunInput::MomentumUnits, CLHEP::MeV,
     1000 * CLHEP::MeV},
    {"UnitWithoutASpace", "250MeV/c", &NkRunInput::MomentumUnits, CLHEP::MeV,
     250 * CLHEP::MeV},
    {"UnitInAnotherCase", "2gev", &NkRunInput::MomentumUnits, CLHEP::MeV,
     2000 * CLHEP::MeV},
    {"LengthInMetres", "2m", &NkRunInput::LengthUnits, CLHEP::mm,
     2000 * CLHEP::mm},
    {"FieldInMillitesla", "500 mT", &NkRunInput::MagneticFieldUnits,
     CLHEP::tesla, 0.5 * CLHEP::tesla},
};

class ParsedQuantity : public ::testing::TestWithParam<QuantityCase> {};

TEST_P(ParsedQuantity, IsTheValueInCLHEPUnits) {
  const QuantityCase& c = GetParam();
  // Tolerates a few units in the last place, since scaling such as 500 times a millitesla may
  // round.
  EXPECT_DOUBLE_EQ(
      NkRunInput::ParseQuantity("--x", c.text, c.units(), c.defaultUnit),
      c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    NkRunInput, ParsedQuantity, ::testing::ValuesIn(kQuantities),
    [](const ::testing::TestParamInfo<QuantityCase>& param) {
      // GoogleTest accepts only letters, digits and underscores here, and each name must be unique
      // within the suite.
      return std::string(param.param.name);
    });

// Text that is not a quantity: refused with a message naming the option.
struct RefusedText {
  const char* name;
  const char* text;
};

const RefusedText kRefusedTexts[] = {
    {"NotANumber", "fast"},           {"NotFinite", "inf GeV"},
    {"UnknownUnit", "3 eV/furlong"},  {"Empty", ""},
    {"NumberThenGarbage", "1 GeV x"},
};

class RefusedQuantity : public ::testing::TestWithParam<RefusedText> {};

TEST_P(RefusedQuantity, ThrowsAUsageErrorNamingTheOption) {
  try {
    NkRunInput::ParseQuantity("--momentum", GetParam().text,
                              NkRunInput::MomentumUnits(), CLHEP::MeV);
    FAIL() << "no NkUsageError";
  } catch (const NkUsageError& e) {
    // rfind with position 0 matches only at the start, so the message has to begin with the
    // option.
    EXPECT_EQ(std::string(e.what()).rfind("--momentum", 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    NkRunInput, RefusedQuantity, ::testing::ValuesIn(kRefusedTexts),
    [](const ::testing::TestParamInfo<RefusedText>& param) {
      return std::string(param.param.name);
    });

TEST(NkRunInput, VectorWithAUnitScalesEveryComponent) {
  const Hep3Vector b = NkRunInput::ParseVectorQuantity(
      "--bfield", "0,1,2 T", NkRunInput::MagneticFieldUnits(), CLHEP::tesla);
  EXPECT_EQ(b, Hep3Vector(0, 1, 2) * CLHEP::tesla);
  const Hep3Vector alongZ = NkRunInput::ParseVectorQuantity(
      "--bfield", "500 mT", NkRunInput::MagneticFieldUnits(), CLHEP::tesla);
  // A single number becomes the z component, with x and y zero: 500 mT gives (0, 0, 0.5) tesla.
  EXPECT_EQ(alongZ, Hep3Vector(0, 0, 0.5) * CLHEP::tesla);
}

}  // namespace
