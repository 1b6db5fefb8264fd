// Times of flight against the analytic motion.  In a magnetic field the
// speed is constant, so after a path L the laboratory time has grown by
// L/(beta c) and the proper time by L/(beta gamma c), whether the times are
// integrated (8 and 12 variables) or carried by the driver (6, the default
// chain of every field manager).  A track started at 5 ns keeps its start.

#include <gtest/gtest.h>

#include <cmath>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEqMagElectricField.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "management/NkFieldManager.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkTestSupport.hh"
#include "support/NkUniformEMField.hh"

namespace {

const double kMuonMass = 105.6583755 * CLHEP::MeV;
const double kMomentum = 1.0 * CLHEP::GeV;
const double kLabStart = 5.0 * CLHEP::ns;
const double kProperStart = 2.0 * CLHEP::ns;
const double kLength = 3.0 * CLHEP::m;

enum class Chain { kManagerDefault, kEightVariables, kTwelveVariables };
enum class Path { kChordLimited, kAccurate };

struct TimesCase {
  const char* name;
  Chain chain;
  bool solenoid;
  Path path;
  // Relative tolerance of each time.  Carried by the driver, the times
  // follow the |p| of each step exactly: rounding in one advance, the drift
  // of |p| (within the accuracy asked) over many; integrated, the accuracy.
  double epsRelative;
};

NkFieldTrack Muon(int variables) {
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      Hep3Vector(-100.0, 40.0, -30.0), kLabStart,
      kMomentum * Hep3Vector(0.6, -0.3, 0.5).unit(), kMuonMass, -1.0);
  double y[kStateArrayLength];
  track.StoreToArray(y);
  y[8] = kProperStart;
  track.LoadFromArray(y, variables < 9 ? 9 : variables);
  return track;
}

void Advance(NkChordFinder& chordFinder, Path path, NkFieldTrack& track,
             double eps) {
  for (int i = 0; i < 100000 && track.GetCurveLength() < kLength; ++i) {
    const double rest = kLength - track.GetCurveLength();
    if (path == Path::kChordLimited) {
      chordFinder.AdvanceChordLimited(track, rest, eps, Hep3Vector(), 0.0);
    } else {
      chordFinder.GetDriver()->AccurateAdvance(track, rest, eps);
    }
  }
}

class NkTimesOfFlight : public ::testing::TestWithParam<TimesCase> {};

TEST_P(NkTimesOfFlight, AgreeWithConstantSpeed) {
  const TimesCase& c = GetParam();
  NkUniformMagField uniform(Hep3Vector(0.0, 0.3, 1.5) * CLHEP::tesla);
  NkDELPHIMagField solenoid;
  NkMagneticField* magnetic =
      c.solenoid ? static_cast<NkMagneticField*>(&solenoid) : &uniform;
  // The electromagnetic equation sees the same field with E = 0.
  nktest::UniformEMField emUniform(Hep3Vector(0.0, 0.3, 1.5) * CLHEP::tesla,
                                   Hep3Vector());
  const double eps = 1e-7;

  NkFieldManager* manager = nullptr;
  NkEqMagElectricField* equation = nullptr;
  NkClassicalRK4* stepper = nullptr;
  int variables = 6;
  if (c.chain == Chain::kManagerDefault) {
    manager = new NkFieldManager(magnetic);
  } else {
    ASSERT_FALSE(c.solenoid);
    variables = (c.chain == Chain::kEightVariables) ? 8 : 12;
    equation = new NkEqMagElectricField(&emUniform);
    stepper = new NkClassicalRK4(equation, variables);
    manager = new NkFieldManager(
        &emUniform,
        new NkChordFinder(new NkMagInt_Driver(0.01, stepper, variables, 1)),
        false);
  }
  NkChordFinder* chordFinder = manager->GetChordFinder();
  NkFieldTrack track = Muon(variables);
  ASSERT_TRUE(manager->PrepareForParticle(track));

  nktest::RecordingHandler handler;
  Advance(*chordFinder, c.path, track, eps);
  EXPECT_TRUE(handler.reports.empty()) << handler.reports[0].message;

  const double L = track.GetCurveLength();
  EXPECT_DOUBLE_EQ(L, kLength);
  const double energy =
      std::sqrt(kMomentum * kMomentum + kMuonMass * kMuonMass);
  const double beta = kMomentum / energy;
  const double gamma = energy / kMuonMass;
  const double lab = kLabStart + L / (beta * CLHEP::c_light);
  const double proper = kProperStart + L / (beta * gamma * CLHEP::c_light);
  EXPECT_NEAR(track.GetLabTime(), lab, c.epsRelative * lab);
  EXPECT_NEAR(track.GetProperTime(), proper, c.epsRelative * proper);

  if (c.chain != Chain::kManagerDefault) delete manager->GetChordFinder();
  delete manager;
  delete stepper;
  delete equation;
}

const TimesCase kCases[] = {
    {"SixUniformChordLimited", Chain::kManagerDefault, false,
     Path::kChordLimited, 1e-10},
    {"SixUniformAccurate", Chain::kManagerDefault, false, Path::kAccurate,
     1e-14},
    {"SixSolenoidChordLimited", Chain::kManagerDefault, true,
     Path::kChordLimited, 1e-10},
    {"EightUniformChordLimited", Chain::kEightVariables, false,
     Path::kChordLimited, 1e-7},
    {"TwelveUniformAccurate", Chain::kTwelveVariables, false, Path::kAccurate,
     1e-7},
};

INSTANTIATE_TEST_SUITE_P(Chains, NkTimesOfFlight, ::testing::ValuesIn(kCases),
                         nktest::CaseName());

}  // namespace
