/*
 * Adds one to the selected counter before forwarding each field request unchanged. The wrapped
 * pointer must not be null, since the constructor already reads its gravity flag.
 */
#include "fields/NkCountingField.hh"

NkCountingField::NkCountingField(const NkField* wrapped, long* counter)
    : NkMagneticField(wrapped->HasGravity()),
      fWrapped(wrapped),
      fCounter(counter != nullptr ? counter : &fOwnCount) {}

NkCountingField::~NkCountingField() = default;

void NkCountingField::GetFieldValue(const double point[4],
                                    double* field) const {
  ++*fCounter;
  fWrapped->GetFieldValue(point, field);
}

bool NkCountingField::DoesFieldChangeEnergy() const {
  return fWrapped->DoesFieldChangeEnergy();
}
