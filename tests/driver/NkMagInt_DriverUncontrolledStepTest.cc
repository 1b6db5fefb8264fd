// Sub-steps at or below the driver's minimum step are taken without error
// control.  Where they cannot reach the accuracy asked (a radius of
// curvature below the minimum step, a particle starting almost at rest) the
// advance must say so: a warning of its own and a false result, never a
// wrong state handed back as a success.  An exact helical stepper in a
// uniform field stays silent at any radius.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkExactHelixStepper.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kElectronMass = 0.51099895 * CLHEP::MeV;
const double kProtonMass = 938.272 * CLHEP::MeV;
const double kMinimumStep = 0.01 * CLHEP::mm;

// One chain, the track it starts and the length to advance.
struct Chain {
  NkEquationOfMotion* equation;
  NkMagIntegratorStepper* stepper;
  NkFieldTrack track;
  double length;
};

struct UnreachableCase {
  const char* name;
  std::function<void(const std::function<void(Chain&)>&)> run;
};

// An electron of 1 keV/c across 1e4 T: radius 3.3e-7 mm.
void TinyRadius(const std::function<void(Chain&)>& body) {
  NkUniformMagField field(Hep3Vector(0, 0, 1e4 * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&field);
  const double p = 1.0 * CLHEP::keV;
  equation.SetChargeMomentumMass(-1.0, p, kElectronMass);
  NkClassicalRK4 stepper(&equation, 6);
  Chain chain{&equation, &stepper,
              NkFieldTrack::FromMomentum(Hep3Vector(), 0.0,
                                         Hep3Vector(p, 0, 0), kElectronMass,
                                         -1.0),
              1.0 * CLHEP::mm};
  body(chain);
}

// A monopole (one Dirac charge, 1 TeV) of 1 MeV/c along 1 T.
void SlowMonopole(const std::function<void(Chain&)>& body) {
  NkUniformElectroMagneticField field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla),
                               Hep3Vector());
  NkMonopoleEq equation(&field);
  const double p = 1.0 * CLHEP::MeV, m = 1.0 * CLHEP::TeV;
  equation.SetChargeMomentumMass(1.0, p, m);
  NkClassicalRK4 stepper(&equation, 8);
  Chain chain{&equation, &stepper,
              NkFieldTrack::FromMomentum(Hep3Vector(), 0.0,
                                         Hep3Vector(0, 0, p), m, 0.0),
              100.0 * CLHEP::mm};
  body(chain);
}

// A proton from 1e-4 MeV/c along 1 kV/mm.
void ProtonFromRest(const std::function<void(Chain&)>& body) {
  NkUniformElectricField field(
      Hep3Vector(0, 0, 1.0 * CLHEP::kilovolt / CLHEP::mm));
  NkEqMagElectricField equation(&field);
  const double p = 1e-4 * CLHEP::MeV;
  equation.SetChargeMomentumMass(1.0, p, kProtonMass);
  NkClassicalRK4 stepper(&equation, 8);
  Chain chain{&equation, &stepper,
              NkFieldTrack::FromMomentum(Hep3Vector(), 0.0,
                                         Hep3Vector(0, 0, p), kProtonMass,
                                         1.0),
              1.0 * CLHEP::m};
  body(chain);
}

const UnreachableCase kUnreachable[] = {
    {"ElectronRadiusBelowMinimumStep", TinyRadius},
    {"MonopoleFromAlmostRest", SlowMonopole},
    {"ProtonFromAlmostRestInE", ProtonFromRest},
};

class NkUnreachableAccuracy : public ::testing::TestWithParam<UnreachableCase> {
};

TEST_P(NkUnreachableAccuracy, AccurateAdvanceWarnsAndFails) {
  GetParam().run([](Chain& c) {
    NkMagInt_Driver driver(kMinimumStep, c.stepper,
                           c.stepper->GetNumberOfVariables(), 1);
    nktest::RecordingHandler handler;
    const double eps = 1e-6;
    const bool done = driver.AccurateAdvance(c.track, c.length, eps);

    EXPECT_FALSE(done);
    ASSERT_EQ(handler.reports.size(), 1u);
    const nktest::Report& r = handler.reports[0];
    EXPECT_EQ(r.origin, "NkMagInt_Driver::AccurateAdvance()");
    EXPECT_EQ(r.code, "GeomField1002");
    EXPECT_EQ(r.severity, kNkWarning);
    EXPECT_GT(driver.GetInaccurateSubSteps(), 0);
    EXPECT_GT(driver.GetWorstErrorRatio(), 1.0);
    // The count, the worst ratio and the minimum step are named.
    EXPECT_NE(r.message.find(std::to_string(driver.GetInaccurateSubSteps()) +
                             " sub-step"),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("times the accuracy asked"), std::string::npos);
    EXPECT_NE(r.message.find("minimum step of 0.01 mm"), std::string::npos);
    EXPECT_NE(r.advice.find("Lower the minimum step"), std::string::npos);
    EXPECT_NE(r.advice.find("helical stepper"), std::string::npos);
  });
}

TEST_P(NkUnreachableAccuracy, ChordLimitedStepReportsItToo) {
  GetParam().run([](Chain& c) {
    NkChordFinder chordFinder(new NkMagInt_Driver(
        kMinimumStep, c.stepper, c.stepper->GetNumberOfVariables(), 1));
    nktest::RecordingHandler handler;
    const double advanced = chordFinder.AdvanceChordLimited(
        c.track, c.length, 1e-6, Hep3Vector(), 0.0);
    EXPECT_GT(advanced, 0.0);
    ASSERT_EQ(handler.reports.size(), 2u);
    EXPECT_EQ(handler.reports[0].origin, "NkMagInt_Driver::AccurateAdvance()");
    EXPECT_EQ(handler.reports[1].origin,
              "NkChordFinder::AdvanceChordLimited()");
    EXPECT_EQ(handler.reports[1].code, "GeomField1002");
    EXPECT_EQ(handler.reports[1].severity, kNkWarning);
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, NkUnreachableAccuracy,
                         ::testing::ValuesIn(kUnreachable), nktest::CaseName());

// The exact helix needs no error control at any radius: the same electron,
// 1 mm through the chord finder and the driver, ends on the exact helix and
// nothing is reported.
TEST(NkUncontrolledSubSteps, ExactHelixAtTinyRadiusIsSilentAndRight) {
  const Hep3Vector B(0, 0, 1e4 * CLHEP::tesla);
  NkUniformMagField field(B);
  NkMag_UsualEqRhs equation(&field);
  const double p = 1.0 * CLHEP::keV;
  equation.SetChargeMomentumMass(-1.0, p, kElectronMass);
  NkExactHelixStepper stepper(&equation);
  NkChordFinder chordFinder(
      new NkMagInt_Driver(kMinimumStep, &stepper, 6, 1));
  const Hep3Vector momentum(p, 0, 0.2 * p);
  const nktest::HelixReference helix(Hep3Vector(), momentum, -1.0, B);
  const double length = 1.0 * CLHEP::mm;
  // 5e5 turns in the length: rounding of the phase, not the method.
  const double epsPos = 1e-12 * CLHEP::mm;

  nktest::RecordingHandler handler;
  NkFieldTrack viaDriver = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, momentum, kElectronMass, -1.0);
  NkFieldTrack viaChord = viaDriver;
  EXPECT_TRUE(chordFinder.GetDriver()->AccurateAdvance(viaDriver, length,
                                                       1e-8));
  // A length below the minimum step: one sub-step without error control.
  NkFieldTrack shortStep = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, momentum, kElectronMass, -1.0);
  EXPECT_TRUE(chordFinder.GetDriver()->AccurateAdvance(
      shortStep, 0.5 * kMinimumStep, 1e-8));
  EXPECT_TRUE(nktest::VectorsNear(shortStep.GetPosition(),
                                  helix.Position(0.5 * kMinimumStep), epsPos));
  double done = 0.0;
  for (int i = 0; i < 1000 && done < length; ++i) {
    done += chordFinder.AdvanceChordLimited(viaChord, length - done, 1e-8,
                                            Hep3Vector(), 0.0);
  }
  EXPECT_TRUE(handler.reports.empty()) << handler.reports[0].message;
  EXPECT_EQ(chordFinder.GetDriver()->GetInaccurateSubSteps(), 0);
  EXPECT_TRUE(nktest::VectorsNear(viaDriver.GetPosition(),
                                  helix.Position(length), epsPos));
  EXPECT_TRUE(nktest::VectorsNear(viaChord.GetPosition(),
                                  helix.Position(length), epsPos));
}

}  // namespace
