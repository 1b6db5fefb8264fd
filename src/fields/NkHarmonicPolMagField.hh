#ifndef NK_HARMONICPOLMAGFIELD_HH
#define NK_HARMONICPOLMAGFIELD_HH

#include "fields/NkMagneticField.hh"

// A fixed detector field given as a sum of polynomials of degree up to
// three in x, y, z (mm, used without conversion), returned in CLHEP field
// units (host/NkTypes.hh): 1 mT in each component at the origin.  No
// parameters; time is not read.
class NkHarmonicPolMagField : public NkMagneticField {
 public:
  NkHarmonicPolMagField();
  ~NkHarmonicPolMagField() override;

  // Writes slots 0-2 only.
  void GetFieldValue(const double point[4], double* field) const override;
};

#endif
