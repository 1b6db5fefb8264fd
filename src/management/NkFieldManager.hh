#ifndef NK_FIELDMANAGER_HH
#define NK_FIELDMANAGER_HH

#include "fields/NkField.hh"
#include "fields/NkMagneticField.hh"
#include "host/NkTrack.hh"

class NkChordFinder;
class NkFieldManagerStore;

// Ties a field to the chord finder that tracks particles through it, with
// the accuracy parameters of one region (lengths in mm, accuracies
// relative).  Every manager registers itself in the NkFieldManagerStore of
// the thread that builds it and leaves it when it is destroyed, on whatever
// thread; the registry deletes the managers it still holds at its clean-up,
// so managers live on the heap.
//
// Ownership: the manager owns its chord finder only when it created it
// (built from a magnetic field, or by CreateChordFinder); the field is never
// owned.
class NkFieldManager {
 public:
  // Wraps a field and a chord finder of the caller's (not owned).  The
  // energy flag comes from the field when there is one, else from the
  // argument.
  explicit NkFieldManager(NkField* detectorField = nullptr,
                          NkChordFinder* pChordFinder = nullptr,
                          bool fieldChangesEnergy = false);
  // Builds and owns a chord finder for a magnetic field (minimum step
  // 0.01 mm, the default stepper).
  explicit NkFieldManager(NkMagneticField* detectorField);
  virtual ~NkFieldManager();

  NkFieldManager(const NkFieldManager&) = delete;
  NkFieldManager& operator=(const NkFieldManager&) = delete;

  // Hook for configuring the manager for a track; does nothing here.
  virtual void ConfigureForTrack(const NkTrack*);

  // Replaces the chord finder with a new, owned one for the given field;
  // deletes the old one only if this manager owned it.
  void CreateChordFinder(NkMagneticField* detectorMagField);
  // Replaces the field and refreshes the energy flag; the chord finder
  // keeps the field of its own equation.  Always returns false.
  bool SetDetectorField(NkField* pDetectorField);

  NkField* GetDetectorField() const { return fDetectorField; }
  NkChordFinder* GetChordFinder() const { return fChordFinder; }
  bool DoesFieldChangeEnergy() const { return fFieldChangesEnergy; }

  double GetDeltaOneStep() const { return fDeltaOneStep; }
  double GetDeltaIntersection() const { return fDeltaIntersection; }
  double GetEpsilonMin() const { return fEpsilonMin; }
  double GetEpsilonMax() const { return fEpsilonMax; }
  double GetEpsilonMinDefault() const { return fEpsilonMinDefault; }
  double GetEpsilonMaxDefault() const { return fEpsilonMaxDefault; }
  double GetDefaultDeltaOneStep() const { return fDefaultDeltaOneStep; }
  double GetDefaultDeltaIntersection() const {
    return fDefaultDeltaIntersection;
  }
  // Each refuses a value that is not positive and finite with a message on
  // Nkcerr; the old value stays.
  void SetDeltaOneStep(double deltaOneStep);
  void SetDeltaIntersection(double deltaIntersection);
  void SetEpsilonMin(double epsilonMin);
  void SetEpsilonMax(double epsilonMax);

 private:
  static constexpr double kEpsilonMinDefault = 5e-5;
  static constexpr double kEpsilonMaxDefault = 0.001;
  static constexpr double kDeltaOneStepDefault = 0.01;       // mm
  static constexpr double kDeltaIntersectionDefault = 0.001;  // mm
  static constexpr double kChordFinderMinimumStep = 0.01;     // mm

  bool AcceptPositive(const char* setter, double value) const;

  // The registry that lists this manager (set and read by the registry).
  friend class NkFieldManagerStore;
  NkFieldManagerStore* fRegistry = nullptr;

  NkField* fDetectorField;
  NkChordFinder* fChordFinder;
  bool fAllocatedChordFinder;
  double fEpsilonMinDefault = kEpsilonMinDefault;
  double fEpsilonMaxDefault = kEpsilonMaxDefault;
  bool fFieldChangesEnergy;
  double fDeltaOneStep = kDeltaOneStepDefault;
  double fDeltaIntersection = kDeltaIntersectionDefault;
  double fDefaultDeltaOneStep = kDeltaOneStepDefault;
  double fDefaultDeltaIntersection = kDeltaIntersectionDefault;
  double fEpsilonMin = kEpsilonMinDefault;
  double fEpsilonMax = kEpsilonMaxDefault;
};

#endif
