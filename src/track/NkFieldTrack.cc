#include "track/NkFieldTrack.hh"

#include <algorithm>
#include <cmath>

NkFieldTrack::NkFieldTrack(const Hep3Vector& position, double labTimeOfFlight,
                           const Hep3Vector& momentumDirection,
                           double kineticEnergy, double restMass,
                           double charge, const Hep3Vector& spin,
                           double magneticMoment, double curveLength)
    : fPhaseVector{position.x(), position.y(), position.z(), 0.0, 0.0, 0.0},
      fCurveLength(curveLength),
      fKinEnergy(kineticEnergy),
      fRestMass(restMass),
      fLabTime(labTimeOfFlight),
      fProperTime(0.0),
      fSpinVector{spin.x(), spin.y(), spin.z()},
      fMomentumDirection{momentumDirection.x(), momentumDirection.y(),
                         momentumDirection.z()},
      fElectricCharge(charge),
      fMagneticMoment(magneticMoment),
      fElectricMoment(0.0),
      fMonopoleCharge(0.0) {
  SetMomentumFromKineticEnergy(momentumDirection);
}

NkFieldTrack::NkFieldTrack(const Hep3Vector& position,
                           const Hep3Vector& momentumDirection,
                           double curveLength, double kineticEnergy,
                           double restMass, double /*unusedVelocity*/,
                           double labTimeOfFlight, double properTimeOfFlight,
                           const Hep3Vector* spin)
    : fPhaseVector{position.x(), position.y(), position.z(), 0.0, 0.0, 0.0},
      fCurveLength(curveLength),
      fKinEnergy(kineticEnergy),
      fRestMass(restMass),
      fLabTime(labTimeOfFlight),
      fProperTime(properTimeOfFlight),
      fSpinVector{0.0, 0.0, 0.0},
      fMomentumDirection{momentumDirection.x(), momentumDirection.y(),
                         momentumDirection.z()},
      fElectricCharge(kNkNotSet),
      fMagneticMoment(0.0),
      fElectricMoment(0.0),
      fMonopoleCharge(0.0) {
  if (spin) {
    fSpinVector[0] = spin->x();
    fSpinVector[1] = spin->y();
    fSpinVector[2] = spin->z();
  }
  SetMomentumFromKineticEnergy(momentumDirection);
}

NkFieldTrack::NkFieldTrack(char)
    : fPhaseVector{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      fCurveLength(0.0),
      fKinEnergy(0.0),
      fRestMass(0.0),
      fLabTime(0.0),
      fProperTime(0.0),
      fSpinVector{0.0, 0.0, 0.0},
      fMomentumDirection{0.0, 0.0, 0.0},
      fElectricCharge(kNkNotSet),
      fMagneticMoment(0.0),
      fElectricMoment(0.0),
      fMonopoleCharge(0.0) {}

void NkFieldTrack::SetMomentumFromKineticEnergy(const Hep3Vector& direction) {
  const double T = fKinEnergy;
  const double momentum = std::sqrt(T * T + (fRestMass + fRestMass) * T);
  fPhaseVector[3] = momentum * direction.x();
  fPhaseVector[4] = momentum * direction.y();
  fPhaseVector[5] = momentum * direction.z();
}

NkFieldTrack& NkFieldTrack::operator=(const NkFieldTrack& other) {
  if (&other == this) return *this;
  std::copy(other.fPhaseVector, other.fPhaseVector + 6, fPhaseVector);
  fCurveLength = other.fCurveLength;
  fKinEnergy = other.fKinEnergy;
  // fRestMass is the target's own and is kept.
  fLabTime = other.fLabTime;
  fProperTime = other.fProperTime;
  std::copy(other.fSpinVector, other.fSpinVector + 3, fSpinVector);
  std::copy(other.fMomentumDirection, other.fMomentumDirection + 3,
            fMomentumDirection);
  fElectricCharge = other.fElectricCharge;
  fMagneticMoment = other.fMagneticMoment;
  fElectricMoment = other.fElectricMoment;
  fMonopoleCharge = other.fMonopoleCharge;
  return *this;
}

void NkFieldTrack::SetChargeAndMoments(double charge, double magneticMoment,
                                       double electricMoment,
                                       double monopoleCharge) {
  fElectricCharge = charge;
  // "x < kNkNotSet" is false for the marker, +inf and NaN alike.
  if (magneticMoment < kNkNotSet) fMagneticMoment = magneticMoment;
  if (electricMoment < kNkNotSet) fElectricMoment = electricMoment;
  if (monopoleCharge < kNkNotSet) fMonopoleCharge = monopoleCharge;
}

void NkFieldTrack::LoadFromArray(const double valArrIn[kStateArrayLength],
                                 int numberOfVariables) {
  const int n = std::clamp(numberOfVariables, 0, kStateArrayLength);
  // Staged through a local copy so that slots from n on read as zero; being
  // on the stack, it also leaves loads free of shared state.
  double valArr[kStateArrayLength];
  for (int i = 0; i < n; ++i) valArr[i] = valArrIn[i];
  for (int i = n; i < kStateArrayLength; ++i) valArr[i] = 0.0;

  for (int i = 0; i < 6; ++i) fPhaseVector[i] = valArr[i];

  const double px = valArr[3], py = valArr[4], pz = valArr[5];
  const double momentumSq = (px * px + py * py) + pz * pz;
  if (momentumSq > 0.0) {
    const double invMomentum = 1.0 / std::sqrt(momentumSq);
    fMomentumDirection[0] = px * invMomentum;
    fMomentumDirection[1] = py * invMomentum;
    fMomentumDirection[2] = pz * invMomentum;
  } else {
    fMomentumDirection[0] = px;
    fMomentumDirection[1] = py;
    fMomentumDirection[2] = pz;
  }

  // sqrt(m^2 + p^2) - m in a form without cancellation; a particle at rest
  // has no kinetic energy even when it is massless (0/0 otherwise).
  const double mass = fRestMass;
  fKinEnergy = (momentumSq == 0.0)
                   ? 0.0
                   : momentumSq / (std::sqrt(mass * mass + momentumSq) + mass);

  fLabTime = valArr[7];
  fProperTime = valArr[8];
  fSpinVector[0] = valArr[9];
  fSpinVector[1] = valArr[10];
  fSpinVector[2] = valArr[11];
}

void NkFieldTrack::StoreToArray(double valArrOut[kStateArrayLength]) const {
  for (int i = 0; i < 6; ++i) valArrOut[i] = fPhaseVector[i];
  valArrOut[6] = fKinEnergy;
  valArrOut[7] = fLabTime;
  valArrOut[8] = fProperTime;
  valArrOut[9] = fSpinVector[0];
  valArrOut[10] = fSpinVector[1];
  valArrOut[11] = fSpinVector[2];
}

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
