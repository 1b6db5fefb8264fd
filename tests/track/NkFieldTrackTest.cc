#include "track/NkFieldTrack.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <CLHEP/Units/SystemOfUnits.h>

#include "support/NkTestSupport.hh"

namespace {

using nktest::VectorsNear;

const double epsRel = 1e-14;

NkFieldTrack MakeProton(double kineticEnergy, const Hep3Vector& direction) {
  return NkFieldTrack(Hep3Vector(1.0, 2.0, 3.0), 4.0 * CLHEP::ns, direction,
                      kineticEnergy, 938.272 * CLHEP::MeV, +1.0,
                      Hep3Vector(0.0, 0.0, 1.0), 2.79, 5.0 * CLHEP::mm);
}

TEST(NkFieldTrack, ConstructorsDeriveMomentumFromKineticEnergy) {
  const double T = 100.0 * CLHEP::MeV, m = 938.272 * CLHEP::MeV;
  const NkFieldTrack track = MakeProton(T, Hep3Vector(0.0, 0.6, 0.8));
  const double p = std::sqrt(T * T + 2.0 * m * T);
  EXPECT_TRUE(VectorsNear(track.GetMomentum(), Hep3Vector(0, 0.6 * p, 0.8 * p),
                          p * epsRel));
  EXPECT_DOUBLE_EQ(track.GetLabTime(), 4.0);
  EXPECT_DOUBLE_EQ(track.GetProperTime(), 0.0);
  EXPECT_DOUBLE_EQ(track.GetCurveLength(), 5.0);
  EXPECT_DOUBLE_EQ(track.GetCharge(), 1.0);
  EXPECT_DOUBLE_EQ(track.GetMagneticMoment(), 2.79);

  // A direction that is not a unit vector scales the momentum and is stored
  // as given.
  const NkFieldTrack scaled = MakeProton(T, Hep3Vector(0.0, 0.0, 2.0));
  EXPECT_NEAR(scaled.GetMomentum().z(), 2.0 * p, p * epsRel);
  EXPECT_DOUBLE_EQ(scaled.GetMomentumDirection().z(), 2.0);

  const Hep3Vector spin(0.0, 1.0, 0.0);
  const NkFieldTrack scratch(Hep3Vector(), Hep3Vector(1, 0, 0), 7.0, T, m,
                             0.0, 3.0, 1.5, &spin);
  EXPECT_DOUBLE_EQ(scratch.GetProperTime(), 1.5);
  EXPECT_EQ(scratch.GetSpinVector(), spin);
  EXPECT_EQ(scratch.GetCharge(), kNkNotSet);
  const NkFieldTrack noSpin(Hep3Vector(), Hep3Vector(), 0, 0, 0, 0, 0, 0,
                            nullptr);
  EXPECT_EQ(noSpin.GetSpinVector(), Hep3Vector(0, 0, 0));

  const NkFieldTrack blank('0');
  EXPECT_EQ(blank.GetCharge(), 1.7976931348623157e308);
  EXPECT_EQ(blank.GetRestMass(), 0.0);
  EXPECT_EQ(blank.GetPosition(), Hep3Vector(0, 0, 0));
}

// From a momentum vector: the momentum is kept as given, the direction is
// its unit vector, and the kinetic energy keeps its digits where
// sqrt(p^2 + m^2) - m would lose them all (a proton of 1 eV/c).
TEST(NkFieldTrack, FromMomentumKeepsTheMomentumAndTheEnergyOfSlowParticles) {
  const double m = 938.272 * CLHEP::MeV;
  struct Case {
    const char* name;
    Hep3Vector momentum;
    double kineticEnergy;  // reference
  };
  const double slow = 1e-6 * CLHEP::MeV;  // 1 eV/c
  const double fast = 5.0 * CLHEP::GeV;
  const Case cases[] = {
      // Two terms of p^2/2m - p^4/8m^3 are exact to rounding here.
      {"slow", Hep3Vector(0.0, 0.6 * slow, 0.8 * slow),
       slow * slow / (2.0 * m) * (1.0 - slow * slow / (4.0 * m * m))},
      {"fast", Hep3Vector(fast, 0.0, 0.0), std::sqrt(fast * fast + m * m) - m},
      {"at rest", Hep3Vector(), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NkFieldTrack track = NkFieldTrack::FromMomentum(
        Hep3Vector(1, 2, 3), 4.0 * CLHEP::ns, c.momentum, m, -1.0,
        Hep3Vector(0, 0, 1));
    EXPECT_EQ(track.GetMomentum(), c.momentum);
    EXPECT_NEAR(track.GetKineticEnergy(), c.kineticEnergy,
                c.kineticEnergy * epsRel);
    const double directionLength = track.GetMomentumDirection().mag();
    EXPECT_NEAR(directionLength, c.momentum.mag2() > 0 ? 1.0 : 0.0, epsRel);
    EXPECT_EQ(track.GetPosition(), Hep3Vector(1, 2, 3));
    EXPECT_EQ(track.GetLabTime(), 4.0);
    EXPECT_EQ(track.GetCharge(), -1.0);
    EXPECT_EQ(track.GetRestMass(), m);
    EXPECT_EQ(track.GetSpinVector(), Hep3Vector(0, 0, 1));
  }
  // The naive difference gives nothing for the slow proton.
  EXPECT_LT(std::sqrt(slow * slow + m * m) - m, 0.5 * cases[0].kineticEnergy);
}

TEST(NkFieldTrack, ArrayRoundTripAndZeroingRule) {
  const NkFieldTrack source = MakeProton(50.0, Hep3Vector(0.0, 0.6, 0.8));
  double array[kStateArrayLength];
  source.StoreToArray(array);
  EXPECT_EQ(array[6], source.GetKineticEnergy());
  EXPECT_EQ(array[7], 4.0);
  EXPECT_EQ(array[11], 1.0);

  NkFieldTrack all = MakeProton(1.0, Hep3Vector(1, 0, 0));
  all.LoadFromArray(array, 12);
  EXPECT_TRUE(VectorsNear(all.GetPosition(), source.GetPosition(), 0.0));
  EXPECT_TRUE(VectorsNear(all.GetMomentum(), source.GetMomentum(), 0.0));
  EXPECT_NEAR(all.GetKineticEnergy(), 50.0, 50.0 * epsRel);
  EXPECT_DOUBLE_EQ(all.GetLabTime(), 4.0);
  EXPECT_EQ(all.GetSpinVector(), Hep3Vector(0, 0, 1));

  // Slots from n on are read as zero; slot 6 is never read.
  array[6] = -12345.0;
  NkFieldTrack six = MakeProton(1.0, Hep3Vector(1, 0, 0));
  six.LoadFromArray(array, 6);
  EXPECT_NEAR(six.GetKineticEnergy(), 50.0, 50.0 * epsRel);
  EXPECT_EQ(six.GetLabTime(), 0.0);
  EXPECT_EQ(six.GetProperTime(), 0.0);
  EXPECT_EQ(six.GetSpinVector(), Hep3Vector(0, 0, 0));
  EXPECT_NEAR(six.GetMomentumDirection().mag(), 1.0, epsRel);

  // Counts outside 0..12 are clamped: nothing is read past slot 11.
  double guarded[kStateArrayLength + 4];
  source.StoreToArray(guarded);
  for (int i = kStateArrayLength; i < kStateArrayLength + 4; ++i)
    guarded[i] = std::nan("");
  NkFieldTrack clamped = six;
  clamped.LoadFromArray(guarded, 99);
  EXPECT_EQ(clamped.GetSpinVector(), Hep3Vector(0, 0, 1));
  clamped.LoadFromArray(guarded, -3);
  EXPECT_EQ(clamped.GetPosition(), Hep3Vector(0, 0, 0));
}

TEST(NkFieldTrack, KineticEnergyUsesTheStableForm) {
  // Far below the rest mass, sqrt(m^2 + p^2) - m loses every digit; the
  // stable form keeps p^2 / 2m.
  const double m = 938.272 * CLHEP::MeV, p = 1e-6 * CLHEP::MeV;
  NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(1, 0, 0), 1.0, m, 1.0,
                     Hep3Vector());
  double array[kStateArrayLength] = {0, 0, 0, p, 0, 0};
  track.LoadFromArray(array, 6);
  EXPECT_NEAR(track.GetKineticEnergy(), p * p / (2.0 * m),
              1e-12 * p * p / (2.0 * m));

  // Zero momentum: direction stays zero, energy 0 (also when massless).
  double rest[kStateArrayLength] = {};
  track.LoadFromArray(rest, 6);
  EXPECT_EQ(track.GetMomentumDirection(), Hep3Vector(0, 0, 0));
  EXPECT_EQ(track.GetKineticEnergy(), 0.0);
  NkFieldTrack massless('0');
  massless.LoadFromArray(rest, 6);
  EXPECT_EQ(massless.GetKineticEnergy(), 0.0);
}

TEST(NkFieldTrack, AssignmentKeepsTargetRestMass) {
  const NkFieldTrack proton = MakeProton(10.0, Hep3Vector(1, 0, 0));
  NkFieldTrack electron(Hep3Vector(), 0.0, Hep3Vector(0, 1, 0), 1.0,
                        0.511 * CLHEP::MeV, -1.0, Hep3Vector());
  electron = proton;
  EXPECT_DOUBLE_EQ(electron.GetRestMass(), 0.511);
  EXPECT_EQ(electron.GetMomentum(), proton.GetMomentum());
  EXPECT_EQ(electron.GetCharge(), 1.0);
  EXPECT_EQ(electron.GetMagneticMoment(), 2.79);

  const NkFieldTrack copy(proton);
  EXPECT_EQ(copy.GetRestMass(), proton.GetRestMass());

  NkFieldTrack self = proton;
  const NkFieldTrack& alias = self;
  self = alias;
  EXPECT_EQ(self.GetMomentum(), proton.GetMomentum());
}

TEST(NkFieldTrack, SetChargeAndMomentsLeavesMarkedValues) {
  NkFieldTrack track = MakeProton(1.0, Hep3Vector(1, 0, 0));
  track.SetChargeAndMoments(0.0, 5.0, 0.0, 0.0);
  track.SetChargeAndMoments(2.0, 1.7976931348623157e308,
                            1.7976931348623157e308, 1.7976931348623157e308);
  EXPECT_EQ(track.GetCharge(), 2.0);
  EXPECT_EQ(track.GetMagneticMoment(), 5.0);
  track.SetChargeAndMoments(-1.0, HUGE_VAL, std::nan(""), 3.0);
  EXPECT_EQ(track.GetMagneticMoment(), 5.0);
  EXPECT_EQ(track.GetElectricMoment(), 0.0);
  EXPECT_EQ(track.GetMonopoleCharge(), 3.0);
}

TEST(NkFieldTrack, PrintsOneLineFragment) {
  NkFieldTrack track(Hep3Vector(), Hep3Vector(0, 0, 1), 0.0, 0.0, 0.0, 0.0);
  double array[kStateArrayLength] = {0, 0, 0, 0, 0, 3};
  track.LoadFromArray(array, 6);
  std::ostringstream out;
  out << track;
  EXPECT_EQ(out.str(), " (  X= 0 0 0  V= 0 0 3  v2= 3 mdm= 1 l= 0 ) ");
}

// The chord finder skips the start test of a track that knows itself
// usable: any change other than the checked load must make it forget.
TEST(NkFieldTrack, OnlyACheckedLoadMakesATrackKnownUsable) {
  const NkFieldTrack start = NkFieldTrack::FromMomentum(
      Hep3Vector(1.0, 2.0, 3.0), 0.0, Hep3Vector(0.0, 0.0, 100.0 * CLHEP::MeV),
      105.0 * CLHEP::MeV, -1.0);
  EXPECT_FALSE(start.IsKnownUsable());
  double y[kStateArrayLength] = {1.0, 2.0, 3.0, 0.0, 0.0, 100.0};
  const auto checkedEnd = [&](const double state[kStateArrayLength],
                              double curveLength, double charge) {
    NkFieldTrack track = start;
    track.SetChargeAndMoments(charge, 0.0, 0.0, 0.0);
    const double pSq = state[3] * state[3] + state[4] * state[4] +
                       state[5] * state[5];
    const double mass = track.GetRestMass();
    track.LoadCheckedEnd(state, 9, pSq, 1.0 / std::sqrt(pSq),
                         std::sqrt(pSq + mass * mass), curveLength);
    return track;
  };
  NkFieldTrack track = checkedEnd(y, 10.0, -1.0);
  ASSERT_TRUE(track.IsKnownUsable());
  EXPECT_EQ(track.GetCurveLength(), 10.0);
  NkFieldTrack copy(track);
  EXPECT_TRUE(copy.IsKnownUsable());

  struct Change {
    const char* name;
    void (*apply)(NkFieldTrack&, const NkFieldTrack&);
  };
  const Change changes[] = {
      {"curve length", [](NkFieldTrack& t, const NkFieldTrack&) {
         t.SetCurveLength(NAN);
       }},
      {"charge", [](NkFieldTrack& t, const NkFieldTrack&) {
         t.SetChargeAndMoments(NAN, 0.0, 0.0, 0.0);
       }},
      {"charge copied", [](NkFieldTrack& t, const NkFieldTrack& other) {
         t.CopyChargeAndMoments(other);
       }},
      {"load", [](NkFieldTrack& t, const NkFieldTrack&) {
         const double bad[kStateArrayLength] = {NAN, 0.0, 0.0, 0.0, 0.0, 1.0};
         t.LoadFromArray(bad, 6);
       }},
      {"assigned", [](NkFieldTrack& t, const NkFieldTrack& other) {
         t = other;
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    NkFieldTrack changed = track;
    change.apply(changed, start);
    EXPECT_FALSE(changed.IsKnownUsable());
  }

  // The checked load itself refuses what the start test would.
  EXPECT_FALSE(checkedEnd(y, NAN, -1.0).IsKnownUsable());
  EXPECT_FALSE(checkedEnd(y, 10.0, NAN).IsKnownUsable());
  const double atRest[kStateArrayLength] = {1.0, 2.0, 3.0};
  EXPECT_FALSE(checkedEnd(atRest, 10.0, -1.0).IsKnownUsable());

  // A chord end's load leaves the spin slots as they are: only a track
  // whose spin slots are 0 knows itself usable.
  const auto checkedSpinEnd = [&](double spinZ) {
    double state[kStateArrayLength] = {1.0, 2.0, 3.0, 0.0, 0.0, 100.0};
    state[11] = spinZ;
    NkFieldTrack t = start;
    const double pSq = state[5] * state[5];
    const double mass = t.GetRestMass();
    t.LoadCheckedEnd(state, kStateArrayLength, pSq, 1.0 / std::sqrt(pSq),
                     std::sqrt(pSq + mass * mass), 10.0);
    return t.IsKnownUsable();
  };
  EXPECT_TRUE(checkedSpinEnd(0.0));
  EXPECT_FALSE(checkedSpinEnd(1.0));
}

// The |p| values a track keeps beside its momentum, and the direction a load
// leaves to be formed on demand, must be bit for bit what the momentum slots
// and the rest mass give, whichever way the track came to its state
// (constructors, loads of every form, at rest, and an assignment between
// tracks of different mass, which keeps the target's mass).
TEST(NkFieldTrack, KeptMomentumValuesAreThoseOfTheMomentum) {
  const double mass = 105.6583755 * CLHEP::MeV;
  const double y[kStateArrayLength] = {1.0, 2.0, 3.0, 300.7, -411.3, 123.9,
                                       0.0, 5.0, 6.0, 0.1, 0.2, 0.3};
  const double rest[kStateArrayLength] = {1.0, 2.0, 3.0};
  const double momentumSq = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
  const double momentum = std::sqrt(momentumSq);

  NkFieldTrack built(Hep3Vector(1, 2, 3), 0.0, Hep3Vector(0.6, 0.0, 0.8),
                     250.0, mass, -1.0, Hep3Vector());
  NkFieldTrack fromMomentum = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, Hep3Vector(y[3], y[4], y[5]), mass, -1.0);
  NkFieldTrack loaded = built;
  loaded.LoadFromArray(y, 12);
  NkFieldTrack loadedGiven = built;
  loadedGiven.LoadFromArray(y, 9, momentumSq, 1.0 / momentum,
                            std::sqrt(momentumSq + mass * mass));
  NkFieldTrack checked = built;
  checked.LoadCheckedEnd(y, 9, momentumSq, 1.0 / momentum,
                         std::sqrt(momentumSq + mass * mass), 7.0);
  NkFieldTrack atRest = built;
  atRest.LoadFromArray(rest, 6);
  NkFieldTrack light('0');
  light = loaded;  // rest mass 0 kept
  NkFieldTrack scratch('0');

  const struct {
    const char* name;
    const NkFieldTrack& track;
  } cases[] = {{"constructed", built},
               {"from momentum", fromMomentum},
               {"loaded", loaded},
               {"loaded, values given", loadedGiven},
               {"checked end", checked},
               {"at rest", atRest},
               {"assigned, mass 0", light},
               {"scratch", scratch}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Hep3Vector p = c.track.GetMomentum();
    const double m = c.track.GetRestMass();
    const double pSq = (p.x() * p.x() + p.y() * p.y()) + p.z() * p.z();
    EXPECT_EQ(c.track.GetMomentumSquared(), pSq);
    EXPECT_EQ(c.track.GetMomentumMagnitude(), std::sqrt(pSq));
    EXPECT_EQ(c.track.GetInverseMomentum(), 1.0 / std::sqrt(pSq));
    EXPECT_EQ(c.track.GetTotalEnergy(), std::sqrt(pSq + m * m));
  }
  // A load's direction is the momentum times 1/|p|, the momentum at rest; a
  // constructor's is the one given, not normalised.
  for (const NkFieldTrack* track : {&loaded, &loadedGiven, &checked, &light}) {
    const Hep3Vector d = track->GetMomentumDirection();
    EXPECT_EQ(d.x(), y[3] * (1.0 / momentum));
    EXPECT_EQ(d.y(), y[4] * (1.0 / momentum));
    EXPECT_EQ(d.z(), y[5] * (1.0 / momentum));
  }
  EXPECT_EQ(atRest.GetMomentumDirection(), Hep3Vector());
  EXPECT_EQ(built.GetMomentumDirection(), Hep3Vector(0.6, 0.0, 0.8));
  NkFieldTrack copied = built;
  copied = loaded;
  EXPECT_EQ(copied.GetMomentumDirection(), loaded.GetMomentumDirection());
  copied = built;
  EXPECT_EQ(copied.GetMomentumDirection(), Hep3Vector(0.6, 0.0, 0.8));
}

}  // namespace
