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

  // The field's own derivatives at the point, dBdx[c][d] = dB_c / dx_d
  // (CLHEP field units per mm), for a field that knows them in closed form;
  // false, and dBdx untouched, for one that does not (the default), whose
  // caller then takes differences.  Allocates nothing and changes no state.
  virtual bool GetFieldGradient(const double point[4],
                                double dBdx[3][3]) const;

 protected:
  // For a class that stands for a field of another kind (NkCountingField).
  explicit NkMagneticField(bool gravityActing)
      : NkElectroMagneticField(gravityActing) {}
};

#endif
