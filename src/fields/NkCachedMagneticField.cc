/*
 * Saves evaluations of a costly field by answering nearby lookups with the last value obtained. A
 * lookup measures its distance from the stored point; a miss calls the wrapped field and replaces
 * point and value together, while a hit leaves both alone. The two counters show how many lookups
 * reached the wrapped field.
 */
#include "fields/NkCachedMagneticField.hh"

#include "host/NkIos.hh"

NkCachedMagneticField::NkCachedMagneticField(NkMagneticField* field,
                                             double distance)
    : fWrappedField(field),
      fDistanceThreshold(distance),
      // So far away that the squared distance of any real point overflows
      // to infinity: the first call always evaluates.
      fLastPoint(kNkNotSet, kNkNotSet, kNkNotSet),
      fLastValue(kNkNotSet, kNkNotSet, kNkNotSet),
      fCallCount(0),
      fEvaluationCount(0) {}

NkCachedMagneticField::NkCachedMagneticField(const NkCachedMagneticField& other)
    : NkMagneticField(other),
      fWrappedField(other.fWrappedField),
      fDistanceThreshold(other.fDistanceThreshold),
      fLastPoint(other.fLastPoint),
      fLastValue(other.fLastValue),
      fCallCount(0),
      fEvaluationCount(0) {}

NkCachedMagneticField::~NkCachedMagneticField() = default;

NkCachedMagneticField& NkCachedMagneticField::operator=(
    const NkCachedMagneticField& other) {
  // Without this test, assigning an object to itself would clear its counters.
  if (&other != this) {
    fWrappedField = other.fWrappedField;
    fDistanceThreshold = other.fDistanceThreshold;
    fLastPoint = other.fLastPoint;
    fLastValue = other.fLastValue;
    fCallCount = 0;
    fEvaluationCount = 0;
  }
  return *this;
}

void NkCachedMagneticField::GetFieldValue(const double point[4],
                                          double* field) const {
  ++fCallCount;
  const double dx = point[0] - fLastPoint.x();
  const double dy = point[1] - fLastPoint.y();
  const double dz = point[2] - fLastPoint.z();
  const double distSq = (dx * dx + dy * dy) + dz * dz;

  // Strictly inside the threshold only; a NaN distance evaluates.
  if (fDistanceThreshold * fDistanceThreshold > distSq) {
    field[0] = fLastValue.x();
    field[1] = fLastValue.y();
    field[2] = fLastValue.z();
    return;
  }

  fWrappedField->GetFieldValue(point, field);
  ++fEvaluationCount;
  // The reference point moves only here, so a series of small steps cannot drift further from the
  // evaluated point than the threshold.
  fLastPoint.set(point[0], point[1], point[2]);
  fLastValue.set(field[0], field[1], field[2]);
}

void NkCachedMagneticField::ReportStatistics() {
  Nkcout << " Cached field: " << std::endl
         << "   Number of calls:        " << fCallCount << std::endl
         << "   Number of evaluations : " << fEvaluationCount << std::endl;
}
