#ifndef NK_COUNTINGFIELD_HH
#define NK_COUNTINGFIELD_HH

#include "fields/NkMagneticField.hh"

// Counts every evaluation of the field it wraps, then forwards to it: the
// measure of a stepper's or a driver's cost in field evaluations.
//
// It stands for a field of any kind.  It is a magnetic field, so the
// magnetic equations take it, and so also an electromagnetic field and a
// plain NkField, which the electromagnetic and the gravity equations take.
// Whether it changes the energy, and its gravity flag, are those of the
// wrapped field.  It offers no closed-form gradient: a caller that wants
// one takes differences of the field values, and those are counted too.
//
// Owns neither the wrapped field nor the counter it is given.  The count is
// a plain long, neither atomic nor locked: one counting field per thread, or
// a counter of the caller's that only one thread advances.
class NkCountingField : public NkMagneticField {
 public:
  // Counts into *counter when one is given (a total the caller keeps over
  // several fields or runs), else into a count of its own.
  explicit NkCountingField(const NkField* wrapped, long* counter = nullptr);
  ~NkCountingField() override;
  // The counter may be the object's own: a copy would count into the
  // original's.
  NkCountingField(const NkCountingField&) = delete;
  NkCountingField& operator=(const NkCountingField&) = delete;

  void GetFieldValue(const double point[4], double* field) const override;
  bool DoesFieldChangeEnergy() const override;

  // Evaluations since construction or the last reset.
  long GetEvaluationCount() const { return *fCounter; }
  void ResetEvaluationCount() { *fCounter = 0; }

  const NkField* GetWrappedField() const { return fWrapped; }

 private:
  const NkField* fWrapped;
  long fOwnCount = 0;
  long* fCounter;  // fOwnCount's address, or the caller's counter
};

#endif
