// Holding |p| in fields that cannot change the energy.  A magnetic field
// keeps |p| exactly; a Runge-Kutta step does not, and the drift of |p| bends
// every later turn, so that the end-point error grows as the square of the
// path.  With |p| held after each step only the phase error is left, which
// grows linearly.  The checks: the growth from 5 m to 125 m on a uniform
// field, |p| at rounding level step by step in the solenoid and in a
// uniform field, loopers that finish 100 turns on the exact helix, no more
// field evaluations than with |p| free, and no effect at all where the
// energy can change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformElectricField.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "support/NkHelixReference.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkTestSupport.hh"

namespace {

const double kMuonMass = 105.6583755 * CLHEP::MeV;
const double kElectronMass = 0.51099895 * CLHEP::MeV;
const double kPionMass = 139.57039 * CLHEP::MeV;

// The catalogue's steppers.
std::vector<nktest::StepperEntry> Steppers() { return nktest::AllSteppers(); }

std::vector<nktest::StepperEntry> Select(
    bool (*keep)(const nktest::StepperEntry&)) {
  std::vector<nktest::StepperEntry> kept;
  for (const nktest::StepperEntry& e : Steppers()) {
    if (keep(e)) kept.push_back(e);
  }
  return kept;
}

// Runge-Kutta steppers: the helical ones are exact in a uniform field
// (rounding only), and the first-order Euler cannot reach 1e-8 above the
// minimum step, which it reports.
bool IsRungeKutta(const nktest::StepperEntry& e) {
  return std::string(e.name).find("Helix") == std::string::npos &&
         e.order >= 2;
}
bool IsAny(const nktest::StepperEntry&) { return true; }
bool IsExactInUniformField(const nktest::StepperEntry& e) {
  return e.exactInUniformField;
}

struct StepperName {
  std::string operator()(
      const ::testing::TestParamInfo<nktest::StepperEntry>& i) const {
    return i.param.name;
  }
};

// A chord finder tracking one particle through field as a host does.
struct Tracker {
  Tracker(NkMagneticField* field, const nktest::StepperEntry& entry,
          double charge, double momentum, double mass, bool hold)
      : equation(field) {
    equation.SetChargeMomentumMass(charge, momentum, mass);
    stepper = entry.make(&equation);
    chordFinder = new NkChordFinder(new NkMagInt_Driver(
        0.01 * CLHEP::mm, stepper, stepper->GetNumberOfVariables(), 1));
    chordFinder->SetHoldMomentumMagnitude(hold);
  }
  ~Tracker() {
    delete chordFinder;
    delete stepper;
  }
  // Steps until the curve length reaches length or the budget is spent;
  // returns the steps taken.  The largest relative change of |p| in one
  // step goes to maxStepDrift.
  long Advance(NkFieldTrack& track, double length, double eps, long budget,
               double* maxStepDrift = nullptr) {
    long steps = 0;
    while (track.GetCurveLength() < length && steps < budget) {
      const double before = track.GetMomentum().mag();
      chordFinder->AdvanceChordLimited(track, length - track.GetCurveLength(),
                                       eps, Hep3Vector(), 0.0);
      ++steps;
      if (maxStepDrift) {
        *maxStepDrift = std::fmax(
            *maxStepDrift, std::fabs(track.GetMomentum().mag() / before - 1.0));
      }
    }
    return steps;
  }
  NkMag_UsualEqRhs equation;
  NkMagIntegratorStepper* stepper;
  NkChordFinder* chordFinder;
};

class NkHoldMomentumGrowth
    : public ::testing::TestWithParam<nktest::StepperEntry> {};
class NkHoldMomentumDrift
    : public ::testing::TestWithParam<nktest::StepperEntry> {};
class NkHoldMomentumLooper
    : public ::testing::TestWithParam<nktest::StepperEntry> {};

// 1 GeV/c mu- across 2 T (radius 1.67 m), checked at 1, 5, 25 and 125 m of
// one track.  Without the hold the error grows about 500-800 times from
// 5 m to 125 m; with it at most linearly, allowing for the oscillating part
// of the error within the first turn.
TEST_P(NkHoldMomentumGrowth, ErrorGrowsAtMostLinearlyWithThePath) {
  const nktest::StepperEntry& entry = GetParam();
  const Hep3Vector B(0, 0, 2.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  const double p = 1.0 * CLHEP::GeV;
  nktest::StreamCapture out(Nkcout);
  Tracker tracker(&field, entry, -1.0, p, kMuonMass, true);
  const nktest::HelixReference helix(Hep3Vector(), Hep3Vector(p, 0, 0), -1.0,
                                     B);
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, Hep3Vector(p, 0, 0), kMuonMass, -1.0);

  nktest::RecordingHandler handler;
  double error5 = 0.0, error125 = 0.0;
  for (double length : {1.0, 5.0, 25.0, 125.0}) {
    tracker.Advance(track, length * CLHEP::m, 1e-8, 1000000);
    ASSERT_DOUBLE_EQ(track.GetCurveLength(), length * CLHEP::m);
    const double error =
        (track.GetPosition() - helix.Position(track.GetCurveLength())).mag();
    if (length == 5.0) error5 = error;
    if (length == 125.0) error125 = error;
  }
  EXPECT_TRUE(handler.reports.empty()) << handler.reports[0].message;
  // An error at 5 m below this is rounding, which does not grow linearly
  // (an eighth-order pair gets there); it is no measure of the growth.
  const double kRoundingAt5m = 1e-10 * CLHEP::mm;
  EXPECT_LE(error125, 30.0 * std::fmax(error5, kRoundingAt5m))
      << error5 << " mm at 5 m";
  EXPECT_LT(error125, 1e-6 * CLHEP::mm);
  EXPECT_NEAR(track.GetMomentum().mag(), p, 1e-13 * p);
}

// |p| after every step equals |p| before it to rounding, in the solenoid
// and in 4 T, for every stepper; the option is in effect.
TEST_P(NkHoldMomentumDrift, MomentumStaysAtRoundingLevelStepByStep) {
  const nktest::StepperEntry& entry = GetParam();
  NkDELPHIMagField solenoid;
  NkUniformMagField uniform(Hep3Vector(0, 0, 4.0 * CLHEP::tesla));
  nktest::StreamCapture out(Nkcout);
  nktest::RecordingHandler handler;
  for (NkMagneticField* field :
       {static_cast<NkMagneticField*>(&solenoid),
        static_cast<NkMagneticField*>(&uniform)}) {
    const double p = 200.0 * CLHEP::MeV;
    Tracker tracker(field, entry, +1.0, p, kPionMass, true);
    ASSERT_TRUE(tracker.chordFinder->DoesHoldMomentumMagnitude());
    NkFieldTrack track = NkFieldTrack::FromMomentum(
        Hep3Vector(10.0, -20.0, 0.0), 0.0,
        p * Hep3Vector(0.6, 0.0, 0.8).unit(), kPionMass, 1.0);
    double maxStepDrift = 0.0;
    const long steps =
        tracker.Advance(track, 5.0 * CLHEP::m, 1e-5, 200000, &maxStepDrift);
    EXPECT_GT(steps, 10);
    EXPECT_LT(maxStepDrift, 1e-14);
    EXPECT_LT(std::fabs(track.GetMomentum().mag() / p - 1.0), 1e-14 * steps);
  }
}

// A looper: 100 MeV/c e- at 80 degrees to 4 T (radius 82 mm), 100 turns.
// Every stepper exact in a uniform field finishes within the budget and on
// the exact helix.
TEST_P(NkHoldMomentumLooper, FinishesHundredTurnsOnTheHelix) {
  const nktest::StepperEntry& entry = GetParam();
  const Hep3Vector B(0, 0, 4.0 * CLHEP::tesla);
  NkUniformMagField field(B);
  const double p = 100.0 * CLHEP::MeV;
  const double angle = 80.0 * CLHEP::deg;
  const Hep3Vector momentum = p * Hep3Vector(std::sin(angle), 0.0,
                                             std::cos(angle));
  const nktest::HelixReference helix(Hep3Vector(), momentum, -1.0, B);
  const double turn = 2.0 * CLHEP::pi * helix.TransverseRadius() /
                      std::sin(angle);
  const double length = 100.0 * turn;
  // A host's budget of steps per track.
  constexpr long kStepBudget = 100000;
  // Rounding over some thousand steps.
  const double epsPos = 1e-12 * length;

  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held" : "free");
    Tracker tracker(&field, entry, -1.0, p, kElectronMass, hold);
    NkFieldTrack track = NkFieldTrack::FromMomentum(
        Hep3Vector(), 0.0, momentum, kElectronMass, -1.0);
    const long steps = tracker.Advance(track, length, 1e-5, kStepBudget);
    EXPECT_LT(steps, kStepBudget);
    EXPECT_DOUBLE_EQ(track.GetCurveLength(), length);
    EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(),
                                    helix.Position(length), epsPos));
  }
}

class NkHoldMomentumCost
    : public ::testing::TestWithParam<nktest::StepperEntry> {};

// Holding |p| rescales the momentum of each step's end, at the same point:
// a stepper that keeps the field (or derivative) of its end for the next
// start must still find it there.  1 GeV/c mu- at 45 degrees through the
// solenoid for 2 m: the field evaluations with |p| held are those with it
// free, within the few that a slightly different path may take.
TEST_P(NkHoldMomentumCost, CostsNoFieldEvaluations) {
  const nktest::StepperEntry& entry = GetParam();
  NkDELPHIMagField solenoid;
  nktest::StreamCapture out(Nkcout);
  nktest::RecordingHandler handler;
  const double p = 1.0 * CLHEP::GeV;
  long evaluations[2] = {0, 0};
  for (int hold = 0; hold < 2; ++hold) {
    Tracker tracker(&solenoid, entry, -1.0, p, kMuonMass, hold == 1);
    NkFieldTrack track = NkFieldTrack::FromMomentum(
        Hep3Vector(), 0.0, p * Hep3Vector(1.0, 0.0, 1.0).unit(), kMuonMass,
        -1.0);
    const long before = tracker.equation.GetFieldEvaluationCount();
    tracker.Advance(track, 2.0 * CLHEP::m, 1e-5, 200000);
    evaluations[hold] = tracker.equation.GetFieldEvaluationCount() - before;
  }
  // Another path may take another step or two.
  const double kPathAllowance = 1.02;
  EXPECT_LE(evaluations[1], kPathAllowance * evaluations[0])
      << "held " << evaluations[1] << ", free " << evaluations[0];
}

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The same at one step: the end of a step from inside the solenoid, its
// momentum rescaled as the driver rescales it (to |p| of the start), gives
// the derivatives of a fresh evaluation there without looking the field up:
// bit for bit for the pairs that keep their last stage's field, to rounding
// for the Nystrom pair, which forms them from its own end direction.
TEST(NkHoldMomentumKeptField, RescaledEndNeedsNoLookup) {
  struct Case {
    const char* name;
    NkMagIntegratorStepper* (*make)(NkMag_UsualEqRhs*);
    bool bitForBit;
  };
  const Case cases[] = {
      {"EmbeddedRK32",
       [](NkMag_UsualEqRhs* e) -> NkMagIntegratorStepper* {
         return new NkEmbeddedRK32(e, 6);
       },
       true},
      {"EmbeddedRK54",
       [](NkMag_UsualEqRhs* e) -> NkMagIntegratorStepper* {
         return new NkEmbeddedRK54(e, 6);
       },
       true},
      {"EmbeddedNystrom43",
       [](NkMag_UsualEqRhs* e) -> NkMagIntegratorStepper* {
         return new NkEmbeddedNystrom43(e);
       },
       false},
      {"EmbeddedNystrom53",
       [](NkMag_UsualEqRhs* e) -> NkMagIntegratorStepper* {
         return new NkEmbeddedNystrom53(e);
       },
       false},
  };
  NkDELPHIMagField solenoid;
  const double p = 300.0 * CLHEP::MeV;
  const double epsDerivative = 1e-14;  // relative, for the Nystrom pair
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NkMag_UsualEqRhs equation(&solenoid);
    equation.SetChargeMomentumMass(-1.0, p, kMuonMass);
    NkMagIntegratorStepper* stepper = c.make(&equation);
    double y[kStateArrayLength] = {400.0, -300.0, 200.0};
    const Hep3Vector p0 = p * Hep3Vector(0.6, 0.3, 0.5).unit();
    for (int i = 0; i < 3; ++i) y[3 + i] = p0[i];
    double dydx[kStateArrayLength] = {}, yOut[kStateArrayLength] = {},
           yErr[kStateArrayLength] = {};
    stepper->ComputeRightHandSide(y, dydx);
    stepper->Stepper(y, dydx, 150.0 * CLHEP::mm, yOut, yErr);
    // As the driver holds |p|: rescaled to the start's magnitude.
    const double scale = p0.mag() / std::sqrt(yOut[3] * yOut[3] +
                                              yOut[4] * yOut[4] +
                                              yOut[5] * yOut[5]);
    for (int i = 3; i < 6; ++i) yOut[i] *= scale;

    const long before = equation.GetFieldEvaluationCount();
    double kept[kStateArrayLength] = {};
    stepper->ComputeRightHandSide(yOut, kept);
    EXPECT_EQ(equation.GetFieldEvaluationCount(), before);
    double fresh[kStateArrayLength] = {};
    equation.RightHandSide(yOut, fresh);
    for (int i = 0; i < 6; ++i) {
      if (c.bitForBit) {
        EXPECT_EQ(Bits(kept[i]), Bits(fresh[i])) << "slot " << i;
      } else {
        EXPECT_NEAR(kept[i], fresh[i],
                    epsDerivative * (i < 3 ? 1.0 : std::fabs(fresh[3]) +
                                                       std::fabs(fresh[4]) +
                                                       std::fabs(fresh[5])))
            << "slot " << i;
      }
    }
    delete stepper;
  }
}

INSTANTIATE_TEST_SUITE_P(All, NkHoldMomentumCost,
                         ::testing::ValuesIn(Select(IsAny)), StepperName());
INSTANTIATE_TEST_SUITE_P(RungeKutta, NkHoldMomentumGrowth,
                         ::testing::ValuesIn(Select(IsRungeKutta)),
                         StepperName());
INSTANTIATE_TEST_SUITE_P(All, NkHoldMomentumDrift,
                         ::testing::ValuesIn(Select(IsAny)), StepperName());
INSTANTIATE_TEST_SUITE_P(ExactInUniformField, NkHoldMomentumLooper,
                         ::testing::ValuesIn(Select(IsExactInUniformField)),
                         StepperName());

bool SameBits(const NkFieldTrack& a, const NkFieldTrack& b) {
  const Hep3Vector xa = a.GetPosition(), xb = b.GetPosition();
  const Hep3Vector pa = a.GetMomentum(), pb = b.GetMomentum();
  bool same = Bits(a.GetCurveLength()) == Bits(b.GetCurveLength());
  for (int i = 0; i < 3; ++i) {
    same = same && Bits(xa[i]) == Bits(xb[i]) && Bits(pa[i]) == Bits(pb[i]);
  }
  return same;
}

// Where the energy can change, holding |p| would be wrong: the manager's
// setting is kept but not passed on (an electric field), and the driver does
// not take it for an equation that is not purely magnetic (a monopole in a
// magnetic field gains energy).  The tracks are bit for bit those without it.
TEST(NkHoldMomentumWhereEnergyChanges, HasNoEffect) {
  struct Case {
    const char* name;
    bool monopole;
  };
  for (const Case& c : {Case{"ProtonAlongE", false},
                        Case{"MonopoleAlongB", true}}) {
    SCOPED_TRACE(c.name);
    NkFieldTrack ends[2] = {NkFieldTrack('0'), NkFieldTrack('0')};
    for (int hold = 0; hold < 2; ++hold) {
      NkUniformElectricField electric(
          Hep3Vector(0.2, 0.0, 1.0) * (CLHEP::kilovolt / CLHEP::mm));
      NkUniformElectroMagneticField magnetic(Hep3Vector(0, 0, 1.0 * CLHEP::tesla),
                                      Hep3Vector());
      NkEquationOfMotion* equation =
          c.monopole
              ? static_cast<NkEquationOfMotion*>(new NkMonopoleEq(&magnetic))
              : new NkEqMagElectricField(&electric);
      NkClassicalRK4 stepper(equation, 8);
      auto* chordFinder =
          new NkChordFinder(new NkMagInt_Driver(0.01, &stepper, 8, 1));
      NkField* field = c.monopole ? static_cast<NkField*>(&magnetic)
                                  : static_cast<NkField*>(&electric);
      auto* manager = new NkFieldManager(field, chordFinder, false);
      manager->SetHoldMomentumMagnitude(hold == 1);
      EXPECT_EQ(manager->IsHoldMomentumMagnitudeRequested(), hold == 1);
      EXPECT_EQ(manager->GetHoldMomentumMagnitude(), hold == 1);
      EXPECT_FALSE(manager->DoesHoldMomentumMagnitude());
      EXPECT_FALSE(chordFinder->DoesHoldMomentumMagnitude());

      const double p = 50.0 * CLHEP::MeV, m = 938.272 * CLHEP::MeV;
      NkFieldTrack track = NkFieldTrack::FromMomentum(
          Hep3Vector(), 0.0, p * Hep3Vector(0.3, 0.0, 1.0).unit(), m, 1.0);
      equation->SetChargeMomentumMass(1.0, p, m);
      const double startEnergy = track.GetKineticEnergy();
      for (int i = 0; i < 10000 && track.GetCurveLength() < 1.0 * CLHEP::m;
           ++i) {
        chordFinder->AdvanceChordLimited(
            track, 1.0 * CLHEP::m - track.GetCurveLength(), 1e-6, Hep3Vector(),
            0.0);
      }
      EXPECT_GT(track.GetKineticEnergy() - startEnergy, 1.0 * CLHEP::MeV);
      ends[hold] = track;
      delete manager;
      delete chordFinder;
      delete equation;
    }
    EXPECT_TRUE(SameBits(ends[0], ends[1]));
  }
}

// Off unless set, so existing callers keep their results; the manager
// passes it to a chord finder it builds later.
TEST(NkHoldMomentumOption, OffByDefaultAndFollowsTheManager) {
  NkUniformMagField field(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));
  auto* manager = new NkFieldManager(&field);
  EXPECT_FALSE(manager->GetHoldMomentumMagnitude());
  EXPECT_FALSE(manager->GetChordFinder()->DoesHoldMomentumMagnitude());
  EXPECT_FALSE(manager->DoesHoldMomentumMagnitude());
  manager->SetHoldMomentumMagnitude(true);
  EXPECT_TRUE(manager->IsHoldMomentumMagnitudeRequested());
  EXPECT_TRUE(manager->DoesHoldMomentumMagnitude());
  EXPECT_TRUE(manager->GetChordFinder()->DoesHoldMomentumMagnitude());
  manager->CreateChordFinder(&field);
  EXPECT_TRUE(manager->GetChordFinder()->DoesHoldMomentumMagnitude());
  manager->SetHoldMomentumMagnitude(false);
  EXPECT_FALSE(manager->GetChordFinder()->DoesHoldMomentumMagnitude());
  delete manager;
}

}  // namespace
