/*
 * Builds a track's state array and keeps values derived from its momentum beside it. Slots 0-2
 * hold the position and 3-5 the momentum, followed by kinetic energy, lab time, proper time and
 * spin. The constructors that take a kinetic energy first turn it into momentum along the given
 * direction, then form the squared momentum, its inverse root and the total energy. That order
 * matters, because the kept values are read from the momentum slots and the rest mass.
 */
#include "track/NkFieldTrack.hh"

#include <algorithm>
#include <cmath>

NkFieldTrack::NkFieldTrack(const Hep3Vector& position, double labTimeOfFlight,
                           const Hep3Vector& momentumDirection,
                           double kineticEnergy, double restMass,
                           double charge, const Hep3Vector& spin,
                           double magneticMoment, double curveLength)
    : fState{position.x(), position.y(), position.z(), 0.0, 0.0, 0.0,
             kineticEnergy, labTimeOfFlight, 0.0, spin.x(), spin.y(),
             spin.z()},
      fCurveLength(curveLength),
      fRestMass(restMass),
      fMomentumDirection{momentumDirection.x(), momentumDirection.y(),
                         momentumDirection.z()},
      fElectricCharge(charge),
      fMagneticMoment(magneticMoment),
      fElectricMoment(0.0),
      fMonopoleCharge(0.0) {
  SetMomentumFromKineticEnergy(momentumDirection);
  KeepMomentumValues();
}

// The charge starts as the not-set marker and the moments as zero; SetChargeAndMoments supplies
// them later.
NkFieldTrack::NkFieldTrack(const Hep3Vector& position,
                           const Hep3Vector& momentumDirection,
                           double curveLength, double kineticEnergy,
                           double restMass, double /*unusedVelocity*/,
                           double labTimeOfFlight, double properTimeOfFlight,
                           const Hep3Vector* spin)
    : fState{position.x(), position.y(), position.z(), 0.0, 0.0, 0.0,
             kineticEnergy, labTimeOfFlight, properTimeOfFlight, 0.0, 0.0,
             0.0},
      fCurveLength(curveLength),
      fRestMass(restMass),
      fMomentumDirection{momentumDirection.x(), momentumDirection.y(),
                         momentumDirection.z()},
      fElectricCharge(kNkNotSet),
      fMagneticMoment(0.0),
      fElectricMoment(0.0),
      fMonopoleCharge(0.0) {
  // A null spin pointer leaves the spin slots at zero.
  if (spin) {
    fState[kSpinSlot] = spin->x();
    fState[kSpinSlot + 1] = spin->y();
    fState[kSpinSlot + 2] = spin->z();
  }
  SetMomentumFromKineticEnergy(momentumDirection);
  KeepMomentumValues();
}

NkFieldTrack::NkFieldTrack(char)
    : fState{},
      fCurveLength(0.0),
      fRestMass(0.0),
      fMomentumDirection{0.0, 0.0, 0.0},
      fElectricCharge(kNkNotSet),
      fMagneticMoment(0.0),
      fElectricMoment(0.0),
      fMonopoleCharge(0.0) {
  KeepMomentumValues();
}

NkFieldTrack NkFieldTrack::FromMomentum(const Hep3Vector& position,
                                        double labTimeOfFlight,
                                        const Hep3Vector& momentum,
                                        double restMass, double charge,
                                        const Hep3Vector& spin,
                                        double magneticMoment,
                                        double curveLength) {
  const double momentumSq = momentum.mag2();
  // p^2 / (E + m) equals E - m but avoids subtracting two nearly equal numbers when the momentum
  // is small against the mass. For p = 3 and m = 4 it is 9 / (5 + 4) = 1. The separate zero case
  // avoids 0 / 0 for a massless track at zero momentum.
  const double kineticEnergy =
      (momentumSq == 0.0)
          ? 0.0
          : momentumSq / (std::sqrt(momentumSq + restMass * restMass) + restMass);
  const Hep3Vector direction =
      (momentumSq == 0.0) ? Hep3Vector() : momentum / std::sqrt(momentumSq);
  NkFieldTrack track(position, labTimeOfFlight, direction, kineticEnergy,
                     restMass, charge, spin, magneticMoment, curveLength);
  // The momentum as given, not as recomputed from the kinetic energy.
  track.fState[3] = momentum.x();
  track.fState[4] = momentum.y();
  track.fState[5] = momentum.z();
  // The constructor formed these from the recomputed momentum, so they are formed again from the
  // slots just overwritten.
  track.KeepMomentumValues();
  return track;
}

void NkFieldTrack::SetMomentumFromKineticEnergy(const Hep3Vector& direction) {
  const double T = fState[kKineticEnergySlot];
  // From (T + m)^2 = p^2 + m^2: T = 1 and m = 4 give sqrt(1 + 8) = 3. The direction is used as
  // passed, so its length scales the momentum.
  const double momentum = std::sqrt(T * T + (fRestMass + fRestMass) * T);
  fState[3] = momentum * direction.x();
  fState[4] = momentum * direction.y();
  fState[5] = momentum * direction.z();
}

// Must follow every write to the momentum slots in this class's construction code, or the kept
// values describe the old momentum. A zero momentum gives an infinite inverse.
void NkFieldTrack::KeepMomentumValues() {
  const double px = fState[3], py = fState[4], pz = fState[5];
  // Summed in the same order as the start momentum in LorentzTableauStep.
  fMomentumSq = (px * px + py * py) + pz * pz;
  fInvMomentum = 1.0 / std::sqrt(fMomentumSq);
  fTotalEnergy = std::sqrt(fMomentumSq + fRestMass * fRestMass);
}

void NkFieldTrack::SetChargeAndMoments(double charge, double magneticMoment,
                                       double electricMoment,
                                       double monopoleCharge) {
  // Charge and moments change below, so an earlier finding that the track is usable no longer
  // stands.
  fKnownUsable = false;
  fElectricCharge = charge;
  // "x < kNkNotSet" is false for the marker, +inf and NaN alike.
  if (magneticMoment < kNkNotSet) fMagneticMoment = magneticMoment;
  // A moment passed as the marker keeps its previous value, whereas the charge above is stored
  // whatever it is.
  if (electricMoment < kNkNotSet) fElectricMoment = electricMoment;
  if (monopoleCharge < kNkNotSet) fMonopoleCharge = monopoleCharge;
}

// Writes position, momentum, the lengths of the momentum and of its direction, and the curve
// length, with no line end.
std::ostream& operator<<(std::ostream& os, const NkFieldTrack& track) {
  const Hep3Vector position = track.GetPosition();
  const Hep3Vector momentum = track.GetMomentum();
  os << " ( ";
  os << " X= " << position.x() << " " << position.y() << " " << position.z()
     << " ";
  os << " V= " << momentum.x() << " " << momentum.y() << " " << momentum.z()
     << " ";
  os << " v2= " << momentum.mag();
  os << " mdm= " << track.GetMomentumDirection().mag();
  os << " l= " << track.GetCurveLength();
  os << " ) ";
  return os;
}
