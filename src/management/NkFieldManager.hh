#ifndef NK_FIELDMANAGER_HH
#define NK_FIELDMANAGER_HH

#include "fields/NkField.hh"
#include "fields/NkMagneticField.hh"
#include "host/NkTrack.hh"
#include "track/NkFieldTrack.hh"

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
//
// The force reads the charge, |p| and mass held by the chord finder's
// equation of motion, not those of the track: call PrepareForParticle with
// the track before each particle.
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

  // Gives the chord finder's equation of motion the track's charge (its
  // monopole charge, in Dirac units, for NkMonopoleEq), |p| and rest mass,
  // so that the force and the track agree.  Call it before each particle.
  // Returns false, with an event-abort report, when there is no equation to
  // set or the track's charge (unset by the scratch constructors), momentum
  // or mass is not finite; the equation is then left as it was.
  bool PrepareForParticle(const NkFieldTrack& track);

  // Holding |p|: after each accepted step the chord finder's driver
  // rescales the momentum to the |p| the step started with, so that a long
  // track or a looper accumulates no drift of |p| (NkMagInt_Driver).  It
  // takes effect only where the energy cannot change: a field that does not
  // change the energy and a purely magnetic equation; elsewhere the setting
  // is kept and does nothing.  Off unless set; CreateChordFinder and
  // SetDetectorField apply it again.
  void SetHoldMomentumMagnitude(bool hold);
  // Two questions with two answers (in an electric field: true, false):
  // IsHoldMomentumMagnitudeRequested is the setting;
  // DoesHoldMomentumMagnitude whether the chord finder's driver applies it.
  bool IsHoldMomentumMagnitudeRequested() const {
    return fHoldMomentumMagnitude;
  }
  bool DoesHoldMomentumMagnitude() const;
  // The setting, under its older name.
  bool GetHoldMomentumMagnitude() const {
    return IsHoldMomentumMagnitudeRequested();
  }

  // Replaces the chord finder with a new, owned one for the given field;
  // deletes the old one only if this manager owned it.
  void CreateChordFinder(NkMagneticField* detectorMagField);
  // Replaces the field and refreshes the energy flag; the chord finder
  // keeps the field of its own equation.  Always returns false.
  bool SetDetectorField(NkField* pDetectorField);

  NkField* GetDetectorField() const { return fDetectorField; }
  NkChordFinder* GetChordFinder() const { return fChordFinder; }
  bool DoesFieldChangeEnergy() const { return fFieldChangesEnergy; }

  // Accuracy parameters for the host; nothing in the library reads them.
  // DeltaOneStep (mm) is the position error a host accepts in one step: it
  // passes AdvanceChordLimited the relative accuracy DeltaOneStep / step,
  // clamped to [EpsilonMin, EpsilonMax].  DeltaIntersection (mm) is how
  // closely it locates a boundary crossing: the tolerance it passes to
  // NkCrossingLocator::FindFirstCrossing (whose own default, 1e-7 mm, is
  // finer, for hits).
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
  // Gives the chord finder the holding of |p| where the field allows it.
  void ApplyHoldMomentumMagnitude();

  // The registry that lists this manager (set and read by the registry).
  friend class NkFieldManagerStore;
  NkFieldManagerStore* fRegistry = nullptr;

  NkField* fDetectorField;
  NkChordFinder* fChordFinder;
  bool fAllocatedChordFinder;
  double fEpsilonMinDefault = kEpsilonMinDefault;
  double fEpsilonMaxDefault = kEpsilonMaxDefault;
  bool fFieldChangesEnergy;
  bool fHoldMomentumMagnitude = false;
  double fDeltaOneStep = kDeltaOneStepDefault;
  double fDeltaIntersection = kDeltaIntersectionDefault;
  double fDefaultDeltaOneStep = kDeltaOneStepDefault;
  double fDefaultDeltaIntersection = kDeltaIntersectionDefault;
  double fEpsilonMin = kEpsilonMinDefault;
  double fEpsilonMax = kEpsilonMaxDefault;
};

#endif
