#include "fields/NkCachedMagneticField.hh"

#include <gtest/gtest.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkMag_EqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkLineCurrentMagField.hh"
#include "host/NkIos.hh"
#include "support/NkChordTracking.hh"
#include "support/NkTestSupport.hh"
#include "track/NkFieldTrack.hh"

namespace {

using nktest::VectorsNear;

// A field that changes from point to point, so that a reused value shows.
class NkCachedMagneticFieldTest : public ::testing::Test {
 protected:
  NkLineCurrentMagField fInner{1.0 * CLHEP::tesla * CLHEP::m};
  NkCountingField fCounted{&fInner};

  Hep3Vector Ask(const NkField& field, double x, double y, double z) {
    const double point[4] = {x, y, z, 0.0};
    double value[kMaxFieldComponents] = {};
    field.GetFieldValue(point, value);
    return Hep3Vector(value[0], value[1], value[2]);
  }
  Hep3Vector Direct(double x, double y, double z) {
    return Ask(fInner, x, y, z);
  }
};

TEST_F(NkCachedMagneticFieldTest, ReusesOnlyStrictlyInsideTheThreshold) {
  NkCachedMagneticField cached(&fCounted, 1.0 * CLHEP::mm);
  EXPECT_EQ(Ask(cached, 10, 0, 0), Direct(10, 0, 0));
  EXPECT_EQ(Ask(cached, 10, 0, 0), Direct(10, 0, 0));
  EXPECT_EQ(cached.GetCallCount(), 2);
  EXPECT_EQ(cached.GetEvaluationCount(), 1);

  // Inside: the value of (10, 0, 0) comes back; the time is not compared.
  const double point[4] = {10.6, 0.0, 0.7, 99.0};
  double value[kMaxFieldComponents] = {};
  cached.GetFieldValue(point, value);
  EXPECT_EQ(Hep3Vector(value[0], value[1], value[2]), Direct(10, 0, 0));
  EXPECT_EQ(cached.GetEvaluationCount(), 1);

  // Exactly at the threshold: evaluates again.
  EXPECT_EQ(Ask(cached, 10, 1, 0), Direct(10, 1, 0));
  EXPECT_EQ(cached.GetEvaluationCount(), 2);
  EXPECT_EQ(fCounted.GetEvaluationCount(), 2);
  EXPECT_EQ(cached.GetCallCount(), 4);
}

TEST_F(NkCachedMagneticFieldTest, ZeroThresholdNeverReuses) {
  NkCachedMagneticField cached(&fCounted, 0.0);
  for (int i = 0; i < 3; ++i) Ask(cached, 5, 5, 5);
  EXPECT_EQ(cached.GetEvaluationCount(), 3);
  EXPECT_EQ(fCounted.GetEvaluationCount(), 3);
}

TEST_F(NkCachedMagneticFieldTest, FirstCallEvaluatesWhateverTheThreshold) {
  NkCachedMagneticField cached(&fCounted, 1e300);
  EXPECT_EQ(Ask(cached, 0, 3, 0), Direct(0, 3, 0));
  EXPECT_EQ(cached.GetEvaluationCount(), 1);
  EXPECT_EQ(Ask(cached, 1e3, -1e3, 0), Direct(0, 3, 0));
  EXPECT_EQ(cached.GetEvaluationCount(), 1);
}

TEST_F(NkCachedMagneticFieldTest, HitWritesOnlyThreeSlots) {
  NkCachedMagneticField cached(&fCounted, 1.0);
  Ask(cached, 2, 0, 0);
  const double point[4] = {2, 0, 0, 0};
  double value[kMaxFieldComponents];
  for (double& v : value) v = -7.0;
  cached.GetFieldValue(point, value);
  for (int i = 3; i < kMaxFieldComponents; ++i) EXPECT_EQ(value[i], -7.0);
}

// Copy and assignment take the cache but start their own counters.
TEST_F(NkCachedMagneticFieldTest, CopyAndAssignmentKeepCacheResetCounters) {
  NkCachedMagneticField source(&fCounted, 1.0 * CLHEP::mm);
  Ask(source, 20, 0, 0);
  Ask(source, 20, 0, 0);

  NkCachedMagneticField copy(source);
  NkLineCurrentMagField other(5.0);
  NkCachedMagneticField assigned(&other, 0.0);
  Ask(assigned, 1, 1, 1);
  assigned = source;

  for (NkCachedMagneticField* f : {&copy, &assigned}) {
    EXPECT_EQ(f->GetCallCount(), 0);
    EXPECT_EQ(f->GetEvaluationCount(), 0);
    EXPECT_EQ(Ask(*f, 20.5, 0, 0), Direct(20, 0, 0));
    EXPECT_EQ(f->GetCallCount(), 1);
    EXPECT_EQ(f->GetEvaluationCount(), 0);
    // The wrapped field and threshold came along too.
    EXPECT_EQ(Ask(*f, 40, 0, 0), Direct(40, 0, 0));
    EXPECT_EQ(f->GetEvaluationCount(), 1);
  }
  EXPECT_EQ(source.GetCallCount(), 2);

  const NkCachedMagneticField& alias = assigned;
  assigned = alias;  // self-assignment changes nothing
  EXPECT_EQ(assigned.GetCallCount(), 2);
}

TEST_F(NkCachedMagneticFieldTest, ReportStatistics) {
  NkCachedMagneticField cached(&fCounted, 1.0);
  Ask(cached, 0, 0, 0);
  Ask(cached, 0, 0, 0.5);
  Ask(cached, 0, 0, 3);
  nktest::StreamCapture out(Nkcout);
  cached.ReportStatistics();
  EXPECT_EQ(out.Text(),
            " Cached field: \n"
            "   Number of calls:        3\n"
            "   Number of evaluations : 2\n");
}

// Around the detector solenoid inside a chord-finder track: a 1 mm cache
// saves evaluations and keeps the track within the accuracy asked.
TEST(NkCachedMagneticField, SavesEvaluationsAlongASolenoidTrack) {
  NkDELPHIMagField solenoid;
  NkCountingField counted(&solenoid);
  NkCachedMagneticField cached(&counted, 1.0 * CLHEP::mm);
  const double mass = 139.57 * CLHEP::MeV;
  const double eps = 1e-5;
  const double length = 2.0 * CLHEP::m;
  const NkFieldTrack start(Hep3Vector(0, 0, 0), 0.0,
                           Hep3Vector(0.8, 0.1, 0.6).unit(), 0.3 * CLHEP::GeV,
                           mass, +1.0, Hep3Vector(0, 0, 0));

  auto track = [&](NkMagneticField* field, long& evaluations) {
    NkChordFinder finder(field, 0.01 * CLHEP::mm);
    static_cast<NkMag_EqRhs*>(
        finder.GetDriver()->GetStepper()->GetEquationOfMotion())
        ->SetChargeMomentumMass(+1.0, start.GetMomentum().mag(), mass);
    counted.ResetEvaluationCount();
    NkFieldTrack moved = start;
    nktest::AdvanceThrough(finder, moved, length, eps);
    evaluations = counted.GetEvaluationCount();
    return moved;
  };
  long direct = 0, throughCache = 0;
  const NkFieldTrack exact = track(&counted, direct);
  const NkFieldTrack approximate = track(&cached, throughCache);

  EXPECT_EQ(cached.GetEvaluationCount(), throughCache);
  // A step's evaluation points lie tens of mm apart; what the cache saves
  // are the repeated lookups at one point (start, half point) and near it.
  EXPECT_LT(throughCache * 4, direct * 3)
      << "evaluations: direct " << direct << ", cached " << throughCache;
  const double epsPos = eps * length;
  EXPECT_TRUE(
      VectorsNear(approximate.GetPosition(), exact.GetPosition(), epsPos));
  // The momentum error adds up over the steps of the curling track: twice
  // the relative accuracy asked.
  EXPECT_TRUE(VectorsNear(approximate.GetMomentum(), exact.GetMomentum(),
                          2.0 * eps * start.GetMomentum().mag()));
}

}  // namespace
