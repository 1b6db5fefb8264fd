#ifndef NKTRACK_FIELDS_HH
#define NKTRACK_FIELDS_HH

// The uniform E plus B field of the catalogue.

#include "fields/NkElectricField.hh"
#include "host/NkTypes.hh"

namespace nktrack {

// Uniform magnetic field B and electric field E together: slots 0-2 B,
// 3-5 E, in CLHEP units.
class UniformElectroMagneticField : public NkElectricField {
 public:
  UniformElectroMagneticField(const Hep3Vector& magnetic,
                              const Hep3Vector& electric)
      : fMagnetic(magnetic), fElectric(electric) {}
  void GetFieldValue(const double[4], double* field) const override {
    field[0] = fMagnetic.x();
    field[1] = fMagnetic.y();
    field[2] = fMagnetic.z();
    field[3] = fElectric.x();
    field[4] = fElectric.y();
    field[5] = fElectric.z();
  }

 private:
  Hep3Vector fMagnetic;
  Hep3Vector fElectric;
};

}  // namespace nktrack

#endif
