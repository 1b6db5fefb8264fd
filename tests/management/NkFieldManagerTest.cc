#include "management/NkFieldManager.hh"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "chord/NkChordFinder.hh"
#include "fields/NkElectricField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManagerStore.hh"
#include "support/NkHelixReference.hh"
#include "support/NkTestSupport.hh"

namespace {

// Each test starts and ends with an empty registry.
class NkFieldManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { NkFieldManagerStore::Clean(); }
  void TearDown() override { NkFieldManagerStore::Clean(); }
  static const NkFieldManagerStore& Store() {
    return *NkFieldManagerStore::GetInstance();
  }
  NkUniformMagField field{Hep3Vector(0, 0, 0.001)};
};

// An electric field, to show where the energy flag comes from.
class StillElectricField : public NkElectricField {
 public:
  void GetFieldValue(const double*, double* value) const override {
    for (int i = 0; i < 6; ++i) value[i] = 0.0;
  }
};

// Counts its own destruction.
class CountedManager : public NkFieldManager {
 public:
  CountedManager(NkMagneticField* f, int* deaths)
      : NkFieldManager(f), fDeaths(deaths) {}
  ~CountedManager() override { ++*fDeaths; }

 private:
  int* fDeaths;
};

TEST_F(NkFieldManagerTest, MagneticFieldConstructorOwnsItsChordFinder) {
  auto* manager = new NkFieldManager(&field);
  EXPECT_EQ(manager->GetDetectorField(), &field);
  EXPECT_FALSE(manager->DoesFieldChangeEnergy());
  ASSERT_NE(manager->GetChordFinder(), nullptr);
  EXPECT_EQ(manager->GetChordFinder()->GetDriver()->GetMinimumStep(), 0.01);
  EXPECT_EQ(manager->GetDeltaOneStep(), 0.01);
  EXPECT_EQ(manager->GetDeltaIntersection(), 0.001);
  EXPECT_EQ(manager->GetEpsilonMin(), 5e-5);
  EXPECT_EQ(manager->GetEpsilonMax(), 0.001);
  manager->ConfigureForTrack(nullptr);
  delete manager;  // deletes its chord finder (the leak checks see it)
  EXPECT_TRUE(Store().empty());
}

TEST_F(NkFieldManagerTest, CallersChordFinderIsNotOwned) {
  StillElectricField electric;
  NkChordFinder* callers = new NkChordFinder(&field);
  {
    auto* manager = new NkFieldManager(&electric, callers, false);
    EXPECT_TRUE(manager->DoesFieldChangeEnergy());  // the field's answer
    delete manager;
  }
  EXPECT_EQ(callers->GetDeltaChord(), 0.25);  // still alive

  auto* noField = new NkFieldManager(nullptr, callers, true);
  EXPECT_TRUE(noField->DoesFieldChangeEnergy());  // the flag
  EXPECT_FALSE(noField->SetDetectorField(nullptr));
  EXPECT_FALSE(noField->DoesFieldChangeEnergy());
  EXPECT_FALSE(noField->SetDetectorField(&electric));
  EXPECT_TRUE(noField->DoesFieldChangeEnergy());
  EXPECT_EQ(noField->GetChordFinder(), callers);

  // Replacing the caller's chord finder leaves it alone; the new one is
  // owned and replaced in turn.
  noField->CreateChordFinder(&field);
  EXPECT_NE(noField->GetChordFinder(), callers);
  noField->CreateChordFinder(&field);
  delete noField;
  delete callers;
}

TEST_F(NkFieldManagerTest, SettersRefuseNonPositiveValues) {
  auto* manager = new NkFieldManager(&field);
  nktest::StreamCapture err(Nkcerr);
  for (double bad : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
    manager->SetDeltaOneStep(bad);
    manager->SetDeltaIntersection(bad);
    manager->SetEpsilonMin(bad);
    manager->SetEpsilonMax(bad);
  }
  EXPECT_EQ(manager->GetDeltaOneStep(), 0.01);
  EXPECT_EQ(manager->GetDeltaIntersection(), 0.001);
  EXPECT_EQ(manager->GetEpsilonMin(), 5e-5);
  EXPECT_EQ(manager->GetEpsilonMax(), 0.001);
  EXPECT_NE(err.Text().find("NkFieldManager::SetEpsilonMax"),
            std::string::npos);
  manager->SetDeltaOneStep(0.02);
  manager->SetDeltaIntersection(0.002);
  manager->SetEpsilonMin(1e-6);
  manager->SetEpsilonMax(1e-2);
  EXPECT_EQ(manager->GetDeltaOneStep(), 0.02);
  EXPECT_EQ(manager->GetDeltaIntersection(), 0.002);
  EXPECT_EQ(manager->GetEpsilonMin(), 1e-6);
  EXPECT_EQ(manager->GetEpsilonMax(), 1e-2);
}

// The particle goes to the equation from the track: a 100 MeV/c
// antiproton then follows its own helix (the equation started with another
// particle), and a track without a charge is refused and changes nothing.
TEST_F(NkFieldManagerTest, PrepareForParticleGivesTheForceTheTracksParticle) {
  const double mass = 938.272 * CLHEP::MeV;
  const Hep3Vector momentum(60.0 * CLHEP::MeV, 0.0, 80.0 * CLHEP::MeV);
  auto* manager = new NkFieldManager(&field);
  NkEquationOfMotion* equation = manager->GetChordFinder()->GetDriver()
                                     ->GetStepper()->GetEquationOfMotion();
  equation->SetChargeMomentumMass(+1.0, 1000.0 * CLHEP::MeV, 0.511 * CLHEP::MeV);

  NkFieldTrack track = NkFieldTrack::FromMomentum(Hep3Vector(), 0.0, momentum,
                                                  mass, -1.0);
  ASSERT_TRUE(manager->PrepareForParticle(track));
  const double length = 500.0 * CLHEP::mm, accuracy = 1e-8;
  while (track.GetCurveLength() < length) {
    manager->GetChordFinder()->AdvanceChordLimited(
        track, length - track.GetCurveLength(), accuracy, Hep3Vector(), 0.0);
  }
  const nktest::HelixReference helix(Hep3Vector(), momentum, -1.0,
                                     Hep3Vector(0, 0, 0.001));
  const double epsPos = 100.0 * accuracy * length;
  EXPECT_TRUE(nktest::VectorsNear(track.GetPosition(), helix.Position(length),
                                  epsPos));

  struct Refused {
    const char* name;
    NkFieldTrack track;
  };
  const Refused refused[] = {
      {"charge never set", NkFieldTrack(Hep3Vector(), Hep3Vector(0, 0, 1), 0.0,
                                        10.0, mass, 0.0)},
      {"charge not a number",
       NkFieldTrack::FromMomentum(Hep3Vector(), 0.0, momentum, mass, std::nan(""))},
      {"infinite momentum",
       NkFieldTrack::FromMomentum(Hep3Vector(), 0.0,
                                  Hep3Vector(0, 0, HUGE_VAL), mass, 1.0)},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    nktest::RecordingHandler handler;
    EXPECT_FALSE(manager->PrepareForParticle(r.track));
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].severity, kNkEventAbort);
    EXPECT_EQ(handler.reports[0].origin, "NkFieldManager::PrepareForParticle()");
  }
  // The antiproton is still the equation's particle.
  double y[kStateArrayLength] = {0, 0, 0, 100.0, 0, 0};
  double dydx[kStateArrayLength];
  equation->RightHandSide(y, dydx);
  EXPECT_NEAR(dydx[4], +CLHEP::c_light * 0.001, 1e-12);  // -(x^ x z^) = +y^

  NkFieldManager bare(nullptr, nullptr, false);
  nktest::RecordingHandler handler;
  EXPECT_FALSE(bare.PrepareForParticle(track));
  EXPECT_EQ(handler.reports.size(), 1u);
  delete manager;
}

TEST_F(NkFieldManagerTest, RegistryKeepsOrderAndCleans) {
  EXPECT_EQ(NkFieldManagerStore::GetInstance(),
            NkFieldManagerStore::GetInstance());
  int deaths = 0;
  auto* a = new CountedManager(&field, &deaths);
  auto* b = new CountedManager(&field, &deaths);
  auto* c = new CountedManager(&field, &deaths);
  ASSERT_EQ(Store().size(), 3u);
  EXPECT_EQ(Store()[0], a);
  EXPECT_EQ(Store()[2], c);

  delete b;
  ASSERT_EQ(Store().size(), 2u);
  EXPECT_EQ(Store()[0], a);
  EXPECT_EQ(Store()[1], c);

  auto* unlisted = new NkFieldManager(&field);
  NkFieldManagerStore::DeRegister(unlisted);
  NkFieldManagerStore::DeRegister(unlisted);  // not listed: nothing happens
  EXPECT_EQ(Store().size(), 2u);
  delete unlisted;

  NkFieldManagerStore::Register(a);  // listed twice, deleted once
  NkFieldManagerStore::Clean();
  EXPECT_TRUE(Store().empty());
  EXPECT_EQ(deaths, 3);

  auto* later = new NkFieldManager(&field);
  ASSERT_EQ(Store().size(), 1u);
  EXPECT_EQ(Store()[0], later);
}

// A manager listed twice leaves the registry entirely when it is deleted: a
// leftover entry would make Clean delete it a second time (a use after free
// at exit, which the sanitizer and memory-check runs of the suite see).
TEST_F(NkFieldManagerTest, DeRegisterRemovesEveryEntry) {
  int deaths = 0;
  auto* twice = new CountedManager(&field, &deaths);
  auto* once = new CountedManager(&field, &deaths);
  NkFieldManagerStore::Register(twice);
  NkFieldManagerStore::Register(twice);
  ASSERT_EQ(Store().size(), 4u);
  delete twice;
  ASSERT_EQ(Store().size(), 1u);
  EXPECT_EQ(Store()[0], once);
  NkFieldManagerStore::Clean();
  EXPECT_EQ(deaths, 2);
  EXPECT_TRUE(Store().empty());
}

TEST_F(NkFieldManagerTest, ClearAllChordFindersStateResetsEstimates) {
  auto* withFinder = new NkFieldManager(&field);
  new NkFieldManager(nullptr, nullptr, false);  // no chord finder: skipped
  NkChordFinder* finder = withFinder->GetChordFinder();
  finder->GetDriver()->GetStepper()->GetEquationOfMotion()
      ->SetChargeMomentumMass(1.0, 100.0, 938.0);
  NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(1, 0, 0), 5.0, 938.0, 1.0,
                     Hep3Vector());
  finder->AdvanceChordLimited(track, 1e4, 1e-5, Hep3Vector(), 0.0);
  ASSERT_LT(finder->GetUnconstrainedStepEstimate(), kNkNotSet);
  const int calls = finder->GetNoCalls();

  NkFieldManagerStore::ClearAllChordFindersState();
  EXPECT_EQ(finder->GetUnconstrainedStepEstimate(), 1.7976931348623157e308);
  EXPECT_EQ(finder->GetNoCalls(), calls);
  EXPECT_EQ(finder->GetDeltaChord(), 0.25);
}

// Each thread has its own registry: a manager is listed where it was built,
// the thread's end deletes what it left, and Clean or the step-estimate reset
// on one thread leave the other threads' managers alone.
TEST_F(NkFieldManagerTest, EveryThreadHasItsOwnRegistry) {
  int deaths = 0;
  auto* mine = new CountedManager(&field, &deaths);
  NkChordFinder* myFinder = mine->GetChordFinder();
  myFinder->GetDriver()->GetStepper()->GetEquationOfMotion()
      ->SetChargeMomentumMass(1.0, 100.0, 938.0);
  NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(1, 0, 0), 5.0, 938.0, 1.0,
                     Hep3Vector());
  myFinder->AdvanceChordLimited(track, 1e4, 1e-5, Hep3Vector(), 0.0);
  const double myEstimate = myFinder->GetUnconstrainedStepEstimate();
  ASSERT_LT(myEstimate, kNkNotSet);

  const NkFieldManagerStore* otherStore = nullptr;
  size_t otherSize = 0;
  int deathsAfterOtherClean = -1;
  std::thread other([&] {
    otherStore = NkFieldManagerStore::GetInstance();
    new CountedManager(&field, &deaths);
    new CountedManager(&field, &deaths);  // left to the thread's end
    otherSize = NkFieldManagerStore::GetInstance()->size();
    NkFieldManagerStore::ClearAllChordFindersState();
    NkFieldManagerStore::Clean();
    deathsAfterOtherClean = deaths;
    new CountedManager(&field, &deaths);
  });
  other.join();
  EXPECT_NE(otherStore, NkFieldManagerStore::GetInstance());
  EXPECT_EQ(otherSize, 2u);
  EXPECT_EQ(deathsAfterOtherClean, 2);  // its own two, not this thread's
  EXPECT_EQ(deaths, 3);                 // the third went at the thread's end
  ASSERT_EQ(Store().size(), 1u);
  EXPECT_EQ(Store()[0], mine);
  EXPECT_EQ(myFinder->GetUnconstrainedStepEstimate(), myEstimate);
  NkFieldManagerStore::Clean();
  EXPECT_EQ(deaths, 4);
}

// A manager deleted on another thread than its own leaves its own thread's
// registry; one that belongs to another thread is not registered again,
// since both registries would delete it.
TEST_F(NkFieldManagerTest, ManagerDeletedOrRegisteredOnAnotherThread) {
  int deaths = 0;
  auto* handedOver = new CountedManager(&field, &deaths);
  auto* kept = new CountedManager(&field, &deaths);
  size_t otherSize = 99;
  std::thread other([&] {
    nktest::RecordingHandler handler;
    NkFieldManagerStore::Register(kept);
    otherSize = NkFieldManagerStore::GetInstance()->size();
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].origin, "NkFieldManagerStore::Register()");
    EXPECT_EQ(handler.reports[0].severity, kNkWarning);
    delete handedOver;
  });
  other.join();
  EXPECT_EQ(otherSize, 0u);
  EXPECT_EQ(deaths, 1);
  ASSERT_EQ(Store().size(), 1u);
  EXPECT_EQ(Store()[0], kept);
  NkFieldManagerStore::Clean();  // kept is deleted once, here
  EXPECT_EQ(deaths, 2);
}

}  // namespace
