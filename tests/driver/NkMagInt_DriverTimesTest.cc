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
#include "equations/NkMonopoleEq.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "management/NkFieldManager.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkTestSupport.hh"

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
  NkUniformElectroMagneticField emUniform(Hep3Vector(0.0, 0.3, 1.5) * CLHEP::tesla,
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

// Where the energy changes, 8 variables integrate the laboratory time and
// the driver carries the proper time; both must be right to the accuracy
// asked.  Under a constant force along the motion, dp/dt = K (MeV/ns, p
// being momentum times c), from p0 over a path L:
//   W1 = W0 + K L / c,   t = (p1 - p0) / K,
//   tau = (m / K) (asinh(p1/m) - asinh(p0/m)).
// A proton of 10 MeV/c along 1 kV/mm (K = q E c) goes from 0.011 c to
// 0.047 c; a monopole of one Dirac charge and 100 GeV from 1 GeV/c along
// 1 T (K = g c^2 B, g = 1 / (2 alpha)) to 0.56 c.
enum class Accelerated { kProton, kMonopole };

struct AcceleratedCase {
  const char* name;
  Accelerated particle;
  Path path;
  double eps;
};

class NkAcceleratedTimes : public ::testing::TestWithParam<AcceleratedCase> {};

TEST_P(NkAcceleratedTimes, AgreeWithTheAnalyticMotion) {
  const AcceleratedCase& c = GetParam();
  const double length = 1.0 * CLHEP::m;
  NkUniformElectricField electric(
      Hep3Vector(0, 0, 1.0 * CLHEP::kilovolt / CLHEP::mm));
  NkUniformMagField magnetic(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  NkEqMagElectricField chargeEquation(&electric);
  NkMonopoleEq monopoleEquation(&magnetic);
  const bool proton = c.particle == Accelerated::kProton;
  NkEquationOfMotion* equation =
      proton ? static_cast<NkEquationOfMotion*>(&chargeEquation)
             : &monopoleEquation;
  const double mass = proton ? 938.272 * CLHEP::MeV : 100.0 * CLHEP::GeV;
  const double p0 = proton ? 10.0 * CLHEP::MeV : 1.0 * CLHEP::GeV;
  const double K =
      proton ? (1.0 * CLHEP::kilovolt / CLHEP::mm) * CLHEP::c_light
             : CLHEP::c_light * CLHEP::c_light * (1.0 * CLHEP::tesla) /
                   (2.0 * CLHEP::fine_structure_const);
  equation->SetChargeMomentumMass(1.0, p0, mass);
  NkClassicalRK4 stepper(equation, 8);
  NkChordFinder chordFinder(new NkMagInt_Driver(0.01, &stepper, 8, 1));
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      Hep3Vector(), kLabStart, Hep3Vector(0, 0, p0), mass, proton ? 1.0 : 0.0);
  double y[kStateArrayLength];
  track.StoreToArray(y);
  y[8] = kProperStart;
  track.LoadFromArray(y, 9);

  nktest::RecordingHandler handler;
  for (int i = 0; i < 1000 && track.GetCurveLength() < length; ++i) {
    const double rest = length - track.GetCurveLength();
    if (c.path == Path::kChordLimited) {
      chordFinder.AdvanceChordLimited(track, rest, c.eps, Hep3Vector(), 0.0);
    } else {
      chordFinder.GetDriver()->AccurateAdvance(track, rest, c.eps);
    }
  }
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), length);
  // Advances may stop short on their sub-step budget (reported); none
  // misses its accuracy.
  for (const nktest::Report& r : handler.reports) {
    EXPECT_EQ(r.code, "GeomField1001") << r.message;
  }

  const double W0 = std::sqrt(p0 * p0 + mass * mass);
  const double W1 = W0 + K * length / CLHEP::c_light;
  const double p1 = std::sqrt(W1 * W1 - mass * mass);
  const double lab = (p1 - p0) / K;
  const double proper =
      (mass / K) * (std::asinh(p1 / mass) - std::asinh(p0 / mass));
  ASSERT_LT(proper, lab);
  EXPECT_NEAR(track.GetMomentum().mag(), p1, c.eps * p1);
  // Relative to the time elapsed, as the position error is to the path.
  EXPECT_NEAR(track.GetLabTime() - kLabStart, lab, c.eps * lab);
  EXPECT_NEAR(track.GetProperTime() - kProperStart, proper, c.eps * proper);
}

INSTANTIATE_TEST_SUITE_P(
    Particles, NkAcceleratedTimes,
    ::testing::Values(
        AcceleratedCase{"ProtonChordLimited", Accelerated::kProton,
                        Path::kChordLimited, 1e-6},
        AcceleratedCase{"ProtonAccurateLoose", Accelerated::kProton,
                        Path::kAccurate, 1e-4},
        AcceleratedCase{"ProtonAccurateTight", Accelerated::kProton,
                        Path::kAccurate, 1e-8},
        AcceleratedCase{"MonopoleChordLimited", Accelerated::kMonopole,
                        Path::kChordLimited, 1e-8},
        AcceleratedCase{"MonopoleAccurate", Accelerated::kMonopole,
                        Path::kAccurate, 1e-6}),
    nktest::CaseName());

}  // namespace
