// Golden end states: fixed tracks through the chord finder and the driver,
// compared with the values recorded before the hot path was optimised.  A
// regression guard: the number of advances and of field evaluations must be
// exactly the recorded ones, and the end position and momentum must agree to
// rounding level only (kPositionTolerance, kMomentumTolerance), so that a
// build for another instruction set (-O3 -march=native: fused multiply-add,
// vector code) passes while any change of method, step or accuracy shows.
// A change that is meant to alter results must record new values
// deliberately (the failure message prints them exactly).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <string>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "helix/NkCheckedHelixStepper.hh"
#include "helix/NkExactHelixStepper.hh"
#include "helix/NkHelixMixedStepper.hh"
#include "steppers/NkCashKarpRKF45.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkConstRK4.hh"
#include "steppers/NkEmbeddedNystrom43.hh"
#include "steppers/NkEmbeddedNystrom53.hh"
#include "steppers/NkEmbeddedRK32.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkEmbeddedRK78.hh"
#include "steppers/NkNystromRK4.hh"
#include "host/NkIos.hh"
#include "support/NkTestSupport.hh"

namespace {

// x, y, z, px, py, pz, curve length, the number of advances and the number
// of field evaluations.
using EndState = std::array<double, 9>;
// Index where the exactly compared part of an EndState begins: 7 holds the advances and 8 the
// field evaluations. They are stored as doubles, which hold integers of this size exactly, so
// comparing them with == is sound. Indices 0 to 6 are compared within a tolerance instead.
constexpr int kCountsFrom = 7;

// A few hundred rounding units of a 2 m coordinate (0.1 pm), and as many
// of a 1 GeV/c momentum: what another instruction selection leaves after
// 3 m (it was up to 3e-12 mm); a change of method or step moves the end
// by orders of magnitude more.
const double kPositionTolerance = 1e-10 * CLHEP::mm;
// Absolute and applied to each component on its own. Near 1000 MeV/c neighbouring doubles lie
// 1.1e-13 apart, so this allows about 900 of them.
const double kMomentumTolerance = 1e-10 * CLHEP::MeV;

// Selects the call made in the loop of Track. The chord-limited path takes many short advances: 32
// in each uniform row and 39 in each solenoid row, whatever the stepper. The accurate path asks
// for the whole remaining length at once, and most of its rows record a single advance.
enum class Path { kChordLimited, kAccurate };
// Also selects the start direction in Track, so a field and its direction change together.
enum class FieldKind { kUniform, kSolenoid };

// One row of the table: a way to build a stepper, the conditions of the run and the end it must
// reach. The row holds a function rather than a stepper because a stepper is bound to an equation,
// and Track creates a new equation for each run.
struct GoldenCase {
  std::string name;
  // Returns a new stepper that the caller must delete. It is built on the equation passed in,
  // which therefore has to outlive it.
  NkMagIntegratorStepper* (*make)(NkMag_UsualEqRhs*);
  FieldKind field;
  Path path;
  // Passed unchanged to whichever advance the path selects. The recorded counts depend on it, so a
  // row with another value needs a new recording.
  double eps;
  EndState expected;
};

NkMagIntegratorStepper* MakeRK4(NkMag_UsualEqRhs* e) {
  return new NkClassicalRK4(e, 6);
}
// Given the full state array length where the makers around it pass 6. Its solenoid row ends about
// 3.3 mm in x from the classical RK4 rows (1033.46 against 1036.77 mm). The table records what
// each stepper does, not the best known end point.
NkMagIntegratorStepper* MakeConstRK4(NkMag_UsualEqRhs* e) {
  return new NkConstRK4(e, kStateArrayLength);
}
NkMagIntegratorStepper* MakeCashKarp(NkMag_UsualEqRhs* e) {
  return new NkCashKarpRKF45(e, 6, true);
}
NkMagIntegratorStepper* MakeExactHelix(NkMag_UsualEqRhs* e) {
  return new NkExactHelixStepper(e);
}
// The solenoid row of this stepper records the same end, bit for bit, as
// RK4_Solenoid_ChordLimited, but with 710 field evaluations instead of 649. The counts tell the
// two apart where the end state cannot.
NkMagIntegratorStepper* MakeHelixMixed(NkMag_UsualEqRhs* e) {
  return new NkHelixMixedStepper(e, 4);
}
NkMagIntegratorStepper* MakeNystrom(NkMag_UsualEqRhs* e) {
  return new NkNystromRK4(e, 0.0);
}
NkMagIntegratorStepper* MakeRK32(NkMag_UsualEqRhs* e) {
  return new NkEmbeddedRK32(e, 6);
}
NkMagIntegratorStepper* MakeRK54(NkMag_UsualEqRhs* e) {
  return new NkEmbeddedRK54(e, 6);
}
NkMagIntegratorStepper* MakeRK78(NkMag_UsualEqRhs* e) {
  return new NkEmbeddedRK78(e, 6);
}
// Needs 34 evaluations for its 32 uniform advances, one more than the exact helix. In the solenoid
// its recorded end lies about 1.1 mm in x from that of RK4.
NkMagIntegratorStepper* MakeCheckedHelix(NkMag_UsualEqRhs* e) {
  return new NkCheckedHelixStepper(e);
}
NkMagIntegratorStepper* MakeNystromPair(NkMag_UsualEqRhs* e) {
  return new NkEmbeddedNystrom43(e);
}
NkMagIntegratorStepper* MakeNystrom53(NkMag_UsualEqRhs* e) {
  return new NkEmbeddedNystrom53(e);
}

// 1 GeV/c mu- over 3 m: at 30 degrees to a uniform 1.5 T field, or across
// the detector solenoid.
EndState Track(const GoldenCase& c) {
  // Along z, so pz stays at 866.03 MeV/c and z grows by 3000 * 0.8660 = 2598.08 mm, from -300 to
  // the recorded 2298.08. This gives a quick check by hand of any new uniform row.
  NkUniformMagField uniform(Hep3Vector(0.0, 0.0, 1.5 * CLHEP::tesla));
  NkDELPHIMagField solenoid;
  // The cast gives the conditional operator a common type; pointers to two different derived
  // classes have none.
  NkMagneticField* field =
      (c.field == FieldKind::kUniform) ? static_cast<NkMagneticField*>(&uniform)
                                       : &solenoid;
  const double mass = 105.6583755 * CLHEP::MeV;
  const double momentum = 1.0 * CLHEP::GeV;
  // The equation and the chord finder both get this wrapper, not the field itself. An evaluation
  // that went round it would be missing from the recorded count.
  NkCountingField counted(field);
  NkMag_UsualEqRhs equation(&counted);
  // Must agree with the charge, momentum and mass the track is built from below, and must come
  // before the first advance.
  equation.SetChargeMomentumMass(-1.0, momentum, mass);
  NkMagIntegratorStepper* stepper = c.make(&equation);
  NkChordFinder chordFinder(&counted, 0.01 * CLHEP::mm, stepper);

  const Hep3Vector start(-1500.0 * CLHEP::mm, 400.0 * CLHEP::mm,
                         -300.0 * CLHEP::mm);
  // The uniform direction is already of unit length (0.25 + 0.75 = 1). The solenoid one has length
  // 1.00005 and is normalised.
  const Hep3Vector direction = (c.field == FieldKind::kUniform)
                                   ? Hep3Vector(0.5, 0.0, 0.8660254037844386)
                                   : Hep3Vector(0.6, -0.76, 0.25).unit();
  // The track is built from kinetic energy, so momentum is converted: sqrt(1000^2 + 105.658^2) -
  // 105.658 = 899.91 MeV.
  const double kinetic = std::sqrt(momentum * momentum + mass * mass) - mass;
  NkFieldTrack track(start, 0.0, direction, kinetic, mass, -1.0, Hep3Vector());
  const double length = 3.0 * CLHEP::m;
  // Far more than any of these tracks needs.
  constexpr int kMaxAdvances = 100000;

  int advances = 0;
  // The cap turns a stepper that makes no progress into a failed comparison of curve length and
  // counts instead of an endless test.
  while (track.GetCurveLength() < length && advances < kMaxAdvances) {
    // Recomputed on each turn so that the last advance is asked for exactly what is left and the
    // track ends at 3000 mm.
    const double rest = length - track.GetCurveLength();
    if (c.path == Path::kChordLimited) {
      chordFinder.AdvanceChordLimited(track, rest, c.eps, Hep3Vector(), 0.0);
    } else {
      // The result is not examined: progress is read from the curve length, and an advance that
      // stops short is followed by another for the rest. Nystrom_Solenoid_Accurate records 8
      // advances for this reason.
      chordFinder.GetDriver()->AccurateAdvance(track, rest, c.eps, 0.0);
    }
    // Counts calls, not the steps taken inside them; those show only in the field evaluations.
    ++advances;
  }
  // The chord finder does not own the stepper but still refers to it until this function returns,
  // so no advance may follow this line.
  delete stepper;
  const Hep3Vector x = track.GetPosition();
  const Hep3Vector p = track.GetMomentum();
  // The order must match EndState. The casts are required because braces do not allow an implicit
  // narrowing from an integer variable to double.
  return {x.x(), x.y(), x.z(), p.x(), p.y(), p.z(), track.GetCurveLength(),
          static_cast<double>(advances), static_cast<double>(counted.GetEvaluationCount())};
}

class NkGoldenTrack : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(NkGoldenTrack, EndStateIsTheRecordedOneToRoundingWithTheSameCounts) {
  const GoldenCase& c = GetParam();
  // The mixed helix stepper reports on Nkcout when built and destroyed, and
  // the steppers that take the field as constant warn in the solenoid.
  nktest::StreamCapture out(Nkcout);
  // Both captures must be in place before Track runs, since the stepper is built and deleted
  // inside it.
  nktest::StreamCapture err(Nkcerr);
  const EndState got = Track(c);
  std::ostringstream actual;
  // Hexadecimal floats lose no bits and are valid literals, so the printed list can be pasted into
  // the table. The evaluation counts there are written in decimal, but 372 and the printed
  // 0x1.74p+8 are the same value.
  actual << std::hexfloat << "{";
  for (std::size_t i = 0; i < got.size(); ++i) {
    actual << (i ? ", " : "") << got[i];
  }
  actual << "}";
  // Attaches the full end state to every failure below, whichever component failed.
  SCOPED_TRACE(c.name + " ended at " + actual.str());
  // The EXPECT forms do not stop the test, so one run shows all the components and counts that
  // moved.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i], c.expected[i], kPositionTolerance) << "x" << i;
    EXPECT_NEAR(got[i + 3], c.expected[i + 3], kMomentumTolerance) << "p" << i;
  }
  EXPECT_NEAR(got[6], c.expected[6], kPositionTolerance) << "curve length";
  // No tolerance here: one advance more or less means that the step selection changed, even if the
  // end still agrees.
  EXPECT_EQ(got[kCountsFrom], c.expected[kCountsFrom]) << "advances";
  EXPECT_EQ(got[kCountsFrom + 1], c.expected[kCountsFrom + 1])
      << "field evaluations";
}

// Each expected list follows the order of EndState. 0x1.77p+11 is the full 3000 mm, 0x1p+5 is 32
// advances and 0x1.38p+5 is 39. A new row needs its own name, since the failure message identifies
// the row by it.
const GoldenCase kCases[] = {
    {"RK4_Uniform_ChordLimited", MakeRK4, FieldKind::kUniform,
     Path::kChordLimited, 1e-5,
     {-0x1.9f571dd795548p+8,
      0x1.3cd6e92544bdap+10,
      0x1.1f427052c4418p+11,
      0x1.b7d5f16d194d8p+6,
      0x1.e7c25ab7a68bcp+8,
      0x1.b103406e63addp+9,
      0x1.77p+11,
      0x1p+5,
      372}},
    {"RK4_Uniform_Accurate", MakeRK4, FieldKind::kUniform, Path::kAccurate,
     1e-8,
     {-0x1.9f571dd7f5a0cp+8,
      0x1.3cd6e9254f03bp+10,
      0x1.1f427052c7a6fp+11,
      0x1.b7d5f16ccf62bp+6,
      0x1.e7c25ab77b3e2p+8,
      0x1.b103406e63addp+9,
      0x1.77p+11,
      0x1p+0,
      438}},
    {"RK4_Solenoid_ChordLimited", MakeRK4, FieldKind::kSolenoid,
     Path::kChordLimited, 1e-4,
     {0x1.0331838c8ede9p+10,
      -0x1.6715dd84c26fdp+9,
      0x1.e0a2ab40086fp+8,
      0x1.e2b376cd7ccfdp+9,
      0x1.8b216ca006b1fp+6,
      0x1.e2a9adc2df5aep+7,
      0x1.77p+11,
      0x1.38p+5,
      649}},
    {"RK4_Solenoid_Accurate", MakeRK4, FieldKind::kSolenoid, Path::kAccurate,
     1e-7,
     {0x1.0331838c53719p+10,
      -0x1.6715dd856af4bp+9,
      0x1.e0a2ab42b3edfp+8,
      0x1.e2b376cd6e491p+9,
      0x1.8b216c9fb97eep+6,
      0x1.e2a9adc4f6093p+7,
      0x1.77p+11,
      0x1p+0,
      262}},
    {"ConstRK4_Solenoid_ChordLimited", MakeConstRK4, FieldKind::kSolenoid,
     Path::kChordLimited, 1e-5,
     {0x1.025d51809a92fp+10,
      -0x1.6a398f24b6ea4p+9,
      0x1.e4def2b85c758p+8,
      0x1.e28d1f995fe98p+9,
      0x1.8035481d3c79bp+6,
      0x1.e73de05b14079p+7,
      0x1.77p+11,
      0x1.38p+5,
      101}},
    {"Nystrom_Uniform_ChordLimited", MakeNystrom, FieldKind::kUniform,
     Path::kChordLimited, 1e-5,
     {-0x1.9f571e7efb769p+8,
      0x1.3cd6e885560a1p+10,
      0x1.1f4270539e8acp+11,
      0x1.b7d5f5f350156p+6,
      0x1.e7c25a6df0022p+8,
      0x1.b1034070aa8f5p+9,
      0x1.77p+11,
      0x1p+5,
      98}},
    {"Nystrom_Solenoid_Accurate", MakeNystrom, FieldKind::kSolenoid,
     Path::kAccurate, 1e-8,
     {0x1.0331838c92761p+10,
      -0x1.6715dd84c066cp+9,
      0x1.e0a2ab3fc4822p+8,
      0x1.e2b376cd806f1p+9,
      0x1.8b216c9fe7df1p+6,
      0x1.e2a9adc2be7a3p+7,
      0x1.77p+11,
      0x1p+3,
      1443}},
    {"CashKarp_Solenoid_Accurate", MakeCashKarp, FieldKind::kSolenoid,
     Path::kAccurate, 1e-8,
     {0x1.0331838d43a3ep+10,
      -0x1.6715dd7a7cef5p+9,
      0x1.e0a2ab486bb15p+8,
      0x1.e2b376cb2b36dp+9,
      0x1.8b216ca4573d9p+6,
      0x1.e2a9adc655941p+7,
      0x1.77p+11,
      0x1p+0,
      130}},
    {"ExactHelix_Uniform_ChordLimited", MakeExactHelix, FieldKind::kUniform,
     Path::kChordLimited, 1e-5,
     {-0x1.9f571dd84c193p+8,
      0x1.3cd6e9255821ep+10,
      0x1.1f427052cac26p+11,
      0x1.b7d5f16c8dc5ep+6,
      0x1.e7c25ab7545bap+8,
      0x1.b103406e63adbp+9,
      0x1.77p+11,
      0x1p+5,
      33}},
    {"HelixMixed_Solenoid_ChordLimited", MakeHelixMixed, FieldKind::kSolenoid,
     Path::kChordLimited, 1e-5,
     {0x1.0331838c8ede9p+10,
      -0x1.6715dd84c26fdp+9,
      0x1.e0a2ab40086fp+8,
      0x1.e2b376cd7ccfdp+9,
      0x1.8b216ca006b1fp+6,
      0x1.e2a9adc2df5aep+7,
      0x1.77p+11,
      0x1.38p+5,
      710}},
    {"EmbeddedRK32_Uniform_ChordLimited", MakeRK32, FieldKind::kUniform,
     Path::kChordLimited, 1e-5,
     {-0x1.9f574d9649253p+8,
      0x1.3cd6ee39d8e71p+10,
      0x1.1f42721b0a117p+11,
      0x1.b7d5ccdf68f61p+6,
      0x1.e7c2453f3d54cp+8,
      0x1.b103406e63addp+9,
      0x1.77p+11,
      0x1p+5,
      327}},
    {"EmbeddedRK54_Solenoid_ChordLimited", MakeRK54, FieldKind::kSolenoid,
     Path::kChordLimited, 1e-4,
     {0x1.0331838c9a995p+10,
      -0x1.6715dd84ac997p+9,
      0x1.e0a2ab3fc7c6ap+8,
      0x1.e2b376cd87979p+9,
      0x1.8b216c9ff289ap+6,
      0x1.e2a9adc2b70afp+7,
      0x1.77p+11,
      0x1.38p+5,
      241}},
    {"EmbeddedRK54_Solenoid_Accurate", MakeRK54, FieldKind::kSolenoid,
     Path::kAccurate, 1e-8,
     {0x1.0331838d3af18p+10,
      -0x1.6715dd8389818p+9,
      0x1.e0a2ab4073a5p+8,
      0x1.e2b376ce70bcdp+9,
      0x1.8b216c9d0bad2p+6,
      0x1.e2a9adc1db758p+7,
      0x1.77p+11,
      0x1p+0,
      127}},
    {"EmbeddedRK78_Solenoid_Accurate", MakeRK78, FieldKind::kSolenoid,
     Path::kAccurate, 1e-10,
     {0x1.0331838c9359bp+10,
      -0x1.6715dd84c02e5p+9,
      0x1.e0a2ab3fc2665p+8,
      0x1.e2b376cd8067fp+9,
      0x1.8b216c9fe9e22p+6,
      0x1.e2a9adc2bde7fp+7,
      0x1.77p+11,
      0x1p+0,
      241}},
    {"EmbeddedNystrom43_Uniform_ChordLimited", MakeNystromPair, FieldKind::kUniform,
     Path::kChordLimited, 1e-5,
     {-0x1.9f571e7f4bad3p+8,
      0x1.3cd6e88506e9cp+10,
      0x1.1f427053a1962p+11,
      0x1.b7d5f5f59a484p+6,
      0x1.e7c25a6dc944ep+8,
      0x1.b1034070ac2aap+9,
      0x1.77p+11,
      0x1p+5,
      71}},
    {"EmbeddedNystrom43_Solenoid_ChordLimited", MakeNystromPair, FieldKind::kSolenoid,
     Path::kChordLimited, 1e-4,
     {0x1.033183555af67p+10,
      -0x1.6715dd60b5627p+9,
      0x1.e0a2ac36e5394p+8,
      0x1.e2b376cad49f7p+9,
      0x1.8b216ca8fc38ap+6,
      0x1.e2a9adeba035ep+7,
      0x1.77p+11,
      0x1.38p+5,
      83}},
    {"EmbeddedNystrom53_Uniform_ChordLimited", MakeNystrom53, FieldKind::kUniform,
     Path::kChordLimited, 1e-5,
     {-0x1.9f571dd84c06fp+8,
      0x1.3cd6e9255880cp+10,
      0x1.1f427052cac2p+11,
      0x1.b7d5f16c8a902p+6,
      0x1.e7c25ab7548ffp+8,
      0x1.b103406e63acfp+9,
      0x1.77p+11,
      0x1p+5,
      104}},
    {"EmbeddedNystrom53_Solenoid_ChordLimited", MakeNystrom53, FieldKind::kSolenoid,
     Path::kChordLimited, 1e-4,
     {0x1.0331838c9c21bp+10,
      -0x1.6715dd84bcc73p+9,
      0x1.e0a2ab3f7bb7cp+8,
      0x1.e2b376cd8636bp+9,
      0x1.8b216c9fa04e3p+6,
      0x1.e2a9adc2703f1p+7,
      0x1.77p+11,
      0x1.38p+5,
      127}},
    {"CheckedHelix_Uniform_ChordLimited", MakeCheckedHelix, FieldKind::kUniform,
     Path::kChordLimited, 1e-5,
     {-0x1.9f571dd84c18cp+8,
      0x1.3cd6e92558224p+10,
      0x1.1f427052cac2bp+11,
      0x1.b7d5f16c8dc4dp+6,
      0x1.e7c25ab7545bap+8,
      0x1.b103406e63adcp+9,
      0x1.77p+11,
      0x1p+5,
      34}},
    {"CheckedHelix_Solenoid_ChordLimited", MakeCheckedHelix, FieldKind::kSolenoid,
     Path::kChordLimited, 1e-4,
     {0x1.02edb567612c6p+10,
      -0x1.68209ad530058p+9,
      0x1.e21ca55051a03p+8,
      0x1.e2a2eb1e59c39p+9,
      0x1.874c3766dbc58p+6,
      0x1.e479624af14edp+7,
      0x1.77p+11,
      0x1.38p+5,
      168}},
};

// Makes a separate test of each row, so a new row needs no other registration and one failing row
// does not hide the others.
INSTANTIATE_TEST_SUITE_P(Tracks, NkGoldenTrack, ::testing::ValuesIn(kCases),
                         nktest::CaseName());

}  // namespace
