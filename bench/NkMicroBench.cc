// Micro benchmarks: one Stepper call of every stepper in each field, the
// equation's RightHandSide alone, and one evaluation of each field.
#include <benchmark/benchmark.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "NkBenchRegistry.hh"
#include "NkBenchSupport.hh"

namespace nkbench {
namespace {

// A state inside the solenoid, 1 GeV/c, and a step of about the length the
// chord limit allows there.
const double kStepLength = 50.0 * CLHEP::mm;
// Position in mm, then momentum in MeV/c: sqrt(750^2 + 433^2 + 500^2) = 999.99, which agrees with
// the 1000.0 given to SetChargeMomentumMass. Change the two together.
void SampleState(double y[kStateArrayLength]) {
  const double state[kStateArrayLength] = {
      300.0, 200.0, 400.0, 750.0, 433.0, 500.0, 0.0, 1.5, 0.0, 0.0, 0.0, 0.0};
  for (int i = 0; i < kStateArrayLength; ++i) y[i] = state[i];
}

void StepperCall(benchmark::State& state, const StepperEntry* entry,
                 const FieldEntry* field) {
  // Evaluations per call, counted once outside the timed loop.
  NkCountingField counter(field->field);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  double yOut[kStateArrayLength] = {}, yErr[kStateArrayLength] = {};
  SampleState(y);
  long evaluations = 0;
  {
    // The counting set-up has its own equation and stepper, so the timed one below works on the
    // bare field.
    NkMag_UsualEqRhs equation(&counter);
    equation.SetChargeMomentumMass(-1.0, 1000.0, 105.6583755);
    NkMagIntegratorStepper* stepper = entry->make(&equation);
    stepper->RightHandSide(y, dydx);
    // Drops the evaluation spent on the starting derivative, since Stepper receives dydx
    // ready-made; evals is then the cost of the Stepper call alone.
    counter.ResetEvaluationCount();
    stepper->Stepper(y, dydx, kStepLength, yOut, yErr);
    evaluations = counter.GetEvaluationCount();
    delete stepper;
  }

  NkMag_UsualEqRhs equation(const_cast<NkMagneticField*>(field->field));
  equation.SetChargeMomentumMass(-1.0, 1000.0, 105.6583755);
  NkMagIntegratorStepper* stepper = entry->make(&equation);
  // Computed once, ahead of the timing. The loop repeats the same step from the same y and dydx,
  // and yOut is not fed back.
  stepper->RightHandSide(y, dydx);
  for (auto _ : state) {
    stepper->Stepper(y, dydx, kStepLength, yOut, yErr);
    benchmark::DoNotOptimize(yOut);
    benchmark::DoNotOptimize(yErr);
    // Makes the compiler treat the results as written to memory, so that repeated identical calls
    // are not dropped.
    benchmark::ClobberMemory();
  }
  state.counters["evals"] = static_cast<double>(evaluations);
  delete stepper;
}

void RightHandSideCall(benchmark::State& state, const FieldEntry* field) {
  NkMag_UsualEqRhs equation(const_cast<NkMagneticField*>(field->field));
  equation.SetChargeMomentumMass(-1.0, 1000.0, 105.6583755);
  double y[kStateArrayLength], dydx[kStateArrayLength] = {};
  SampleState(y);
  for (auto _ : state) {
    equation.RightHandSide(y, dydx);
    benchmark::DoNotOptimize(dydx);
    benchmark::ClobberMemory();
  }
  // A fixed figure, not a count: one call is taken as one field evaluation.
  state.counters["evals"] = 1.0;
}

void FieldCall(benchmark::State& state, const FieldEntry* field) {
  // The same position as in SampleState, with 1.5 as the time.
  double point[4] = {300.0, 200.0, 400.0, 1.5};
  // Sized by kMaxFieldComponents and not by three, to leave room for a field that writes more than
  // a magnetic vector.
  double value[kMaxFieldComponents] = {};
  for (auto _ : state) {
    field->field->GetFieldValue(point, value);
    benchmark::DoNotOptimize(value);
    benchmark::ClobberMemory();
  }
  state.counters["evals"] = 1.0;
}

}  // namespace

void RegisterMicroBenchmarks() {
  // Plain evaluation covers AllFields(), while the equation and the steppers below run on
  // Fields(). The entries are passed by address and must live until the benchmarks run.
  for (const FieldEntry& field : AllFields()) {
    benchmark::RegisterBenchmark(("Field/" + field.name).c_str(), FieldCall,
                                 &field);
  }
  for (const FieldEntry& field : Fields()) {
    benchmark::RegisterBenchmark(("RightHandSide/" + field.name).c_str(),
                                 RightHandSideCall, &field);
    for (const StepperEntry& stepper : Steppers()) {
      benchmark::RegisterBenchmark(
          ("Stepper/" + stepper.name + "/" + field.name).c_str(), StepperCall,
          &stepper, &field);
    }
  }
}

}  // namespace nkbench
