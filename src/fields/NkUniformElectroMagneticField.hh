#ifndef NK_UNIFORMELECTROMAGNETICFIELD_HH
#define NK_UNIFORMELECTROMAGNETICFIELD_HH

// The uniform E plus B field of the catalogue.

#include "fields/NkElectricField.hh"
#include "host/NkTypes.hh"

// Uniform magnetic field B and electric field E together: slots 0-2 B,
// 3-5 E, in CLHEP units.
class NkUniformElectroMagneticField : public NkElectricField {
 public:
  NkUniformElectroMagneticField(const Hep3Vector& magnetic,
                                const Hep3Vector& electric)
      : fMagnetic(magnetic), fElectric(electric) {}
  ~NkUniformElectroMagneticField() override;
  void GetFieldValue(const double point[4], double* field) const override;

 private:
  Hep3Vector fMagnetic;
  Hep3Vector fElectric;
};

#endif
