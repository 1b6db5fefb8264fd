// What a chord step costs, and the tracks chord steps are judged by.
//
// StepCost/<stepper>: one chord step as the chord finder makes it (the
// start derivative when the stepper asks for one, the step, its chord
// distance and the next step's scale), advancing along a circle in a
// uniform 2 T field that a stepper reads through the ordinary virtual
// lookup.  StepCost/Field times that lookup alone, so that the work beyond
// the field evaluations is time - evals x field (bench/report does this).
//
// Rows/<track>/<stepper>/eps...: the host loop (AdvanceChordLimited, delta
// chord 0.25 mm, |p| held as nktrack and the Python module hold it) at
// fixed relative accuracies in half decades; bench/report picks, for each
// track and end-point error of ROW_TARGETS, the cheapest run at or below
// that error.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "NkBenchRegistry.hh"
#include "NkBenchSupport.hh"

namespace nkbench {
namespace {

// A uniform field as cheap as a lookup can be: three stores behind the
// virtual call every stepper makes.
class FlatField : public NkMagneticField {
 public:
  void GetFieldValue(const double* /*point*/, double* field) const override {
    field[0] = 0.0;
    field[1] = 0.0;
    field[2] = kFieldZ;
  }

 private:
  static const double kFieldZ;
};
const double FlatField::kFieldZ = 2.0 * CLHEP::tesla;
const FlatField gFlat;

// 1 GeV/c mu- perpendicular to the field, and a step of about the length
// the 0.25 mm chord limit allows on its 1.67 m radius.
const double kStepLength = 50.0 * CLHEP::mm;
const double kMomentum = 1000.0 * CLHEP::MeV;
const double kMuonMass = 105.6583755 * CLHEP::MeV;

void StepCost(benchmark::State& state, const StepperEntry* entry) {
  double y[kStateArrayLength] = {0.0, 0.0, 0.0, kMomentum, 0.0, 0.0};
  double dydx[kStateArrayLength] = {}, yOut[kStateArrayLength] = {};
  double yErr[kStateArrayLength] = {};
  // The lookups are counted by the equation, not by a counting field: the
  // field's own cost is the one subtracted.
  NkMag_UsualEqRhs equation(const_cast<FlatField*>(&gFlat));
  equation.SetChargeMomentumMass(-1.0, kMomentum, kMuonMass);
  NkMagIntegratorStepper* stepper = entry->make(&equation);
  const bool needsStart = stepper->NeedsStartDerivatives();
  // A first step, so that what the loop sees is a step from the last one's
  // end.
  stepper->ComputeRightHandSide(y, dydx);
  stepper->Stepper(y, dydx, kStepLength, yOut, yErr);
  for (int v = 0; v < kStateArrayLength; ++v) y[v] = yOut[v];
  const long before = equation.GetFieldEvaluationCount();
  long steps = 0;
  for (auto _ : state) {
    if (needsStart) stepper->ComputeRightHandSide(y, dydx);
    stepper->Stepper(y, dydx, kStepLength, yOut, yErr);
    double chord = stepper->DistChord();
    double scale = stepper->NextChordStepScale();
    benchmark::DoNotOptimize(chord);
    benchmark::DoNotOptimize(scale);
    benchmark::DoNotOptimize(yErr);
    for (int v = 0; v < kStateArrayLength; ++v) y[v] = yOut[v];
    ++steps;
  }
  state.counters["evals"] =
      steps ? static_cast<double>(equation.GetFieldEvaluationCount() - before) /
                steps : 0.0;
  delete stepper;
}

void FieldCost(benchmark::State& state) {
  const NkMagneticField* field = &gFlat;
  double point[4] = {300.0, 200.0, 400.0, 0.0};
  double value[kMaxFieldComponents] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(field);
    field->GetFieldValue(point, value);
    benchmark::DoNotOptimize(value);
    benchmark::ClobberMemory();
  }
  state.counters["evals"] = 1.0;
}

// The steppers of the Runge-Kutta family that can reach the rows' errors
// in reasonable time (first-order ones and the helix steppers cannot).
bool InRows(const std::string& name) {
  static const char* const kNames[] = {
      "SimpleHeum",   "ClassicalRK4",      "CashKarpRKF45",    "RKG3",
      "NystromRK4",   "ConstRK4",          "EmbeddedRK32",     "EmbeddedRK54",
      "EmbeddedRK78", "EmbeddedNystrom43", "EmbeddedNystrom53"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return false;
}

// The rows' tracks: R1 is the reference case of the sweeps, Sv their
// solenoid arc, S the solenoid from its centre at 45 degrees (nktrack's
// default particle and direction) over 5 m.
const std::vector<Problem>& RowTracks() {
  static const std::vector<Problem> tracks = [] {
    std::vector<Problem> t;
    Problem r1 = FindProblem("uniform2T_mu_1GeV_perp_5m");
    r1.name = "R1";
    Problem sv = FindProblem("solenoid_mu_1GeV_5m");
    sv.name = "Sv";
    Problem s = sv;
    s.name = "S";
    s.description = "1 GeV/c mu- from the solenoid's centre at 45 degrees, 5 m";
    s.position = Hep3Vector();
    s.direction = Hep3Vector(1.0, 0.0, 1.0).unit();
    t.push_back(r1);
    t.push_back(sv);
    t.push_back(s);
    return t;
  }();
  return tracks;
}

// Accuracy 10^(-k/2) for k from kLoosest to kTightest.
constexpr int kLoosest = 4;
constexpr int kTightest = 20;

void RowCall(benchmark::State& state, const Problem* problem,
             const StepperEntry* stepper, double eps) {
  const Hep3Vector reference = ReferenceEnd(*problem);
  Rig counted(*problem, *stepper, true);
  counted.HoldMomentum(true);
  counted.TrackChordLimitedAt(eps);

  Rig rig(*problem, *stepper, false);
  rig.HoldMomentum(true);
  RunResult result;
  for (auto _ : state) {
    result = rig.TrackChordLimitedAt(eps);
    benchmark::DoNotOptimize(result);
  }
  state.counters["steps"] = static_cast<double>(result.steps);
  state.counters["evals"] = static_cast<double>(counted.Evaluations());
  state.counters["error_mm"] = (result.position - reference).mag();
  state.counters["tol"] = eps;
  state.counters["completed"] = result.completed ? 1.0 : 0.0;
}

}  // namespace

void RegisterChordStepBenchmarks() {
  benchmark::RegisterBenchmark("StepCost/Field", FieldCost);
  for (const StepperEntry& stepper : Steppers()) {
    benchmark::RegisterBenchmark(("StepCost/" + stepper.name).c_str(), StepCost,
                                 &stepper);
  }
  for (const Problem& track : RowTracks()) {
    for (const StepperEntry& stepper : Steppers()) {
      if (!InRows(stepper.name)) continue;
      for (int k = kLoosest; k <= kTightest; ++k) {
        const double eps = std::pow(10.0, -0.5 * k);
        char tag[16];
        std::snprintf(tag, sizeof tag, "eps%.1e", eps);
        benchmark::RegisterBenchmark(
            ("Rows/" + track.name + "/" + stepper.name + "/" + tag).c_str(),
            RowCall, &track, &stepper, eps)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

}  // namespace nkbench
