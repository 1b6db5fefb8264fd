#ifndef NK_LINECURRENTMAGFIELD_HH
#define NK_LINECURRENTMAGFIELD_HH

#include "fields/NkMagneticField.hh"

// The field of an infinite straight current along the z axis,
//   B(x, y, z) = C (-y, x, 0) / (x^2 + y^2 + 1 mm^2),
// C the field constant (CLHEP field units times mm, host/NkTypes.hh).  The
// 1 mm^2 keeps the field finite on the axis.  Neither z nor time is read.
//
// C is not the current: for a current I it is mu0 I / (2 pi),
// `CLHEP::mu0 * (1e6 * CLHEP::ampere) / CLHEP::twopi` for a megaampere
// (0.2 T at 1 m).  The softening makes the field C r / (r^2 + 1 mm^2) at a
// distance r from the axis instead of C / r: 1 % low at 10 mm, half at
// 1 mm, zero on the axis.
class NkLineCurrentMagField : public NkMagneticField {
 public:
  explicit NkLineCurrentMagField(double fieldConstant);
  ~NkLineCurrentMagField() override;

  // Writes slots 0-2 only.
  void GetFieldValue(const double point[4], double* field) const override;

 private:
  double fFieldConstant;
};

#endif
