#ifndef NK_CACHEDMAGNETICFIELD_HH
#define NK_CACHEDMAGNETICFIELD_HH

#include "fields/NkMagneticField.hh"
#include "host/NkTypes.hh"

// Wraps a costly magnetic field and returns the value of its last real
// evaluation while the point stays closer than a threshold distance (mm)
// to where that value was taken: B(x) = B(x_last) for |x - x_last| <
// threshold, else a real evaluation.  Units are the wrapped field's
// (host/NkTypes.hh).  Time is not compared.
//
// The wrapped field is only pointed to: it is never deleted and must
// outlive the cache.  A cache changes on every lookup, so each thread needs
// its own (the wrapped field may be shared).  Copies and assignments take the wrapped field, the
// threshold and the cached point and value, and start their own counters
// at zero.
class NkCachedMagneticField : public NkMagneticField {
 public:
  NkCachedMagneticField(NkMagneticField* field, double distance);
  NkCachedMagneticField(const NkCachedMagneticField& other);
  ~NkCachedMagneticField() override;

  NkCachedMagneticField& operator=(const NkCachedMagneticField& other);

  // Slots 0-2 come from the cache on a hit; on a miss the wrapped field
  // writes whatever its kind writes.
  void GetFieldValue(const double point[4], double* field) const override;

  // Prints the two counters to Nkcout.
  void ReportStatistics();

  int GetCallCount() const { return fCallCount; }
  int GetEvaluationCount() const { return fEvaluationCount; }

 private:
  NkMagneticField* fWrappedField;
  double fDistanceThreshold;
  mutable Hep3Vector fLastPoint;
  mutable Hep3Vector fLastValue;
  mutable int fCallCount;
  mutable int fEvaluationCount;
};

#endif
