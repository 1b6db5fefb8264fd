#include "management/NkFieldManager.hh"

#include <cmath>

#include "chord/NkChordFinder.hh"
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

NkFieldManager::~NkFieldManager() {
  // Leaves the registry first: until then its own thread may still reach
  // the chord finder through it.
  NkFieldManagerStore::DeRegister(this);
  if (fAllocatedChordFinder) delete fChordFinder;
}

void NkFieldManager::ConfigureForTrack(const NkTrack*) {}

void NkFieldManager::CreateChordFinder(NkMagneticField* detectorMagField) {
  if (fAllocatedChordFinder) delete fChordFinder;
  fChordFinder = new NkChordFinder(detectorMagField, kChordFinderMinimumStep,
                                   nullptr);
  fAllocatedChordFinder = true;
}

bool NkFieldManager::SetDetectorField(NkField* pDetectorField) {
  fDetectorField = pDetectorField;
  fFieldChangesEnergy =
      pDetectorField ? pDetectorField->DoesFieldChangeEnergy() : false;
  return false;
}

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
