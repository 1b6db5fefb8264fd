// No stepper allocates on the heap inside Stepper or DistChord.  This
// executable replaces the global operator new to count allocations.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>

#include <CLHEP/Units/SystemOfUnits.h>

#include "equations/NkMag_UsualEqRhs.hh"
#include "host/NkIos.hh"
#include "support/NkStepperCatalogue.hh"
#include "support/NkStepperTestFields.hh"
#include "support/NkTestSupport.hh"

namespace {
long gAllocations = 0;

// Kept out of line so that the compiler does not pair the malloc and free
// below with the operators they serve.
[[gnu::noinline]] void* CountedAllocate(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void CountedRelease(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void operator delete(void* p) noexcept { CountedRelease(p); }
void operator delete[](void* p) noexcept { CountedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { CountedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedRelease(p); }

namespace {

// Counts reports and keeps nothing: a host handler that allocates nothing,
// so that what is counted is the library's own.
class CountingHandler : public NkExceptionHandler {
 public:
  CountingHandler() : fPrevious(NkSetExceptionHandler(this)) {}
  ~CountingHandler() override { NkSetExceptionHandler(fPrevious); }
  void Notify(const char*, const char*, NkExceptionSeverity,
              const std::string&, const std::string&) override {
    ++reports;
  }
  long reports = 0;

 private:
  NkExceptionHandler* fPrevious;
};

class StepperAllocation
    : public ::testing::TestWithParam<nktest::StepperEntry> {
 protected:
  nktest::StreamCapture fOut{Nkcout};
  // The gradient makes the steppers that take the field as constant
  // report; their reports allocate nothing either.
  CountingHandler fHandler;
};

TEST_P(StepperAllocation, StepAndChordAllocateNothing) {
  // A field with a gradient, so that every branch of every step is taken.
  nktest::QuadrupoleTestField field(0.004 * CLHEP::tesla / CLHEP::mm,
                                    1.0 * CLHEP::tesla);
  NkMag_UsualEqRhs equation(&field);
  equation.SetChargeMomentumMass(+1.0, 100.0 * CLHEP::MeV, 938.272);
  std::unique_ptr<NkMagIntegratorStepper> stepper(GetParam().make(&equation));

  double y[kStateArrayLength] = {30.0, 20.0, 0.0, 80.0, 30.0, 50.0};
  double dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  equation.RightHandSide(y, dydx);

  const long before = gAllocations;
  // Short and long steps: the mixed stepper takes both of its branches.
  for (double h : {5.0 * CLHEP::mm, 2000.0 * CLHEP::mm}) {
    stepper->Stepper(y, dydx, h, yOut, yErr);
    stepper->DistChord();
  }
  EXPECT_EQ(gAllocations - before, 0);
}

INSTANTIATE_TEST_SUITE_P(All, StepperAllocation,
                         ::testing::ValuesIn(nktest::AllSteppers()),
                         nktest::CaseName());

}  // namespace
