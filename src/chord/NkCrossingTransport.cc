/*
 * Carries a track's covariance from a start surface to a surface crossed partway through a step.
 * Start stores the covariance and the start frame's Jacobian, and StepStarts takes from the main
 * carrier the Jacobian accumulated up to a step's start. AtCrossing then integrates from that
 * start to the crossing with a second carrier and chains the pieces. It leaves the stored step
 * start unchanged, so several crossings of one step can be asked for in turn.
 */
#include "chord/NkCrossingTransport.hh"

#include "host/NkException.hh"
#include "steppers/NkMagIntegratorStepper.hh"

namespace {

// The record a stepper without one is given, so that the second carrier
// can be built; such a transport refuses every crossing.
const NkStepFieldRecord kNoRecord{};

// Runs in the constructor's initializer list, before the arguments are checked, so it must accept
// a null stepper. The fallback has static storage, which keeps the returned reference valid.
const NkStepFieldRecord& RecordOf(const NkMagIntegratorStepper* stepper) {
  const NkStepFieldRecord* record =
      stepper ? NkJacobianStepper::FieldsOf(stepper) : nullptr;
  return record ? *record : kNoRecord;
}

}  // namespace

NkCrossingTransport::NkCrossingTransport(NkJacobianStepper* carrier,
                                         NkMagIntegratorStepper* secondStepper,
                                         double minimumStep, double accuracy)
    : fCarrier(carrier),
      fSecond(secondStepper, RecordOf(secondStepper)),
      fDriver(minimumStep, &fSecond,
              secondStepper ? secondStepper->GetNumberOfVariables() : 6),
      fAccuracy(accuracy),
      fUsable(false) {
  // The second stepper must differ from the wrapped one because partial steps run on it between
  // the main carrier's steps. A NaN accuracy fails both comparisons and is refused.
  fUsable = carrier != nullptr && secondStepper != nullptr &&
            carrier->Wrapped() != secondStepper &&
            carrier->GetEquationOfMotion() ==
                secondStepper->GetEquationOfMotion() &&
            NkJacobianStepper::FieldsOf(secondStepper) != nullptr &&
            accuracy > 0.0 && accuracy < 1.0;
  if (fUsable) {
    // This driver runs the bare second stepper, not fSecond, so curve points integrated through it
    // do not enter the partial step's Jacobian.
    fCrossingFinder.reset(new NkChordFinder(new NkMagInt_Driver(
        minimumStep, secondStepper, secondStepper->GetNumberOfVariables())));
  } else {
    NkException("NkCrossingTransport::NkCrossingTransport()", "GeomField0002",
                kNkFatal,
                "The partial steps need a carrier, a second stepper (not the "
                "carrier's) on its equation that keeps a step record, and an "
                "accuracy in (0, 1).");
  }
}

NkCrossingTransport::~NkCrossingTransport() = default;

void NkCrossingTransport::Start(const NkFieldTrack& start,
                                const NkSurfaceFrame& startFrame,
                                const NkSurfaceFrame::BoundMatrix& covariance) {
  fStarted = false;
  fHasStepStart = false;
  if (!fUsable) return;
  double free[NkFreeJacobian::kSize], bound[NkSurfaceFrame::kBound];
  NkSurfaceFrame::FreeOf(start, free);
  startFrame.ToBound(free, bound);
  startFrame.BoundToFreeJacobian(bound, fStartJ);
  fCovariance = covariance;
  fStarted = true;
  // The first step starts here, with the chain's identity.
  fHasStepStart = true;
  fStepStart = start;
  fStepStartMass = start.GetRestMass();
  fStepJacobian.SetIdentity();
}

bool NkCrossingTransport::StepStarts(const NkFieldTrack& stepStart) {
  // fStarted implies fUsable, so the carrier is not null when it is called. After a failure
  // AtCrossing refuses until StepStarts or Start succeeds.
  fHasStepStart =
      fStarted && fCarrier->GetJacobian(stepStart, fStepJacobian);
  if (fHasStepStart) {
    fStepStart = stepStart;
    fStepStartMass = stepStart.GetRestMass();
  }
  return fHasStepStart;
}

bool NkCrossingTransport::AtCrossing(const NkSurfaceFrame& frame,
                                     const NkFieldTrack& crossing,
                                     AtSurface& out) {
  if (!fHasStepStart) return false;
  const double start = fStepStart.GetCurveLength();
  const double end = crossing.GetCurveLength();
  // Written negated so that a NaN length is refused too. Equal lengths pass, and the loop below
  // then makes no driver call.
  if (!(end >= start)) return false;
  // The partial step, with the second carrier, from the step's start with
  // its rest mass (kept apart: a track assigned to keeps its own).
  NkFieldTrack track = NkFieldTrack::FromMomentum(
      fStepStart.GetPosition(), fStepStart.GetLabTime(),
      fStepStart.GetMomentum(), fStepStartMass, fStepStart.GetCharge(),
      fStepStart.GetSpinVector(), fStepStart.GetMagneticMoment(), start);
  fSecond.Reset(track);
  fSecond.SetFieldGradient(fCarrier->UsesFieldGradient());
  bool accurate = true;
  for (int call = 0; call < kMaxDriverCalls && track.GetCurveLength() < end;
       ++call) {
    const double reached = track.GetCurveLength();
    // From 100 to 130, a call stopping at 118 is followed by one asking for 12; if that one
    // returns false at 130, the crossing is refused.
    const bool ok = fDriver.AccurateAdvance(
        track, end - track.GetCurveLength(), fAccuracy);
    // False with the whole length covered: accuracy missed.  Short of it:
    // on again from where it stopped, while it moves.
    if (!ok && !(track.GetCurveLength() < end)) accurate = false;
    if (!(track.GetCurveLength() > reached)) break;
  }
  // Set before the checks, so after a failed integration the caller still sees how far it got.
  out.state = track;
  if (!accurate || track.GetCurveLength() < end) return false;
  NkFreeJacobian partial;
  if (!fSecond.GetJacobian(track, partial)) return false;

  double endFree[NkFreeJacobian::kSize], w[NkFreeJacobian::kSize];
  NkSurfaceFrame::FreeOf(track, endFree);
  // The path length to the surface varies with the start parameters, so the projection needs the
  // state's derivative along the path.
  fSecond.PathDerivative(track, w);
  NkSurfaceFrame::FreeToBound endJ;
  if (!frame.FreeToBoundJacobian(endFree, w, endJ)) return false;
  out.free = NkFreeJacobian::Product(partial, fStepJacobian);
  frame.ToBound(endFree, out.bound);
  NkSurfaceFrame::BoundTransport(endJ, out.free, fStartJ, out.jacobian);
  // Starts from the covariance given to Start, not from an earlier crossing's result, so crossings
  // do not build on each other.
  NkSurfaceFrame::Transport(out.jacobian, fCovariance, out.covariance);
  return true;
}
