#ifndef NK_ELECTROMAGNETICFIELD_HH
#define NK_ELECTROMAGNETICFIELD_HH

#include "fields/NkField.hh"

// Fields that act on electric charges: B in slots 0-2, E (if any) in 3-5.
class NkElectroMagneticField : public NkField {
 public:
  NkElectroMagneticField() : NkField(false) {}
  NkElectroMagneticField(const NkElectroMagneticField&) = default;
  ~NkElectroMagneticField() override;

  // Carries no data of its own: assignment changes nothing.
  NkElectroMagneticField& operator=(const NkElectroMagneticField&) {
    return *this;
  }

  void GetFieldValue(const double point[4], double* field) const override = 0;
  bool DoesFieldChangeEnergy() const override = 0;

 protected:
  // For a class that stands for a field of another kind (NkCountingField).
  explicit NkElectroMagneticField(bool gravityActing) : NkField(gravityActing) {}
};

#endif
