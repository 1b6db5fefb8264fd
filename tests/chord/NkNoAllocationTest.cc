// The advance path allocates nothing: this test binary replaces the global
// operator new and counts the allocations made during a loop of advances.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include <CLHEP/Units/SystemOfUnits.h>

#include "chord/NkChordFinder.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkDELPHIMagField.hh"
#include "fields/NkUniformMagField.hh"
#include "management/NkFieldManager.hh"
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

}  // namespace
