#ifndef NK_ELECTRICFIELD_HH
#define NK_ELECTRICFIELD_HH

#include "fields/NkElectroMagneticField.hh"

// Fields with an electric part: B in slots 0-2, E in slots 3-5.
class NkElectricField : public NkElectroMagneticField {
 public:
  NkElectricField() = default;
  NkElectricField(const NkElectricField&) = default;
  ~NkElectricField() override;

  NkElectricField& operator=(const NkElectricField&) { return *this; }

  void GetFieldValue(const double point[4], double* field) const override = 0;
  bool DoesFieldChangeEnergy() const override { return true; }
};

#endif
