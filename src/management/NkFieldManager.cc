/*
 * Keeps a field, a chord finder and one region's accuracy settings in step with each other. Both
 * constructors end by entering the manager in its thread's registry, and the destructor undoes
 * that before it frees a chord finder of its own. The wish to hold |p| and the energy flag are
 * stored here; each later change to either, or a new chord finder, passes their combined result on
 * again. A particle's charge, |p| and mass travel through chord finder, driver and stepper down to
 * the equation of motion.
 */
#include "management/NkFieldManager.hh"

#include <cmath>

#include "chord/NkChordFinder.hh"
#include "equations/NkMonopoleEq.hh"
#include "host/NkException.hh"
#include "host/NkIos.hh"
#include "management/NkFieldManagerStore.hh"

NkFieldManager::NkFieldManager(NkField* detectorField,
                               NkChordFinder* pChordFinder,
                               bool fieldChangesEnergy)
    : fDetectorField(detectorField),
      fChordFinder(pChordFinder),
      fAllocatedChordFinder(false),
      fFieldChangesEnergy(detectorField ? detectorField->DoesFieldChangeEnergy()
                                        : fieldChangesEnergy) {
  NkFieldManagerStore::Register(this);
}

NkFieldManager::NkFieldManager(NkMagneticField* detectorField)
    : fDetectorField(detectorField),
      fChordFinder(nullptr),
      fAllocatedChordFinder(true),
      fFieldChangesEnergy(false) {
  fChordFinder = new NkChordFinder(detectorField, kChordFinderMinimumStep,
                                   nullptr);
  fDeltaOneStep = fDefaultDeltaOneStep;
  fDeltaIntersection = fDefaultDeltaIntersection;
  NkFieldManagerStore::Register(this);
}

// When the registry's clean-up deletes the manager it has already set fRegistry to null, so
// DeRegister returns at once without taking the lock.
NkFieldManager::~NkFieldManager() {
  // Leaves the registry first: until then its own thread may still reach
  // the chord finder through it.
  NkFieldManagerStore::DeRegister(this);
  if (fAllocatedChordFinder) delete fChordFinder;
}

void NkFieldManager::ConfigureForTrack(const NkTrack*) {}

bool NkFieldManager::PrepareForParticle(const NkFieldTrack& track) {
  static const char* const kOrigin = "NkFieldManager::PrepareForParticle()";
  NkEquationOfMotion* equation = nullptr;
  // Each link is tested before the next is followed, so a missing chord finder, driver or stepper
  // leaves the equation null and ends in the report below.
  if (fChordFinder && fChordFinder->GetDriver() &&
      fChordFinder->GetDriver()->GetStepper()) {
    equation = fChordFinder->GetDriver()->GetStepper()->GetEquationOfMotion();
  }
  if (equation == nullptr) {
    NkException(kOrigin, "GeomField0003", kNkEventAbort,
                "The field manager has no chord finder, driver, stepper or "
                "equation of motion to give the particle to.");
    return false;
  }
  const bool monopole = dynamic_cast<NkMonopoleEq*>(equation) != nullptr;
  const double charge = monopole ? track.GetMonopoleCharge() : track.GetCharge();
  const double momentum = track.GetMomentum().mag();
  const double mass = track.GetRestMass();
  // kNkNotSet marks a charge the track was never given.
  if (!(std::fabs(charge) < kNkNotSet) || !std::isfinite(momentum) ||
      !std::isfinite(mass)) {
    // A NaN charge also lands here, because the negated comparison is true for it; fabs catches
    // the unset marker with either sign.
    std::ostringstream message;
    message << "The track's " << (monopole ? "monopole charge " : "charge ")
            << charge << ", |p| " << momentum << " MeV/c or mass " << mass
            << " MeV is not finite or not set; the equation of motion keeps "
               "its particle.";
    NkException(kOrigin, "GeomField0003", kNkEventAbort, message);
    return false;
  }
  equation->SetChargeMomentumMass(charge, momentum, mass);
  return true;
}

// Pointers to an owned chord finder obtained earlier from GetChordFinder are dead after this call.
// The new driver has not been told about holding |p|, so the stored setting is passed on last.
void NkFieldManager::CreateChordFinder(NkMagneticField* detectorMagField) {
  if (fAllocatedChordFinder) delete fChordFinder;
  fChordFinder = new NkChordFinder(detectorMagField, kChordFinderMinimumStep,
                                   nullptr);
  fAllocatedChordFinder = true;
  ApplyHoldMomentumMagnitude();
}

void NkFieldManager::SetHoldMomentumMagnitude(bool hold) {
  fHoldMomentumMagnitude = hold;
  ApplyHoldMomentumMagnitude();
}

bool NkFieldManager::DoesHoldMomentumMagnitude() const {
  return fChordFinder && fChordFinder->DoesHoldMomentumMagnitude();
}

// With holding requested and a field that changes the energy, the chord finder is given true &&
// !true = false. The request itself stays stored and takes effect once SetDetectorField brings a
// field that leaves the energy alone.
void NkFieldManager::ApplyHoldMomentumMagnitude() {
  if (fChordFinder) {
    fChordFinder->SetHoldMomentumMagnitude(fHoldMomentumMagnitude &&
                                           !fFieldChangesEnergy);
  }
}

bool NkFieldManager::SetDetectorField(NkField* pDetectorField) {
  fDetectorField = pDetectorField;
  // Has to be renewed before ApplyHoldMomentumMagnitude, which reads it. Without a field the flag
  // becomes false, whatever the constructor's argument was.
  fFieldChangesEnergy =
      pDetectorField ? pDetectorField->DoesFieldChangeEnergy() : false;
  ApplyHoldMomentumMagnitude();
  return false;
}

// NaN fails the comparison with zero and infinity fails isfinite, so 0, -1, NaN and infinity are
// all refused, while 1e-12 passes.
bool NkFieldManager::AcceptPositive(const char* setter, double value) const {
  if (value > 0.0 && std::isfinite(value)) return true;
  Nkcerr << "NkFieldManager::" << setter << ": Invalid value " << value
         << " must be positive and finite; the old value stays." << std::endl;
  return false;
}

void NkFieldManager::SetDeltaOneStep(double deltaOneStep) {
  if (AcceptPositive("SetDeltaOneStep", deltaOneStep))
    fDeltaOneStep = deltaOneStep;
}

void NkFieldManager::SetDeltaIntersection(double deltaIntersection) {
  if (AcceptPositive("SetDeltaIntersection", deltaIntersection))
    fDeltaIntersection = deltaIntersection;
}

void NkFieldManager::SetEpsilonMin(double epsilonMin) {
  if (AcceptPositive("SetEpsilonMin", epsilonMin)) fEpsilonMin = epsilonMin;
}

void NkFieldManager::SetEpsilonMax(double epsilonMax) {
  if (AcceptPositive("SetEpsilonMax", epsilonMax)) fEpsilonMax = epsilonMax;
}
