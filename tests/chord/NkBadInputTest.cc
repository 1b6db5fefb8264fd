// Inputs a host could pass by mistake to the public entry points, and what
// happens: the first report (origin, code, severity) or none, and the
// result the call gives back.  Reports are recorded and return, fatal ones
// included, so every case also shows that the code stays safe afterwards.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "chord/NkChordFinderSaf.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkMag_SpinEqRhs.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkHelixSimpleRunge.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManager.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "support/NkTestSupport.hh"

namespace {

// Runs a table of calls, each reduced to a single double, against the support library's recording
// handler. A table entry pairs a lambda that builds its own objects and makes the call with the
// first report and the number expected from it. The parameterised test at the end sets up the
// handler and the stream captures first, because many reports come from constructors inside the
// lambda, then makes the call and compares. The entries share the constants and the 1 T field;
// since lambdas convert to plain function pointers, whatever else a case needs is created in its
// body.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const double kMass = 938.272 * CLHEP::MeV;
// Used both for the track and for the equation of motion, which have to agree in the good parts of
// a case. In 1 T this momentum gives a radius of about 334 mm, the scale behind the lengths used
// below.
const double kMomentum = 100.0 * CLHEP::MeV;
const double kEps = 1e-5;

// Builds a good track first, from a direction and a kinetic energy of about 5.3 MeV, and then
// replaces the x momentum in the state array. Going through the array lets a case put in 0 or NaN
// without that value entering the energy or the direction given to the constructor.
NkFieldTrack Proton(double px = kMomentum) {
  const double energy = std::sqrt(kMomentum * kMomentum + kMass * kMass) - kMass;
  NkFieldTrack track(Hep3Vector(0, 0, 0), 0.0, Hep3Vector(1, 0, 0), energy,
                     kMass, +1.0, Hep3Vector());
  double y[kStateArrayLength];
  track.StoreToArray(y);
  y[3] = px;
  track.LoadFromArray(y, 6);
  return track;
}

// Sets the equation, not the track: a case that calls this and then advances Proton(kNaN) has good
// values in the equation and the bad one in the track alone. It reaches the equation through
// driver and stepper, so the cases that leave out either one do not call it.
void SetProton(NkChordFinder& cf) {
  cf.GetDriver()->GetStepper()->GetEquationOfMotion()->SetChargeMomentumMass(
      +1.0, kMomentum, kMass);
}

// Length advanced by a chord finder from a proton at rest length 0.
double Advance(NkChordFinder& cf, double stepMax, double px = kMomentum) {
  // The track is local and its end state is lost; a case that must also show that the track did
  // not move builds its own and calls the chord finder directly.
  NkFieldTrack track = Proton(px);
  return cf.AdvanceChordLimited(track, stepMax, kEps, Hep3Vector(), 0.0);
}

NkUniformMagField gField(Hep3Vector(0, 0, 1.0 * CLHEP::tesla));

// The 1 T field, but not a number beyond the plane x = 50 mm.
class FieldNaNBeyondPlane : public NkMagneticField {
 public:
  // Only the z component turns bad, and only strictly beyond the plane. A proton starting at the
  // origin along x bends on a 334 mm radius and meets the plane after about 50.2 mm of path, so a
  // step of 1000 mm is bound to run into it.
  void GetFieldValue(const double* point, double* b) const override {
    gField.GetFieldValue(point, b);
    if (point[0] > 50.0) b[2] = kNaN;
  }
};

// How the returned number is judged: exactly, as an upper bound that also requires a value of at
// least zero, or as infinite. The bound is for advances whose length depends on how the
// integration went.
enum class Expect { kEqual, kAtMost, kInfinite };

// The entries are aggregate initialised by position, so a new member or a changed order has to be
// carried through the whole table.
struct BadInputCase {
  const char* name;
  // A lambda converts to this pointer if it captures nothing and returns exactly double, which is
  // why integer counts are cast in the cases below.
  double (*call)();
  // First report; an empty origin means no report at all.
  const char* origin;
  // Compared, like the severity, only when the origin is not empty; for the cases without a report
  // both merely fill their place.
  const char* code;
  NkExceptionSeverity severity;
  Expect expect;
  // The exact value for kEqual, the upper bound for kAtMost, and not read for kInfinite.
  double result;
};

const BadInputCase kCases[] = {
    {"EquationWithoutField",
     [] {
       NkMag_UsualEqRhs equation(nullptr);
       equation.SetChargeMomentumMass(1.0, kMomentum, kMass);
       double y[kStateArrayLength] = {0, 0, 0, kMomentum, 0, 0};
       double dydx[kStateArrayLength] = {};
       equation.RightHandSide(y, dydx);
       // Absolute values keep opposite components from cancelling, so the sum is zero only if all
       // three momentum derivatives are; a NaN in one of them would fail the comparison too.
       return std::fabs(dydx[3]) + std::fabs(dydx[4]) + std::fabs(dydx[5]);
     },
     "NkEquationOfMotion::NkEquationOfMotion()", "GeomField0002", kNkFatal,
     Expect::kEqual, 0.0},  // no field, no force
    {"ChordFinderWithoutField",
     [] {
       // The cast picks the constructor: a bare nullptr would fit the field pointer and the driver
       // pointer equally well and not compile.
       NkChordFinder cf(static_cast<NkMagneticField*>(nullptr));
       SetProton(cf);
       return Advance(cf, 100.0);
     },
     "NkEquationOfMotion::NkEquationOfMotion()", "GeomField0002", kNkFatal,
     Expect::kEqual, 100.0},  // a straight chord: the whole step
    {"ManagerWithoutField",
     [] {
       auto* manager = new NkFieldManager(static_cast<NkMagneticField*>(nullptr));
       SetProton(*manager->GetChordFinder());
       // The length is copied out before the manager is deleted, so nothing is reached through it
       // afterwards.
       const double advanced = Advance(*manager->GetChordFinder(), 100.0);
       delete manager;
       return advanced;
     },
     "NkEquationOfMotion::NkEquationOfMotion()", "GeomField0002", kNkFatal,
     Expect::kEqual, 100.0},
    {"StepperNegativeVariables",
     [] {
       NkMag_UsualEqRhs equation(&gField);
       // This case and the ones with 0, 5, 8 and 13 variables together pin what is kept after the
       // report: -3 becomes 0 and 13 becomes 12, while 0, 5 and 8 stay as they were given.
       NkClassicalRK4 stepper(&equation, -3);
       return double(stepper.GetNumberOfVariables());
     },
     "NkMagIntegratorStepper::NkMagIntegratorStepper()", "GeomField0002",
     kNkFatal, Expect::kEqual, 0.0},
    {"StepperNoVariables",
     [] {
       NkMag_UsualEqRhs equation(&gField);
       NkClassicalRK4 stepper(&equation, 0);
       return double(stepper.GetNumberOfVariables());
     },
     "NkMagIntegratorStepper::NkMagIntegratorStepper()", "GeomField0002",
     kNkFatal, Expect::kEqual, 0.0},
    {"StepperFiveVariables",
     [] {
       NkMag_UsualEqRhs equation(&gField);
       // Five is too few for three position and three momentum components; it is reported but not
       // raised to six.
       NkCashKarpRKF45 stepper(&equation, 5);
       return double(stepper.GetNumberOfVariables());
     },
     "NkMagIntegratorStepper::NkMagIntegratorStepper()", "GeomField0002",
     kNkFatal, Expect::kEqual, 5.0},
    {"LorentzEquationWithTimesIntegrated",
     [] {
       NkMag_UsualEqRhs equation(&gField);
       NkClassicalRK4 stepper(&equation, 8);
       return double(stepper.GetNumberOfVariables());
     },
     "NkMagIntegratorStepper::NkMagIntegratorStepper()", "GeomField0002",
     kNkFatal, Expect::kEqual, 8.0},  // the times would stay at their start
    {"HelixStepperWithSpinEquation",
     [] {
       NkMag_SpinEqRhs equation(&gField);
       NkHelixSimpleRunge stepper(&equation);
       return double(stepper.GetNumberOfVariables());
     },
     "NkMagHelicalStepper::NkMagHelicalStepper()", "GeomField0002", kNkFatal,
     Expect::kEqual, 6.0},  // the spin would stay frozen
    {"StepperThirteenVariables",
     [] {
       NkMag_UsualEqRhs equation(&gField);
       NkClassicalRK4 stepper(&equation, 13);
       return double(stepper.GetNumberOfVariables());
     },
     "NkMagIntegratorStepper::NkMagIntegratorStepper()", "GeomField0002",
     kNkFatal, Expect::kEqual, 12.0},
    {"QuickAdvanceWithoutStepper",
     [] {
       NkMagInt_Driver driver(0.01, nullptr, 6, 1);
       NkFieldTrack track = Proton();
       const double dydx[kStateArrayLength] = {};
       // Both start at -1, so an output the call leaves unwritten shows up: the chord has to
       // become 0 and the error infinite.
       double chord = -1.0, error = -1.0;
       const bool ok = driver.QuickAdvance(track, dydx, 10.0, chord, error);
       // Three conditions are folded into the one result. A true return, a chord other than 0 or a
       // moved track gives 0.0, which fails the check for infinity; otherwise the error itself is
       // handed on.
       return (ok || chord != 0.0 || track.GetCurveLength() != 0.0) ? 0.0
                                                                    : error;
     },
     "NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002", kNkFatal,
     Expect::kInfinite, 0.0},  // false, nothing moved, infinite error
    {"ChordFinderWithoutDriver",
     [] {
       NkChordFinder cf(static_cast<NkMagInt_Driver*>(nullptr));
       return Advance(cf, 100.0);
     },
     "NkChordFinder::NkChordFinder()", "GeomField0002", kNkFatal,
     Expect::kEqual, 0.0},
    {"ChordFinderDriverWithoutStepper",
     [] {
       // The driver is built before the chord finder's constructor runs, so the first report
       // carries the driver's origin, unlike in the case above. The chord finder deletes the
       // driver it is given.
       NkChordFinder cf(new NkMagInt_Driver(0.01, nullptr, 6, 1));
       return Advance(cf, 100.0);
     },
     "NkMagInt_Driver::NkMagInt_Driver()", "GeomField0002", kNkFatal,
     Expect::kEqual, 0.0},
    {"AdvanceZeroStep",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       // A zero step, like the negative one below, passes the chord search and is reported by the
       // driver; a NaN step is already stopped in the chord search.
       return Advance(cf, 0.0);
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField1001", kNkWarning,
     Expect::kEqual, 0.0},
    {"AdvanceNegativeStep",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       return Advance(cf, -10.0);
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"AdvanceNaNStep",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       return Advance(cf, kNaN);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // refused before any trial
    {"AdvanceInfiniteStep",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       // With a delta chord of 0.25 mm and a radius R of 334 mm, the sagitta s*s/(8R) reaches the
       // limit at s of about 26 mm. The 10 m are thus a loose bound, there to catch an infinite or
       // NaN length.
       return Advance(cf, kInf);
     },
     "", "", kNkWarning, Expect::kAtMost, 10.0 * CLHEP::m},  // one chord
    {"NaNMomentumStaysWithinStepMax",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       // The maximum step is tiny, so that an advance by even the smallest ordinary step would
       // exceed it; the expected result is exactly 0.
       return Advance(cf, 1e-300, kNaN);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"SafetyFinderNaNMomentumStaysWithinStepMax",
     [] {
       NkChordFinderSaf cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton(kNaN);
       // This maximum step is below the smallest normal double, about 2.2e-308. The 100 mm radius
       // puts the start at the centre of a real safety sphere, where Advance would pass a radius
       // of 0.
       return cf.AdvanceChordLimited(track, 1.8e-308, kEps, Hep3Vector(),
                                     100.0);
     },
     "NkChordFinderSaf::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"ZeroMomentumAdvance",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       return Advance(cf, 100.0, 0.0);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"InfinitePositionAdvance",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       double y[kStateArrayLength];
       track.StoreToArray(y);
       y[1] = -kInf;
       track.LoadFromArray(y, 6);
       return cf.AdvanceChordLimited(track, 100.0, kEps, Hep3Vector(), 0.0);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"NaNChargeOnTrackAdvance",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       // The bad charge sits on the track while the equation keeps the good one from SetProton;
       // the next case does the reverse.
       track.SetChargeAndMoments(kNaN, kNkNotSet, kNkNotSet, kNkNotSet);
       return cf.AdvanceChordLimited(track, 100.0, kEps, Hep3Vector(), 0.0);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"NaNChargeInEquationAdvance",
     [] {
       NkChordFinder cf(&gField);
       cf.GetDriver()->GetStepper()->GetEquationOfMotion()
           ->SetChargeMomentumMass(kNaN, kMomentum, kMass);
       return Advance(cf, 100.0);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // found by the first trial
    {"NaNFieldAdvance",
     [] {
       // Declared before the chord finder that points to it, so it is destroyed after it; the
       // other local fields below keep the same order.
       NkUniformMagField nanField(Hep3Vector(0, kNaN, 0));
       NkChordFinder cf(&nanField);
       SetProton(cf);
       return Advance(cf, 100.0);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"CurveLengthTooLongToGrow",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       // Doubles near 1e20 are 16384 apart, so adding 1000 rounds back to the same number and the
       // curve length could never record the step.
       track.SetCurveLength(1e20 * CLHEP::mm);
       const double advanced =
           cf.AdvanceChordLimited(track, 1000.0, kEps, Hep3Vector(), 0.0);
       // Adds 1 if the position left the origin, so a track that was moved while a length of 0 was
       // returned fails as well.
       return advanced + (track.GetPosition().mag() > 0.0 ? 1.0 : 0.0);
     },
     "NkChordFinder::AdvanceChordLimited()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // nothing moved
    {"AccurateAdvanceCurveLengthTooLongToGrow",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       track.SetCurveLength(1e20 * CLHEP::mm);
       const bool done = cf.GetDriver()->AccurateAdvance(track, 1000.0, kEps);
       // Zero requires both a false return and a position still at the origin. Other driver cases
       // add the curve length in the same way.
       return (done ? 1.0 : 0.0) + track.GetPosition().mag();
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // false, track untouched
    {"AccurateAdvanceNaNMomentum",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton(kNaN);
       const bool done = cf.GetDriver()->AccurateAdvance(track, 100.0, kEps);
       return (done ? 1.0 : 0.0) + track.GetCurveLength();
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"RadiusBelowMinimumStep",
     [] {
       // An electron of 1 keV/c in 1e4 T: radius 3e-7 mm, far below the
       // 0.01 mm minimum step.  The step is taken, and reported.
       NkUniformMagField strong(Hep3Vector(0, 0, 1e4 * CLHEP::tesla));
       NkChordFinder cf(&strong);
       const double p = 1.0 * CLHEP::keV, m = 0.51099895 * CLHEP::MeV;
       // Set by hand because SetProton would give the wrong particle. One turn is about 2.1e-6 mm
       // long here, so a single minimum step of 0.01 mm covers some 4800 turns.
       cf.GetDriver()->GetStepper()->GetEquationOfMotion()
           ->SetChargeMomentumMass(-1.0, p, m);
       NkFieldTrack track = NkFieldTrack::FromMomentum(
           Hep3Vector(), 0.0, Hep3Vector(p, 0, 0), m, -1.0);
       return cf.AdvanceChordLimited(track, 1.0, kEps, Hep3Vector(), 0.0);
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField1002", kNkWarning,
     Expect::kAtMost, 1.0},
    {"HelixStepperZeroMomentum",
     [] {
       NkMag_UsualEqRhs equation(&gField);
       equation.SetChargeMomentumMass(1.0, 0.0, kMass);
       NkHelixSimpleRunge stepper(&equation);
       double y[kStateArrayLength] = {}, dydx[kStateArrayLength] = {};
       double yOut[kStateArrayLength], yErr[kStateArrayLength];
       // A CLHEP vector divided by the zero momentum used to throw out of
       // the library; the step now returns (with non-numbers).
       stepper.Stepper(y, dydx, 10.0, yOut, yErr);
       // The outputs are not looked at, as they may be NaN; the case passes if the call comes back
       // and nothing was reported.
       return 1.0;
     },
     "", "", kNkWarning, Expect::kEqual, 1.0},
    {"AccurateAdvanceInfiniteStep",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       const bool done = cf.GetDriver()->AccurateAdvance(track, kInf, kEps);
       return (done ? 1.0 : 0.0) + track.GetCurveLength();
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // false, track untouched
    {"ChordLimitedZeroAccuracy",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       // Called directly because Advance fixes the accuracy at kEps.
       return cf.AdvanceChordLimited(track, 100.0, 0.0, Hep3Vector(), 0.0);
     },
     "NkChordFinder::AdvanceChordLimited()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // before any step: nothing moved
    {"ChordLimitedNaNAccuracy",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       return cf.AdvanceChordLimited(track, 100.0, kNaN, Hep3Vector(), 0.0);
     },
     "NkChordFinder::AdvanceChordLimited()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},
    {"AccurateAdvanceNegativeAccuracy",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       const bool done = cf.GetDriver()->AccurateAdvance(track, 100.0, -1e-5);
       return (done ? 1.0 : 0.0) + track.GetCurveLength();
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // false, track untouched
    {"ChordLimitedFieldNaNAhead",
     [] {
       FieldNaNBeyondPlane field;
       NkChordFinder cf(&field);
       SetProton(cf);
       // The whole advance is refused even though the field is good along the first 50 mm of the
       // path.
       return Advance(cf, 1000.0);
     },
     "NkChordFinder::FindNextChord()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // the trial met it: refused, nothing moved
    {"AccurateAdvanceFieldNaNAhead",
     [] {
       FieldNaNBeyondPlane field;
       NkChordFinder cf(&field);
       SetProton(cf);
       NkFieldTrack track = Proton();
       const bool done = cf.GetDriver()->AccurateAdvance(track, 1000.0, kEps);
       // A length of 0 shows that no part of the way up to the plane is left in the track, in
       // contrast to the next case, where the progress made is kept.
       return (done ? 1.0 : 0.0) + track.GetCurveLength();
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField0003", kNkEventAbort,
     Expect::kEqual, 0.0},  // false, track untouched
    {"AccurateAdvanceBudgetRunsOut",
     [] {
       NkChordFinder cf(&gField);
       SetProton(cf);
       NkFieldTrack track = Proton();
       // 100 m are about 48 turns. The bound of 1e4 mm lies well below that, so an advance that
       // completed, giving 100001, would fail.
       const bool done = cf.GetDriver()->AccurateAdvance(track, 1e5, kEps);
       return (done ? 1.0 : 0.0) + track.GetCurveLength();
     },
     "NkMagInt_Driver::AccurateAdvance()", "GeomField1001", kNkWarning,
     Expect::kAtMost, 1e4},  // false, the track where it stopped
    {"DeltaChordNaNRefused",
     [] {
       NkChordFinder cf(&gField);
       cf.SetDeltaChord(kNaN);
       // Two refusals in a row, after which the value from construction must still be there.
       cf.SetDeltaChord(-1.0);
       return cf.GetDeltaChord();
     },
     "", "", kNkWarning, Expect::kEqual, 0.25},
    {"SmallestFractionNaNRefused",
     [] {
       NkChordFinder cf(&gField);
       cf.GetDriver()->SetSmallestFraction(kNaN);
       return cf.GetDriver()->GetSmallestFraction();
     },
     "", "", kNkWarning, Expect::kEqual, 1e-12},
    {"EpsilonMinNegativeRefused",
     [] {
       auto* manager = new NkFieldManager(&gField);
       manager->SetEpsilonMin(-1.0);
       manager->SetEpsilonMax(kInf);
       // One sum checks both settings: an accepted -1 would make it negative and an accepted
       // infinity would make it infinite. The expected value is the same addition, so exact
       // equality holds.
       const double kept = manager->GetEpsilonMin() + manager->GetEpsilonMax();
       delete manager;
       return kept;
     },
     "", "", kNkWarning, Expect::kEqual, 5e-5 + 0.001},
};

class NkBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(NkBadInput, ReportsAndReturnsSafely) {
  const BadInputCase& c = GetParam();
  // The captures and the handler must exist before the call and outlive it; the captured text is
  // not compared here.
  nktest::StreamCapture err(Nkcerr), out(Nkcout);
  nktest::RecordingHandler handler;

  const double result = c.call();

  if (*c.origin == '\0') {
    // The streamed message is evaluated only when the expectation fails, that is when there is a
    // first report to index.
    EXPECT_TRUE(handler.reports.empty()) << handler.reports[0].origin;
  } else {
    // An assertion that ends the test, since the next line would otherwise index an empty list.
    // Reports after the first are not checked.
    ASSERT_FALSE(handler.reports.empty());
    const nktest::Report& r = handler.reports[0];
    EXPECT_EQ(r.origin, c.origin);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.severity, c.severity);
  }
  switch (c.expect) {
    case Expect::kEqual:
      EXPECT_EQ(result, c.result);
      break;
    // NaN fails both comparisons, so a length that is not a number cannot pass as being within the
    // bound.
    case Expect::kAtMost:
      EXPECT_LE(result, c.result);
      EXPECT_GE(result, 0.0);
      break;
    case Expect::kInfinite:
      // Accepts either sign of infinity.
      EXPECT_TRUE(std::isinf(result)) << result;
      break;
  }
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores,
// which limits what a new entry can be called.
INSTANTIATE_TEST_SUITE_P(Cases, NkBadInput, ::testing::ValuesIn(kCases),
                         nktest::CaseName());

}  // namespace
