#ifndef NK_MAGNETICFIELD_HH
#define NK_MAGNETICFIELD_HH

#include "fields/NkElectroMagneticField.hh"

// Purely magnetic fields: write B to slots 0-2 and nothing else.
class NkMagneticField : public NkElectroMagneticField {
 public:
  NkMagneticField() = default;
  NkMagneticField(const NkMagneticField&) = default;
  ~NkMagneticField() override;

  NkMagneticField& operator=(const NkMagneticField&) { return *this; }

  void GetFieldValue(const double point[4], double* field) const override = 0;
  bool DoesFieldChangeEnergy() const override { return false; }
};

#endif
