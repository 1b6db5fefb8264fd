#ifndef NK_BENCHSUPPORT_HH
#define NK_BENCHSUPPORT_HH

// What the benchmarks share: the fields, the tracking problems with their
// reference end points, the table of this library's steppers, a counting
// field, and a rig that holds equation, stepper, chord finder and field
// manager the way a transport host would.
//
// Evaluations are counted in a separate, untimed run through NkCountingField;
// timed runs use the bare field, so that counting costs no time.

#include <memory>
#include <string>
#include <vector>

#include "chord/NkChordFinder.hh"
#include "equations/NkMag_UsualEqRhs.hh"
#include "fields/NkCountingField.hh"
#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"
#include "management/NkFieldManager.hh"
#include "steppers/NkMagIntegratorStepper.hh"
#include "track/NkFieldTrack.hh"

namespace nkbench {

// A named magnetic field of the benchmarks.
struct FieldEntry {
  std::string name;
  const NkMagneticField* field;
};
// The fields steppers are timed in: "solenoid" (NkDELPHIMagField, the
// detector solenoid) and "uniform2T".
const std::vector<FieldEntry>& Fields();
// Every field whose single evaluation is timed.
const std::vector<FieldEntry>& AllFields();

// One track to follow: start state, particle and length.  The reference end
// point is the exact helix for a uniform field, else an rk8pd integration
// at 1e-13.
struct Problem {
  std::string name;
  std::string description;
  const NkMagneticField* field;
  bool uniform;
  Hep3Vector uniformField;  // the field vector when uniform
  Hep3Vector position;      // mm
  Hep3Vector direction;     // unit momentum direction
  double momentum;          // MeV
  double mass;              // MeV
  double charge;            // eplus
  double length;            // mm
};
const std::vector<Problem>& Problems();
const Problem& FindProblem(const std::string& name);

// End position of the problem's track, exact or from the rk8pd reference
// (computed once and kept).
Hep3Vector ReferenceEnd(const Problem& problem);

// One of this library's steppers, made on a Lorentz equation.
struct StepperEntry {
  std::string name;
  NkMagIntegratorStepper* (*make)(NkMag_UsualEqRhs* equation);
};
const std::vector<StepperEntry>& Steppers();

// What a run produced.
struct RunResult {
  Hep3Vector position;
  Hep3Vector momentum;
  long steps = 0;  // advances (chord finder) or accepted sub-steps (peers)
  bool completed = true;
};

// Host set-up for one problem and stepper: the equation on the bare or the
// counted field, the stepper, a chord finder that owns its driver, and a
// field manager that supplies the default accuracy values.  Owns all of
// them.
class Rig {
 public:
  Rig(const Problem& problem, const StepperEntry& stepper, bool counting);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  NkFieldTrack StartTrack() const;
  // The host's tracking loop: AdvanceChordLimited with the default delta
  // chord, the relative accuracy delta-one-step / proposed step bounded by
  // the field manager's epsilon min and max, until the length is covered.
  RunResult TrackChordLimited();
  // AccurateAdvance over the whole length at relative accuracy eps, called
  // again while the driver's sub-step budget ends an advance early.
  RunResult IntegrateAccurate(double eps);
  // The same loop with a fixed relative accuracy eps (the host sweep).
  RunResult TrackChordLimitedAt(double eps);
  long Evaluations() const {
    return fCounter ? fCounter->GetEvaluationCount() : 0;
  }
  void ResetEvaluations() {
    if (fCounter) fCounter->ResetEvaluationCount();
  }
  NkMagIntegratorStepper* Stepper() { return fStepper; }
  NkMag_UsualEqRhs* Equation() { return fEquation; }

 private:
  const Problem& fProblem;
  NkCountingField* fCounter = nullptr;  // owned, when counting
  NkMag_UsualEqRhs* fEquation;          // owned
  NkMagIntegratorStepper* fStepper;     // owned
  NkChordFinder* fChordFinder;          // owned; owns the driver
  NkFieldManager* fManager;             // owned; does not own the chord finder
};

// Peers: the same Lorentz equation (the library's NkMag_UsualEqRhs on the
// same field) integrated over the same length with absolute and relative
// tolerance tol.
enum class Peer {
  kOdeintCashKarp54,
  kOdeintDopri5,
  kOdeintFehlberg78,
  kGslRkck,
  kGslRkf45,
  kGslRk8pd
};
struct PeerEntry {
  std::string name;
  Peer kind;
};
const std::vector<PeerEntry>& Peers();

// Reusable peer integrator for one problem and field (GSL work space is
// allocated once, outside the timed loop).
class PeerRun {
 public:
  PeerRun(Peer kind, const Problem& problem, const NkMagneticField* field,
          double tol);
  ~PeerRun();
  PeerRun(const PeerRun&) = delete;
  PeerRun& operator=(const PeerRun&) = delete;
  RunResult Run();

 private:
  Peer fKind;
  const Problem& fProblem;
  double fTolerance;
  NkMag_UsualEqRhs fEquation;
  struct GslState;
  std::unique_ptr<GslState> fGsl;
};

// The Lorentz equation as the peers see it: six variables (position and
// momentum), the library's equation and field behind it.
void LorentzRhs(const NkMag_UsualEqRhs& equation, const double y[6],
                double dyds[6]);

// Boost.Odeint: integrate_adaptive with make_controlled(tol, tol, stepper)
// from the twelve-slot start state over length (NkOdeintPeers.cc).
RunResult OdeintRun(Peer kind, const NkMag_UsualEqRhs& equation,
                    const double start[kStateArrayLength], double length,
                    double tol);

// The detector solenoid sampled on a cylindrical map (r 0 to 2.5 m, z from
// -1 to 1 m) with 10 mm or 1 mm spacing, made once on first use
// (NkFieldMapBench.cc); never deleted.
const NkMagneticField* SolenoidMapField(bool oneMillimetre);

// Initial step given to the peers (mm).
constexpr double kPeerInitialStep = 10.0;

}  // namespace nkbench

#endif
