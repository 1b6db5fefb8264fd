// Every equation of motion with every stepper, through the driver and the
// chord finder: each combination either matches an independent integration
// in time (support/NkTimeReference.hh) within the accuracy asked, or is
// refused where it is built, by the types (a stepper of magnetic equations
// given another) or by a fatal report.  No combination runs and is wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkEqEMFieldWithEDM.hh"
#include "equations/NkEqEMFieldWithSpin.hh"
#include "equations/NkEqGravityField.hh"
#include "equations/NkEqMagElectricField.hh"
#include "equations/NkErrorMag_UsualEqRhs.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "equations/NkMonopoleEq.hh"
#include "fields/NkUniformElectroMagneticField.hh"
#include "fields/NkUniformGravityField.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixExplicitEuler.hh"
#include "helix/NkHelixHeum.hh"
#include "helix/NkHelixImplicitEuler.hh"
#include "helix/NkHelixMixedStepper.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "host/NkErrorPropagatorData.hh"
#include "host/NkIos.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkConstRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkExplicitEuler.hh"
#include "steppers/NkImplicitEuler.hh"
#include "steppers/NkNystromRK4.hh"
#include "steppers/NkRKG3_Stepper.hh"
#include "steppers/NkSimpleHeum.hh"
#include "steppers/NkSimpleRunge.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkTestSupport.hh"
#include "support/NkTimeReference.hh"

namespace {

using nktest::ModeGuard;

using nktest::TimeReferenceForce;
using nktest::TimeReferenceParticle;
using nktest::TimeReferenceState;

// ---- Steppers ---------------------------------------------------------------

using StepperFactory = NkMagIntegratorStepper* (*)(NkEquationOfMotion*, int);

// One row of the stepper table. The name is used as the second half of the test name and as the
// key looked up from the catalogue, so it must match the catalogue's spelling exactly.
struct StepperKind {
  const char* name;
  // Null when the stepper's type does not take the equation.
  StepperFactory make;
  // Used just to pick the accuracy asked, through AccuracyFor; it is not passed to the stepper.
  int order;
};

// Takes an equation of any kind, so it never returns null; a stepper built here can refuse an
// equation only by a report from its constructor. The caller owns the result.
template <class S>
NkMagIntegratorStepper* Generic(NkEquationOfMotion* e, int nvar) {
  return new S(e, nvar);
}
// Written out because the constructor is given a third argument, which Generic does not pass.
NkMagIntegratorStepper* CashKarp(NkEquationOfMotion* e, int nvar) {
  return new NkCashKarpRKF45(e, nvar, true);
}
// Steppers of magnetic equations only: the compiler refuses any other.
template <class S>
NkMagIntegratorStepper* Magnetic(NkEquationOfMotion* e, int) {
  // Ties the null returned below to a real compile-time refusal: if S became constructible from a
  // plain equation pointer, this would stop compiling rather than let the table go on treating the
  // equation as refused.
  static_assert(!std::is_constructible<S, NkEquationOfMotion*>::value,
                "takes only magnetic equations");
  // The table holds plain equation pointers, so whether a row is magnetic is found at run time.
  // The row's variable count is ignored here: the stepper settles its own, and the test compares
  // the two afterwards.
  auto* magnetic = dynamic_cast<NkMag_EqRhs*>(e);
  return magnetic ? new S(magnetic) : nullptr;
}
NkMagIntegratorStepper* Nystrom(NkEquationOfMotion* e, int) {
  // The trait is asked about the same argument list as the call below, pointer and double; asking
  // about the pointer alone would prove nothing about this constructor.
  static_assert(
      !std::is_constructible<NkNystromRK4, NkEquationOfMotion*, double>::value,
      "takes only magnetic equations");
  auto* magnetic = dynamic_cast<NkMag_EqRhs*>(e);
  return magnetic ? new NkNystromRK4(magnetic, 0.0) : nullptr;
}
NkMagIntegratorStepper* ConstRK4(NkEquationOfMotion* e, int) {
  static_assert(
      !std::is_constructible<NkConstRK4, NkEquationOfMotion*, int>::value,
      "takes only magnetic equations");
  auto* magnetic = dynamic_cast<NkMag_EqRhs*>(e);
  // Given kStateArrayLength rather than the row's count, which this factory ignores.
  return magnetic ? new NkConstRK4(magnetic, kStateArrayLength) : nullptr;
}
NkMagIntegratorStepper* Mixed(NkEquationOfMotion* e, int) {
  static_assert(!std::is_constructible<NkHelixMixedStepper,
                                       NkEquationOfMotion*, int>::value,
                "takes only magnetic equations");
  auto* magnetic = dynamic_cast<NkMag_EqRhs*>(e);
  return magnetic ? new NkHelixMixedStepper(magnetic, 4) : nullptr;
}

// Names must be unique and made of letters, digits or underscores, since GoogleTest builds test
// names from them. The last column is the order that selects the tolerance: 1 asks for 1e-3, 4 and
// above for 1e-6.
const StepperKind kSteppers[] = {
    {"ExplicitEuler", Generic<NkExplicitEuler>, 1},
    {"ImplicitEuler", Generic<NkImplicitEuler>, 2},
    {"SimpleRunge", Generic<NkSimpleRunge>, 2},
    {"SimpleHeum", Generic<NkSimpleHeum>, 3},
    {"ClassicalRK4", Generic<NkClassicalRK4>, 4},
    {"CashKarpRKF45", CashKarp, 4},
    {"RKG3", Magnetic<NkRKG3_Stepper>, 4},
    {"NystromRK4", Nystrom, 4},
    {"ConstRK4", ConstRK4, 4},
    {"HelixExplicitEuler", Magnetic<NkHelixExplicitEuler>, 1},
    {"HelixImplicitEuler", Magnetic<NkHelixImplicitEuler>, 2},
    {"HelixSimpleRunge", Magnetic<NkHelixSimpleRunge>, 2},
    {"HelixHeum", Magnetic<NkHelixHeum>, 2},
    {"ExactHelix", Magnetic<NkExactHelixStepper>, 1},
    {"CheckedHelix", Magnetic<NkCheckedHelixStepper>, 1},
    {"HelixMixedRK4", Mixed, 4},
    {"EmbeddedRK32", Generic<NkEmbeddedRK32>, 2},
    {"EmbeddedRK54", Generic<NkEmbeddedRK54>, 4},
    {"EmbeddedRK78", Generic<NkEmbeddedRK78>, 7},
    {"EmbeddedNystrom43", Magnetic<NkEmbeddedNystrom43>, 3},
    {"EmbeddedNystrom53", Magnetic<NkEmbeddedNystrom53>, 3},
};

// Relative accuracy asked of a method: low orders get a looser one so that
// the run stays short.
// Higher orders than the table's last share its accuracy.
double AccuracyFor(int order) {
  // Indexed by order. The entry at 0 is a placeholder, as the orders in the table start at 1.
  static const double kAccuracy[] = {0.0, 1e-3, 1e-4, 1e-5, 1e-6};
  // Five entries give a last index of 4. It is an int because std::clamp needs its three arguments
  // to have one type.
  constexpr int kLast = sizeof kAccuracy / sizeof kAccuracy[0] - 1;
  // Order 7 is clamped to index 4 and gets 1e-6, the same as order 4.
  return kAccuracy[std::clamp(order, 0, kLast)];
}

// ---- Equations --------------------------------------------------------------

enum class Equation {
  kUsual,
  kBackward,
  kElectric,
  kMonopole,
  kGravity,
  kMagneticSpin,
  kSpin,
  kEdm,
};

// One motion to test. Magnetic and electric values are plain numbers that gain their units where
// they are used; momentum and gravity are used as they stand.
struct EquationRow {
  const char* name;
  Equation equation;
  // Also decides what is compared at the end: position and momentum in each row, lab time from 8
  // variables on, proper time and spin from 12.
  int numberOfVariables;
  TimeReferenceParticle particle;
  Hep3Vector momentum;  // MeV
  Hep3Vector magnetic;  // tesla
  Hep3Vector electric;  // kV/mm
  Hep3Vector gravity;   // field value, 1/ns
  Hep3Vector spin;
  // The reference runs for this long, and the path length it covers becomes the distance the
  // stepper has to go.
  double time;          // ns of flight
};

const double kProtonMass = 938.272 * CLHEP::MeV;
const double kMuonMass = 105.6583755 * CLHEP::MeV;
const double kNeutronMass = 939.565 * CLHEP::MeV;
const double kProtonAnomaly = 1.7928473;
const double kMuonAnomaly = 0.0011659208;
const Hep3Vector kNone(0, 0, 0);

const TimeReferenceParticle kProton{TimeReferenceForce::kCharge, 1.0,
                                    kProtonMass, kProtonAnomaly, 0.0};
// Backwards the force is reversed: the motion of the opposite charge.
const TimeReferenceParticle kProtonBackward{TimeReferenceForce::kCharge, -1.0,
                                            kProtonMass, kProtonAnomaly, 0.0};

// The monopole row has a momentum of 10 GeV, from 6000 and 8000 MeV, against a mass of 100 GeV.
const EquationRow kEquations[] = {
    {"UniformB", Equation::kUsual, 6, kProton, {100, 20, 60}, {0, 0, 1},
     kNone, kNone, kNone, 30.0},
    {"Backward", Equation::kBackward, 6, kProtonBackward, {100, 20, 60},
     {0, 0, 1}, kNone, kNone, kNone, 30.0},
    {"UniformE", Equation::kElectric, 8, kProton, {100, 20, 60}, kNone,
     {1, 0, -2}, kNone, kNone, 30.0},
    {"EAndB", Equation::kElectric, 8, kProton, {100, 20, 60}, {0, 0, 1},
     {1, 0, -2}, kNone, kNone, 30.0},
    {"Monopole", Equation::kMonopole, 8,
     {TimeReferenceForce::kMonopole, 1.0, 100.0 * CLHEP::GeV, 0.0, 0.0},
     {6000, 8000, 0}, {0, 0, 0.01}, {0, 1, 0}, kNone, kNone, 10.0},
    {"Gravity", Equation::kGravity, 8,
     {TimeReferenceForce::kGravity, 0.0, kNeutronMass, 0.0, 0.0},
     {100, 0, 30}, kNone, kNone, {0, -1e-4, 0}, kNone, 30.0},
    {"SpinInB", Equation::kMagneticSpin, 12,
     {TimeReferenceForce::kCharge, 1.0, kMuonMass, kMuonAnomaly, 0.0},
     {300, -200, 50}, {0, 0.2, 1}, kNone, kNone, {1, 0, 0}, 5.0},
    {"SpinInEAndB", Equation::kSpin, 12,
     {TimeReferenceForce::kCharge, -1.0, kMuonMass, kMuonAnomaly, 0.0},
     {300, -200, 50}, {0, 0.2, 1}, {1, 0, -2}, kNone, {0, 1, 0}, 5.0},
    {"EdmInEAndB", Equation::kEdm, 12,
     {TimeReferenceForce::kCharge, 1.0, kProtonMass, kProtonAnomaly, 0.05},
     {100, 20, 60}, {0, 0, 1}, {1, 0, -2}, kNone, {1, 0, 0}, 30.0},
};

// The field and the equation of a row, owned together.
struct EquationUnderTest {
  // Declared before the equation, which is built on a raw pointer to it: members are destroyed in
  // reverse order, so the equation goes first.
  std::unique_ptr<NkField> field;
  std::unique_ptr<NkEquationOfMotion> equation;
};

EquationUnderTest Build(const EquationRow& row) {
  const Hep3Vector B = row.magnetic * CLHEP::tesla;
  const Hep3Vector E = row.electric * (CLHEP::kilovolt / CLHEP::mm);
  EquationUnderTest u;
  // Hands the new field to u at once and returns it with its concrete type, which u.field, a
  // pointer to the base class, could no longer supply to the equation's constructor.
  auto magnetic = [&] {
    auto* f = new NkUniformMagField(B);
    u.field.reset(f);
    return f;
  };
  auto electroMagnetic = [&] {
    auto* f = new NkUniformElectroMagneticField(B, E);
    u.field.reset(f);
    return f;
  };
  const TimeReferenceParticle& k = row.particle;
  switch (row.equation) {
    case Equation::kUsual:
      u.equation = std::make_unique<NkMag_UsualEqRhs>(magnetic());
      break;
    case Equation::kBackward:
      u.equation = std::make_unique<NkErrorMag_UsualEqRhs>(magnetic());
      break;
    case Equation::kElectric:
      u.equation = std::make_unique<NkEqMagElectricField>(electroMagnetic());
      break;
    case Equation::kMonopole:
      u.equation = std::make_unique<NkMonopoleEq>(electroMagnetic());
      break;
    case Equation::kGravity: {
      auto* f = new NkUniformGravityField(row.gravity);
      u.field.reset(f);
      u.equation = std::make_unique<NkEqGravityField>(f);
      break;
    }
    // The anomaly is set through the concrete type, before the equation is stored behind its base
    // pointer. The reference reads the same k.anomaly, so both sides precess with one value.
    case Equation::kMagneticSpin: {
      auto* e = new NkMag_SpinEqRhs(magnetic());
      e->SetAnomaly(k.anomaly);
      u.equation.reset(e);
      break;
    }
    case Equation::kSpin: {
      auto* e = new NkEqEMFieldWithSpin(electroMagnetic());
      e->SetAnomaly(k.anomaly);
      u.equation.reset(e);
      break;
    }
    case Equation::kEdm: {
      auto* e = new NkEqEMFieldWithEDM(electroMagnetic());
      e->SetAnomaly(k.anomaly);
      e->SetEdmCoupling(k.eta);
      u.equation.reset(e);
      break;
    }
  }
  // The backward row's reference charge is the reversed one; the equation
  // is given the particle's own.
  const double charge =
      row.equation == Equation::kBackward ? -k.charge : k.charge;
  // For the backward row this is -(-1.0) = +1.0, while the reference goes on using -1.0.
  u.equation->SetChargeMomentumMass(charge, row.momentum.mag(), k.mass);
  return u;
}

// ---- The table --------------------------------------------------------------

// Time steps of the reference: its error is far below every tolerance.
const int kReferenceSteps = 20000;
// The end state may differ from the reference by this many times the
// accuracy asked, relative to the length (position), the momentum and the
// flight time.
const double kAccuracySlack = 2.0;
const double kMinimumStep = 0.01 * CLHEP::mm;

using Combination = std::tuple<EquationRow, StepperKind>;

class EquationWithStepper : public ::testing::TestWithParam<Combination> {
 protected:
  nktest::StreamCapture fOut{Nkcout};
  nktest::StreamCapture fErr{Nkcerr};
};

TEST_P(EquationWithStepper, MatchesTheReferenceOrIsRefused) {
  const EquationRow& row = std::get<0>(GetParam());
  const StepperKind& kind = std::get<1>(GetParam());
  // Declared ahead of the stepper, which is built on this equation, so that it is destroyed after
  // it.
  EquationUnderTest u = Build(row);
  const int nvar = row.numberOfVariables;

  // Must exist before the factory is called, because a refusal is reported while the stepper is
  // being constructed. The report is recorded and control comes back here, where it can be
  // examined.
  nktest::RecordingHandler handler;
  std::unique_ptr<NkMagIntegratorStepper> stepper(
      kind.make(u.equation.get(), nvar));
  // Checked before the reports, since no stepper was constructed and nothing further can run.
  if (!stepper) {
    // Refused by the types: only a magnetic-equation stepper does so.
    EXPECT_EQ(dynamic_cast<NkMag_EqRhs*>(u.equation.get()), nullptr);
    return;
  }
  if (!handler.reports.empty()) {
    // Refused with a fatal report that names a stepper to use.
    const nktest::Report& r = handler.reports.front();
    EXPECT_EQ(r.code, "GeomField0002");
    EXPECT_EQ(r.severity, kNkFatal);
    EXPECT_NE(r.advice.find("NkClassicalRK4"), std::string::npos) << r.advice;
    // A fatal refusal is accepted only for an equation that says it moves spin. Any other equation
    // refused this way fails, so a stepper cannot pass by turning down work it should do.
    EXPECT_TRUE(u.equation->MovesSpin()) << r.origin << ": " << r.message;
    return;
  }
  // Fatal to the test: a stepper that integrates fewer variables than the row has would leave the
  // rest untouched, and running it would prove nothing. This matters most for the magnetic
  // factories, which ignore nvar.
  ASSERT_EQ(stepper->GetNumberOfVariables(), nvar);

  const TimeReferenceParticle& k = row.particle;
  // Path length and proper time start at zero, so end.s and end.tau are totals for the whole
  // flight and compare directly with the track's.
  const TimeReferenceState start{Hep3Vector(1, 2, 3), row.momentum,
                                 row.spin, 0.0, 0.0};
  // The gravity field travels in the reference's magnetic argument and must not be scaled by
  // tesla.
  const Hep3Vector B = (k.force == TimeReferenceForce::kGravity)
                           ? row.gravity
                           : row.magnetic * CLHEP::tesla;
  const Hep3Vector E = row.electric * (CLHEP::kilovolt / CLHEP::mm);
  // The reference steps in time, the stepper along the path, so the two share no independent
  // variable. With 30 ns and 20000 steps, one reference step is 0.0015 ns.
  const TimeReferenceState end =
      nktest::IntegrateInTime(start, k, B, E, row.time, kReferenceSteps);

  const double p0 = row.momentum.mag();
  // Equal to E - m, but written as p^2 / (E + m) to avoid subtracting two nearly equal numbers.
  // For the proton rows p^2 is 14000 MeV^2, giving 14000 / (945.70 + 938.27), about 7.43 MeV.
  const double kinetic = p0 * p0 / (std::sqrt(p0 * p0 + k.mass * k.mass) + k.mass);
  NkFieldTrack track(start.x, 0.0, row.momentum.unit(), kinetic, k.mass,
                     k.charge, start.S);
  const double eps = AccuracyFor(kind.order);
  {
    // The inner scope confines the mode to the run, and also ends the chord finder before the
    // stepper it uses.
    ModeGuard mode(row.equation == Equation::kBackward
                       ? NkErrorMag_UsualEqRhs::kBackwardMode
                       : 0);
    NkChordFinder chordFinder(
        new NkMagInt_Driver(kMinimumStep, stepper.get(), nvar, 0));
    constexpr int kMaxCalls = 100000;
    // An advance may stop short of the distance asked, so the remainder is asked for again until
    // it is within 1e-9 of the path. That leftover is at least 2000 times smaller than the
    // position tolerance, so it cannot decide the comparison.
    for (int calls = 0; calls < kMaxCalls; ++calls) {
      const double rest = end.s - track.GetCurveLength();
      if (rest <= 1e-9 * end.s) break;
      // Without progress the loop would repeat the same request up to kMaxCalls times; the
      // assertion leaves the test at the first such call.
      ASSERT_GT(chordFinder.AdvanceChordLimited(track, rest, eps, Hep3Vector(),
                                                0.0),
                0.0);
    }
  }
  // Reports of any severity fail here, warnings included. The streamed text is evaluated only on
  // failure, so front() is not called on an empty list.
  EXPECT_TRUE(handler.reports.empty())
      << handler.reports.front().origin << ": "
      << handler.reports.front().message;

  // UniformB covers about 1125 mm in its 30 ns, so a fourth-order stepper may end 2 * 1e-6 * 1125,
  // about 0.00225 mm, from the reference.
  const double epsPos = kAccuracySlack * eps * end.s;
  // An electric or gravity field changes the size of the momentum, so the larger of the start and
  // end values sets the scale.
  const double epsMom = kAccuracySlack * eps * std::max(p0, end.p.mag());
  const double epsTime = kAccuracySlack * eps * row.time;
  EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(), end.x, epsPos));
  EXPECT_TRUE(nktest::VectorsNear(track.GetMomentum(), end.p, epsMom));
  if (nvar >= 8) {
    EXPECT_NEAR(track.GetLabTime(), row.time, epsTime);
  }
  if (nvar >= 12) {
    EXPECT_NEAR(track.GetProperTime(), end.tau, epsTime);
    // Relative to the spin's own change.
    const double epsSpin =
        kAccuracySlack * eps * (1.0 + (end.S - start.S).mag());
    EXPECT_TRUE(nktest::VectorsNear(track.GetSpinVector(), end.S, epsSpin));
  }
}

// Gives names such as UniformB_ClassicalRK4, so one combination can be picked with a test filter.
std::string CombinationName(const ::testing::TestParamInfo<Combination>& i) {
  return std::string(std::get<0>(i.param).name) + "_" +
         std::get<1>(i.param).name;
}

// Nine equations times 21 steppers make 189 tests, refused combinations included.
INSTANTIATE_TEST_SUITE_P(All, EquationWithStepper,
                         ::testing::Combine(::testing::ValuesIn(kEquations),
                                            ::testing::ValuesIn(kSteppers)),
                         CombinationName);

// The table covers the catalogue: a stepper added there is added here.
TEST(EquationWithStepperTable, CoversEveryStepperOfTheCatalogue) {
  // Checked in one direction: a row here that the catalogue lacks passes.
  for (const nktest::StepperEntry& entry : nktest::AllSteppers()) {
    bool found = false;
    for (const StepperKind& kind : kSteppers) {
      // Wrapping one side in std::string compares the text, not the addresses of two literals.
      found = found || std::string(kind.name) == entry.name;
    }
    EXPECT_TRUE(found) << entry.name;
  }
}

}  // namespace
