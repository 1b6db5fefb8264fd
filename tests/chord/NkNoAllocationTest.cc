// The advance path allocates nothing: this test binary replaces the global
// operator new and counts the allocations made during a loop of advances.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "chord/NkCrossingLocator.hh"
#include "chord/NkCrossingTransport.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "host/NkException.hh"
#include "management/NkFieldManager.hh"
#include "steppers/NkClassicalRK4.hh"
#include "steppers/NkEmbeddedRK54.hh"
#include "steppers/NkJacobianStepper.hh"

namespace {
bool gCounting = false;
long gAllocations = 0;
}  // namespace

// malloc and free are the matching pair behind these replacements; the
// compiler cannot see that and warns about mixing them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(NkAdvancePath, AllocatesNothing) {
  NkUniformMagField field(Hep3Vector(0.1, 0.0, 1.5) * CLHEP::tesla);
  auto* manager = new NkFieldManager(&field);
  NkChordFinder* chordFinder = manager->GetChordFinder();
  chordFinder->GetDriver()->GetStepper()->GetEquationOfMotion()
      ->SetChargeMomentumMass(-1.0, 500.0, 105.66);
  NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(0.6, 0.0, 0.8), 400.0,
                     105.66, -1.0, Hep3Vector());
  NkFieldTrack other = track;

  gAllocations = 0;
  gCounting = true;
  double advanced = 0.0;
  for (int i = 0; i < 2000; ++i) {
    // Alternating accuracies take both the quick and the accurate path,
    // the second half with |p| held.
    if (i == 1000) manager->SetHoldMomentumMagnitude(true);
    advanced += chordFinder->AdvanceChordLimited(
        track, 200.0, (i % 2) ? 1e-4 : 1e-9, Hep3Vector(), 0.0);
    chordFinder->GetDriver()->AccurateAdvance(other, 50.0, 1e-6, 5.0);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  EXPECT_GT(advanced, 0.0);
  delete manager;
}


// Locating the crossings of the steps of a track with layers, one long
// step that needs curve points included, allocates nothing either.
TEST(NkCrossingLocatorPath, AllocatesNothing) {
  NkUniformMagField field(Hep3Vector(0.0, 0.0, 2.0) * CLHEP::tesla);
  auto* manager = new NkFieldManager(&field);
  NkChordFinder* chordFinder = manager->GetChordFinder();
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, Hep3Vector(300.0, 0.0, 100.0), 139.57, -1.0);
  manager->PrepareForParticle(track);
  NkCrossingLocator locator(chordFinder);
  const NkCrossingSurface layers[] = {NkCrossingSurface::Cylinder(50.0),
                                      NkCrossingSurface::Cylinder(200.0)};
  NkStepCrossings crossings;

  gAllocations = 0;
  gCounting = true;
  int hits = 0;
  for (int i = 0; i < 200; ++i) {
    const NkFieldTrack before = track;
    chordFinder->AdvanceChordLimited(track, i == 0 ? 400.0 : 50.0, 1e-5,
                                     Hep3Vector(), 0.0);
    for (const NkCrossingSurface& layer : layers) {
      locator.FindAllCrossings(layer, before, track, crossings);
      hits += crossings.count;
      hits += locator.FindNextCrossing(layer, before, track,
                                       before.GetCurveLength()).found;
    }
  }
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  EXPECT_GT(hits, 0);
  delete manager;
}

// Counts the reports it receives and keeps nothing, so that it allocates
// nothing itself.
class CountingHandler : public NkExceptionHandler {
 public:
  void Notify(const char*, const char*, NkExceptionSeverity,
              const std::string&, const std::string&) override {
    ++reports;
  }
  long reports = 0;
};

// The warning path too: an electron of 1 keV/c across 1e4 T (radius 3.3e-7
// mm) is stuck at the 0.01 mm minimum step, and every advance misses the
// accuracy.  Its warnings, those issued (in full, then at tenfold counts)
// and those only counted, allocate nothing once the first has been made.
TEST(NkAdvancePath, WarningsAllocateNothing) {
  NkUniformMagField field(Hep3Vector(0, 0, 1e4 * CLHEP::tesla));
  NkMag_UsualEqRhs equation(&field);
  const double p = 1.0 * CLHEP::keV, mass = 0.51099895 * CLHEP::MeV;
  equation.SetChargeMomentumMass(-1.0, p, mass);
  NkClassicalRK4 stepper(&equation, 6);
  NkChordFinder chordFinder(new NkMagInt_Driver(0.01, &stepper, 6, 1));
  NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(1, 0, 0),
                     std::sqrt(p * p + mass * mass) - mass, mass, -1.0,
                     Hep3Vector());
  NkFieldTrack other = track;

  CountingHandler handler;
  NkExceptionHandler* previous = NkSetExceptionHandler(&handler);
  // The first reports grow the texts passed to the handler.
  chordFinder.AdvanceChordLimited(track, 1.0, 1e-6, Hep3Vector(), 0.0);
  const long reportsBefore = handler.reports;
  gAllocations = 0;
  gCounting = true;
  for (int i = 0; i < 300; ++i) {
    chordFinder.AdvanceChordLimited(track, 1.0, 1e-6, Hep3Vector(), 0.0);
    chordFinder.GetDriver()->AccurateAdvance(other, 1.0, 1e-6);
  }
  gCounting = false;
  NkSetExceptionHandler(previous);
  EXPECT_EQ(gAllocations, 0);
  // Reports were issued while counting: the full ones and the 100th.
  EXPECT_GT(handler.reports - reportsBefore, 10);
  EXPECT_GT(chordFinder.GetDriver()->GetInaccurateSubSteps(), 0);
}

// The same with the Jacobian carried, its gradient term by differences, and
// asked for after every advance.
TEST(NkAdvancePath, AllocatesNothingWithTheJacobianCarried) {
  NkDELPHIMagField field;
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(-1.0, 500.0, 105.66);
  NkEmbeddedRK54 stepper(&equation);
  NkJacobianStepper carrier(&stepper, stepper.LastStepFields());
  carrier.SetFieldGradient(true);
  NkChordFinder chordFinder(&field, 0.01 * CLHEP::mm, &carrier);
  NkFieldTrack track(Hep3Vector(), 0.0, Hep3Vector(0.6, 0.0, 0.8), 400.0,
                     105.66, -1.0, Hep3Vector());
  carrier.Reset(track);
  NkFreeJacobian J;

  gAllocations = 0;
  gCounting = true;
  int answered = 0;
  for (int i = 0; i < 200; ++i) {
    chordFinder.AdvanceChordLimited(track, 20.0, (i % 2) ? 1e-4 : 1e-9,
                                    Hep3Vector(), 0.0);
    if (carrier.GetJacobian(track, J)) ++answered;
  }
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  EXPECT_EQ(answered, 200);
}

// The Jacobian and covariance at the crossings of layers: the carrier
// without the gradient term, the locator and the partial steps to each
// crossing allocate nothing.
TEST(NkCrossingLocatorPath, AllocatesNothingWithTheCovarianceAtEachCrossing) {
  NkDELPHIMagField field;
  NkMag_UsualEqRhs equation(&field);
  NkEmbeddedRK54 stepper(&equation);
  NkEmbeddedRK54 second(&equation);
  NkJacobianStepper carrier(&stepper, stepper.LastStepFields());
  NkChordFinder chordFinder(&field, 0.01 * CLHEP::mm, &carrier);
  NkCrossingTransport transport(&carrier, &second, 0.01 * CLHEP::mm);
  NkCrossingLocator locator(transport.CrossingChordFinder());
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      Hep3Vector(), 0.0, Hep3Vector(300.0, 0.0, 100.0), 105.66, -1.0);
  equation.SetChargeMomentumMass(-1.0, track.GetMomentum().mag(), 105.66);
  const NkSurfaceFrame layers[] = {
      NkSurfaceFrame::Cylinder(50.0, Hep3Vector(), Hep3Vector(0, 0, 1)),
      NkSurfaceFrame::Cylinder(200.0, Hep3Vector(), Hep3Vector(0, 0, 1))};
  NkSurfaceFrame::BoundMatrix C{};
  for (int i = 0; i < NkSurfaceFrame::kBound; ++i) C.m[i][i] = 1e-4;
  carrier.Reset(track);
  transport.Start(track,
                  NkSurfaceFrame::Curvilinear(track.GetPosition(),
                                              track.GetMomentumDirection()),
                  C);
  NkStepCrossings crossings;
  NkCrossingTransport::AtSurface at;

  gAllocations = 0;
  gCounting = true;
  int answered = 0;
  for (int i = 0; i < 100; ++i) {
    const NkFieldTrack before = track;
    chordFinder.AdvanceChordLimited(track, 20.0, 1e-6, Hep3Vector(), 0.0);
    for (const NkSurfaceFrame& layer : layers) {
      locator.FindAllCrossings(layer.CrossingSurface(), before, track,
                               crossings);
      for (int k = 0; k < crossings.count; ++k) {
        answered += transport.AtCrossing(layer, crossings.crossings[k].state, at);
      }
    }
    transport.StepStarts(track);
  }
  gCounting = false;
  EXPECT_EQ(gAllocations, 0);
  EXPECT_GT(answered, 1);
}

}  // namespace
