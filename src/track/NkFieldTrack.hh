#ifndef NK_FIELDTRACK_HH
#define NK_FIELDTRACK_HH

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "host/NkTypes.hh"

// Number of slots of the integration state array (and of every derivative
// array an equation of motion writes into):
//   0-2 position, 3-5 momentum (times c), 6 kinetic energy,
//   7 laboratory time of flight, 8 proper time of flight, 9-11 spin.
constexpr int kStateArrayLength = 12;

// State of one particle as it passes between the host, the chord finder and
// the driver.  Units as in host/NkTypes.hh.  A plain value object: it owns
// nothing and is copied freely.
//
// The charge it carries is a record for the host: the force reads the
// charge, |p| and mass given to the equation of motion
// (SetChargeMomentumMass), never the track's.  Before each particle, call
// NkFieldManager::PrepareForParticle(track) (or SetChargeMomentumMass
// yourself) so that the two agree.
class NkFieldTrack {
 public:
  // Momentum = momentumDirection scaled by |p| from the kinetic energy.  The
  // direction is stored as given, not normalised: a direction of length 2
  // gives twice the momentum that the kinetic energy implies.  Charge state
  // = (charge, magneticMoment, 0, 0); proper time 0.  FromMomentum is the
  // easier way in.
  NkFieldTrack(const Hep3Vector& position, double labTimeOfFlight,
               const Hep3Vector& momentumDirection, double kineticEnergy,
               double restMass, double charge, const Hep3Vector& spin,
               double magneticMoment = 0.0, double curveLength = 0.0);

  // Scratch form used by the driver.  The sixth argument is accepted and not
  // used; a null spin pointer gives a zero spin.  The charge is not set.
  NkFieldTrack(const Hep3Vector& position, const Hep3Vector& momentumDirection,
               double curveLength, double kineticEnergy, double restMass,
               double unusedVelocity, double labTimeOfFlight = 0.0,
               double properTimeOfFlight = 0.0,
               const Hep3Vector* spin = nullptr);

  // Everything zero except the charge, which is not set.  For tracks filled
  // in later.
  explicit NkFieldTrack(char);

  // A track from its momentum vector [MeV/c]: stores the momentum itself,
  // its unit direction and the kinetic energy p^2 / (sqrt(p^2 + m^2) + m),
  // which keeps its digits for slow particles where sqrt(p^2 + m^2) - m
  // loses them.  A zero momentum gives a track at rest.
  static NkFieldTrack FromMomentum(const Hep3Vector& position,
                                   double labTimeOfFlight,
                                   const Hep3Vector& momentum,
                                   double restMass, double charge,
                                   const Hep3Vector& spin = Hep3Vector(),
                                   double magneticMoment = 0.0,
                                   double curveLength = 0.0);

  NkFieldTrack(const NkFieldTrack&) = default;
  // Copies every member except the rest mass, which the target keeps: a
  // track assigned from another particle's keeps its own mass, and its
  // kinetic energy is then the source's, not the one its momentum implies.
  NkFieldTrack& operator=(const NkFieldTrack& other);

  // The charge is always set; each other value only when it is below the
  // not-set marker (kNkNotSet, +inf and NaN leave it unchanged).
  void SetChargeAndMoments(double charge, double magneticMoment,
                           double electricMoment, double monopoleCharge);

  // Loads from an integration state array of which the first
  // numberOfVariables slots are meaningful; the others count as 0.  Slot 6
  // is not read: the kinetic energy follows from the momentum and the rest
  // mass.  A count outside 0..12 is clamped into that range.
  void LoadFromArray(const double valArrIn[kStateArrayLength],
                     int numberOfVariables);
  // The same load for a caller that has already formed, from slots 3-5,
  // momentumSq = (px px + py py) + pz pz, invMomentum = 1 / sqrt(momentumSq)
  // and energy = sqrt(m m + momentumSq) with this track's rest mass m;
  // numberOfVariables must be at least 6.
  void LoadFromArray(const double valArrIn[kStateArrayLength],
                     int numberOfVariables, double momentumSq,
                     double invMomentum, double energy);
  // The same with the square root of momentumSq also given (invMomentum is
  // then 1 / momentum; the track does not keep the root itself).
  void LoadFromArray(const double valArrIn[kStateArrayLength],
                     int numberOfVariables, double momentumSq, double momentum,
                     double invMomentum, double energy);
  // Copies the charge and the moments, which a load leaves as they are.
  void CopyChargeAndMoments(const NkFieldTrack& other) {
    fKnownUsable = false;
    fElectricCharge = other.fElectricCharge;
    fMagneticMoment = other.fMagneticMoment;
    fElectricMoment = other.fElectricMoment;
    fMonopoleCharge = other.fMonopoleCharge;
  }
  void StoreToArray(double valArrOut[kStateArrayLength]) const;
  // The same state array, kept by the track itself (valid until the track
  // next changes): a step may start from it without a copy.
  const double* GetStateArray() const { return fState; }

  // The load of the end of a chord step (see the three-argument load
  // above) at curve length curveLength, by a caller that has found the
  // position and momentum slots of valArrIn finite.  The track then knows
  // itself usable as the start of a step when also its momentum is not
  // zero, its curve length finite and its charge a number (see
  // IsKnownUsable).
  void LoadCheckedEnd(const double valArrIn[kStateArrayLength],
                      int numberOfVariables, double momentumSq,
                      double invMomentum, double energy, double curveLength) {
    LoadCheckedEnd(valArrIn, numberOfVariables, momentumSq,
                   std::sqrt(momentumSq), invMomentum, energy, curveLength);
  }
  // The same with the square root of momentumSq also given.
  void LoadCheckedEnd(const double valArrIn[kStateArrayLength],
                      int numberOfVariables, double momentumSq,
                      double momentum, double invMomentum, double energy,
                      double curveLength);
  // The load of the end of a chord step from a track that knows itself
  // usable, with |p| held: the position slots (found finite) from valArrIn,
  // the momentum slots times momentumScale (found finite so), of the same
  // magnitude as this track's, so that its |p| values and kinetic energy
  // stay as they are; the times as given, the spin 0.  curveLength is the
  // start's plus a positive step: the track stays known usable unless it
  // overflowed (or is not a number).
  void LoadHeldChordEnd(const double valArrIn[kStateArrayLength],
                        double momentumScale, double labTime,
                        double properTime, double curveLength) {
    LoadChordSlots(valArrIn, momentumScale, labTime, properTime, curveLength);
    // Not below the start's finite length: one comparison tells finite.
    fKnownUsable = curveLength <= std::numeric_limits<double>::max();
  }
  // The same with the momentum of valArrIn as it stands, of another
  // magnitude: its |p|^2, 1/|p| and sqrt(p^2 + m^2) given (with this
  // track's rest mass m), the kinetic energy formed as a load forms it.
  // Known usable when also the momentum is not zero.
  void LoadChordEnd(const double valArrIn[kStateArrayLength], double labTime,
                    double properTime, double curveLength, double momentumSq,
                    double invMomentum, double energy) {
    LoadChordSlots(valArrIn, 1.0, labTime, properTime, curveLength);
    fMomentumSq = momentumSq;
    fInvMomentum = invMomentum;
    fTotalEnergy = energy;
    // As a load forms it: the denominator is 0 only at rest and massless,
    // where the smallest positive double gives the kinetic energy 0.
    fState[kKineticEnergySlot] =
        momentumSq / std::max(energy + fRestMass,
                              std::numeric_limits<double>::denorm_min());
    // A zero momentum has an infinite inverse: one comparison tells that
    // and a finite length (false also where the finite two overflow: a
    // false says nothing).
    fKnownUsable =
        curveLength + invMomentum <= std::numeric_limits<double>::max();
  }
  // True only after LoadCheckedEnd found it so, until any other change of
  // the track (or a copy of such a track): its position, momentum and
  // curve length are finite, its momentum not zero, its charge a number,
  // its spin slots 0 (the end of a step that integrates no spin, or none
  // to integrate).
  // False says nothing; the state must then be checked.
  bool IsKnownUsable() const { return fKnownUsable; }

  // Kept beside the momentum slots, from them and the rest mass, so that a
  // step from this track needs no square root for them: (px px + py py) +
  // pz pz, 1 / its square root (infinite at rest) and sqrt(p^2 + m^2).
  // |p| itself is that square root, formed when asked (a chord step's
  // load need not store it).
  double GetMomentumSquared() const { return fMomentumSq; }
  double GetMomentumMagnitude() const { return std::sqrt(fMomentumSq); }
  double GetInverseMomentum() const { return fInvMomentum; }
  double GetTotalEnergy() const { return fTotalEnergy; }

  Hep3Vector GetPosition() const {
    return Hep3Vector(fState[0], fState[1], fState[2]);
  }
  Hep3Vector GetMomentum() const {
    return Hep3Vector(fState[3], fState[4], fState[5]);
  }
  Hep3Vector GetMomentumDirection() const {
    // After a load, the direction is the momentum times its kept 1/|p| (the
    // momentum itself at rest), formed here rather than at every load.
    if (fDirectionFromMomentum) {
      if (fMomentumSq > 0.0) {
        return Hep3Vector(fState[3] * fInvMomentum, fState[4] * fInvMomentum,
                          fState[5] * fInvMomentum);
      }
      return Hep3Vector(fState[3], fState[4], fState[5]);
    }
    return Hep3Vector(fMomentumDirection[0], fMomentumDirection[1],
                      fMomentumDirection[2]);
  }
  Hep3Vector GetSpinVector() const {
    return Hep3Vector(fState[kSpinSlot], fState[kSpinSlot + 1],
                      fState[kSpinSlot + 2]);
  }
  double GetCurveLength() const { return fCurveLength; }
  void SetCurveLength(double length) {
    fCurveLength = length;
    fKnownUsable = false;
  }
  double GetKineticEnergy() const { return fState[kKineticEnergySlot]; }
  double GetRestMass() const { return fRestMass; }
  double GetLabTime() const { return fState[kLabTimeSlot]; }
  double GetProperTime() const { return fState[kProperTimeSlot]; }
  double GetCharge() const { return fElectricCharge; }
  double GetMagneticMoment() const { return fMagneticMoment; }
  double GetElectricMoment() const { return fElectricMoment; }
  double GetMonopoleCharge() const { return fMonopoleCharge; }

 private:
  // The slots and curve length that both chord-end loads set, on a track
  // that knows itself usable.
  void LoadChordSlots(const double valArrIn[kStateArrayLength],
                      double momentumScale, double labTime, double properTime,
                      double curveLength) {
    // Read before written: valArrIn is never this track's own array here,
    // and element by element the copy stays six moves.
    const double x = valArrIn[0], y = valArrIn[1], z = valArrIn[2];
    const double px = valArrIn[3] * momentumScale;
    const double py = valArrIn[4] * momentumScale;
    const double pz = valArrIn[5] * momentumScale;
    fState[0] = x;
    fState[1] = y;
    fState[2] = z;
    fState[3] = px;
    fState[4] = py;
    fState[5] = pz;
    fState[kLabTimeSlot] = labTime;
    fState[kProperTimeSlot] = properTime;
    // A track that knows itself usable has its spin slots 0 and its
    // direction from the momentum already.
    fCurveLength = curveLength;
  }
  void SetMomentumFromKineticEnergy(const Hep3Vector& direction);
  // Forms the momentum values kept beside the state from slots 3-5.
  void KeepMomentumValues();

  static constexpr int kPhaseSlots = 6;
  static constexpr int kKineticEnergySlot = 6;
  static constexpr int kLabTimeSlot = 7;
  static constexpr int kProperTimeSlot = 8;
  static constexpr int kSpinSlot = 9;

  // Laid out as the integration state array (slots above), so that it is
  // stored by one copy and a step can start from it in place.
  double fState[kStateArrayLength];
  double fCurveLength;
  double fRestMass;
  // The direction as given to a constructor; unused (and not kept up) when
  // fDirectionFromMomentum says a load set it.
  double fMomentumDirection[3];
  bool fDirectionFromMomentum = false;
  double fElectricCharge;
  double fMagneticMoment;
  double fElectricMoment;
  double fMonopoleCharge;
  double fMomentumSq;
  double fInvMomentum;
  double fTotalEnergy;
  bool fKnownUsable = false;
};

// Inline: the chord finder and the driver copy, load and store tracks at
// every trial.

inline NkFieldTrack& NkFieldTrack::operator=(const NkFieldTrack& other) {
  if (&other == this) return *this;
  for (int i = 0; i < kStateArrayLength; ++i) fState[i] = other.fState[i];
  fCurveLength = other.fCurveLength;
  // fRestMass is the target's own and is kept.
  for (int i = 0; i < 3; ++i) {
    fMomentumDirection[i] = other.fMomentumDirection[i];
  }
  fDirectionFromMomentum = other.fDirectionFromMomentum;
  fElectricCharge = other.fElectricCharge;
  fMagneticMoment = other.fMagneticMoment;
  fElectricMoment = other.fElectricMoment;
  fMonopoleCharge = other.fMonopoleCharge;
  fMomentumSq = other.fMomentumSq;
  fInvMomentum = other.fInvMomentum;
  // The energy is of this track's own rest mass.
  fTotalEnergy = (fRestMass == other.fRestMass)
                     ? other.fTotalEnergy
                     : std::sqrt(fMomentumSq + fRestMass * fRestMass);
  fKnownUsable = other.fKnownUsable;
  return *this;
}

inline void NkFieldTrack::LoadFromArray(const double valArrIn[kStateArrayLength],
                                 int numberOfVariables) {
  const int n = (numberOfVariables < 0) ? 0
                : (numberOfVariables > kStateArrayLength) ? kStateArrayLength
                                                           : numberOfVariables;
  // Staged through a local copy so that slots from n on read as zero; being
  // on the stack, it also leaves loads free of shared state.
  double valArr[kStateArrayLength];
  for (int i = 0; i < n; ++i) valArr[i] = valArrIn[i];
  for (int i = n; i < kStateArrayLength; ++i) valArr[i] = 0.0;

  const double px = valArr[3], py = valArr[4], pz = valArr[5];
  const double momentumSq = (px * px + py * py) + pz * pz;
  const double mass = fRestMass;
  const double momentum = std::sqrt(momentumSq);
  LoadFromArray(valArr, kStateArrayLength, momentumSq, momentum,
                1.0 / momentum, std::sqrt(mass * mass + momentumSq));
}

inline void NkFieldTrack::LoadFromArray(const double valArrIn[kStateArrayLength],
                                        int numberOfVariables,
                                        double momentumSq, double invMomentum,
                                        double energy) {
  LoadFromArray(valArrIn, numberOfVariables, momentumSq, std::sqrt(momentumSq),
                invMomentum, energy);
}

inline void NkFieldTrack::LoadFromArray(const double valArrIn[kStateArrayLength],
                                        int numberOfVariables,
                                        double momentumSq,
                                        double /*momentum*/,
                                        double invMomentum, double energy) {
  fKnownUsable = false;
  fMomentumSq = momentumSq;
  fInvMomentum = invMomentum;
  fTotalEnergy = energy;
  for (int i = 0; i < kPhaseSlots; ++i) fState[i] = valArrIn[i];
  fDirectionFromMomentum = true;

  // sqrt(m^2 + p^2) - m in a form without cancellation; a particle at rest
  // has no kinetic energy even when it is massless (0/0 otherwise).
  fState[kKineticEnergySlot] =
      (momentumSq == 0.0) ? 0.0 : momentumSq / (energy + fRestMass);

  const int n = numberOfVariables;
  fState[kLabTimeSlot] = (n > kLabTimeSlot) ? valArrIn[kLabTimeSlot] : 0.0;
  fState[kProperTimeSlot] =
      (n > kProperTimeSlot) ? valArrIn[kProperTimeSlot] : 0.0;
  for (int i = kSpinSlot; i < kStateArrayLength; ++i) {
    fState[i] = (n > i) ? valArrIn[i] : 0.0;
  }
}

inline void NkFieldTrack::LoadCheckedEnd(
    const double valArrIn[kStateArrayLength], int numberOfVariables,
    double momentumSq, double momentum, double invMomentum, double energy,
    double curveLength) {
  LoadFromArray(valArrIn, numberOfVariables, momentumSq, momentum, invMomentum,
                energy);
  fCurveLength = curveLength;
  // v * 0 is 0 for a finite v and NaN otherwise (the unset charge is the
  // largest finite double).
  fKnownUsable = momentumSq > 0.0 &&
                 curveLength * 0.0 + fElectricCharge * 0.0 == 0.0 &&
                 (numberOfVariables <= kSpinSlot ||
                  (fState[kSpinSlot] == 0.0 && fState[kSpinSlot + 1] == 0.0 &&
                   fState[kSpinSlot + 2] == 0.0));
}

inline void NkFieldTrack::StoreToArray(double valArrOut[kStateArrayLength]) const {
  for (int i = 0; i < kStateArrayLength; ++i) valArrOut[i] = fState[i];
}

// " (  X= x y z  V= px py pz  v2= |p| mdm= |dir| l= s ) ", no line end.
std::ostream& operator<<(std::ostream& os, const NkFieldTrack& track);

#endif
