#ifndef NK_CROSSINGTRANSPORT_HH
#define NK_CROSSINGTRANSPORT_HH

#include <memory>

#include "chord/NkChordFinder.hh"
#include "driver/NkMagInt_Driver.hh"
#include "steppers/NkJacobianStepper.hh"
#include "track/NkFieldTrack.hh"
#include "track/NkFreeJacobian.hh"
#include "track/NkSurfaceFrame.hh"

class NkMagIntegratorStepper;

// The Jacobian and the bound covariance at each surface a track crosses,
// for a host that tracks with a chord finder whose stepper is a
// NkJacobianStepper and finds the crossings with NkCrossingLocator:
//
//   NkCrossingTransport transport(&carrier, &secondStepper, minimumStep);
//   NkCrossingLocator locator(transport.CrossingChordFinder());
//   carrier.Reset(track);
//   transport.Start(track, startFrame, startCovariance);
//   while (...) {
//     const NkFieldTrack before = track;
//     chordFinder.AdvanceChordLimited(track, ...);
//     const NkCrossingLocator::Result hit =
//         locator.FindFirstCrossing(frame.CrossingSurface(), before, track);
//     NkCrossingTransport::AtSurface at;
//     if (hit.found && transport.AtCrossing(frame, hit.crossing, at)) ...
//     transport.StepStarts(track);  // where the next step starts
//   }
//
// A crossing lies inside a step, which the carrier's chain covers whole.
// StepStarts keeps the chain's Jacobian at the step's start (called after
// the step before it, or before the step: the chain ends there both
// times; Start is the first step's); AtCrossing
// carries a second Jacobian (a second carrier around secondStepper) from
// there over the partial step to the crossing's curve length, with
// AccurateAdvance of a driver of its own, composes the two, and turns the
// result into the bound Jacobian from the start frame to the surface's
// frame with the correction for the path length to the surface
// (NkSurfaceFrame::FreeToBoundJacobian); the covariance follows as
// C' = T C T^T.  The gradient term is carried over the partial step as the
// main carrier carries it.
//
// The locator integrates its curve points with the chord finder it is
// given; the carrier's would take those steps into the chain and break it
// (a step from the step's start looks like a rejected trial).  Give it
// CrossingChordFinder(), whose driver steps with secondStepper alone.
//
// secondStepper must be a stepper of its own (not the one the carrier
// wraps: its steps would break the chain) on the same equation, so that
// the particle the host sets there is the one both carry, and one that
// keeps a step record (NkJacobianStepper::FieldsOf); either fault is a
// fatal report "GeomField0002", and every AtCrossing is then refused.
// The state at the crossing is the library's propagation to the crossing's
// curve length: within the locator's tolerance of the surface, whose
// first-order effect the path-length correction takes out of T.
//
// Costs a field evaluation per stage of the partial step and one at the
// crossing; allocates nothing after construction (the chord finder and its
// driver are built with it).  One per thread, as the
// chord finder; the carrier and the stepper are not owned.
class NkCrossingTransport {
 public:
  // Relative accuracy of the partial step when none is given: far below a
  // host's tracking accuracy, so that the partial step adds nothing to the
  // Jacobian's error.
  static constexpr double kDefaultAccuracy = 1e-10;

  struct AtSurface {
    // Propagated to the crossing (assigned: its rest mass stays its own).
    NkFieldTrack state = NkFieldTrack('0');
    double bound[NkSurfaceFrame::kBound] = {};  // of state on the surface
    NkFreeJacobian free;  // d free (crossing) / d free (start)
    NkSurfaceFrame::BoundMatrix jacobian{};  // d bound (surface) / d bound (start)
    NkSurfaceFrame::BoundMatrix covariance{};  // jacobian C jacobian^T
  };

  NkCrossingTransport(NkJacobianStepper* carrier,
                      NkMagIntegratorStepper* secondStepper,
                      double minimumStep,
                      double accuracy = kDefaultAccuracy);
  ~NkCrossingTransport();
  NkCrossingTransport(const NkCrossingTransport&) = delete;
  NkCrossingTransport& operator=(const NkCrossingTransport&) = delete;

  // For the host's NkCrossingLocator: a chord finder on the second stepper
  // (null for a refused transport).
  NkChordFinder* CrossingChordFinder() const { return fCrossingFinder.get(); }

  // The start, in startFrame with covariance C (the track taken to lie on
  // the frame's surface); the host resets the carrier there
  // (NkJacobianStepper::Reset) before the first advance.  It is the first
  // step's start.
  void Start(const NkFieldTrack& start, const NkSurfaceFrame& startFrame,
             const NkSurfaceFrame::BoundMatrix& covariance);
  // At the state the next advance starts from, the chain's end (after the
  // advance before it, or just before it).  False when the carrier's chain
  // does not end there (no Start, a broken chain, another state);
  // AtCrossing then refuses until the next StepStarts that succeeds.
  bool StepStarts(const NkFieldTrack& stepStart);
  // At a crossing of frame's surface in the step from the last StepStarts
  // (its curve length not below the step start's).  False, out untouched
  // but for its state: no step start held, a crossing before it, a partial
  // step that stopped short or missed its accuracy, or a track that runs
  // along the surface there.
  bool AtCrossing(const NkSurfaceFrame& frame, const NkFieldTrack& crossing,
                  AtSurface& out);

 private:
  // Driver calls the partial step may take (each a budget of sub-steps).
  static constexpr int kMaxDriverCalls = 100;

  NkJacobianStepper* fCarrier;
  NkJacobianStepper fSecond;
  NkMagInt_Driver fDriver;
  double fAccuracy;
  bool fUsable;
  std::unique_ptr<NkChordFinder> fCrossingFinder;

  bool fStarted = false;
  NkSurfaceFrame::BoundToFree fStartJ{};
  NkSurfaceFrame::BoundMatrix fCovariance{};
  // The chain at the start of the current step.
  bool fHasStepStart = false;
  NkFieldTrack fStepStart = NkFieldTrack('0');
  double fStepStartMass = 0.0;
  NkFreeJacobian fStepJacobian;
};

#endif
